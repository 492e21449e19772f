// The crosspoint grid widget and its label routine, offscreen: which cells a
// repaint asks for, where cells land when scrolled, grid lines and background,
// point-to-cell mapping, the mouse handlers, and the pixels of level and
// turned labels.

#include "test_main.h"
#include "ui/uDrawGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <vector>

namespace tst_ui_drawgrid {

namespace {

// The window's geometry: a 130-pixel heading column and row, 18 x 12 crosspoints.
constexpr int Heading = 130;
constexpr int ColStep = 18 + 1; // width plus grid line
constexpr int RowStep = 12 + 1;
constexpr int FixedExtent = Heading + 1;

QFont PageFont() {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(13);
    return f;
}

// A grid set up as the main window sets it for an n x n hub.
void SetUpLikeWindow(TDrawGrid& grid, int inputs, int outputs) {
    grid.SetColWidths(0, Heading);
    grid.SetRowHeights(0, Heading);
    grid.SetRowCount(inputs + 1);
    grid.SetColCount(outputs + 1);
    grid.SetFixedCols(grid.ColCount() > 1 ? 1 : 0);
    grid.SetFixedRows(grid.RowCount() > 1 ? 1 : 0);
}

quint64 Key(int c, int r) {
    return (quint64(quint32(c)) << 32) | quint32(r);
}

// A colour that names its cell, so a grabbed pixel tells which cell was painted there.
QRgb CellColour(int c, int r) {
    return qRgb(c % 200, r % 200, 250);
}

// Independent of the widget: the cell index under viewport coordinate v on an
// axis whose cell 0 is Heading wide and fixed, the rest `step` apart, scrolled by offset.
int ExpectedIndexAt(int v, int step, int offset, int count) {
    if (v < 0)
        return -1;
    if (v < FixedExtent)
        return 0;
    const int i = 1 + (v - FixedExtent + offset) / step;
    return i < count ? i : -1;
}

// Bounding box of the pixels that differ clearly from white.
QRect InkBox(const QImage& img, const QRect& within = QRect()) {
    const QRect area = within.isNull() ? img.rect() : within & img.rect();
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(img.pixel(x, y)) < 160) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    return x0 == INT_MAX ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

QImage WhiteImage(int w = 240, int h = 240) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

// Runs DrawAngledText on a fresh white image with the page font and black text.
QImage Label(const QRect& rect, int angle, const QString& text, int w = 240, int h = 240) {
    QImage img = WhiteImage(w, h);
    QPainter p(&img);
    p.setFont(PageFont());
    p.setPen(Qt::black);
    DrawAngledText(p, rect, angle, text);
    return img;
}

// A text drawn level and plainly at a point, the way QPainter draws any string
// there (never taking "&" as a mnemonic): the reference for a label's ink.
QImage PlainText(const QString& text) {
    QImage img = WhiteImage(240, 40);
    QPainter p(&img);
    p.setFont(PageFont());
    p.setPen(Qt::black);
    p.drawText(QPointF(10, 10 + p.fontMetrics().ascent()), text);
    return img;
}

QFontMetrics PageMetrics() {
    QImage img = WhiteImage(4, 4);
    QPainter p(&img);
    p.setFont(PageFont());
    return p.fontMetrics();
}

} // namespace

class TestDrawGrid : public QObject {
    Q_OBJECT

    // A shown grid of the window's size with a recording OnDrawCell.
    struct TRig {
        TDrawGrid grid;
        QList<quint64> asked;
        TRig(int inputs, int outputs) {
            grid.setFont(PageFont());
            grid.resize(798, 446);
            SetUpLikeWindow(grid, inputs, outputs);
            grid.OnDrawCell = [this](QPainter& canvas, int c, int r, const QRect& rect) {
                asked.append(Key(c, r));
                canvas.fillRect(rect, QColor(CellColour(c, r)));
            };
            grid.show();
        }
    };

    static bool Exposed(TRig& rig) { return QTest::qWaitForWindowExposed(&rig.grid, 3000); }
    // Waits (a few seconds at most) until the grid has asked for no cell for 100 ms.
    static bool Settled(TRig& rig) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            const qsizetype before = rig.asked.size();
            QTest::qWait(100);
            if (rig.asked.size() == before)
                return true;
        }
        return false;
    }

private slots:
    void paintsOnlyExposedCells_data();
    void paintsOnlyExposedCells();
    void repaintCostDoesNotGrowWithGridSize();
    void gridLinesAndBackground();
    void aCellDrawsWithinItself();
    void scrollBarsFollowCounts();
    void cellRect_data();
    void cellRect();
    void mouseToCell_data();
    void mouseToCell();
    void cellsInView_data();
    void cellsInView();
    void invalidateRepaintsOnlyThoseCells_data();
    void invalidateRepaintsOnlyThoseCells();
    void mouseUpReportsAnyButtonAndModifiers_data();
    void mouseUpReportsAnyButtonAndModifiers();
    void mouseUpReportsButtonsStillHeld();
    void mouseMoveAndLeave();

    void turnedLabelReadsDownwardWithTopsToTheRight();
    void turnedLabelEndsFivePixelsAboveTheBottom_data();
    void turnedLabelEndsFivePixelsAboveTheBottom();
    void turnedLabelMatchesLevelTextTurned();
    void longTurnedLabelIsCutToFit();
    void oneCharacterTurnedLabelIsDrawnEvenWhenTooLong();
    void levelLabelIsRightAlignedWithMargin();
    void longLevelLabelLosesItsBeginning();
    void hugeLabelsDrawFastAndAlike();
    void ampersandIsDrawnAsItself_data();
    void ampersandIsDrawnAsItself();
    void otherAnglesDrawNothingAndPainterIsLeftAsItWas();
};

// ---------------------------------------------------------------------------
// Painting

