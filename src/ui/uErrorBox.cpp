#include "uErrorBox.h"

#include "transport/uQuarvelError.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const QString&)>& Handler() {
    static std::function<void(const QString&)> handler;
    return handler;
}
} // namespace

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void ShowErrorBox(const QString& message) {
    const QString text = ErrorBoxText(message);
    if (Handler()) {
        Handler()(text);
        return;
    }
    QString title = QApplication::applicationDisplayName();
    if (title.isEmpty())
        title = QStringLiteral("Quarvel");
    QMessageBox::critical(QApplication::activeWindow(), title, text);
}

void SetErrorBoxHandler(std::function<void(const QString&)> handler) { Handler() = std::move(handler); }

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
