#pragma once
// The marks both matrices (video, and every other level) draw inside cells, in the theme's colours,
// each with a shape of its own so that none is told by colour alone: a padlock (this panel's lock
// with a tick, another client's with a cross), a staged route's diamond, a pending route's outline
// and dot, and the hatching of a port whose card is missing. Plain drawing, no state.

#include "hub/uVideoHubProtocol.h"

#include <QRect>

class QPainter;

// A padlock at the bottom of a heading cell, scaled with the cell's width (drawn for 18 pixels).
void DrawLockMark(QPainter& canvas, const QRect& cell, TVideoHubIOLock lock);
// A diamond in the cell's middle: staged in take mode.
void DrawStagedMark(QPainter& canvas, const QRect& cell);
// An outline and a centre dot: waiting for the hub.
void DrawPendingMark(QPainter& canvas, const QRect& cell);
// A cross in the cell: the hub refused this route, or did not confirm it.
void DrawRefusedMark(QPainter& canvas, const QRect& cell);
// A red bar across the top of a heading with a white dot (a tally light): on air; height is the
// bar's height at 18 pixels wide, scaled with the cell.
void DrawOnAirMark(QPainter& canvas, const QRect& cell, int height);
// A small dark box with a "T" at the top of rect: the hub's take mode is on for this output (its
// front panels hold routes until a take); height as DrawOnAirMark's.
void DrawTakeModeMark(QPainter& canvas, const QRect& rect, int height);
// The marks of a crosspoint's request: staged (the diamond), waiting for the hub (the outline and
// dot) or, when neither waits nor is staged, refused or not confirmed (the cross).
void DrawRequestMarks(QPainter& canvas, const QRect& cell, bool staged, bool pending, bool refused);
// The whole cell hatched on a grey ground: no card fitted, not routable.
void DrawAbsentCell(QPainter& canvas, const QRect& cell);
