/*
 * Paints one-line plain cells in two passes: the style draws the background, selection and focus
 * with the text taken out, then the text is drawn from a QStaticText in the position and colour
 * the style would have used. LaidOut keeps each laid-out text keyed by text, width and elide mode,
 * and empties the cache when the font changes or when it reaches KeptLimit entries. Cells with an
 * icon, a check box, word wrap or a line break are handed to the standard delegate unchanged.
 */
#include "ui/uTextCellDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QWidget>

TTextCellDelegate::TTextCellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

const TTextCellDelegate::TLaidOut&
TTextCellDelegate::LaidOut(const QString& text, int width, Qt::TextElideMode elide, const QFont& font) const {
    // Glyph shapes and sizes depend on the font, so any font change empties the cache.
    if (!(font == fKeptFont)) {
        fKept.clear();
        fKeptFont = font;
    }
    const TKey key{text, width, elide};
    const auto it = fKept.constFind(key);
    if (it != fKept.cend())
        return *it;
    // At the limit the whole cache is dropped at once rather than one entry evicted, so it never
    // holds more than KeptLimit.
    if (fKept.size() >= KeptLimit)
        fKept.clear();
    const QFontMetrics metrics(font);
    const QString elided = metrics.elidedText(text, elide, width);
    // The size is the elided text's advance and the font's line height; paint aligns that box
    // inside the cell.
    TLaidOut laidOut{QStaticText(elided), QSize(metrics.horizontalAdvance(elided), metrics.height())};
    laidOut.text.setTextFormat(Qt::PlainText);
    // Preparing lays the text out now with the cell's font, so each later paint only draws it.
    laidOut.text.prepare(QTransform(), font);
    // The reference points into the hash and holds only until the next LaidOut call, which may
    // clear or grow it; paint is done with it before calling again.
    return *fKept.insert(key, std::move(laidOut));
}

void TTextCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    constexpr auto other = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator |
                           QStyleOptionViewItem::WrapText;
    if ((opt.features & other) || opt.text.contains(u'\n')) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const QString text = opt.text;
    // Removing the text and the HasDisplay flag makes the style draw the cell without any text of
    // its own.
    opt.text.clear();
    opt.features &= ~QStyleOptionViewItem::HasDisplay;
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget); // background, selection, focus
    if (text.isEmpty())
        return;
    // Where and in which colour the style puts a cell's text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect room = opt.rect.adjusted(margin, 0, -margin, 0);
    const TLaidOut& laidOut = LaidOut(text, room.width(), opt.textElideMode, opt.font);
    // Disabled wins over inactive, which wins over normal, so a disabled cell in an inactive
    // window takes the disabled colours.
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled)  ? QPalette::Disabled
                                       : !(opt.state & QStyle::State_Active) ? QPalette::Inactive
                                                                             : QPalette::Normal;
    painter->save();
    // The clip keeps the text inside the room left between the margins.
    painter->setClipRect(room, Qt::IntersectClip);
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(group, (opt.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                                  : QPalette::Text));
    const QRect at = QStyle::alignedRect(opt.direction, opt.displayAlignment, laidOut.size, room);
    painter->drawStaticText(at.topLeft(), laidOut.text);
    painter->restore();
}
