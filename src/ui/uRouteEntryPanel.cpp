#include "ui/uRouteEntryPanel.h"

#include "control/uRouteEntry.h"
#include "control/uRouteRequests.h"
#include "control/uTakeStage.h"
#include "control/uHubSession.h"
#include "ui/uErrorBox.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStringListModel>

namespace {

QCompleter* LabelCompleter(QStringListModel* model, QObject* parent) {
    auto* completer = new QCompleter(model, parent);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    return completer;
}

} // namespace

TRouteEntryPanel::TRouteEntryPanel(THubSession& session, QWidget* parent)
    : QWidget(parent), fSession(session), fDestinationCompletions(new QStringListModel(this)),
      fSourceCompletions(new QStringListModel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    auto* destinationLabel = new QLabel(QStringLiteral("Destination"), this);
    DestinationEdit = new QLineEdit(this);
    DestinationEdit->setPlaceholderText(QStringLiteral("output number or label"));
    auto* sourceLabel = new QLabel(QStringLiteral("Source"), this);
    SourceEdit = new QLineEdit(this);
    SourceEdit->setPlaceholderText(QStringLiteral("input number or label"));
    Understood = new QLabel(this);
    Understood->setTextFormat(Qt::PlainText);
    destinationLabel->setBuddy(DestinationEdit);
    sourceLabel->setBuddy(SourceEdit);
    DestinationEdit->setCompleter(LabelCompleter(fDestinationCompletions, this));
    SourceEdit->setCompleter(LabelCompleter(fSourceCompletions, this));
    layout->addWidget(destinationLabel);
    layout->addWidget(DestinationEdit, 1);
    layout->addWidget(sourceLabel);
    layout->addWidget(SourceEdit, 1);
    layout->addWidget(Understood, 2);
    setTabOrder(DestinationEdit, SourceEdit);
    for (QLineEdit* edit : {DestinationEdit, SourceEdit}) {
        connect(edit, &QLineEdit::textEdited, this, [this] { RunGuarded([this] { Update(); }); });
        edit->installEventFilter(this);
    }
    Update();
}

void TRouteEntryPanel::Start() {
    Update();
    DestinationEdit->setFocus(Qt::ShortcutFocusReason);
    DestinationEdit->selectAll();
}

void TRouteEntryPanel::Update() {
    const TRouteEntry entry = ParseRouteEntry(fSession.Hub(), DestinationEdit->text(), SourceEdit->text());
    Understood->setText(entry.text);
    // Completion offers every label when a field is empty, else those that begin with its text.
    auto labels = [](const TVideoHubIOTable& table) {
        QStringList all;
        for (const TVideoHubIO* port : table)
            all << port->xlabel;
        all.sort(Qt::CaseInsensitive);
        all.removeDuplicates();
        return all;
    };
    if (fDestinationCompletions->rowCount() != fSession.Hub().Outputs().size())
        fDestinationCompletions->setStringList(labels(fSession.Hub().Outputs()));
    if (fSourceCompletions->rowCount() != fSession.Hub().Inputs().size())
        fSourceCompletions->setStringList(labels(fSession.Hub().Inputs()));
}

void TRouteEntryPanel::Enter() {
    const TRouteEntry entry = ParseRouteEntry(fSession.Hub(), DestinationEdit->text(), SourceEdit->text());
    Understood->setText(entry.text);
    if (!entry.CanSend() || !fSession.Hub().IsConnected())
        return;
    fSession.ChooseRoute(entry.output, entry.input);
    // Ready for the next route: the destination again.
    DestinationEdit->clear();
    SourceEdit->clear();
    DestinationEdit->setFocus(Qt::OtherFocusReason);
    Update();
}

bool TRouteEntryPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* edit = qobject_cast<QLineEdit*>(watched);
        const bool popupOpen = edit && edit->completer() && edit->completer()->popup()->isVisible();
        if (!popupOpen && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (watched == DestinationEdit && SourceEdit->text().trimmed().isEmpty())
                SourceEdit->setFocus(Qt::TabFocusReason);
            else
                RunGuarded([this] { Enter(); });
            return true;
        }
        if (!popupOpen && key->key() == Qt::Key_Escape) {
            emit Left();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