void TestDrawGrid::paintsOnlyExposedCells_data() {
    QTest::addColumn<int>("ports");
    QTest::addColumn<double>("hFraction"); // where the scroll bars are put, 0 .. 1
    QTest::addColumn<double>("vFraction");
    QTest::newRow("12x12") << 12 << 0.0 << 0.0;
    QTest::newRow("288x288 top left") << 288 << 0.0 << 0.0;
    QTest::newRow("288x288 middle") << 288 << 0.5 << 0.5;
    QTest::newRow("288x288 odd offsets") << 288 << 0.313 << 0.777;
    QTest::newRow("288x288 end") << 288 << 1.0 << 1.0;
    QTest::newRow("4096x4096 middle") << 4096 << 0.5 << 0.5;
    QTest::newRow("4096x4096 end") << 4096 << 1.0 << 1.0;
}

void TestDrawGrid::paintsOnlyExposedCells() {
    QFETCH(int, ports);
    QFETCH(double, hFraction);
    QFETCH(double, vFraction);
    TRig rig(ports, ports);
    QVERIFY(Exposed(rig));
    QScrollBar* hbar = rig.grid.horizontalScrollBar();
    QScrollBar* vbar = rig.grid.verticalScrollBar();
    hbar->setValue(int(hbar->maximum() * hFraction));
    vbar->setValue(int(vbar->maximum() * vFraction));
    const int h = hbar->value(); // scrolling columns scrolled past
    const int v = vbar->value();
    if (hFraction > 0)
        QVERIFY(h > 0);
    const int hp = h * ColStep; // in pixels
    const int vp = v * RowStep;

    rig.asked.clear();
    const QImage img = rig.grid.viewport()->grab().toImage();
    const int vw = rig.grid.viewport()->width();
    const int vh = rig.grid.viewport()->height();
    QCOMPARE(img.size(), QSize(vw, vh));

    // Expected: the heading cell and every scrolling cell that meets the viewport.
    const int firstC = 1 + h;
    const int lastC = std::min(ports, 1 + (vw - 1 - FixedExtent + hp) / ColStep);
    const int firstR = 1 + v;
    const int lastR = std::min(ports, 1 + (vh - 1 - FixedExtent + vp) / RowStep);
    QSet<quint64> expected;
    for (int r : {0})
        for (int c = 0; c <= lastC; c = (c == 0 ? firstC : c + 1))
            expected.insert(Key(c, r));
    for (int r = firstR; r <= lastR; ++r)
        for (int c = 0; c <= lastC; c = (c == 0 ? firstC : c + 1))
            expected.insert(Key(c, r));
    const QSet<quint64> asked(rig.asked.begin(), rig.asked.end());
    QCOMPARE(rig.asked.size(), asked.size()); // no cell asked twice
    QCOMPARE(asked.size(), expected.size());
    QVERIFY(asked == expected);
    QVERIFY(asked.size() < 50 * 40); // a screenful, whatever the grid's size

    // The pixels: each point shows the cell that lies under it, headings included.
    const int probesX[] = {3, 64, 129, FixedExtent, FixedExtent + 7, vw / 2, vw - 2};
    const int probesY[] = {2, 64, 128, FixedExtent, FixedExtent + 5, vh / 2, vh - 2};
    for (int x : probesX) {
        for (int y : probesY) {
            const int c = ExpectedIndexAt(x, ColStep, hp, ports + 1);
            const int r = ExpectedIndexAt(y, RowStep, vp, ports + 1);
            const bool onCell = c >= 0 && r >= 0 &&
                                (c == 0 ? x < Heading : (x - FixedExtent + hp) % ColStep < 18) &&
                                (r == 0 ? y < Heading : (y - FixedExtent + vp) % RowStep < 12);
            if (!onCell)
                continue;
            QVERIFY2(img.pixel(x, y) == CellColour(c, r),
                     qPrintable(QStringLiteral("at %1,%2 expected cell %3,%4").arg(x).arg(y).arg(c).arg(r)));
        }
    }
}

void TestDrawGrid::repaintCostDoesNotGrowWithGridSize() {
    // A handler that does what the window's does: fills, and text on headings.
    struct TMeasure {
        int cells = 0;
        double msPerRepaint = 0;
    };
    const auto measure = [](int ports) {
        TDrawGrid grid;
        grid.setFont(PageFont());
        grid.resize(798, 446);
        SetUpLikeWindow(grid, ports, ports);
        int calls = 0;
        grid.OnDrawCell = [&](QPainter& canvas, int c, int r, const QRect& rect) {
            ++calls;
            canvas.fillRect(rect, QColor(248, 248, 248));
            if (c == 0 && r > 0)
                DrawAngledText(canvas, rect, 0, QStringLiteral("Input %1").arg(r));
            else if (r == 0 && c > 0)
                DrawAngledText(canvas, rect, -90, QStringLiteral("Output %1").arg(c));
        };
        grid.show();
        QPixmap target(grid.viewport()->size());
        std::vector<double> times;
        TMeasure m;
        for (int i = 0; i < 9; ++i) {
            calls = 0;
            QElapsedTimer t;
            t.start();
            grid.viewport()->render(&target);
            times.push_back(t.nsecsElapsed() / 1e6);
            m.cells = calls;
        }
        std::sort(times.begin(), times.end());
        m.msPerRepaint = times[times.size() / 2];
        return m;
    };
    const TMeasure small = measure(12);
    const TMeasure big = measure(288);
    const TMeasure huge = measure(4096);
    qInfo("drawgrid_repaint_12x12: %.3f ms (%d cells)", small.msPerRepaint, small.cells);
    qInfo("drawgrid_repaint_288x288: %.3f ms (%d cells)", big.msPerRepaint, big.cells);
    qInfo("drawgrid_repaint_4096x4096: %.3f ms (%d cells)", huge.msPerRepaint, huge.cells);
    QCOMPARE(small.cells, 13 * 13);
    QCOMPARE(huge.cells, big.cells); // the same screenful
    // Walking all 16.8 million cells would cost far more than a screenful.
    QVERIFY2(huge.msPerRepaint < 3 * big.msPerRepaint + 8,
             "a 4096 x 4096 repaint costs more than a screenful");
}

