#pragma once
// The one place that shows an error to the user, and the guard that every
// event handler, timer tick, dialog handler and the start-up step runs in.
// No exception ever crosses Qt's event loop.

#include <QString>
#include <functional>

// The text the error box shows: the message with a full stop added when its
// last character's code is above that of the full stop.
QString ErrorBoxText(const QString& message);

// Shows the error: a critical message box with the application's title as
// caption and the text as plain text (no markup, no mnemonics). Tests replace the box with a recorder through
// SetErrorBoxHandler. The real box opens from the event loop right after the failed handler has returned, so
// the tick goes on behind it. Never opens a box inside another: an error raised while a box is open is shown
// after it closes (a repeat of the message waiting last is dropped).
void ShowErrorBox(const QString& message);

// Replaces what ShowErrorBox does (nullptr restores the real box). The handler
// receives the text as the box would show it (after ErrorBoxText).
void SetErrorBoxHandler(std::function<void(const QString&)> handler);

// Runs f; any exception it throws ends f and is shown through ShowErrorBox.
// Returns false when an error was caught.
bool RunGuarded(const std::function<void()>& f);
