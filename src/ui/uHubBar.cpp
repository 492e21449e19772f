/*
 * Builds a row of checkable buttons, one per hub session added, inside an exclusive group whose id
 * is the button's index, so a click emits Chosen with that index. A pointer to each session is
 * kept alongside its button. Refresh rebuilds each button's text through EntryText and sets it
 * only when it differs. SetCurrent checks one button and makes only that one bold.
 */
#include "ui/uHubBar.h"

#include "control/uHubSession.h"
#include "hub/uHubStatusText.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

THubBar::THubBar(QWidget* parent)
    : QWidget(parent), fLayout(new QHBoxLayout(this)), fGroup(new QButtonGroup(this)) {
    fLayout->setContentsMargins(4, 2, 4, 2);
    fLayout->setSpacing(4);
    // The stretch stays last because AddHub inserts each button at its own index, which is always
    // before the stretch.
    fLayout->addStretch(1);
    fGroup->setExclusive(true);
    connect(fGroup, &QButtonGroup::idClicked, this, [this](int id) { emit Chosen(id); });
}

QString THubBar::EntryText(const THubSession& session) {
    const THubLinkState state = HubLinkState(session.Hub());
    // An offline hub's name says so already ("NAME (offline)"); it has no link to show.
    QString text = session.Hub().IsOffline()
                       ? session.Name()
                       : session.Name() + u' ' + HubLinkStateShape(state) + u' ' + HubLinkStateWord(state);
    if (!session.Protected().Warnings().isEmpty())
        text += QStringLiteral(" \u26A0");
    return text;
}

void THubBar::AddHub(const THubSession& session) {
    auto* button = new QToolButton(this);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const int index = int(fButtons.size());
    fGroup->addButton(button, index);
    fLayout->insertWidget(index, button);
    fButtons.append(button);
    fSessions.append(&session);
    button->setText(EntryText(session));
    // The shortcut shown counts from 1: the first hub added gets Alt+1.
    button->setToolTip(QStringLiteral("%1 (Alt+%2)").arg(session.Name()).arg(index + 1));
}

void THubBar::SetCurrent(int index) {
    if (index < 0 || index >= fButtons.size())
        return;
    fCurrent = index;
    fButtons[index]->setChecked(true);
    for (int i = 0; i < fButtons.size(); ++i) {
        QFont font = fButtons[i]->font();
        // A font is set only where the boldness actually changes, so repeated calls leave the
        // other buttons untouched.
        if (font.bold() != (i == index)) {
            font.setBold(i == index);
            fButtons[i]->setFont(font);
        }
    }
}

void THubBar::Refresh() {
    for (int i = 0; i < fButtons.size(); ++i) {
        const QString text = EntryText(*fSessions[i]);
        if (fButtons[i]->text() != text)
            fButtons[i]->setText(text);
    }
}

QString THubBar::ButtonText(int index) const {
    return index >= 0 && index < fButtons.size() ? fButtons[index]->text() : QString();
}
