#pragma once
// A one-line label for a text that may not fit, such as the on-air warning in the status bar: it
// asks its layout for room for the whole text, takes less when there is less, and then shows the
// text elided in the middle, so its start (what happened) and its end (what it came to, and
// "(restored)") both stay in view. text() and the tool tip keep the whole text.

#include <QLabel>

class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit TElidedLabel(QWidget* parent = nullptr);

    // The text as it is drawn in the room the label has now.
    QString ShownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