void TestDrawGrid::gridLinesAndBackground() {
    TRig rig(3, 3); // 4 x 4 cells: 131 + 3 * 19 = 188 wide, 131 + 3 * 13 = 170 high
    QVERIFY(Exposed(rig));
    const QImage img = rig.grid.viewport()->grab().toImage();
    const QRgb base = rig.grid.viewport()->palette().color(QPalette::Base).rgb();
    const QRgb line = rig.grid.GridLineColor().rgb();
    QVERIFY(base != line);
    // Between scrolling cells: the line colour, vertical and horizontal, and after the last ones.
    QCOMPARE(img.pixel(FixedExtent + 18, FixedExtent + 5), line);
    QCOMPARE(img.pixel(FixedExtent + 5, FixedExtent + 12), line);
    QCOMPARE(img.pixel(FixedExtent + 18, FixedExtent + 12), line);
    QCOMPARE(img.pixel(FixedExtent + 3 * ColStep - 1, FixedExtent + 20), line);
    QCOMPARE(img.pixel(FixedExtent + 20, FixedExtent + 3 * RowStep - 1), line);
    // No line between heading cells, nor beside them.
    QCOMPARE(img.pixel(FixedExtent + 18, 60), base);
    QCOMPARE(img.pixel(60, FixedExtent + 12), base);
    QCOMPARE(img.pixel(Heading, 60), base);
    QCOMPARE(img.pixel(Heading, FixedExtent + 5), base);
    QCOMPARE(img.pixel(FixedExtent + 5, Heading), base);
    // Beyond the last cell: the background.
    QCOMPARE(img.pixel(FixedExtent + 3 * ColStep + 4, 60), base);
    QCOMPARE(img.pixel(60, FixedExtent + 3 * RowStep + 4), base);
    QCOMPARE(img.pixel(img.width() - 1, img.height() - 1), base);
    // Cells are painted whole, by the handler.
    QCOMPARE(img.pixel(0, 0), CellColour(0, 0));
    QCOMPARE(img.pixel(Heading - 1, Heading - 1), CellColour(0, 0));
    QCOMPARE(img.pixel(FixedExtent, FixedExtent), CellColour(1, 1));
    QCOMPARE(img.pixel(FixedExtent + 17, FixedExtent + 11), CellColour(1, 1));
    QCOMPARE(img.pixel(FixedExtent + 2 * ColStep + 17, FixedExtent + 2 * RowStep), CellColour(3, 3));
}

// What a cell's handler draws beyond the cell is cut at its edges: not over the line beside it nor
// over the next cell, whichever is painted first.
void TestDrawGrid::aCellDrawsWithinItself() {
    TRig rig(3, 3);
    const QColor spill(Qt::red);
    rig.grid.OnDrawCell = [&](QPainter& canvas, int c, int r, const QRect& rect) {
        canvas.fillRect(rect, QColor(CellColour(c, r)));
        if (c == 2 && r == 2)
            canvas.fillRect(rect.adjusted(-6, -6, 6, 6), spill);
    };
    rig.grid.viewport()->update();
    QVERIFY(Exposed(rig));
    QTest::qWait(50);
    const QImage img = rig.grid.viewport()->grab().toImage();
    const int left = FixedExtent + ColStep, top = FixedExtent + RowStep; // cell (2, 2)
    QCOMPARE(img.pixel(left + 5, top + 5), spill.rgb());
    const QRgb line = rig.grid.GridLineColor().rgb();
    QCOMPARE(img.pixel(left + ColStep - 1, top + 5), line);             // the line on its right
    QCOMPARE(img.pixel(left + 5, top + RowStep - 1), line);             // the line below it
    QCOMPARE(img.pixel(left + ColStep + 2, top + 5), CellColour(3, 2)); // the cells after it
    QCOMPARE(img.pixel(left + 5, top + RowStep + 2), CellColour(2, 3));
    QCOMPARE(img.pixel(left - 1, top + 5), line); // and before it
}

void TestDrawGrid::scrollBarsFollowCounts() {
    TRig rig(288, 288);
    QVERIFY(Exposed(rig));
    QScrollBar* hbar = rig.grid.horizontalScrollBar();
    QScrollBar* vbar = rig.grid.verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(hbar->isVisible() && vbar->isVisible(), 2000);
    // The scroll bars count whole cells; scrolled to the end, the last cell and
    // its line are whole on screen, and one cell more would not fit.
    const int vw = rig.grid.viewport()->width();
    const int vh = rig.grid.viewport()->height();
    QCOMPARE(hbar->maximum(), 288 - (vw - FixedExtent) / ColStep);
    QCOMPARE(vbar->maximum(), 288 - (vh - FixedExtent) / RowStep);
    hbar->setValue(hbar->maximum());
    vbar->setValue(vbar->maximum());
    const QRect last = rig.grid.CellRect(288, 288);
    QVERIFY(last.right() + 1 <= vw - 1 && last.right() + 1 + ColStep > vw - 1);
    QVERIFY(last.bottom() + 1 <= vh - 1 && last.bottom() + 1 + RowStep > vh - 1);
    // The first scrolling cell on screen starts right after the headings.
    QCOMPARE(rig.grid.CellRect(hbar->maximum() + 1, 0).left(), FixedExtent);

    // As the window does on disconnect: headings off, then one cell.
    rig.grid.SetFixedCols(0);
    rig.grid.SetFixedRows(0);
    rig.grid.SetRowCount(1);
    rig.grid.SetColCount(1);
    QTRY_VERIFY_WITH_TIMEOUT(!hbar->isVisible() && !vbar->isVisible(), 2000);
    QCOMPARE(hbar->maximum(), 0);
    QCOMPARE(vbar->maximum(), 0);
    QCOMPARE(rig.grid.CellRect(0, 0), QRect(0, 0, Heading, Heading));

    // A 12 x 12 hub fits the window: no scroll bars.
    SetUpLikeWindow(rig.grid, 12, 12);
    QTRY_VERIFY_WITH_TIMEOUT(!hbar->isVisible() && !vbar->isVisible(), 2000);
    // Fixed counts stay below the counts.
    rig.grid.SetFixedCols(5);
    QCOMPARE(rig.grid.FixedCols(), 5);
    rig.grid.SetColCount(3);
    QCOMPARE(rig.grid.FixedCols(), 2);
    rig.grid.SetColCount(1);
    QCOMPARE(rig.grid.FixedCols(), 0);
    rig.grid.SetFixedRows(1);
    rig.grid.SetRowCount(0);
    QCOMPARE(rig.grid.RowCount(), 1);
    QCOMPARE(rig.grid.FixedRows(), 0);
}

