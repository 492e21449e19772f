#pragma once
// Hub > Backups…: the shown hub's automatic backups (THubBackups), newest first, each with the time
// it was taken and how many differences it holds against the live hub; the chosen one opens as an
// offline hub or goes straight to the compare list (Compare and Push).
//
// Not modal. The dialog only lists and forwards the choice (OpenChosen, CompareChosen); reading a
// file and comparing are the core's (ReadSnapshotFile, CompareSnapshots). A backup that cannot be
// read is listed with the reason instead of a count, and cannot be chosen.

#include "control/uHubBackups.h"
#include "control/uHubSnapshot.h"

#include <QDialog>

class QPushButton;
class QTableWidget;

class TBackupsDialog : public QDialog {
    Q_OBJECT
public:
    // files: newest first (THubBackups::Files); live: the live hub's state now.
    TBackupsDialog(const QString& hubName, const QList<THubBackupFile>& files, const THubSnapshot& live,
                   QWidget* parent = nullptr);

    QTableWidget* Table = nullptr; // Taken | Differences from the live hub
    QPushButton* OpenButton = nullptr;
    QPushButton* CompareButton = nullptr;

    // The file of the selected row when it can be read; "" otherwise.
    QString SelectedFile() const;
    // The "Differences" cell's text of a row ("none", "12", or why it cannot be read).
    static QString DifferencesText(const QString& path, const THubSnapshot& live, bool& readable);

signals:
    void OpenChosen(const QString& path);
    void CompareChosen(const QString& path);

private:
    void SelectionChanged();
    QStringList fFiles;    // the path of each row
    QList<bool> fReadable; // whether each row's file reads as a snapshot
};
