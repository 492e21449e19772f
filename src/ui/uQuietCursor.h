#pragma once
// Text cursors blink for a while after the operator last typed or clicked, then stay lit, as
// desktops do: a panel left all day with the focus in a text field (the History filter, Find port)
// would otherwise wake twice a second for the blink alone. Any key or mouse press, or a field that
// takes the focus, starts the blink again. A desktop that does not blink cursors is left alone.
//
// While it lives, the object watches the application's key, mouse-press and focus events; on
// destruction the blink is as the desktop has it.

#include <QObject>
#include <QTimer>

class TQuietCursor : public QObject {
    Q_OBJECT
public:
    static constexpr int BlinkForMs = 10000;

    explicit TQuietCursor(QObject* parent = nullptr, int blinkForMs = BlinkForMs);
    ~TQuietCursor() override;

    // Whether the cursor blinks now (false: the desktop does not blink it, or it was quiet long enough).
    bool Blinking() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Wake();
    int fDesktopFlashMs; // the desktop's blink period; 0: it does not blink
    QTimer fQuiet;
};