void TestDrawGrid::cellRect_data() {
    QTest::addColumn<int>("hScroll");
    QTest::addColumn<int>("vScroll");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("corner") << 0 << 0 << 0 << 0 << QRect(0, 0, 130, 130);
    QTest::newRow("first crosspoint") << 0 << 0 << 1 << 1 << QRect(131, 131, 18, 12);
    QTest::newRow("heading of column 3") << 0 << 0 << 3 << 0 << QRect(131 + 38, 0, 18, 130);
    // Scrolled past 2 columns and 1 row.
    QTest::newRow("scrolled crosspoint") << 2 << 1 << 4 << 3 << QRect(131 + 19, 131 + 13, 18, 12);
    QTest::newRow("first crosspoint on screen") << 2 << 1 << 3 << 2 << QRect(131, 131, 18, 12);
    QTest::newRow("scrolled heading row cell") << 2 << 1 << 4 << 0 << QRect(131 + 19, 0, 18, 130);
    QTest::newRow("scrolled heading column cell") << 2 << 1 << 0 << 3 << QRect(0, 131 + 13, 130, 12);
    QTest::newRow("cell scrolled past") << 2 << 1 << 2 << 1 << QRect(131 - 19, 131 - 13, 18, 12);
    QTest::newRow("no such column") << 0 << 0 << 289 << 1 << QRect();
    QTest::newRow("no such row") << 0 << 0 << 1 << -1 << QRect();
}

void TestDrawGrid::cellRect() {
    QFETCH(int, hScroll); // scrolling cells scrolled past
    QFETCH(int, vScroll);
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QRect, expected);
    TRig rig(288, 288);
    QVERIFY(Exposed(rig));
    rig.grid.horizontalScrollBar()->setValue(hScroll);
    rig.grid.verticalScrollBar()->setValue(vScroll);
    QCOMPARE(rig.grid.CellRect(col, row), expected);
}

void TestDrawGrid::mouseToCell_data() {
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("hScroll");
    QTest::addColumn<int>("vScroll");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::newRow("corner") << 288 << 0 << 0 << QPoint(5, 5) << 0 << 0;
    QTest::newRow("line after the corner") << 288 << 0 << 0 << QPoint(130, 130) << 0 << 0;
    QTest::newRow("first output heading") << 288 << 0 << 0 << QPoint(131, 5) << 1 << 0;
    QTest::newRow("first input heading") << 288 << 0 << 0 << QPoint(5, 131) << 0 << 1;
    QTest::newRow("first crosspoint") << 288 << 0 << 0 << QPoint(131, 131) << 1 << 1;
    QTest::newRow("vertical line belongs left") << 288 << 0 << 0 << QPoint(131 + 18, 140) << 1 << 1;
    QTest::newRow("horizontal line belongs above") << 288 << 0 << 0 << QPoint(140, 131 + 12) << 1 << 1;
    QTest::newRow("after the lines") << 288 << 0 << 0 << QPoint(131 + 19, 131 + 13) << 2 << 2;
    // Scrolled past 10 columns and 10 rows.
    QTest::newRow("scrolled crosspoint") << 288 << 10 << 10 << QPoint(131, 131) << 11 << 11;
    QTest::newRow("scrolled: its lines") << 288 << 10 << 10 << QPoint(131 + 18, 131 + 12) << 11 << 11;
    QTest::newRow("scrolled: the next") << 288 << 10 << 10 << QPoint(131 + 19, 131 + 13) << 12 << 12;
    QTest::newRow("scrolled: heading row stays") << 288 << 10 << 10 << QPoint(140, 100) << 11 << 0;
    QTest::newRow("scrolled: heading column stays") << 288 << 10 << 10 << QPoint(100, 140) << 0 << 11;
    QTest::newRow("scrolled: corner stays") << 288 << 10 << 10 << QPoint(100, 100) << 0 << 0;
    QTest::newRow("last column's line") << 3 << 0 << 0 << QPoint(131 + 3 * 19 - 1, 5) << 3 << 0;
    QTest::newRow("beyond the last column") << 3 << 0 << 0 << QPoint(131 + 3 * 19, 5) << -1 << -1;
    QTest::newRow("beyond the last row") << 3 << 0 << 0 << QPoint(5, 131 + 3 * 13) << -1 << -1;
    QTest::newRow("outside the viewport") << 288 << 0 << 0 << QPoint(-1, 5) << -1 << -1;
    QTest::newRow("below the viewport") << 288 << 0 << 0 << QPoint(5, 2000) << -1 << -1;
}

void TestDrawGrid::mouseToCell() {
    QFETCH(int, ports);
    QFETCH(int, hScroll); // scrolling cells scrolled past
    QFETCH(int, vScroll);
    QFETCH(QPoint, pos);
    QFETCH(int, col);
    QFETCH(int, row);
    TRig rig(ports, ports);
    QVERIFY(Exposed(rig));
    rig.grid.horizontalScrollBar()->setValue(hScroll);
    rig.grid.verticalScrollBar()->setValue(vScroll);
    QCOMPARE(rig.grid.horizontalScrollBar()->value(), hScroll);
    QCOMPARE(rig.grid.verticalScrollBar()->value(), vScroll);
    int c = 99, r = 99;
    rig.grid.MouseToCell(pos, c, r);
    QCOMPARE(c, col);
    QCOMPARE(r, row);
}

