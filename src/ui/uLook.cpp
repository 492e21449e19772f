/*
 * Sets up the application's look and a few small widget helpers: a Fusion proxy style that
 * repaints scroll bar handles in the theme's colours, font builders, and paint overrides for a
 * wrapping check box and a flat group box. ApplyQuarvelLook installs the style once and applies
 * the theme's palette. Colours come from TTheme::Current() each time something is painted, so a
 * theme change shows at the next repaint.
 */
#include "ui/uLook.h"

#include "ui/uTheme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace {

// Fusion, with a scroll bar handle that stands out from its groove where the theme asks for it:
// Fusion draws both from the button colour, and on a dark palette they come out nearly alike.
class TQuarvelStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        // The base call draws the groove, arrows and Fusion's own handle; the code below only
        // paints a rounded handle over the top of them.
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        const TThemeColours& colours = TTheme::Current().Colours();
        // An invalid scrollHandle colour means the theme keeps Fusion's handle, so nothing more is
        // drawn.
        if (control != CC_ScrollBar || !colours.scrollHandle.isValid())
            return;
        const QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
        if (handle.isEmpty() || !(option->state & State_Enabled))
            return;
        // Hovered or pressed counts as active only while the slider is the subcontrol under the
        // pointer, not the groove or the arrows.
        const bool active = (option->activeSubControls & SC_ScrollBarSlider) &&
                            (option->state & (State_MouseOver | State_Sunken));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        painter->setBrush(active ? colours.scrollHandleActive : colours.scrollHandle);
        // Inset 2 pixels on every side, so the groove shows round it: a 16 by 60 handle is drawn
        // 12 by 56 with corners of radius 2.5.
        painter->drawRoundedRect(QRectF(handle).adjusted(2, 2, -2, -2), 2.5, 2.5);
        painter->restore();
    }
};

} // namespace

QFont QuarvelFont(int pixelSize, bool bold, bool italic) {
    QFont f;
    // Where Tahoma is missing, a sans-serif of about its width: the form's texts were laid out for
    // it, and a wider face cuts them off (the device text first).
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                   QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}


QFont FontFittingHeight(QFont font, int wantedPixels, int height) {
    // Counts down from the wanted size (at least 1) and stops at the first size whose line fits.
    // For example, with 14 wanted and height 12 it tries 14, then 13, and so on; size 1 is kept
    // even if it does not fit.
    for (int pixels = std::max(1, wantedPixels); pixels >= 1; --pixels) {
        font.setPixelSize(pixels);
        const QFontMetricsF metrics(font);
        if (pixels == 1 || metrics.ascent() + metrics.descent() <= height)
            break;
    }
    return font;
}

void ApplyQuarvelLook() {
    static bool applied = false;
    // Without a QApplication it returns before setting the flag, so a later call can still apply
    // the look.
    if (applied || !qApp)
        return;
    applied = true;
    // If Fusion cannot be created, the application keeps its current style; the palette is applied
    // either way.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new TQuarvelStyle(fusion));
    // The palette is the theme's (light until the window applies the operator's choice).
    TTheme::Current().SetChoice(TTheme::Current().Choice());
}

void TWrapCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    // The text starts after the indicator and the style's label spacing, and takes the rest of the
    // width.
    const int textLeft =
        indicator.right() + 1 + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, this);
    const QRect textRect(textLeft, 0, width() - textLeft, height());
    const QRect textBox =
        fontMetrics().boundingRect(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    QStyleOptionButton box = opt;
    // Lines the indicator up with the first line of the wrapped text rather than the middle of the
    // whole block: a line height of 16 and an indicator of 13 put it 1 pixel below the text's top.
    box.rect = QRect(indicator.left(), textBox.top() + (fontMetrics().height() - indicator.height()) / 2,
                     indicator.width(), indicator.height());
    p.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame surrounds only the wrapped text, widened by 1 pixel on each side.
        focus.rect = textBox.adjusted(-1, 0, 1, 0);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

void TFlatGroupBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics fm(font());
    // Half a line down, so the frame's top edge runs through the middle of the caption.
    const int lineY = fm.height() / 2;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    // The half-pixel offsets put the 1-pixel antialiased line on pixel centres, so it stays sharp.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, lineY + 0.5, -0.5, -0.5), 3, 3);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (!title().isEmpty()) {
        const QRect caption(8, 0, fm.horizontalAdvance(title()), fm.height());
        // Filling the caption's box with the window colour hides the frame line behind the text.
        // The box is only as wide as the text, starting 8 pixels in.
        p.fillRect(caption, palette().color(QPalette::Window));
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title());
    }
}

QLabel* PlainLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

void SetTextIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}
