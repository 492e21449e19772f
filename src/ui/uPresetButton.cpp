#include "ui/uPresetButton.h"

#include "ui/uErrorBox.h"
#include "ui/uPictures.h"

#include <QFont>
#include <QIcon>

TPresetButton::TPresetButton(TVideoHub* hub, QWidget* parent) : QToolButton(parent), fhub(hub) {
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Clicks reach the handler through the guard: nothing thrown ever crosses
    // the event loop.
    connect(this, &QToolButton::clicked, this, [this] { RunGuarded([this] { applyPreset(); }); });
}

void TPresetButton::applyPreset() {
    if (!fhub || !fhub->IsConnected())
        return;
    fhub->SetRoutes(preset);
}

TPresetButton* CreatePresentacePreset(TVideoHub* hub, QWidget* page) {
    auto* button = new TPresetButton(hub, page);
    button->setGeometry(32, 32, 128, 128);
    button->setText(QStringLiteral("Presentace"));
    QFont font = button->font();
    font.setPointSize(12);
    button->setFont(font);
    button->setIconSize(ListPictureSize);
    button->setIcon(QIcon(ListPixmap(1)));
    button->preset.insert(QStringLiteral("5"), QStringLiteral("3"));
    button->preset.insert(QStringLiteral("4"), QStringLiteral("3"));
    return button;
}