void TestDrawGrid::cellsInView_data() {
    QTest::addColumn<int>("hScroll");
    QTest::addColumn<int>("col");
    QTest::addColumn<bool>("inView");
    QTest::newRow("heading column") << 0 << 0 << true;
    QTest::newRow("first column") << 0 << 1 << true;
    QTest::newRow("far column") << 0 << 200 << false;
    QTest::newRow("heading column, scrolled") << 10 << 0 << true;
    QTest::newRow("scrolled under the heading column") << 10 << 10 << false;
    QTest::newRow("first column after scrolling") << 10 << 11 << true;
    QTest::newRow("no such column") << 0 << 289 << false;
    QTest::newRow("negative") << 0 << -1 << false;
}

void TestDrawGrid::cellsInView() {
    QFETCH(int, hScroll); // scrolling columns (and rows) scrolled past
    QFETCH(int, col);
    QFETCH(bool, inView);
    TRig rig(288, 288);
    QVERIFY(Exposed(rig));
    rig.grid.horizontalScrollBar()->setValue(hScroll);
    rig.grid.verticalScrollBar()->setValue(hScroll);
    QCOMPARE(rig.grid.ColumnsInView().Contains(col), inView);
    // The right edge: the last column that shows a pixel is in view, the next is not.
    const int lastShown = hScroll + (rig.grid.viewport()->width() - 131 - 1) / 19 + 1;
    QVERIFY(rig.grid.ColumnsInView().Contains(lastShown));
    QVERIFY(!rig.grid.ColumnsInView().Contains(lastShown + 1));
    // Rows alike, scrolled as far: the heading row is 131 px high, a row 12 px and its line.
    QCOMPARE(rig.grid.RowsInView().Contains(col), inView);
    const int lastRowShown = hScroll + (rig.grid.viewport()->height() - 131 - 1) / 13 + 1;
    QVERIFY(rig.grid.RowsInView().Contains(lastRowShown));
    QVERIFY(!rig.grid.RowsInView().Contains(lastRowShown + 1));
    // What is on screen is kept only until the grid changes: three columns wider, three more show;
    // scrolled one more column, the first one goes.
    rig.grid.resize(rig.grid.width() + 3 * 19, rig.grid.height());
    QVERIFY(rig.grid.ColumnsInView().Contains(lastShown + 3));
    QVERIFY(!rig.grid.ColumnsInView().Contains(lastShown + 4));
    rig.grid.horizontalScrollBar()->setValue(hScroll + 1);
    QVERIFY(!rig.grid.ColumnsInView().Contains(hScroll + 1));
    QVERIFY(rig.grid.ColumnsInView().Contains(lastShown + 4));
    rig.grid.SetDefaultRowHeight(24); // laid out again: half as many rows
    QVERIFY(!rig.grid.RowsInView().Contains(lastRowShown));
}

void TestDrawGrid::invalidateRepaintsOnlyThoseCells_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::newRow("crosspoint") << "cell" << 3 << 5;
    QTest::newRow("heading cell") << "cell" << 0 << 5;
    QTest::newRow("column") << "col" << 3 << -1;
    QTest::newRow("heading column") << "col" << 0 << -1;
    QTest::newRow("row") << "row" << -1 << 5;
    QTest::newRow("column and row") << "both" << 3 << 5;
    QTest::newRow("no such cell") << "cell" << 400 << 5;
    QTest::newRow("no such column") << "col" << 400 << -1;
    QTest::newRow("column out of view") << "col" << 200 << -1;
    QTest::newRow("row out of view") << "row" << -1 << 200;
}

void TestDrawGrid::invalidateRepaintsOnlyThoseCells() {
    QFETCH(QString, what);
    QFETCH(int, col);
    QFETCH(int, row);
    TRig rig(288, 288);
    QVERIFY(Exposed(rig));
    QVERIFY(Settled(rig)); // the first paint is done
    const int vw = rig.grid.viewport()->width();
    const int vh = rig.grid.viewport()->height();
    const int lastC = 1 + (vw - 1 - FixedExtent) / ColStep;
    const int lastR = 1 + (vh - 1 - FixedExtent) / RowStep;
    QSet<quint64> expected;
    if (what == "cell" && col <= lastC && row <= lastR)
        expected.insert(Key(col, row));
    if ((what == "col" || what == "both") && col <= lastC)
        for (int r = 0; r <= lastR; ++r)
            expected.insert(Key(col, r));
    if ((what == "row" || what == "both") && row <= lastR)
        for (int c = 0; c <= lastC; ++c)
            expected.insert(Key(c, row));

    rig.asked.clear();
    if (what == "cell")
        rig.grid.InvalidateCell(col, row);
    if (what == "col" || what == "both")
        rig.grid.InvalidateCol(col);
    if (what == "row" || what == "both")
        rig.grid.InvalidateRow(row);
    if (expected.isEmpty()) {
        QTest::qWait(100);
        QVERIFY(rig.asked.isEmpty());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!rig.asked.isEmpty(), 3000);
    QTest::qWait(20);
    const QSet<quint64> asked(rig.asked.begin(), rig.asked.end());
    QCOMPARE(rig.asked.size(), asked.size());
    QVERIFY(asked == expected);
}

// ---------------------------------------------------------------------------
// Mouse

void TestDrawGrid::mouseUpReportsAnyButtonAndModifiers_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("left") << Qt::LeftButton << Qt::KeyboardModifiers();
    QTest::newRow("right") << Qt::RightButton << Qt::KeyboardModifiers();
    QTest::newRow("middle") << Qt::MiddleButton << Qt::KeyboardModifiers();
    QTest::newRow("left shift") << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("right shift") << Qt::RightButton << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("left ctrl shift") << Qt::LeftButton
                                     << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("left alt shift") << Qt::LeftButton
                                    << Qt::KeyboardModifiers(Qt::AltModifier | Qt::ShiftModifier);
}

