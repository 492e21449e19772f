#pragma once
// The window's pictures: the hub's front panel (lit while connected, dark while not), the green route
// arrow, the eleven 48 x 48 list pictures and the window icon. They are SVG files compiled into the
// program's resources under ":/pictures/" (src/ui/pictures/pictures.qrc, added to each executable).
// Each function renders its picture at exactly the size the window lays out (device pixel ratio 1)
// and never returns a null pixmap: when a resource is missing or unreadable it returns a plainly
// visible stand-in drawn in code, so a broken build shows a gap in the artwork, never a crash.
// Pictures are rendered on every call: call once and keep the result.

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

inline constexpr QSize HubPanelPictureSize{489, 90};
inline constexpr QSize RouteArrowPictureSize{24, 24};
inline constexpr QSize ListPictureSize{48, 48};
inline constexpr int ListPictureCount = 11;

// The hub's front panel, 489 x 90: display lit and keys backlit (lit), or greyed and dark.
// Both share one geometry, so swapping them does not move anything.
QPixmap HubPanelPixmap(bool lit);

// The green arrow pointing down that joins input and output in the route box, 24 x 24.
QPixmap RouteArrowPixmap();

// List picture 0..10, 48 x 48 with transparency: 0 satellite dish, 1 monitor, 2 microphone,
// 3 video camera, 4 green arrow pointing right, 5 projector, 6 video camera with a green tick,
// 7 monitor with a light screen, 8 monitor with a dark screen, 9 monitor showing colour bars,
// 10 monitor with an information badge. An index out of range gives the stand-in.
QPixmap ListPixmap(int index);

// The window icon: the square tile rendered at the usual icon sizes (16 to 256 pixels).
QIcon AppIcon();

// Resource path of list picture index (empty when out of range).
QString ListPicturePath(int index);

// Renders the SVG at resourcePath into a pixmap of exactly size (transparent background), or the
// stand-in of that size when the file is missing or is not a valid SVG.
QPixmap RenderPicture(const QString& resourcePath, QSize size);
