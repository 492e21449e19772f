/*
 * A tool button that holds a table of output-to-input routes and sends it through a hub session
 * when clicked. The factory below sets one such button's look, position and two routes.
 */
#include "ui/uPresetButton.h"

#include "control/uHubSession.h"

#include "ui/uErrorBox.h"
#include "ui/uPictures.h"

#include <QFont>
#include <QIcon>

TPresetButton::TPresetButton(THubSession* session, QWidget* parent) : QToolButton(parent), fSession(session) {
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Clicks reach the handler through the guard: nothing thrown ever crosses
    // the event loop.
    connect(this, &QToolButton::clicked, this, [this] { RunGuarded([this] { applyPreset(); }); });
}

void TPresetButton::applyPreset() {
    // With no session, or a session that is not connected, a click does nothing.
    if (!fSession || !fSession->IsConnected())
        return;
    fSession->SendRoutes(preset);
}

TPresetButton* CreatePresentacePreset(THubSession* session, QWidget* page) {
    auto* button = new TPresetButton(session, page);
    button->setGeometry(32, 32, 128, 128);
    button->setText(QStringLiteral("Presentace"));
    QFont font = button->font();
    font.setPointSize(12);
    button->setFont(font);
    button->setIconSize(ListPictureSize);
    button->setIcon(QIcon(ListPixmap(1)));
    // Both outputs, 5 and 4, take input 3.
    button->preset.insert(QStringLiteral("5"), QStringLiteral("3"));
    button->preset.insert(QStringLiteral("4"), QStringLiteral("3"));
    return button;
}
