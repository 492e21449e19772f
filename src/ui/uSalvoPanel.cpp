/*
 * Lists the salvo files of the folder kept in the settings for this hub, and previews one by
 * loading it, building a TSalvoTake over it and staging its changes in take mode; the Take button
 * then takes the session's stage. The session's Taken signal checks that what was taken matches
 * what the preview staged before handing the sent routes to the TSalvoTake, whose Updated signal
 * redraws the per-crosspoint result list. A stage emptied before the take clears the preview.
 * Saving writes the staged routes, or every output's route, under a name asked for.
 */
#include "ui/uSalvoPanel.h"

#include "common/uQuarvelError.h"
#include "control/uHubSession.h"
#include "control/uOperatorSettings.h"
#include "control/uPortNames.h"
#include "control/uSalvos.h"
#include "control/uTakeStage.h"
#include "control/uUndo.h"
#include "ui/uDialogs.h"
#include "ui/uErrorBox.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// Each output as NumberAndLabel names it, joined with commas, for the preview's locked line.
QString NamedOutputs(const TVideoHub& hub, const QStringList& outputs) {
    QStringList names;
    for (const QString& o : outputs)
        names << NumberAndLabel(hub.Outputs(), o);
    return names.join(QStringLiteral(", "));
}

} // namespace

TSalvoPanel::TSalvoPanel(THubSession& session, QWidget* parent) : QWidget(parent), fSession(session) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* folderRow = new QHBoxLayout;
    FolderLabel = new QLabel(this);
    FolderLabel->setTextFormat(Qt::PlainText);
    FolderLabel->setMinimumWidth(60);
    FolderButton = new QPushButton(QStringLiteral("Folder…"), this);
    folderRow->addWidget(FolderLabel, 1);
    folderRow->addWidget(FolderButton);
    SalvoList = new QListWidget(this);
    PreviewLabel = new QLabel(this);
    PreviewLabel->setTextFormat(Qt::PlainText);
    PreviewLabel->setWordWrap(true);
    TakeButton = new QPushButton(QStringLiteral("Take"), this);
    TakeButton->setEnabled(false);
    ResultList = new QListWidget(this);
    SaveButton = new QPushButton(QStringLiteral("Save current routing as salvo…"), this);
    layout->addLayout(folderRow);
    layout->addWidget(SalvoList, 2);
    layout->addWidget(PreviewLabel);
    layout->addWidget(TakeButton);
    layout->addWidget(ResultList, 1);
    layout->addWidget(SaveButton);
    setMinimumWidth(260);

    connect(FolderButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { ChooseFolder(); }); });
    connect(SalvoList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { RunGuarded([this, item] { Preview(SalvoList->row(item)); }); });
    connect(TakeButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { Take(); }); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { RunGuarded([this] { SaveCurrent(); }); });
    connect(&fSession.Stage(), &TTakeStage::StagedChanged, this, [this] {
        // Take stays enabled only while a preview awaits its take and the stage holds routes.
        TakeButton->setEnabled(fTake && !fTaken && fSession.Stage().Count() > 0);
        // Looked at once the change is complete: a take empties the stage before it reports.
        QMetaObject::invokeMethod(
            this, [this] { RunGuarded([this] { StageEmptied(); }); }, Qt::QueuedConnection);
    });
    connect(&fSession, &THubSession::Taken, this, &TSalvoPanel::Taken);
    Reload();
}

TSalvoPanel::~TSalvoPanel() = default;

// Read from the settings each time, keyed by the hub's name, so the panel caches no folder.
QString TSalvoPanel::Folder() const {
    return SalvoFolderSetting(fSession.Settings(), fSession.Name());
}

void TSalvoPanel::SetFolder(const QString& folder) {
    SetSalvoFolderSetting(fSession.Settings(), fSession.Name(), folder);
    Reload();
}

bool TSalvoPanel::ChooseFolder() {
    // The dialog opens at the kept folder, or at the home folder when none is kept.
    QString folder = Folder().isEmpty() ? QDir::homePath() : Folder();
    if (!Dialogs().ChooseFolder(this, QStringLiteral("Salvo folder"), folder))
        return false;
    SetFolder(folder);
    return true;
}

