/*
 * On each edit, both fields are parsed together against the session's hub, which refreshes the
 * understood text and the label completions. Key presses on the fields and on their completion
 * popups are filtered, so Enter can move on to the source or send the route, and Escape emits
 * Left. A sent route goes to the window's ChooseRoute when set, else to the session's, and the
 * fields clear for the next one.
 */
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

// Case-insensitive popup completion over the given model; the completer is parented to the panel.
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
        // Only operator edits emit textEdited, so the clears in Enter do not come back here.
        connect(edit, &QLineEdit::textEdited, this, [this] { RunGuarded([this] { Update(); }); });
        edit->installEventFilter(this);
        // While the completion list is open it gets the keys: this filter goes before the
        // completer's own (installed with the list), so Enter can route.
        edit->completer()->popup()->installEventFilter(this);
    }
    // Fills the understood text and the completions before the first key.
    Update();
}

void TRouteEntryPanel::Start() {
    Update();
    DestinationEdit->setFocus(Qt::ShortcutFocusReason);
    DestinationEdit->selectAll();
}

void TRouteEntryPanel::Update() {
    const TRouteEntry entry =
        ParseLevelRouteEntry(fSession.Hub(), DestinationEdit->text(), SourceEdit->text());
    Understood->setText(entry.text);
    // Completion offers every label when a field is empty, else those that begin with its text; a
    // port renamed since the last key is offered by its new label.
    auto refresh = [](QStringListModel* model, const TVideoHubIOTable& table) {
        QStringList all;
        all.reserve(table.size());
        for (const TVideoHubIO* port : table)
            all << port->xlabel;
        // Sorted case-insensitively, then deduplicated, so ports sharing a label appear once; the
        // model is reset only when the list differs, not on every key.
        all.sort(Qt::CaseInsensitive);
        all.removeDuplicates();
        if (model->stringList() != all)
            model->setStringList(all);
    };
    refresh(fDestinationCompletions, fSession.Hub().Outputs());
    refresh(fSourceCompletions, fSession.Hub().Inputs());
}

bool TRouteEntryPanel::NamesOnePort(const QLineEdit* edit) const {
    const TRouteEntry entry =
        ParseLevelRouteEntry(fSession.Hub(), DestinationEdit->text(), SourceEdit->text());
    // Parses both fields as Enter would and looks only at the side this field stands for.
    return (edit == DestinationEdit ? entry.destination : entry.source).outcome == TPortLookup::plFound;
}

void TRouteEntryPanel::EnterIn(const QLineEdit* edit) {
    // Enter in the destination with an empty source only moves on to the source; in the source, or
    // with a source already typed, it tries to route.
    if (edit == DestinationEdit && SourceEdit->text().trimmed().isEmpty())
        SourceEdit->setFocus(Qt::TabFocusReason);
    else
        Enter();
}

void TRouteEntryPanel::Enter() {
    const TRouteEntry entry =
        ParseLevelRouteEntry(fSession.Hub(), DestinationEdit->text(), SourceEdit->text());
    Understood->setText(entry.text);
    // A route the parse cannot send, or a disconnected hub, leaves the fields as typed, with only
    // the understood text updated.
    if (!entry.CanSend() || !fSession.Hub().IsConnected())
        return;
    const TPortKey destination(entry.level, entry.output);
    if (ChooseRoute)
        ChooseRoute(destination, entry.input);
    else
        fSession.ChooseRoute(destination, entry.input);
    // Ready for the next route: the destination again.
    DestinationEdit->clear();
    SourceEdit->clear();
    DestinationEdit->setFocus(Qt::OtherFocusReason);
    // Called here because clear() does not emit textEdited.
    Update();
}

bool TRouteEntryPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    // A field, or its completion list (whose keys are the field's).
    QLineEdit* edit = nullptr;
    // The two fields and their popups are distinct objects, so at most one field matches.
    for (QLineEdit* field : {DestinationEdit, SourceEdit})
        if (watched == field || watched == field->completer()->popup())
            edit = field;
    if (!edit)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    QAbstractItemView* list = edit->completer()->popup();
    // Read before RunGuarded, since list->hide() below changes it.
    const bool listOpen = list->isVisible();
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        bool handled = false;
        RunGuarded([&] {
            // With the list open, Enter picks the highlighted completion; but when what the field
            // holds already names exactly one port, there is nothing to pick: Enter goes on.
            if (listOpen && !NamesOnePort(edit))
                return;
            list->hide();
            EnterIn(edit);
            handled = true;
        });
        // The key is consumed when routing ran, or whenever the list is closed; with the list open
        // and nothing routed, it passes on to the completer to pick the highlighted entry.
        return handled || !listOpen;
    }
    // Escape with the list open is left to the completer, which closes the list.
    if (!listOpen && key->key() == Qt::Key_Escape) {
        emit Left();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
