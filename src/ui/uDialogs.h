#pragma once
// The seam between the window and its modal dialogs. The window never calls
// QFileDialog or QInputDialog itself: it asks Dialogs(), which tests replace
// with a scripted answerer so that no real modal dialog opens.

#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;
struct TOfflineHubSizes;

class TDialogs {
public:
    virtual ~TDialogs() = default;
    // Save-file dialog. filter is in the "Name|*.ext|Any file|*.*" form; the
    // first filter is selected; defaultExt (".vhpref") is added to a name
    // without an extension. Returns false when cancelled; fileName is the full path.
    virtual bool SaveFile(QWidget* parent, const QString& filter, const QString& defaultExt,
                          QString& fileName);
    // Open-file dialog, as above without a default extension.
    virtual bool OpenFile(QWidget* parent, const QString& filter, QString& fileName);
    // Text input box: returns the edited text on OK and defaultText unchanged on Cancel.
    virtual QString InputBox(QWidget* parent, const QString& caption, const QString& prompt,
                             const QString& defaultText);
    // A question with Yes and No (No is the default): true on Yes.
    virtual bool Confirm(QWidget* parent, const QString& caption, const QString& question);
    // A folder chooser starting at folder: returns false when cancelled; folder is the chosen
    // folder's full path.
    virtual bool ChooseFolder(QWidget* parent, const QString& caption, QString& folder);
    // A pop-up menu of items at a global screen position: the index chosen, or -1 when none.
    virtual int ChooseFromMenu(QWidget* parent, const QPoint& globalPos, const QStringList& items);
    // File > New Offline Hub…: a name and sizes (TNewOfflineHubDialog); false when cancelled.
    virtual bool NewOfflineHub(QWidget* parent, QString& name, TOfflineHubSizes& sizes);
};

// The dialogs in force (the real ones unless a test has set others).
TDialogs& Dialogs();
// Sets the dialogs used from now on; nullptr restores the real ones. Not owned.
void SetDialogs(TDialogs* dialogs);

// Turns "Name|*.ext|Any file|*.*" into Qt's "Name (*.ext);;Any file (*.*)".
QString QtFilterFromPipeFilter(const QString& filter);