void TSalvoPanel::Reload() {
    const QString folder = Folder();
    FolderLabel->setText(folder.isEmpty() ? QStringLiteral("No folder chosen")
                                          : QDir::toNativeSeparators(folder));
    FolderLabel->setToolTip(FolderLabel->text());
    // Without a folder the list is empty and no folder is read.
    fFiles = folder.isEmpty() ? QStringList() : TSalvoFolder(folder).List();
    SalvoList->clear();
    for (int i = 0; i < fFiles.size(); ++i) {
        const QString name = TSalvoFolder::DisplayName(fFiles[i]);
        // Only the first nine files get a shortcut hint, matching Ctrl+1 to Ctrl+9; the third
        // file, for example, shows as "NAME  (Ctrl+3)".
        SalvoList->addItem(i < 9 ? QStringLiteral("%1  (Ctrl+%2)").arg(name).arg(i + 1) : name);
    }
    // Emitted after every reload, including one that found no folder.
    emit ListChanged();
}

QStringList TSalvoPanel::Names() const {
    QStringList names;
    for (const QString& f : fFiles)
        names << TSalvoFolder::DisplayName(f);
    return names;
}

void TSalvoPanel::ClearPreview() {
    // Destroying the TSalvoTake also disconnects its Updated signal from this panel.
    fTake.reset();
    fStaged.clear();
    fPreviewName.clear();
    fTaken = false;
    PreviewLabel->clear();
    ResultList->clear();
    TakeButton->setEnabled(false);
}

// A preview whose stage was emptied before its take (Escape, a lost link, 60 s untouched) is gone.
void TSalvoPanel::StageEmptied() {
    // Nothing to clear without a preview, after its take, or while routes are still staged.
    if (!fTake || fTaken || fSession.Stage().Count() > 0)
        return;
    const QString name = fPreviewName;
    ClearPreview();
    PreviewLabel->setText(QStringLiteral("The preview of %1 was cleared").arg(name));
}

void TSalvoPanel::Preview(int index) {
    // Out-of-range indexes do nothing.
    if (index < 0 || index >= fFiles.size())
        return;
    const TVideoHub& hub = fSession.Hub();
    // Read before anything changes: a file that cannot be read leaves the stage as it was.
    const TVideoHubRoutes salvo = TSalvoFolder(Folder()).Load(fFiles[index]);
    // Any earlier staging, by the operator or by a previous preview, is dropped before this
    // salvo's changes are staged.
    fSession.Stage().Clear();
    ClearPreview();
    SalvoList->setCurrentRow(index);
    fPreviewName = TSalvoFolder::DisplayName(fFiles[index]);
    fTake = std::make_unique<TSalvoTake>(hub, fSession.Requests(), salvo);
    connect(fTake.get(), &TSalvoTake::Updated, this, [this] { ShowResults(); });
    const TSalvoPreview& preview = fTake->Preview();
    // Take mode is switched on so that the changes are staged rather than sent.
    fSession.SetTakeMode(true);
    fSession.Stage().StageMany(preview.changes);
    // Only the video routes that actually got staged are kept, for Taken to compare against later.
    fStaged = RoutesOfLevel(fSession.Stage().Staged(), TPortLevel::plVideo);
    QStringList lines{fPreviewName + QStringLiteral(": ") + SalvoPreviewText(preview)};
    if (!preview.locked.isEmpty())
        lines << QStringLiteral("Locked by another client: ") + NamedOutputs(hub, preview.locked);
    if (!preview.unknown.isEmpty()) {
        // The crosspoints as the file numbers them (from 1), output then input.
        QStringList crosspoints;
        for (const TSalvoCrosspoint& c : fTake->Results())
            if (c.outcome == TSalvoOutcome::soUnknownPort)
                crosspoints << OperatorNumber(c.output) + QStringLiteral(" ← ") + OperatorNumber(c.input);
        lines << QStringLiteral("Naming ports this hub lacks: ") + crosspoints.join(QStringLiteral(", "));
    }
    PreviewLabel->setText(lines.join(u'\n'));
    // A salvo with nothing to change leaves Take disabled.
    TakeButton->setEnabled(!fStaged.isEmpty());
    ShowResults();
}

