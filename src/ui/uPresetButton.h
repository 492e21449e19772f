#pragma once
// Preset buttons: a button that carries a fixed set of routes and asks the hub
// for them when clicked, and the one preset the window makes at start-up.

#include "hub/uVideoHubProtocol.h"

#include <QToolButton>

// A button with a route table. A click applies the table through the hub
// object given at construction (not owned; it must outlive the button). The
// picture, when one is set, sits above the caption.
class TPresetButton : public QToolButton {
    Q_OBJECT
public:
    TPresetButton(TVideoHub* hub, QWidget* parent);

    // Output port number -> input port number. Filled once by the maker.
    TVideoHubRoutes preset;

    TVideoHub* Hub() const { return fhub; }

public slots:
    // While the hub is connected: one SetRoutes call with the table (one
    // routing block with the routes that change something, or nothing).
    // While not connected: nothing, silently.
    void applyPreset();

private:
    TVideoHub* fhub;
};

// The "Presentace" preset on page: at 32,32, 128 x 128, caption "Presentace"
// in 12 point under list picture 1 (the monitor), routing input "3" to
// outputs "5" and "4". Owned by page.
TPresetButton* CreatePresentacePreset(TVideoHub* hub, QWidget* page);
