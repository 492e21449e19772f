#pragma once
// Draws the cells of a table of one-line plain texts that do not change once made (the history):
// the background, selection and focus as the style draws them, and the text laid out once and kept.
// Laying a cell's text out (shaping its glyphs, finding where to elide it) is most of what drawing
// it costs with the standard delegate, which does it at every repaint; a busy hub moves every row of
// the history down at each refresh, so the whole table is drawn again several times a second.
// Cells with an icon, a check box, more than one line or word wrap are drawn by the standard
// delegate.

#include <QFont>
#include <QHash>
#include <QSize>
#include <QStaticText>
#include <QStyledItemDelegate>

class TTextCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TTextCellDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // How many laid-out texts are kept (at most KeptLimit; all are dropped when the font changes).
    qsizetype KeptCount() const { return fKept.size(); }
    static constexpr qsizetype KeptLimit = 4000;

private:
    struct TKey {
        QString text;
        int width = 0;
        Qt::TextElideMode elide = Qt::ElideRight;
        bool operator==(const TKey&) const = default;
        friend size_t qHash(const TKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.text, key.width);
        }
    };
    struct TLaidOut {
        QStaticText text; // elided to the width
        QSize size;       // of the elided text
    };
    const TLaidOut& LaidOut(const QString& text, int width, Qt::TextElideMode elide, const QFont& font) const;

    mutable QHash<TKey, TLaidOut> fKept;
    mutable QFont fKeptFont;
};