void TestDrawGrid::mouseUpReportsAnyButtonAndModifiers() {
    QFETCH(Qt::MouseButton, button);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    TRig rig(12, 12);
    QVERIFY(Exposed(rig));
    struct TUp {
        Qt::MouseButton button;
        Qt::KeyboardModifiers shift;
        Qt::MouseButtons held;
        int x, y;
    };
    QList<TUp> ups;
    rig.grid.OnMouseUp = [&](Qt::MouseButton b, Qt::KeyboardModifiers s, Qt::MouseButtons h, int x, int y) {
        ups.append({b, s, h, x, y});
    };
    const QPoint pos(131 + 2 * 19 + 4, 131 + 4 * 13 + 3);
    QTest::mouseClick(rig.grid.viewport(), button, modifiers, pos);
    QCOMPARE(ups.size(), 1);
    QCOMPARE(ups[0].button, button);
    QCOMPARE(ups[0].shift, modifiers);
    QCOMPARE(ups[0].held, Qt::MouseButtons());
    QCOMPARE(QPoint(ups[0].x, ups[0].y), pos);
    int c, r;
    rig.grid.MouseToCell(QPoint(ups[0].x, ups[0].y), c, r);
    QCOMPARE(c, 3);
    QCOMPARE(r, 5);
}

void TestDrawGrid::mouseUpReportsButtonsStillHeld() {
    TRig rig(12, 12);
    QVERIFY(Exposed(rig));
    QList<QPair<Qt::MouseButton, Qt::MouseButtons>> ups;
    rig.grid.OnMouseUp = [&](Qt::MouseButton b, Qt::KeyboardModifiers, Qt::MouseButtons h, int, int) {
        ups.append({b, h});
    };
    const QPoint pos(150, 150);
    QTest::mousePress(rig.grid.viewport(), Qt::LeftButton, {}, pos);
    QTest::mouseClick(rig.grid.viewport(), Qt::RightButton, Qt::ShiftModifier, pos);
    QTest::mouseRelease(rig.grid.viewport(), Qt::LeftButton, {}, pos);
    QCOMPARE(ups.size(), 2);
    QCOMPARE(ups[0].first, Qt::RightButton);
    QCOMPARE(ups[0].second, Qt::MouseButtons(Qt::LeftButton));
    QCOMPARE(ups[1].first, Qt::LeftButton);
    QCOMPARE(ups[1].second, Qt::MouseButtons());
}

void TestDrawGrid::mouseMoveAndLeave() {
    TRig rig(12, 12);
    QVERIFY(Exposed(rig));
    QList<QPoint> moves;
    int leaves = 0;
    rig.grid.OnMouseMove = [&](Qt::KeyboardModifiers, Qt::MouseButtons held, int x, int y) {
        QCOMPARE(held, Qt::MouseButtons());
        moves.append(QPoint(x, y));
    };
    rig.grid.OnMouseLeave = [&] { ++leaves; };
    QVERIFY(rig.grid.viewport()->hasMouseTracking()); // moves without a button held are reported
    QTest::mouseMove(rig.grid.viewport(), QPoint(140, 150));
    QTest::mouseMove(rig.grid.viewport(), QPoint(160, 170));
    QTRY_VERIFY_WITH_TIMEOUT(moves.size() >= 2, 2000);
    QCOMPARE(moves.last(), QPoint(160, 170));
    QCOMPARE(leaves, 0);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(rig.grid.viewport(), &leave);
    QCOMPARE(leaves, 1);
}

// ---------------------------------------------------------------------------
// Labels

// The cell of an output heading: 18 wide, 130 high.
static const QRect TurnedCell(40, 30, 18, 130);

void TestDrawGrid::turnedLabelReadsDownwardWithTopsToTheRight() {
    // "T" is tall with its bar at the top of the letter; dots sit low, on the baseline.
    const QString text = QStringLiteral("T....");
    const QImage img = Label(TurnedCell, -90, text);
    const QRect ink = InkBox(img);
    QVERIFY(!ink.isEmpty());
    QVERIFY(TurnedCell.contains(ink)); // in the cell, left of its right edge
    const int tLength = PageMetrics().horizontalAdvance(QStringLiteral("T"));
    const auto isInk = [&](int x, int y) { return qGray(img.pixel(x, y)) < 160; };
    // The ink in the first rows (as long as a "T") and in the rows after them.
    const int split = ink.top() + tLength;
    const QRect firstRows = InkBox(img, QRect(ink.left(), ink.top(), ink.width(), split - ink.top()));
    const QRect laterRows = InkBox(img, QRect(ink.left(), split + 1, ink.width(), ink.bottom() - split));
    QVERIFY(!firstRows.isEmpty() && !laterRows.isEmpty());
    // Reading downward: the tall "T" comes first, at the top; the low dots follow below.
    QVERIFY2(firstRows.width() > 2 * laterRows.width(),
             qPrintable(QStringLiteral("%1 vs %2").arg(firstRows.width()).arg(laterRows.width())));
    // Tops facing right: the "T"'s bar is the longest run of ink down one
    // column, and that column is the rightmost; the dots lie left, on the baseline.
    int barColumn = -1, barRun = 0;
    for (int x = ink.left(); x <= ink.right(); ++x) {
        int run = 0;
        for (int y = ink.top(); y < split; ++y)
            run += isInk(x, y) ? 1 : 0;
        if (run > barRun) {
            barRun = run;
            barColumn = x;
        }
    }
    QVERIFY2(barColumn >= ink.right() - 1, qPrintable(QString::number(barColumn)));
    QVERIFY2(barRun >= tLength / 2, qPrintable(QString::number(barRun)));
    QVERIFY2(
        laterRows.right() < barColumn - 4,
        qPrintable(QStringLiteral("dots up to x %1, bar at x %2").arg(laterRows.right()).arg(barColumn)));
}

void TestDrawGrid::turnedLabelEndsFivePixelsAboveTheBottom_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("short") << QStringLiteral("Out 1");
    QTest::newRow("ends in H") << QStringLiteral("Camera H");
    QTest::newRow("ends in l") << QStringLiteral("Monitor wall");
    QTest::newRow("one character") << QStringLiteral("X");
}

