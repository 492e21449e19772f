#pragma once
// Counts the paint events a widget receives and collects the regions they covered. Qt Widgets only,
// so the window tests and the tick benchmark share it.

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(QWidget* w) { w->installEventFilter(this); }
    int Count = 0;
    QRegion Painted;
    void Reset() {
        Count = 0;
        Painted = QRegion();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            ++Count;
            Painted += static_cast<QPaintEvent*>(e)->region();
        }
        return false;
    }
};
