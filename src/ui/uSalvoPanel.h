#pragma once
// The salvos panel beside the matrix (View > Salvos): the salvo files of a folder the operator
// chooses (remembered between runs), a preview of the selected one staged on the matrix, a Take,
// the result of each crosspoint after it, and "Save current routing as salvo…".
//
// Selecting a salvo (or Ctrl+1 .. Ctrl+9) previews it: take mode goes on, the stage is replaced by
// the crosspoints the salvo would change, and the panel says how many routes change and which
// outputs are locked by another client or name ports this hub lacks. A Take of exactly that stage
// (the panel's button, Enter, the Routing menu) is the salvo's take: its result list follows each
// crosspoint until the hub has settled it. A stage changed by hand before the Take is taken as
// plain staged routes, and the panel says so; a stage emptied before the Take (Escape, a lost link,
// 60 s untouched) ends the preview.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "hub/uVideoHubProtocol.h"

class QLabel;
class QListWidget;
class QPushButton;
class THubSession;
class TSalvoTake;

class TSalvoPanel : public QWidget {
    Q_OBJECT
public:
    explicit TSalvoPanel(THubSession& session, QWidget* parent = nullptr);
    ~TSalvoPanel() override;

    // The folder (remembered in the settings); "" when none was chosen yet.
    QString Folder() const;
    void SetFolder(const QString& folder);
    // Asks for a folder; false when cancelled.
    bool ChooseFolder();
    // Lists the folder's salvos again.
    void Reload();
    // The salvo names listed (file names without ".vhpref").
    QStringList Names() const;
    // Previews the index-th salvo (0-based); does nothing when there is none.
    void Preview(int index);
    // Sends the preview (the window's Take).
    void Take();
    void SaveCurrent();

    // A take of the window: the salvo's own when it took exactly what the preview staged.
    void Taken(const TPortRoutes& staged, const TPortRoutes& sent);

    QLabel* FolderLabel = nullptr;
    QPushButton* FolderButton = nullptr;
    QListWidget* SalvoList = nullptr;
    QLabel* PreviewLabel = nullptr;
    QPushButton* TakeButton = nullptr;
    QListWidget* ResultList = nullptr;
    QPushButton* SaveButton = nullptr;

signals:
    void Notice(const QString& text);
    // The list of salvos changed (the window renames its Ctrl+1 .. Ctrl+9 commands).
    void ListChanged();

private:
    void ShowResults();
    void ClearPreview();
    void StageEmptied();

    THubSession& fSession;
    QStringList fFiles;
    std::unique_ptr<TSalvoTake> fTake;
    QString fPreviewName;
    TVideoHubRoutes fStaged; // what the preview staged
    bool fTaken = false;
};
