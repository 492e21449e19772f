/*
 * Implements the real dialogs behind the TDialogs seam. Each method builds a Qt modal dialog under
 * parent, blocks in exec(), and writes its out-parameters only when the user accepted. Dialogs()
 * returns whatever SetDialogs last installed, and otherwise a function-local real instance.
 * QtFilterFromPipeFilter turns the callers' pipe-separated filters into Qt's name-filter syntax
 * for the two file dialogs.
 */
#include "uDialogs.h"

#include "ui/uNewOfflineHubDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QStringList>

namespace {
TDialogs* gDialogs = nullptr;
} // namespace

// Parts are read in pairs of name and patterns, and an odd trailing part with no patterns is
// dropped. For example, "Prefs|*.a;*.b|Any|*.*" becomes "Prefs (*.a *.b);;Any (*.*)", because Qt
// separates patterns with spaces. An empty filter yields "".
QString QtFilterFromPipeFilter(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(u';', u' ') + u')';
    return out.join(QStringLiteral(";;"));
}

bool TDialogs::SaveFile(QWidget* parent, const QString& filter, const QString& defaultExt,
                        QString& fileName) {
    QFileDialog dlg(parent);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    // The dialog itself does not ask before replacing an existing file.
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    dlg.setNameFilter(QtFilterFromPipeFilter(filter));
    // Qt's default suffix takes no leading dot, so ".vhpref" becomes "vhpref".
    QString suffix = defaultExt;
    if (suffix.startsWith(u'.'))
        suffix.remove(0, 1);
    dlg.setDefaultSuffix(suffix);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    fileName = QFileInfo(dlg.selectedFiles().first()).absoluteFilePath();
    return true;
}

bool TDialogs::OpenFile(QWidget* parent, const QString& filter, QString& fileName) {
    QFileDialog dlg(parent);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile lets the open dialog accept a name that does not exist yet, so the returned path may
    // not exist.
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilter(QtFilterFromPipeFilter(filter));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return false;
    fileName = QFileInfo(dlg.selectedFiles().first()).absoluteFilePath();
    return true;
}

QString TDialogs::InputBox(QWidget* parent, const QString& caption, const QString& prompt,
                           const QString& defaultText) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, defaultText, &ok);
    // A Cancel and an OK on unchanged text give the same result.
    return ok ? text : defaultText;
}

bool TDialogs::Confirm(QWidget* parent, const QString& caption, const QString& question) {
    QMessageBox box(QMessageBox::Question, caption, question, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    // With No as the default, pressing Enter does not answer Yes.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool TDialogs::ChooseFolder(QWidget* parent, const QString& caption, QString& folder) {
    // folder serves both as the starting place and as the result. An empty string from the chooser
    // means it was cancelled.
    const QString chosen = QFileDialog::getExistingDirectory(parent, caption, folder);
    if (chosen.isEmpty())
        return false;
    folder = QFileInfo(chosen).absoluteFilePath();
    return true;
}

int TDialogs::ChooseFromMenu(QWidget* parent, const QPoint& globalPos, const QStringList& items) {
    QMenu menu(parent);
    for (const QString& item : items)
        menu.addAction(item);
    const QAction* chosen = menu.exec(globalPos);
    // Each item added one action in order, so the action's index is the item's index. The
    // const_cast is only there to match indexOf's pointer type.
    return chosen ? int(menu.actions().indexOf(const_cast<QAction*>(chosen))) : -1;
}

TDialogs& Dialogs() {
    static TDialogs real;
    return gDialogs ? *gDialogs : real;
}

void SetDialogs(TDialogs* dialogs) {
    gDialogs = dialogs;
}

// name and sizes are left untouched on cancel.
bool TDialogs::NewOfflineHub(QWidget* parent, QString& name, TOfflineHubSizes& sizes) {
    TNewOfflineHubDialog dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    name = dialog.Name();
    sizes = dialog.Sizes();
    return true;
}
