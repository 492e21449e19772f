// The error box: its text, the guard around handlers, and that a box never
// opens inside another while the tick goes on behind it.

#include "common/uQuarvelError.h"
#include "ui/uErrorBox.h"
#include "test_main.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

namespace tst_ui_errorbox {

class TestErrorBox : public QObject {
    Q_OBJECT
private slots:
    void text_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Duplicates not allowed"
                                << "Duplicates not allowed.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("closing quote") << "Not a text file: \"/tmp/a\""
                                       << "Not a text file: \"/tmp/a\"";
        QTest::newRow("digit") << "code 5"
                               << "code 5.";
        QTest::newRow("closing bracket") << "failed (111)"
                                         << "failed (111)";
        QTest::newRow("non-ASCII") << QStringLiteral("Süd") << QStringLiteral("Süd.");
        QTest::newRow("empty") << ""
                               << "";
    }
    void text() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorBoxText(message), shown);
    }

    void guardCatchesEveryError() {
        QStringList shown;
        SetErrorBoxHandler([&](const QString& t) { shown << t; });
        bool after = false;
        QVERIFY(!RunGuarded([&] {
            throw EQuarvelError(QStringLiteral("No mapping for the Unicode character exists in the target "
                                               "multi-byte code page"));
            after = true;
        }));
        QVERIFY(!after);
        QVERIFY(!RunGuarded([] { throw std::runtime_error("plain"); }));
        QVERIFY(RunGuarded([] {}));
        SetErrorBoxHandler(nullptr);
        QCOMPARE(shown, (QStringList{QStringLiteral("No mapping for the Unicode character exists in the "
                                                    "target multi-byte code page."),
                                     QStringLiteral("plain.")}));
    }

    // While a box is open, the timer keeps ticking: errors raised then wait
    // for the open box to close instead of opening boxes inside it, and a
    // flood of one message stays one box.
    void noBoxInsideABox() {
        QStringList shown;
        int depth = 0, deepest = 0;
        SetErrorBoxHandler([&](const QString& t) {
            ++depth;
            deepest = std::max(deepest, depth);
            shown << t;
            if (t == QStringLiteral("first.")) {
                for (int i = 0; i < 1000; ++i)
                    RunGuarded([] { throw EQuarvelError(QStringLiteral("again")); });
                RunGuarded([] { throw EQuarvelError(QStringLiteral("other")); });
            }
            --depth;
        });
        RunGuarded([] { throw EQuarvelError(QStringLiteral("first")); });
        RunGuarded([] { throw EQuarvelError(QStringLiteral("later")); });
        SetErrorBoxHandler(nullptr);
        QCOMPARE(deepest, 1);
        QCOMPARE(shown, (QStringList{QStringLiteral("first."), QStringLiteral("again."),
                                     QStringLiteral("other."), QStringLiteral("later.")}));
    }

    // The real box: it opens after the failed tick has returned, and the
    // timer keeps ticking behind it while it is open. Its text is plain: a
    // message that carries outside text (a file name) shows it as it is.
    void realBoxLetsTheTickGoOn_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "Duplicates not allowed"
                               << "Duplicates not allowed.";
        QTest::newRow("markup in a file name")
            << "Cannot open file \"/tmp/<b>big</b> & <i>co</i>.vhpref\". Permission denied"
            << "Cannot open file \"/tmp/<b>big</b> & <i>co</i>.vhpref\". Permission denied.";
    }
    void realBoxLetsTheTickGoOn() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        SetErrorBoxHandler(nullptr);
        QApplication::setApplicationDisplayName(QStringLiteral("Quarvel"));
        QTimer tick;
        int ticks = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            ++ticks;
            if (ticks == 1)
                RunGuarded([&] { throw EQuarvelError(message); });
        });
        QString caption, text;
        Qt::TextFormat format = Qt::AutoText;
        int ticksWhileOpen = -1;
        // Looks for the box every few milliseconds; once it is open, lets the
        // tick run on behind it (a few seconds at most) and closes it.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll.stop();
            caption = box->windowTitle();
            text = box->text();
            format = box->textFormat();
            const int before = ticks;
            (void)QTest::qWaitFor([&] { return ticks - before >= 5; }, 3000); // checked below
            ticksWhileOpen = ticks - before;
            box->accept();
        });
        poll.start(20);
        tick.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(ticksWhileOpen >= 0, 10000);
        tick.stop();
        QCOMPARE(caption, QStringLiteral("Quarvel"));
        QCOMPARE(text, shown);
        QCOMPARE(format, Qt::PlainText);
        QVERIFY2(ticksWhileOpen >= 5, qPrintable(QString::number(ticksWhileOpen)));
    }
};

} // namespace tst_ui_errorbox

QUARVEL_TEST_MAIN(tst_ui_errorbox, tst_ui_errorbox::TestErrorBox)
#include "tst_ui_errorbox.moc"
