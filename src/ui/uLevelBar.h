#pragma once
// The level bar above the matrix: one button per level the shown hub has (Video, Monitoring,
// Serial, Processing, Frame buffers, in that order), the one shown checked; levels the hub lacks
// have no button. A click chooses the level (Chosen); the window's Ctrl+Alt+1 .. Ctrl+Alt+5 choose
// too. The window hides the bar while the hub has only video.

#include "hub/uPortKey.h"

#include <QList>
#include <QWidget>

class QButtonGroup;
class QToolButton;

class TLevelBar : public QWidget {
    Q_OBJECT
public:
    explicit TLevelBar(QWidget* parent = nullptr);

    // The levels to offer (video is always offered) and the one shown. Cheap when nothing changed.
    void SetLevels(const QList<TPortLevel>& levels, TPortLevel current);
    const QList<TPortLevel>& Levels() const { return fLevels; }
    // The button of a level (null when the level is not offered).
    QToolButton* Button(TPortLevel level) const { return fButtons[int(level)]; }

signals:
    void Chosen(TPortLevel level);

private:
    QButtonGroup* fGroup;
    QToolButton* fButtons[PortLevelCount] = {};
    QList<TPortLevel> fLevels;
};
