/*
 * Builds one hidden checkable button per port level, in an exclusive group keyed by the level's
 * number, so a click emits Chosen with that level. SetLevels shows the button at index 0 and those
 * of the levels given, then checks the button of the current level.
 */
#include "ui/uLevelBar.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

TLevelBar::TLevelBar(QWidget* parent) : QWidget(parent), fGroup(new QButtonGroup(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Level:"), this);
    layout->addWidget(title);
    fGroup->setExclusive(true);
    for (int i = 0; i < PortLevelCount; ++i) {
        auto* button = new QToolButton(this);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setText(PortLevelName(TPortLevel(i)));
        button->setToolTip(QStringLiteral("%1 (Ctrl+Alt+%2)").arg(PortLevelName(TPortLevel(i))).arg(i + 1));
        button->hide();
        fGroup->addButton(button, i);
        layout->addWidget(button);
        fButtons[i] = button;
    }
    layout->addStretch(1);
    connect(fGroup, &QButtonGroup::idClicked, this, [this](int id) { emit Chosen(TPortLevel(id)); });
}

void TLevelBar::SetLevels(const QList<TPortLevel>& levels, TPortLevel current) {
    if (levels != fLevels) {
        fLevels = levels;
        for (int i = 0; i < PortLevelCount; ++i)
            fButtons[i]->setVisible(i == 0 || levels.contains(TPortLevel(i)));
    }
    // current indexes the button array directly, and its button is checked whether or not its
    // level is in levels.
    QToolButton* shown = fButtons[int(current)];
    // Checking it in the exclusive group unchecks the previous button; skipped when it is already
    // checked.
    if (!shown->isChecked())
        shown->setChecked(true);
}