void TSalvoPanel::Take() {
    // Ignored without a preview, after its take, or with an empty stage.
    if (!fTake || fTaken || fSession.Stage().Count() == 0)
        return;
    // The result arrives through the session's Taken signal.
    fSession.TakeStaged();
}

void TSalvoPanel::Taken(const TPortRoutes& staged, const TPortRoutes& sent) {
    if (!fTake || fTaken)
        return;
    // An operator who staged one more route after the preview, for example, makes staged differ
    // from fStaged; the preview is then dropped, and only a notice says what happened.
    if (staged != VideoPortRoutes(fStaged)) {
        emit Notice(QStringLiteral("The stage was changed after the preview of %1: taken as staged routes")
                        .arg(fPreviewName));
        ClearPreview();
        return;
    }
    fTaken = true;
    // Only the video routes actually sent are passed on; the take reports their outcomes through
    // Updated.
    fTake->Sent(RoutesOfLevel(sent, TPortLevel::plVideo));
    TakeButton->setEnabled(false);
    ShowResults();
}

// Each crosspoint of the salvo with what became of it (before the take: what it would do).
void TSalvoPanel::ShowResults() {
    ResultList->clear();
    if (!fTake)
        return;
    const TVideoHub& hub = fSession.Hub();
    for (const TSalvoCrosspoint& c : fTake->Results()) {
        // A pending crosspoint reads "to change" before the take and "waiting for the hub" after
        // it; other outcomes use TSalvoTake's text.
        const bool waiting = c.outcome == TSalvoOutcome::soPending;
        const QString state =
            waiting ? (fTaken ? QStringLiteral("waiting for the hub") : QStringLiteral("to change"))
                    : TSalvoTake::OutcomeText(c.outcome);
        ResultList->addItem(
            QStringLiteral("%1 ← %2: %3")
                .arg(NumberAndLabel(hub.Outputs(), c.output), NumberAndLabel(hub.Inputs(), c.input), state));
    }
}

void TSalvoPanel::SaveCurrent() {
    // Without a folder, the operator chooses one first; cancelling stops the save.
    if (Folder().isEmpty() && !ChooseFolder())
        return;
    const TVideoHub& hub = fSession.Hub();
    // Given the staged video routes; the prompt below names the staged routes when the stage holds
    // any, else every output's route.
    const TVideoHubRoutes routes =
        TSalvoFolder::RoutesToSave(hub, RoutesOfLevel(fSession.Stage().Staged(), TPortLevel::plVideo));
    if (routes.isEmpty()) {
        emit Notice(QStringLiteral("Nothing to save: the hub has reported no routes"));
        return;
    }
    const QString name = Dialogs()
                             .InputBox(this, QStringLiteral("Save salvo"),
                                       fSession.Stage().Count() > 0
                                           ? QStringLiteral("Name of the salvo (the staged routes)")
                                           : QStringLiteral("Name of the salvo (every output's route)"),
                                       QString())
                             .trimmed();
    // A cancelled or blank name saves nothing.
    if (name.isEmpty())
        return;
    const TSalvoFolder folder(Folder());
    TSalvoSaveResult result = folder.Save(name, routes);
    // An existing salvo is replaced only after the operator confirms, by a second Save with its
    // third argument set to true.
    if (result.outcome == TSalvoSave::ssExists) {
        if (!Dialogs().Confirm(this, QStringLiteral("Save salvo"),
                               QStringLiteral("A salvo named \"%1\" exists. Replace it?")
                                   .arg(TSalvoFolder::DisplayName(QFileInfo(result.path).fileName()))))
            return;
        result = folder.Save(name, routes, true);
    }
    // A name the folder rejects is thrown as an error, for the caller's guard to report.
    if (result.outcome == TSalvoSave::ssBadName)
        throw EQuarvelError(QStringLiteral("\"%1\" cannot be the name of a salvo file").arg(name));
    // Reloaded so that a new file joins the list.
    Reload();
    emit Notice(QStringLiteral("Salvo %1 saved with %2 routes")
                    .arg(TSalvoFolder::DisplayName(QFileInfo(result.path).fileName()))
                    .arg(routes.size()));
}
