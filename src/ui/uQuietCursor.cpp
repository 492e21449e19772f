/*
 * Reads the desktop's cursor flash time once. The single-shot timer sets it to zero,
 * application-wide key presses, mouse presses and focus-in events restore it and restart the
 * timer, and the destructor puts it back.
 */
#include "ui/uQuietCursor.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

TQuietCursor::TQuietCursor(QObject* parent, int blinkForMs)
    : QObject(parent), fDesktopFlashMs(QGuiApplication::styleHints()->cursorFlashTime()) {
    // With no blink to quiet, no timer or event filter is set up, so Wake never runs.
    if (fDesktopFlashMs <= 0)
        return;
    fQuiet.setSingleShot(true);
    fQuiet.setInterval(blinkForMs);
    connect(&fQuiet, &QTimer::timeout, this, [] { QGuiApplication::styleHints()->setCursorFlashTime(0); });
    qApp->installEventFilter(this);
    fQuiet.start();
}

TQuietCursor::~TQuietCursor() {
    if (fDesktopFlashMs > 0)
        QGuiApplication::styleHints()->setCursorFlashTime(fDesktopFlashMs);
}

bool TQuietCursor::Blinking() const {
    return QGuiApplication::styleHints()->cursorFlashTime() > 0;
}

void TQuietCursor::Wake() {
    // Compared first, so a press while the cursor already blinks only restarts the timer.
    if (QGuiApplication::styleHints()->cursorFlashTime() != fDesktopFlashMs)
        QGuiApplication::styleHints()->setCursorFlashTime(fDesktopFlashMs);
    fQuiet.start();
}

bool TQuietCursor::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
        Wake();
        break;
    default:
        break;
    }
    // The event is never consumed: it still reaches its target.
    return QObject::eventFilter(watched, event);
}
