#pragma once
// Preset buttons: a button that carries a fixed set of routes and asks the hub
// for them when clicked, and the one preset the window makes at start-up.

#include "hub/uVideoHubProtocol.h"

#include <QToolButton>

class THubSession;

// A button with a route table. A click applies the table through the session
// given at construction (not owned; it must outlive the button), so protected
// outputs are asked about and the routes are followed and undoable like any
// other of this panel's. The picture, when one is set, sits above the caption.
class TPresetButton : public QToolButton {
    Q_OBJECT
public:
    TPresetButton(THubSession* session, QWidget* parent);

    // Output port number -> input port number. Filled once by the maker.
    TVideoHubRoutes preset;

    THubSession* Session() const { return fSession; }

public slots:
    // While the hub is connected: the session's SendRoutes with the table (one
    // routing block with the routes that change something, or nothing).
    // While not connected: nothing, silently.
    void applyPreset();

private:
    THubSession* fSession;
};

// The "Presentace" preset on page: at 32,32, 128 x 128, caption "Presentace"
// in 12 point under list picture 1 (the monitor), routing input "3" to
// outputs "5" and "4". Owned by page.
TPresetButton* CreatePresentacePreset(THubSession* session, QWidget* page);