// Where the ink must fall, from the font's own measures: the text's advance ends
// exactly 5 pixels above the cell's bottom; its ink ends where the last glyph's
// ink ends, i.e. the advance end less that glyph's right bearing (which is why
// the ink of "l" ends nearer the margin than that of "H"). Across, the letters'
// tops lie (ascent - ink top above the baseline) left of the cell's right edge.
void TestDrawGrid::turnedLabelEndsFivePixelsAboveTheBottom() {
    QFETCH(QString, text);
    const QImage img = Label(TurnedCell, -90, text);
    const QRect ink = InkBox(img);
    QVERIFY(!ink.isEmpty());
    const QFontMetrics fm = PageMetrics();
    const int advanceEnd = TurnedCell.y() + TurnedCell.height() - 5; // first row of the margin
    const QRect glyphs = fm.tightBoundingRect(text);                 // ink relative to the origin, level
    const int expectedLastRow =
        TurnedCell.y() + TurnedCell.height() - 5 - fm.horizontalAdvance(text) + glyphs.right();
    const int expectedRightColumn = TurnedCell.x() + TurnedCell.width() - fm.ascent() - glyphs.top() - 1;
    const QString where = QStringLiteral("ink %1,%2 to %3,%4; expected last row %5, right column %6")
                              .arg(ink.left())
                              .arg(ink.top())
                              .arg(ink.right())
                              .arg(ink.bottom())
                              .arg(expectedLastRow)
                              .arg(expectedRightColumn);
    QVERIFY2(qAbs(ink.bottom() - expectedLastRow) <= 1, qPrintable(where));
    QVERIFY2(ink.bottom() < advanceEnd, qPrintable(where)); // never into the margin
    QVERIFY2(qAbs(ink.right() - expectedRightColumn) <= 1, qPrintable(where));
    QVERIFY2(ink.right() < TurnedCell.x() + TurnedCell.width(), qPrintable(where));
    // Lengthwise the ink spans what the font says.
    QVERIFY2(qAbs(ink.height() - glyphs.width()) <= 2, qPrintable(where));
}

