#include "uErrorBox.h"

#include "common/uQuarvelError.h"

#include <QApplication>
#include <QMessageBox>

#include <QStringList>

namespace {
std::function<void(const QString&)>& Handler() {
    static std::function<void(const QString&)> handler;
    return handler;
}

// The box is modal and the tick goes on behind it, so a hub that keeps
// sending bad blocks would otherwise open a box inside a box without end.
// Errors raised while a box is open wait and are shown one after another
// when it closes; a message equal to the one waiting last is not repeated.
bool gShowing = false;
QStringList gWaiting;

void ShowNow(const QString& text) {
    if (Handler()) {
        Handler()(text);
        return;
    }
    QString title = QApplication::applicationDisplayName();
    if (title.isEmpty())
        title = QStringLiteral("Quarvel");
    // Plain text: a message may carry a file name or other outside text, and
    // "<b>" in it must show as those characters, not as markup.
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
} // namespace

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

static void ShowBox(const QString& text) {
    if (gShowing) {
        if (gWaiting.isEmpty() || gWaiting.back() != text)
            gWaiting.append(text);
        return;
    }
    gShowing = true;
    struct TDone {
        ~TDone() { gShowing = false; }
    } done;
    ShowNow(text);
    while (!gWaiting.isEmpty())
        ShowNow(gWaiting.takeFirst());
}

void ShowErrorBox(const QString& message) {
    const QString text = ErrorBoxText(message);
    // The real box opens from the event loop once the failed handler has
    // returned: Qt does not re-enter a timer's handler, so a box opened
    // inside the tick would stop the tick for as long as the box is open.
    if (!Handler() && QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [text] { ShowBox(text); }, Qt::QueuedConnection);
        return;
    }
    ShowBox(text);
}

void SetErrorBoxHandler(std::function<void(const QString&)> handler) {
    Handler() = std::move(handler);
}

bool RunGuarded(const std::function<void()>& f) {
    try {
        f();
        return true;
    } catch (const EQuarvelError& e) {
        ShowErrorBox(e.Message());
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"));
    }
    return false;
}
