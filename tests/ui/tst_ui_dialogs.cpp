// The real dialogs behind the dialog seam: filters, the first filter chosen,
// the default extension, no overwrite question, Cancel, and the rename box
// that gives back its default text on Cancel.

#include "ui/uDialogs.h"
#include "test_main.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

namespace tst_ui_dialogs {

namespace {

// Runs answer on the first modal dialog of type T that opens. The waits are
// bounded: a dialog that is still open some seconds later (or never opens)
// is closed, so a fault fails the test instead of hanging it.
template <typename T> void WhenModalOpens(std::function<void(T*)> answer) {
    auto* poll = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    auto answered = std::make_shared<bool>(false);
    clock->start();
    QObject::connect(poll, &QTimer::timeout, [poll, clock, answered, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!*answered) {
            if (auto* dlg = qobject_cast<T*>(modal)) {
                *answered = true;
                clock->restart();
                answer(dlg);
                return;
            }
        }
        if (*answered && !modal) {
            poll->stop();
            poll->deleteLater();
        } else if (clock->elapsed() > 4000) {
            if (modal)
                modal->close();
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start(10);
}

// Types a file name into the dialog's name field, as a user would.
void Type(QFileDialog* dlg, const QString& folder, const QString& name) {
    dlg->setDirectory(folder);
    auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(name);
}

const QString ProfileFilter = QStringLiteral("Video Hub Profile|*.vhpref|Any file|*.*");
const QString LabelsFilter = QStringLiteral("Video Hub Labels|*.vhlabels|Any file|*.*");

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void qtFilter_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("qt");
        QTest::newRow("profile") << ProfileFilter << "Video Hub Profile (*.vhpref);;Any file (*.*)";
        QTest::newRow("labels") << LabelsFilter << "Video Hub Labels (*.vhlabels);;Any file (*.*)";
        QTest::newRow("two patterns") << "Text|*.txt;*.ini"
                                      << "Text (*.txt *.ini)";
        QTest::newRow("dangling name") << "Text|*.txt|Other"
                                       << "Text (*.txt)";
    }
    void qtFilter() {
        QFETCH(QString, filter);
        QFETCH(QString, qt);
        QCOMPARE(QtFilterFromPipeFilter(filter), qt);
    }

    // The save dialog offers the filters with the first chosen, adds the
    // default extension to a bare name and does not ask before overwriting.
    void saveDialog_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("profile, bare name") << ProfileFilter << ".vhpref"
                                            << "routes"
                                            << "routes.vhpref";
        QTest::newRow("labels, bare name") << LabelsFilter << ".vhlabels"
                                           << "names"
                                           << "names.vhlabels";
        QTest::newRow("own extension kept") << ProfileFilter << ".vhpref"
                                            << "routes.txt"
                                            << "routes.txt";
    }
    void saveDialog() {
        QFETCH(QString, filter);
        QFETCH(QString, ext);
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        QTemporaryDir dir;
        QStringList filters;
        QString selected;
        bool confirms = true;
        WhenModalOpens<QFileDialog>([&](QFileDialog* dlg) {
            filters = dlg->nameFilters();
            selected = dlg->selectedNameFilter();
            confirms = !dlg->testOption(QFileDialog::DontConfirmOverwrite);
            Type(dlg, dir.path(), typed);
            static_cast<QDialog*>(dlg)->accept(); // as the dialog's own Save button does
        });
        QString fileName;
        QVERIFY(Dialogs().SaveFile(nullptr, filter, ext, fileName));
        QCOMPARE(filters, QtFilterFromPipeFilter(filter).split(QStringLiteral(";;")));
        QCOMPARE(selected, filters.value(0));
        QVERIFY(!confirms);
        QCOMPARE(fileName, dir.filePath(chosen));
    }

    void cancelledFileDialogs() {
        QString fileName = QStringLiteral("unchanged");
        WhenModalOpens<QFileDialog>([](QFileDialog* dlg) { dlg->reject(); });
        QVERIFY(!Dialogs().SaveFile(nullptr, ProfileFilter, QStringLiteral(".vhpref"), fileName));
        WhenModalOpens<QFileDialog>([](QFileDialog* dlg) { dlg->reject(); });
        QVERIFY(!Dialogs().OpenFile(nullptr, LabelsFilter, fileName));
        QCOMPARE(fileName, QStringLiteral("unchanged"));
    }

    void openDialog() {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("names.vhlabels")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QString selected;
        WhenModalOpens<QFileDialog>([&](QFileDialog* dlg) {
            selected = dlg->selectedNameFilter();
            Type(dlg, dir.path(), QStringLiteral("names.vhlabels"));
            static_cast<QDialog*>(dlg)->accept(); // as the dialog's own Open button does
        });
        QString fileName;
        QVERIFY(Dialogs().OpenFile(nullptr, LabelsFilter, fileName));
        QCOMPARE(selected, QStringLiteral("Video Hub Labels (*.vhlabels)"));
        QCOMPARE(fileName, f.fileName());
    }

    // OK gives the edited text (empty included); Cancel gives the default back.
    void renameBox_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("ok") << true << "Camera 9"
                            << "Camera 9";
        QTest::newRow("ok, emptied") << true << ""
                                     << "";
        QTest::newRow("cancel") << false << "Camera 9"
                                << "Kamera  Süd";
    }
    void renameBox() {
        QFETCH(bool, ok);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QString caption, prompt, shown;
        WhenModalOpens<QInputDialog>([&](QInputDialog* dlg) {
            caption = dlg->windowTitle();
            prompt = dlg->labelText();
            shown = dlg->textValue();
            dlg->setTextValue(typed);
            if (ok)
                dlg->accept();
            else
                dlg->reject();
        });
        const QString answer =
            Dialogs().InputBox(nullptr, QStringLiteral("Rename input port"), QStringLiteral("Enter new name"),
                               QStringLiteral("Kamera  Süd"));
        QCOMPARE(caption, QStringLiteral("Rename input port"));
        QCOMPARE(prompt, QStringLiteral("Enter new name"));
        QCOMPARE(shown, QStringLiteral("Kamera  Süd"));
        QCOMPARE(answer, result);
    }
};

} // namespace tst_ui_dialogs

QUARVEL_TEST_MAIN(tst_ui_dialogs, tst_ui_dialogs::TestDialogs)
#include "tst_ui_dialogs.moc"