void TestDrawGrid::turnedLabelMatchesLevelTextTurned() {
    // The same text drawn level and turned by a quarter turn clockwise as an
    // image must give (nearly) the same ink as the turned label.
    const QString text = QStringLiteral("Edit Bay 2");
    const QImage turned = Label(TurnedCell, -90, text);
    const QImage levelTurned = PlainText(text).transformed(QTransform().rotate(90));
    const QRect a = InkBox(turned);
    const QRect b = InkBox(levelTurned);
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    QVERIFY2(
        qAbs(a.width() - b.width()) <= 1 && qAbs(a.height() - b.height()) <= 1,
        qPrintable(
            QStringLiteral("%1x%2 vs %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height())));
    // Overlap of the two ink masks, aligned at their boxes' top-left corners.
    int both = 0, either = 0;
    for (int y = 0; y < std::max(a.height(), b.height()); ++y)
        for (int x = 0; x < std::max(a.width(), b.width()); ++x) {
            const QPoint pa = a.topLeft() + QPoint(x, y);
            const QPoint pb = b.topLeft() + QPoint(x, y);
            const bool inkA = turned.rect().contains(pa) && qGray(turned.pixel(pa)) < 160;
            const bool inkB = levelTurned.rect().contains(pb) && qGray(levelTurned.pixel(pb)) < 160;
            both += inkA && inkB;
            either += inkA || inkB;
        }
    const double overlap = double(both) / either;
    QVERIFY2(overlap > 0.6, qPrintable(QString::number(overlap)));
}

void TestDrawGrid::longTurnedLabelIsCutToFit() {
    const QString text = QStringLiteral("Studio B programme return feed from the far end");
    const QFontMetrics fm = PageMetrics();
    const int room = TurnedCell.height() - 5;
    QVERIFY(fm.horizontalAdvance(text) > room);
    QString fits = text;
    while (fits.size() > 1 && fm.horizontalAdvance(fits) > room)
        fits.chop(1);
    QVERIFY(fits.size() > 3 && fits.size() < text.size());
    QVERIFY(fm.horizontalAdvance(text.left(fits.size() + 1)) > room);

    const QImage drawn = Label(TurnedCell, -90, text);
    QCOMPARE(drawn, Label(TurnedCell, -90, fits)); // exactly the longest leading part that fits
    QVERIFY(drawn != Label(TurnedCell, -90, text.left(fits.size() - 1)));
    const QRect ink = InkBox(drawn);
    QVERIFY(TurnedCell.contains(ink)); // nothing above the cell's top
    QVERIFY(ink.bottom() < TurnedCell.y() + room);
}

void TestDrawGrid::oneCharacterTurnedLabelIsDrawnEvenWhenTooLong() {
    const QRect low(40, 60, 18, 12); // room 7, less than a "W"
    const QFontMetrics fm = PageMetrics();
    QVERIFY(fm.horizontalAdvance(QStringLiteral("W")) > low.height() - 5);
    const QImage one = Label(low, -90, QStringLiteral("W"));
    const QRect ink = InkBox(one);
    QVERIFY(!ink.isEmpty());
    QVERIFY(ink.top() < low.top());                        // it sticks out above: not clipped
    QVERIFY(ink.bottom() < low.y() + low.height() - 5);    // and still ends above the margin
    QCOMPARE(Label(low, -90, QStringLiteral("WWW")), one); // cut down to one character, not to none
    // A character outside the basic plane counts as one character, never half of one.
    const QString clef = QString::fromUcs4(U"\U0001D11E\U0001D11E");
    QCOMPARE(Label(low, -90, clef), Label(low, -90, clef.left(2)));
}

// The cell of an input heading: 130 wide, 12 high.
static const QRect LevelCell(30, 40, 130, 12);

void TestDrawGrid::levelLabelIsRightAlignedWithMargin() {
    const QString text = QStringLiteral("In 7 H");
    const QImage img = Label(LevelCell, 0, text);
    const QRect ink = InkBox(img);
    QVERIFY(!ink.isEmpty());
    const QFontMetrics fm = PageMetrics();
    const QRect glyphs = fm.tightBoundingRect(text);
    const int end = LevelCell.x() + LevelCell.width() - 5; // first column of the margin
    const int expectedRight = end - fm.horizontalAdvance(text) + glyphs.right();
    const int expectedLeft = end - fm.horizontalAdvance(text) + glyphs.left();
    QVERIFY2(qAbs(ink.right() - expectedRight) <= 1, qPrintable(QString::number(ink.right())));
    QVERIFY2(qAbs(ink.left() - expectedLeft) <= 1, qPrintable(QString::number(ink.left())));
    QVERIFY(ink.right() < end);
    // Vertically centred: the line box centred on the cell puts the baseline here.
    const int baseline = LevelCell.y() + (LevelCell.height() - fm.height()) / 2 + fm.ascent();
    QVERIFY2(qAbs(ink.bottom() - (baseline + glyphs.bottom())) <= 1,
             qPrintable(QString::number(ink.bottom())));
    QVERIFY(LevelCell.contains(ink));
}

void TestDrawGrid::longLevelLabelLosesItsBeginning() {
    const QString text = QStringLiteral("A very long input label from the outside broadcast van H");
    const QFontMetrics fm = PageMetrics();
    QVERIFY(fm.horizontalAdvance(text) > LevelCell.width() - 5);
    const QImage img = Label(LevelCell, 0, text);
    const QRect ink = InkBox(img);
    // The end stays in place, 5 pixels from the right edge.
    const int end = LevelCell.x() + LevelCell.width() - 5;
    const int expectedRight =
        end - fm.horizontalAdvance(QStringLiteral("H")) + fm.tightBoundingRect(QStringLiteral("H")).right();
    QVERIFY2(qAbs(ink.right() - expectedRight) <= 1, qPrintable(QString::number(ink.right())));
    // The beginning is cut off at the cell's left edge: ink up to it, none beyond.
    QCOMPARE(InkBox(img, QRect(0, 0, LevelCell.x(), img.height())), QRect());
    QVERIFY(ink.left() <= LevelCell.x() + 2);
    QVERIFY(LevelCell.contains(ink));
    // Not elided: the same pixels as the text's end alone where that is shown.
    const QString tail = QStringLiteral("broadcast van H");
    const QImage tailImg = Label(LevelCell, 0, tail);
    const QRect tailInk = InkBox(tailImg);
    QCOMPARE(img.copy(tailInk.adjusted(2, 0, 0, 0)), tailImg.copy(tailInk.adjusted(2, 0, 0, 0)));
    // Nothing drawn beyond the cell, above or below.
    QCOMPARE(InkBox(img, QRect(0, 0, img.width(), LevelCell.y())), QRect());
    QCOMPARE(InkBox(img, QRect(0, LevelCell.bottom() + 1, img.width(), img.height())), QRect());
}

// A label of megabytes (a broken or hostile hub) draws as fast as a short
// one, with the same pixels as its visible part.
void TestDrawGrid::hugeLabelsDrawFastAndAlike() {
    QString huge;
    huge.reserve(2'000'000);
    while (huge.size() < 2'000'000)
        huge += QStringLiteral("Camera feed ");
    const QString head = huge.left(60), tail = huge.right(60);
    QElapsedTimer clock;
    clock.start();
    const QImage turned = Label(TurnedCell, -90, huge);
    const QImage level = Label(LevelCell, 0, huge);
    const qint64 ms = clock.elapsed();
    QVERIFY2(ms < 500, qPrintable(QStringLiteral("%1 ms").arg(ms)));
    QCOMPARE(turned, Label(TurnedCell, -90, head));
    QCOMPARE(level, Label(LevelCell, 0, tail));
}

void TestDrawGrid::ampersandIsDrawnAsItself_data() {
    QTest::addColumn<int>("angle");
    QTest::newRow("level") << 0;
    QTest::newRow("turned") << -90;
}

void TestDrawGrid::ampersandIsDrawnAsItself() {
    QFETCH(int, angle);
    const QRect cell = angle == 0 ? LevelCell : TurnedCell;
    const auto inkLength = [&](const QString& text) {
        const QRect ink = InkBox(Label(cell, angle, text));
        return angle == 0 ? ink.width() : ink.height();
    };
    // Taken as mnemonics, "&&&" would show one "&" and "&C" an underlined "C".
    for (const QString& text : {QStringLiteral("&&&"), QStringLiteral("&"), QStringLiteral("&C")}) {
        const int drawn = inkLength(text);
        const int plain = InkBox(PlainText(text)).width();
        QVERIFY2(qAbs(drawn - plain) <= 1,
                 qPrintable(QStringLiteral("%1: %2 vs %3").arg(text).arg(drawn).arg(plain)));
    }
    QVERIFY(inkLength(QStringLiteral("&&&")) > 2 * inkLength(QStringLiteral("&")));
    const QFontMetrics fm = PageMetrics();
    QVERIFY(inkLength(QStringLiteral("&&&")) > fm.horizontalAdvance(QStringLiteral("&&")));
}

void TestDrawGrid::otherAnglesDrawNothingAndPainterIsLeftAsItWas() {
    for (int angle : {45, 90, -45, 180, -900}) {
        QCOMPARE(Label(TurnedCell, angle, QStringLiteral("Output")), WhiteImage());
    }
    QImage img = WhiteImage();
    QPainter p(&img);
    p.setFont(PageFont());
    p.setClipRect(QRect(0, 0, 200, 200));
    const QTransform before = p.transform();
    const QRegion clipBefore = p.clipRegion();
    DrawAngledText(p, TurnedCell, -90, QStringLiteral("Out"));
    DrawAngledText(p, LevelCell, 0, QStringLiteral("In"));
    QCOMPARE(p.transform(), before);
    QCOMPARE(p.clipRegion(), clipBefore);
    QVERIFY(p.hasClipping());
}

} // namespace tst_ui_drawgrid

QUARVEL_TEST_MAIN(tst_ui_drawgrid, tst_ui_drawgrid::TestDrawGrid)
#include "tst_ui_drawgrid.moc"
