#pragma once
// The look of the window: Fusion with the theme's flat palette (uTheme.h), the fonts (Tahoma,
// falling back to a sans-serif of similar width), and the two small widget
// subclasses the form needs where Qt's own look differs from the form's.

#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>

// The window's font at a pixel size: Tahoma, else a sans-serif of about its width.
QFont QuarvelFont(int pixelSize, bool bold = false, bool italic = false);

// The font at pixel size wanted, or the largest smaller size, whose line (ascent and descent, as
// the font's metrics give them) fits height pixels, so that whole glyphs, descenders and accents
// included, fit a row that high. Never below 1 pixel. The family and style stay as they are.
QFont FontFittingHeight(QFont font, int wantedPixels, int height);

// Fusion with the current theme's palette; once per application (later calls do nothing).
void ApplyQuarvelLook();

// A label that shows its text as typed (no rich text, no mnemonics): texts from the hub and files.
QLabel* PlainLabel(QWidget* parent);

// The tick sets texts and visibilities many times a second: touch a widget only when it changes.
void SetTextIfChanged(QLabel* label, const QString& text);
template <typename W> void SetVisibleIfChanged(W* w, bool visible) {
    if (w->isHidden() == visible)
        w->setVisible(visible);
}

// A check box whose caption wraps within its fixed width, the whole box being clickable.
class TWrapCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// A flat group box whose caption sits on the frame's top line, the caption's own padding spaces
// keeping the line off the text.
class TFlatGroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override;
};
