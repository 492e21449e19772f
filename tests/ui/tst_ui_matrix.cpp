// The crosspoint matrix against a loopback hub: what its cells show on
// screen (the window's backing store, as the user sees it), the crosshair,
// and what clicks and shift-clicks send to the hub.

#include "control/uRouteRequests.h"
#include "ui/uCrosspointMatrix.h"
#include "ui/uTheme.h"
#include "window_test_support.h"
#include "test_main.h"

#include <QFileInfo>
#include <QFontInfo>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>
#include <QtTest>

namespace tst_ui_matrix {

namespace {

const QString HubId = QStringLiteral("A1B2C3D4E5F6");
const QString LongInputLabel = QStringLiteral("An input label far too long for its heading, ending in END");
const QString LongOutputLabel = QStringLiteral("An output label far too long for the heading row");

// A 12 x 12 hub. Output k takes input 11 - k, but output 2 takes input 5 and
// output 11 has no reported route. A few labels serve the drawing tests.
QByteArray MatrixPrelude() {
    QByteArray b = "PROTOCOL PREAMBLE:\nVersion: 2.8\n\nVIDEOHUB DEVICE:\nDevice present: true\n"
                   "Model name: Matrix Hub\nUnique ID: A1B2C3D4E5F6\nVideo inputs: 12\nVideo outputs: 12\n\n";
    b += "INPUT LABELS:\n";
    for (int i = 0; i < 12; ++i) {
        QByteArray label = "In " + QByteArray::number(i);
        if (i == 9)
            label = LongInputLabel.toUtf8();
        if (i == 10)
            label = "&";
        b += QByteArray::number(i) + ' ' + label + '\n';
    }
    b += "\nOUTPUT LABELS:\n";
    for (int i = 0; i < 12; ++i) {
        QByteArray label = "Out " + QByteArray::number(i);
        if (i == 0)
            label = "L";
        if (i == 5)
            label = LongOutputLabel.toUtf8();
        b += QByteArray::number(i) + ' ' + label + '\n';
    }
    b += "\nVIDEO OUTPUT ROUTING:\n";
    for (int o = 0; o < 11; ++o)
        b += QByteArray::number(o) + ' ' + QByteArray::number(o == 2 ? 5 : 11 - o) + '\n';
    b += "\n";
    return b;
}

const QColor White(255, 255, 255);
const QColor Light(248, 248, 248);
const QColor Grey240(240, 240, 240);
const QColor Green(0, 255, 0);
const QColor Red(255, 0, 0);
const QColor CornerGrey(128, 128, 128);

// The grid's viewport as the window shows it on screen.
QImage GridOnScreen(TForm8& form) {
    QWidget* vp = form.DrawGrid1->viewport();
    const QImage shot = form.screen()->grabWindow(form.winId()).toImage();
    return shot.copy(QRect(vp->mapTo(&form, QPoint(0, 0)), vp->size()));
}

QColor Pixel(TForm8& form, QPoint p) {
    return GridOnScreen(form).pixelColor(p);
}
QColor CellColour(TForm8& form, int col, int row) {
    return Pixel(form, CellCentre(form, col, row));
}

// A pixel of a cell on the line the crosshair draws through the middle of its row.
QColor RowLineColour(TForm8& form, int col, int row) {
    const QRect r = form.DrawGrid1->CellRect(col, row);
    return Pixel(form, QPoint(r.left() + 1, r.top() + r.height() / 2));
}

bool IsInk(QColor c) {
    return c.red() < 170 && c.green() < 170 && c.blue() < 170;
}

// The bounding box of the ink (text) inside r, and the ink in each half.
struct TInk {
    QRect box;
    int top = 0, bottom = 0, left = 0, right = 0; // ink pixels in each half of the box
};

TInk InkIn(const QImage& img, const QRect& r) {
    TInk ink;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (IsInk(img.pixelColor(x, y)))
                ink.box |= QRect(x, y, 1, 1);
    if (ink.box.isEmpty())
        return ink;
    const QPointF c = QRectF(ink.box).center();
    for (int y = ink.box.top(); y <= ink.box.bottom(); ++y)
        for (int x = ink.box.left(); x <= ink.box.right(); ++x) {
            if (!IsInk(img.pixelColor(x, y)))
                continue;
            (y + 0.5 < c.y() ? ink.top : ink.bottom) += 1;
            (x + 0.5 < c.x() ? ink.left : ink.right) += 1;
        }
    return ink;
}

QByteArray RoutingBlock(int output, int input) {
    return "VIDEO OUTPUT ROUTING:\n" + QByteArray::number(output) + ' ' + QByteArray::number(input) + "\n\n";
}

} // namespace

class TestMatrix : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void notConnectedShowsOneBackgroundCell();
    void plaid_data();
    void plaid();
    void routedCellAndItsColumn();
    void unreportedRouteShowsNoGreen();
    void crosshair();
    void noCrosshair_data();
    void noCrosshair();
    void turnedOutputLabel();
    void longOutputLabelCut();
    void longInputLabelClipped();
    void ampersandDrawn();
    void rowLabelsKeepTheirDescenders_data();
    void rowLabelsKeepTheirDescenders();
    void clicks_data();
    void clicks();
    void shiftWithButtonHeldIsNoShiftClick();
    void clickOnGreenSendsNothing();
    void clickWhileNotConnectedSendsNothing();
    void rename_data();
    void rename();
    void renameShowsOverride();
    void routeTurnsGreenOnlyWhenHubAnswers();
    void routeClickedAgainstSimulator();
    void scrolledMatrixKeepsHeadings();
    // locks and pending routes
    void lockMarks_data();
    void lockMarks();
    void lockMenu_data();
    void lockMenu();
    void clickOnOutputLockedByAnotherSendsNothing();
    void pendingRouteToolTip();
    void refusedRouteMarked_data();
    void refusedRouteMarked();
    void pointerFollowsScrolling();

private:
    QTemporaryDir fDir;
    std::unique_ptr<TLoopbackHub> fHub;
    std::unique_ptr<TForm8> fForm;
    std::unique_ptr<TScriptedDialogs> fDialogs;
    std::unique_ptr<TErrorRecorder> fErrors;
    // Starts a window on the matrix hub, connected with its lists built and painted.
    bool StartConnected(const QByteArray& prelude = MatrixPrelude());
};

void TestMatrix::init() {
    fDialogs = std::make_unique<TScriptedDialogs>();
    fErrors = std::make_unique<TErrorRecorder>();
}

void TestMatrix::cleanup() {
    if (fErrors)
        QVERIFY2(fErrors->Messages.isEmpty(), qPrintable(fErrors->Messages.join(u'\n')));
    fForm.reset();
    fHub.reset();
    fDialogs.reset();
    fErrors.reset();
}

bool TestMatrix::StartConnected(const QByteArray& prelude) {
    fHub = std::make_unique<TLoopbackHub>(prelude);
    fForm = StartWindow({}, fDir);
    if (!QTest::qWaitForWindowExposed(fForm.get()) || !ConnectAndBuild(*fForm, *fHub))
        return false;
    if (!QTest::qWaitFor([&] { return fForm->DrawGrid1->RowCount() == int(fForm->Inputs.size()) + 1; },
                         WaitMs))
        return false;
    // Every block of the prelude applied and on screen.
    return WaitForSettled(*fForm);
}

void TestMatrix::notConnectedShowsOneBackgroundCell() {
    fForm = StartWindow({}, fDir);
    QVERIFY(QTest::qWaitForWindowExposed(fForm.get()));
    QVERIFY(WaitForSettled(*fForm));
    QCOMPARE(fForm->DrawGrid1->ColCount(), 1);
    QCOMPARE(CellColour(*fForm, 0, 0), Grey240); // no grey corner
    MovePointerToCell(*fForm, 0, 0);
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      CellCentre(*fForm, 0, 0));
    QVERIFY(WaitForSettled(*fForm));
    QVERIFY(fDialogs->Calls.isEmpty());
    QCOMPARE(fForm->vh->QueueLen(), 0);
}

void TestMatrix::plaid_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<QPoint>("offset"); // from the cell's top-left corner, clear of any label
    QTest::addColumn<QColor>("colour");
    QTest::newRow("corner") << 0 << 0 << QPoint(65, 65) << CornerGrey;
    QTest::newRow("crosspoint 1,1") << 1 << 1 << QPoint(9, 6) << White;
    QTest::newRow("crosspoint 1,2") << 1 << 2 << QPoint(9, 6) << Light;
    QTest::newRow("crosspoint 2,1") << 2 << 1 << QPoint(9, 6) << Light;
    QTest::newRow("crosspoint 2,2") << 2 << 2 << QPoint(9, 6) << Grey240;
    QTest::newRow("crosspoint 12,12") << 12 << 12 << QPoint(9, 6) << Grey240;
    QTest::newRow("crosspoint 11,12") << 11 << 12 << QPoint(0, 0) << Light;
    QTest::newRow("input heading 1") << 0 << 1 << QPoint(3, 6) << Light;
    QTest::newRow("input heading 2") << 0 << 2 << QPoint(3, 6) << Grey240;
    QTest::newRow("output heading 1") << 1 << 0 << QPoint(9, 3) << Light;
    QTest::newRow("output heading 2") << 2 << 0 << QPoint(9, 3) << Grey240;
}

void TestMatrix::plaid() {
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QPoint, offset);
    QFETCH(QColor, colour);
    QVERIFY(StartConnected());
    QCOMPARE(Pixel(*fForm, fForm->DrawGrid1->CellRect(col, row).topLeft() + offset), colour);
}

void TestMatrix::routedCellAndItsColumn() {
    QVERIFY(StartConnected());
    // Output 2 takes input 5: column 3, row 6, and no other cell of column 3.
    const QImage img = GridOnScreen(*fForm);
    for (int row = 1; row <= 12; ++row) {
        const QColor c = img.pixelColor(CellCentre(*fForm, 3, row));
        if (row == 6)
            QCOMPARE(c, Green);
        else
            QCOMPARE(c, (row % 2) ? White : Light); // (3 mod 2) + (row mod 2)
    }
    // Every cell of the green one is green, to its edges.
    const QRect r = fForm->DrawGrid1->CellRect(3, 6);
    QCOMPARE(img.pixelColor(r.topLeft()), Green);
    QCOMPARE(img.pixelColor(r.bottomRight()), Green);
    // The other outputs: output k takes input 11 - k.
    QCOMPARE(img.pixelColor(CellCentre(*fForm, 1, 12)), Green);
    QCOMPARE(img.pixelColor(CellCentre(*fForm, 11, 2)), Green);
}

void TestMatrix::unreportedRouteShowsNoGreen() {
    QVERIFY(StartConnected());
    const QImage img = GridOnScreen(*fForm);
    for (int row = 1; row <= 12; ++row)
        QVERIFY2(img.pixelColor(CellCentre(*fForm, 12, row)) != Green, qPrintable(QString::number(row)));
}

void TestMatrix::crosshair() {
    QVERIFY(StartConnected());
    MovePointerToCell(*fForm, 3, 5);
    QTRY_COMPARE_WITH_TIMEOUT(RowLineColour(*fForm, 7, 5), Red, WaitMs);
    const QImage img = GridOnScreen(*fForm);
    TDrawGrid* g = fForm->DrawGrid1;
    const int lineX = g->CellRect(3, 0).left() + 18 / 2;
    const int lineY = g->CellRect(0, 5).top() + 12 / 2;
    // The vertical line down the whole column, heading included, one pixel wide.
    for (int row = 0; row <= 12; ++row) {
        const QRect r = g->CellRect(3, row);
        for (int y : {r.top(), r.center().y(), r.bottom()}) {
            QCOMPARE(img.pixelColor(lineX, y), Red);
            if (y != lineY) {
                QVERIFY(img.pixelColor(lineX - 1, y) != Red);
                QVERIFY(img.pixelColor(lineX + 1, y) != Red);
            }
        }
    }
    // The horizontal line across the whole row, heading included.
    for (int col = 0; col <= 12; ++col) {
        const QRect r = g->CellRect(col, 5);
        for (int x : {r.left(), r.center().x(), r.right()}) {
            QCOMPARE(img.pixelColor(x, lineY), Red);
            if (x != lineX) {
                QVERIFY(img.pixelColor(x, lineY - 1) != Red);
                QVERIFY(img.pixelColor(x, lineY + 1) != Red);
            }
        }
    }
    // Red nowhere else.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == Red && x != lineX && y != lineY)
                QFAIL(qPrintable(QStringLiteral("red at %1,%2").arg(x).arg(y)));
    // Moving on moves the lines: the old column is clear on screen.
    MovePointerToCell(*fForm, 8, 9);
    QTRY_COMPARE_WITH_TIMEOUT(Pixel(*fForm, QPoint(g->CellRect(8, 2).left() + 9, g->CellRect(8, 2).top())),
                              Red, WaitMs);
    const QImage moved = GridOnScreen(*fForm);
    for (int row = 0; row <= 12; ++row)
        QVERIFY(moved.pixelColor(lineX, g->CellRect(3, row).top()) != Red);
}

void TestMatrix::noCrosshair_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::newRow("input heading") << 0 << 5;
    QTest::newRow("output heading") << 3 << 0;
    QTest::newRow("corner") << 0 << 0;
    QTest::newRow("pointer left the grid") << -1 << -1;
}

void TestMatrix::noCrosshair() {
    QFETCH(int, col);
    QFETCH(int, row);
    QVERIFY(StartConnected());
    MovePointerToCell(*fForm, 3, 5);
    QTRY_COMPARE_WITH_TIMEOUT(RowLineColour(*fForm, 7, 5), Red, WaitMs);
    if (col >= 0)
        MovePointerToCell(*fForm, col, row);
    else
        PointerLeaves(*fForm);
    QTRY_VERIFY_WITH_TIMEOUT(RowLineColour(*fForm, 7, 5) != Red, WaitMs);
    QVERIFY(WaitForSettled(*fForm));
    const QImage img = GridOnScreen(*fForm);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == Red)
                QFAIL(qPrintable(QStringLiteral("red at %1,%2").arg(x).arg(y)));
}

// The label "L" turned a quarter turn clockwise reads downward: its stem
// lies across the top of the ink and its foot runs down the left side.
void TestMatrix::turnedOutputLabel() {
    QVERIFY(StartConnected());
    const QImage img = GridOnScreen(*fForm);
    const QRect cell = fForm->DrawGrid1->CellRect(1, 0);
    const TInk ink = InkIn(img, cell);
    QVERIFY(!ink.box.isEmpty());
    QVERIFY2(ink.top > ink.bottom, "the stem should lie at the top");
    QVERIFY2(ink.left > ink.right, "the foot should run down the left side");
    // It ends 5 pixels above the heading's bottom: the last 5 rows are clear,
    // and the ink reaches to within a pixel or two of that band.
    QVERIFY2(ink.box.bottom() <= cell.bottom() - 5,
             qPrintable(QString::number(cell.bottom() - ink.box.bottom())));
    QVERIFY2(ink.box.bottom() >= cell.bottom() - 8,
             qPrintable(QString::number(cell.bottom() - ink.box.bottom())));
    // The tops of the letters face the cell's right edge.
    QVERIFY(ink.box.right() > cell.center().x());
    // Another label, same rule.
    const TInk other = InkIn(img, fForm->DrawGrid1->CellRect(4, 0));
    QVERIFY(other.box.bottom() <= cell.bottom() - 5);
    QVERIFY(other.box.bottom() >= cell.bottom() - 8);
    QVERIFY(other.box.height() > ink.box.height()); // "Out 3" is longer than "L"
}

void TestMatrix::longOutputLabelCut() {
    QVERIFY(StartConnected());
    const QImage img = GridOnScreen(*fForm);
    const QRect cell = fForm->DrawGrid1->CellRect(6, 0);
    const TInk ink = InkIn(img, cell);
    QVERIFY(!ink.box.isEmpty());
    // Cut to what fits in 125 pixels, not clipped at the top: the ink runs the length of the part
    // that fits.
    const QFontMetrics fm(fForm->DrawGrid1->font());
    QString cut = LongOutputLabel;
    while (fm.horizontalAdvance(cut) > cell.height() - 5)
        cut.chop(1);
    QVERIFY2(ink.box.height() >= fm.horizontalAdvance(cut) - 3,
             qPrintable(QStringLiteral("%1 of %2").arg(ink.box.height()).arg(fm.horizontalAdvance(cut))));
    QVERIFY(ink.box.top() <= cell.top() + 20);
    QVERIFY(ink.box.bottom() <= cell.bottom() - 5);
}

void TestMatrix::longInputLabelClipped() {
    QVERIFY(StartConnected());
    const QImage img = GridOnScreen(*fForm);
    const QRect cell = fForm->DrawGrid1->CellRect(0, 10); // input 9
    const TInk ink = InkIn(img, cell);
    QVERIFY(!ink.box.isEmpty());
    // The beginning is cut off at the left edge; the end stays in view, 5
    // pixels from the cell's right edge.
    QVERIFY2(ink.box.left() <= cell.left() + 1, qPrintable(QString::number(ink.box.left() - cell.left())));
    QVERIFY(ink.box.right() <= cell.right() - 5);
    QVERIFY(ink.box.right() >= cell.right() - 8);
    // A short label stands right-aligned, well clear of the left edge.
    const TInk shortInk = InkIn(img, fForm->DrawGrid1->CellRect(0, 1));
    QVERIFY(shortInk.box.left() > cell.left() + 60);
    QVERIFY(shortInk.box.right() <= cell.right() - 5);
}

void TestMatrix::ampersandDrawn() {
    QVERIFY(StartConnected());
    const TInk ink = InkIn(GridOnScreen(*fForm), fForm->DrawGrid1->CellRect(0, 11)); // input 10 is "&"
    QVERIFY(!ink.box.isEmpty());
    QVERIFY(ink.box.width() >= 4);
}

void TestMatrix::rowLabelsKeepTheirDescenders_data() {
    QTest::addColumn<QString>("family"); // "" for the window's own
    QTest::addColumn<int>("zoom");       // 0: as the window starts
    QTest::newRow("the window's font as it starts") << QString() << 0;
    QTest::newRow("the window's font at 100 % again") << QString() << 100;
    QTest::newRow("DejaVu Sans at 100 %") << QStringLiteral("DejaVu Sans") << 100;
    QTest::newRow("DejaVu Sans at 67 %") << QStringLiteral("DejaVu Sans") << 67;
    QTest::newRow("DejaVu Sans at 150 %") << QStringLiteral("DejaVu Sans") << 150;
}

// Row labels whose letters reach below the line: every row of ink that the label has when drawn
// with nothing to cut it lies inside its row's cell, and the cell shows exactly that ink.
void TestMatrix::rowLabelsKeepTheirDescenders() {
    QFETCH(QString, family);
    QFETCH(int, zoom);
    const QStringList labels{"Playout", "Replay", "Graphics Key"};
    QByteArray prelude = SyntheticPrelude(QStringLiteral("A1B2C3D4E5F6"), 12, 12);
    prelude += "INPUT LABELS:\n0 Playout\n1 Replay\n2 Graphics Key\n\n";
    QVERIFY(StartConnected(prelude));
    TDrawGrid& grid = *fForm->DrawGrid1;
    if (!family.isEmpty()) {
        QFont font = grid.font();
        font.setFamilies({family});
        grid.setFont(font);
    }
    if (zoom > 0) {
        fForm->SetZoomPercent(zoom == 100 ? 110 : 100);
        fForm->SetZoomPercent(zoom);
    }
    QVERIFY(WaitForSettled(*fForm));
    if (!family.isEmpty())
        QCOMPARE(QFontInfo(grid.font()).family(), family);
    const QImage shot = GridOnScreen(*fForm);
    // The label drawn as the matrix draws it, with room above and below the cell's rows.
    const int margin = 20;
    auto drawnAlone = [&](const QString& text, const QRect& cell) {
        QImage img(cell.width(), cell.height() + 2 * margin, QImage::Format_RGB32);
        img.fill(shot.pixelColor(cell.topLeft() + QPoint(1, 1)));
        QPainter painter(&img);
        painter.setFont(grid.font());
        painter.setPen(grid.palette().color(QPalette::WindowText));
        // Drawing clips to the rect: one taller by the same on both sides has the same centre line
        // and cuts nothing.
        DrawAngledText(painter, QRect(0, 0, cell.width(), cell.height() + 2 * margin), 0, text);
        painter.end();
        return InkIn(img, img.rect()).box.translated(cell.left(), cell.top() - margin);
    };
    for (int i = 0; i < labels.size(); ++i) {
        const QRect cell = grid.CellRect(0, i + 1);
        const QRect whole = drawnAlone(labels[i], cell);
        // The label has rows of ink below its letters without descenders.
        const QRect noDescenders = drawnAlone(QStringLiteral("Pla"), cell);
        QVERIFY2(whole.bottom() > noDescenders.bottom(), qPrintable(labels[i]));
        QVERIFY2(cell.contains(whole), qPrintable(QStringLiteral("%1: ink rows %2..%3, cell rows %4..%5")
                                                      .arg(labels[i])
                                                      .arg(whole.top())
                                                      .arg(whole.bottom())
                                                      .arg(cell.top())
                                                      .arg(cell.bottom())));
        QCOMPARE(InkIn(shot, cell).box, whole);
    }
}

void TestMatrix::clicks_data() {
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("routes");
    const int none = Qt::NoModifier, shift = Qt::ShiftModifier;
    const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const int altShift = Qt::AltModifier | Qt::ShiftModifier;
    const int metaShift = Qt::MetaModifier | Qt::ShiftModifier;
    const int left = Qt::LeftButton, right = Qt::RightButton, middle = Qt::MiddleButton;
    // Crosspoint 4,8: output 3, input 7 (output 3 takes input 8).
    QTest::newRow("checked, plain click") << true << left << none << 4 << 8 << false;
    QTest::newRow("checked, shift-click") << true << left << shift << 4 << 8 << true;
    QTest::newRow("checked, ctrl+shift-click") << true << left << ctrlShift << 4 << 8 << false;
    QTest::newRow("checked, alt+shift-click") << true << left << altShift << 4 << 8 << false;
    QTest::newRow("checked, meta+shift-click") << true << left << metaShift << 4 << 8 << false;
    QTest::newRow("checked, right-button shift-click") << true << right << shift << 4 << 8 << true;
    QTest::newRow("checked, middle-button shift-click") << true << middle << shift << 4 << 8 << true;
    QTest::newRow("cleared, plain click") << false << left << none << 4 << 8 << true;
    QTest::newRow("cleared, right-button click") << false << right << none << 4 << 8 << true;
    QTest::newRow("cleared, ctrl+shift-click") << false << left << ctrlShift << 4 << 8 << true;
    QTest::newRow("checked, plain click on an input heading") << true << left << none << 0 << 8 << false;
    QTest::newRow("cleared, plain click on an output heading") << false << left << none << 4 << 0 << false;
    QTest::newRow("cleared, ctrl+shift-click on a heading") << false << left << ctrlShift << 0 << 8 << false;
    QTest::newRow("cleared, meta+shift-click on a heading") << false << left << metaShift << 8 << 0 << false;
    QTest::newRow("checked, shift-click on the corner") << true << left << shift << 0 << 0 << false;
}

void TestMatrix::clicks() {
    QFETCH(bool, checked);
    QFETCH(int, button);
    QFETCH(int, modifiers);
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(bool, routes);
    QVERIFY(StartConnected());
    fForm->shiftcheckbox->setChecked(checked);
    fHub->ClearReceived();
    MovePointerToCell(*fForm, col, row);
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::MouseButton(button), Qt::KeyboardModifiers(modifiers),
                      CellCentre(*fForm, col, row));
    if (routes)
        QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{RoutingBlock(col - 1, row - 1)}, WaitMs);
    QVERIFY(WaitForSettled(*fForm));
    QCOMPARE(fHub->Blocks(),
             routes ? QList<QByteArray>{RoutingBlock(col - 1, row - 1)} : QList<QByteArray>{});
    QVERIFY(fDialogs->Calls.isEmpty());
}

// Shift and a release while another button is still held is no shift-click.
void TestMatrix::shiftWithButtonHeldIsNoShiftClick() {
    QVERIFY(StartConnected());
    fHub->ClearReceived();
    QWidget* vp = fForm->DrawGrid1->viewport();
    const QPointF at(CellCentre(*fForm, 4, 8));
    const QPointF global = vp->mapToGlobal(at);
    QMouseEvent press1(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                       Qt::ShiftModifier);
    QCoreApplication::sendEvent(vp, &press1);
    QMouseEvent press2(QEvent::MouseButtonPress, at, global, Qt::RightButton,
                       Qt::LeftButton | Qt::RightButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(vp, &press2);
    QMouseEvent release2(QEvent::MouseButtonRelease, at, global, Qt::RightButton, Qt::LeftButton,
                         Qt::ShiftModifier);
    QCoreApplication::sendEvent(vp, &release2);
    QVERIFY(WaitForSettled(*fForm));
    QCOMPARE(fHub->Blocks(), QList<QByteArray>{});
    // Releasing the last button with Shift is a shift-click.
    QMouseEvent release1(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                         Qt::ShiftModifier);
    QCoreApplication::sendEvent(vp, &release1);
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{RoutingBlock(3, 7)}, WaitMs);
    QVERIFY(!TCrosspointMatrix::IsShiftClick(Qt::ShiftModifier | Qt::ControlModifier, Qt::NoButton));
    QVERIFY(!TCrosspointMatrix::IsShiftClick(Qt::ShiftModifier | Qt::MetaModifier, Qt::NoButton));
    QVERIFY(!TCrosspointMatrix::IsShiftClick(Qt::NoModifier, Qt::NoButton));
    QVERIFY(TCrosspointMatrix::IsShiftClick(Qt::ShiftModifier | Qt::KeypadModifier, Qt::NoButton));
}

void TestMatrix::clickOnGreenSendsNothing() {
    QVERIFY(StartConnected());
    fHub->ClearReceived();
    QCOMPARE(CellColour(*fForm, 4, 9), Green); // output 3 takes input 8
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      CellCentre(*fForm, 4, 9));
    QVERIFY(WaitForSettled(*fForm));
    QCOMPARE(fHub->Blocks(), QList<QByteArray>{});
    QCOMPARE(fForm->vh->QueueLen(), 0);
}

// A hub without a "Unique ID": its port IDs stay valid after Disconnect, so
// only the window's own connection check keeps the click from queueing.
void TestMatrix::clickWhileNotConnectedSendsNothing() {
    QVERIFY(StartConnected(SyntheticPrelude(QString(), 12, 12)));
    fForm->Timer1->stop(); // keep the grid as it is after Disconnect
    fForm->Button2Click();
    QVERIFY(!fForm->vh->IsConnected());
    QCOMPARE(fForm->DrawGrid1->ColCount(), 13);
    const QPoint at = CellCentre(*fForm, 4, 8);
    fForm->DrawGrid1MouseUp(Qt::LeftButton, Qt::ShiftModifier, Qt::NoButton, at.x(), at.y());
    QCOMPARE(fForm->vh->QueueLen(), 0);
    fForm->Timer1->start();
}

void TestMatrix::rename_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("input, OK") << 0 << 5 << true << "Camera <4> & co"
                               << "Rename input port"
                               << "In 4" << QByteArray("INPUT LABELS:\n4 Camera <4> & co\n\n");
    QTest::newRow("input, Cancel") << 0 << 5 << false << ""
                                   << "Rename input port"
                                   << "In 4" << QByteArray("INPUT LABELS:\n4 In 4\n\n");
    QTest::newRow("input, OK on an empty box") << 0 << 5 << true << ""
                                               << "Rename input port"
                                               << "In 4" << QByteArray("INPUT LABELS:\n4 \n\n");
    QTest::newRow("output, OK") << 8 << 0 << true << "Monitor"
                                << "Rename output port"
                                << "Out 7" << QByteArray("OUTPUT LABELS:\n7 Monitor\n\n");
    QTest::newRow("output, Cancel") << 8 << 0 << false << ""
                                    << "Rename output port"
                                    << "Out 7" << QByteArray("OUTPUT LABELS:\n7 Out 7\n\n");
    QTest::newRow("output, right-button shift-click") << 8 << 0 << true << "X"
                                                      << "Rename output port"
                                                      << "Out 7" << QByteArray("OUTPUT LABELS:\n7 X\n\n");
}

void TestMatrix::rename() {
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(bool, ok);
    QFETCH(QString, answer);
    QFETCH(QString, caption);
    QFETCH(QString, shown);
    QFETCH(QByteArray, block);
    QVERIFY(StartConnected());
    fForm->shiftcheckbox->setChecked(false); // a rename needs Shift whatever the check box says
    fHub->ClearReceived();
    fDialogs->Answer(ok ? TScriptedDialogs::TAnswer::Ok : TScriptedDialogs::TAnswer::Cancel, answer);
    const Qt::MouseButton button =
        QByteArray(QTest::currentDataTag()).contains("right") ? Qt::RightButton : Qt::LeftButton;
    QTest::mouseClick(fForm->DrawGrid1->viewport(), button, Qt::ShiftModifier, CellCentre(*fForm, col, row));
    QCOMPARE(fDialogs->Calls.size(), 1);
    QCOMPARE(fDialogs->Calls[0].caption, caption);
    QCOMPARE(fDialogs->Calls[0].prompt, QStringLiteral("Enter new name"));
    QCOMPARE(fDialogs->Calls[0].defaultText, shown);
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{block}, WaitMs);
    // The heading changes only when the hub reports the new label.
    TVideoPort& port = col == 0 ? *fForm->Inputs[row - 1] : *fForm->Outputs[col - 1];
    QCOMPARE(port.xLabel(), shown);
}

// The rename box offers the label shown, the override; the name goes to the
// hub and the heading keeps showing the override.
void TestMatrix::renameShowsOverride() {
    fHub = std::make_unique<TLoopbackHub>(MatrixPrelude());
    fForm = StartWindow({}, fDir);
    QFile ini(fForm->finifilename);
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("INPUTPHY,A1B2C3D4E5F6-I002,Studio Cam\nOUTPUTPHY,A1B2C3D4E5F6-O006,Wall\n");
    ini.close();
    QVERIFY(ConnectAndBuild(*fForm, *fHub));
    QTRY_COMPARE_WITH_TIMEOUT(fForm->DrawGrid1->RowCount(), 2, WaitMs);
    QVERIFY(WaitForSettled(*fForm));
    fHub->ClearReceived();
    fDialogs->Answer(TScriptedDialogs::TAnswer::Ok, QStringLiteral("Camera Two"));
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      CellCentre(*fForm, 0, 1));
    QCOMPARE(fDialogs->Calls.size(), 1);
    QCOMPARE(fDialogs->Calls[0].defaultText, QStringLiteral("Studio Cam"));
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{"INPUT LABELS:\n2 Camera Two\n\n"}, WaitMs);
    fHub->Send("INPUT LABELS:\n2 Camera Two\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(static_cast<TVideoPortVideoHubPhy&>(*fForm->Inputs[0]).Record()->xlabel,
                              QStringLiteral("Camera Two"), WaitMs);
    QCOMPARE(fForm->Inputs[0]->xLabel(), QStringLiteral("Studio Cam"));
    // A route click on the one crosspoint routes input 2 to output 6.
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      CellCentre(*fForm, 1, 1));
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks().size(), 2, WaitMs);
    QCOMPARE(fHub->Blocks()[1], RoutingBlock(6, 2));
    QFile::remove(fForm->finifilename);
}

// A clicked route turns green only when the hub's routing block comes back.
void TestMatrix::routeTurnsGreenOnlyWhenHubAnswers() {
    QVERIFY(StartConnected());
    fHub->ClearReceived();
    QCOMPARE(CellColour(*fForm, 4, 9), Green);
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      CellCentre(*fForm, 4, 8));
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{RoutingBlock(3, 7)}, WaitMs);
    QVERIFY(WaitForSettled(*fForm));
    // Requested, not yet reported: the pending mark on the cell's own plaid, not green.
    const QRect pending = fForm->DrawGrid1->CellRect(4, 8);
    QCOMPARE(CellColour(*fForm, 4, 8), TTheme::Current().Colours().pendingMark);
    QCOMPARE(Pixel(*fForm, pending.center() + QPoint(4, 0)), Grey240);
    QCOMPARE(CellColour(*fForm, 4, 9), Green);
    fHub->Send(RoutingBlock(3, 7));
    QTRY_COMPARE_WITH_TIMEOUT(CellColour(*fForm, 4, 8), Green, WaitMs);
    QCOMPARE(CellColour(*fForm, 4, 9), Light);
}

// The same round trip with the bundled simulator as the hub: the click sends
// the routing block, nothing turns green until the simulator's answer has
// reached the model, and then the column's green moves to the clicked row.
void TestMatrix::routeClickedAgainstSimulator() {
    const QString simPath = QStringLiteral(QUARVEL_HUBSIM_PATH);
    QVERIFY2(QFileInfo::exists(simPath), "the hub simulator is built with the tests");
    QProcess sim;
    sim.start(simPath, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    QVERIFY(sim.waitForStarted(WaitMs));
    QVERIFY(QTest::qWaitFor([&] { return sim.canReadLine(); }, WaitMs));
    const QByteArray port = sim.readLine().trimmed();
    QVERIFY(port.toUShort() != 0);
    fForm =
        StartWindow({QStringLiteral("127.0.0.1:") + QString::fromLatin1(port), QStringLiteral("auto")}, fDir);
    QVERIFY(QTest::qWaitForWindowExposed(fForm.get()));
    QTRY_COMPARE_WITH_TIMEOUT(fForm->DrawGrid1->RowCount(), 13, WaitMs);
    QVERIFY(WaitForSettled(*fForm));
    // The simulator starts with output n taking input n.
    TVideoHubIO* output3 = fForm->vh->Outputs().value(QStringLiteral("3"));
    QVERIFY(output3);
    QCOMPARE(output3->route, QStringLiteral("3"));
    QCOMPARE(CellColour(*fForm, 4, 4), Green);
    QVERIFY(CellColour(*fForm, 4, 8) != Green);

    fForm->Timer1->stop(); // hold the tick: the request is queued, nothing sent yet
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      CellCentre(*fForm, 4, 8));
    QCOMPARE(fForm->vh->QueueLen(), 1);
    fForm->Timer1Timer(); // sends it
    fForm->DrawGrid1->viewport()->repaint();
    QCOMPARE(output3->route, QStringLiteral("3")); // no answer applied yet
    QVERIFY(CellColour(*fForm, 4, 8) != Green);
    QCOMPARE(CellColour(*fForm, 4, 4), Green);
    fForm->Timer1->start();
    QTRY_COMPARE_WITH_TIMEOUT(output3->route, QStringLiteral("7"), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(CellColour(*fForm, 4, 8), Green, WaitMs);
    QCOMPARE(CellColour(*fForm, 4, 4), Grey240); // back to its plaid tone
    fForm.reset();
    sim.kill();
    sim.waitForFinished(WaitMs);
}

// With a 40 x 40 hub scrolled to its far corner, the headings stay in place
// and a click routes the crosspoint under the pointer.
void TestMatrix::scrolledMatrixKeepsHeadings() {
    QVERIFY(StartConnected(SyntheticPrelude(HubId, 40, 60)));
    TDrawGrid* g = fForm->DrawGrid1;
    QCOMPARE(g->RowCount(), 41);
    QCOMPARE(g->ColCount(), 61);
    g->verticalScrollBar()->setValue(g->verticalScrollBar()->maximum());
    g->horizontalScrollBar()->setValue(g->horizontalScrollBar()->maximum());
    QVERIFY(WaitForSettled(*fForm));
    int col = -1, row = -1;
    g->MouseToCell(QPoint(60, 60), col, row);
    QCOMPARE(col, 0);
    QCOMPARE(row, 0);
    const QPoint nearCorner(g->viewport()->width() - 12, g->viewport()->height() - 8);
    g->MouseToCell(nearCorner, col, row);
    QCOMPARE(col, 60);
    QCOMPARE(row, 40);
    QCOMPARE(g->CellRect(60, 0).top(), 0);  // the heading row at the top
    QCOMPARE(g->CellRect(0, 40).left(), 0); // the heading column at the left
    fHub->ClearReceived();
    MovePointer(*fForm, nearCorner);
    QTRY_COMPARE_WITH_TIMEOUT(fForm->routeoutputlabel->text(), QStringLiteral("Out 59"), WaitMs);
    QCOMPARE(fForm->routeinputlabel->text(), QStringLiteral("In 39"));
    // The crosshair reaches the headings of the scrolled column and row.
    const QRect heading = g->CellRect(60, 0);
    QTRY_COMPARE_WITH_TIMEOUT(Pixel(*fForm, QPoint(heading.left() + 9, heading.top() + 2)), Red, WaitMs);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::ShiftModifier, nearCorner);
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{RoutingBlock(59, 39)}, WaitMs);
}

// ------------------------------------------------------------- locks, pending

void TestMatrix::lockMarks_data() {
    QTest::addColumn<QByteArray>("letter");
    QTest::addColumn<QColor>("tint");
    QTest::addColumn<QColor>("mark");
    QTest::addColumn<QString>("tip");
    QTest::newRow("unlocked") << QByteArray("U") << QColor() << QColor() << QString();
    QTest::newRow("locked by this panel")
        << QByteArray("O") << TTheme::Current().Colours().ownedTint << TTheme::Current().Colours().ownedMark
        << QStringLiteral("Out 4 is locked by this panel");
    QTest::newRow("locked by another client")
        << QByteArray("L") << TTheme::Current().Colours().lockedTint << TTheme::Current().Colours().lockedMark
        << QStringLiteral("Out 4 is locked by another client");
}

// A locked output's heading has a tint and a padlock of its own kind at its bottom, the label cut
// shorter for it; its tool tip says who holds the lock.
void TestMatrix::lockMarks() {
    QFETCH(QByteArray, letter);
    QFETCH(QColor, tint);
    QFETCH(QColor, mark);
    QFETCH(QString, tip);
    QVERIFY(StartConnected());
    fHub->Send("VIDEO OUTPUT LOCKS:\n4 " + letter + "\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(LockLetter(fForm->vh->Outputs().value("4")->lock), QString::fromLatin1(letter), WaitMs);
    QVERIFY(WaitForSettled(*fForm));
    const QRect heading = fForm->DrawGrid1->CellRect(5, 0);
    const QImage shot = GridOnScreen(*fForm);
    const QColor corner = shot.pixelColor(heading.topLeft() + QPoint(1, 1));
    // The padlock's body beside its tick or cross.
    const QColor lockBody = shot.pixelColor(QPoint(heading.left() + heading.width() / 2 - 5, heading.bottom() - 6));
    if (!tint.isValid()) {
        QCOMPARE(corner, Light); // the plaid of column 5, row 0
        QCOMPARE(lockBody, Light);
    } else {
        QCOMPARE(corner, tint);
        QCOMPARE(lockBody, mark);
        // No text in the padlock's place: every pixel there is tint, mark or the mark's white.
        for (int y = heading.bottom() - TCrosspointMatrix::LockMarkHeight + 1; y <= heading.bottom(); ++y)
            for (int x = heading.left(); x <= heading.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                const bool grey = qAbs(c.red() - c.green()) < 12 && qAbs(c.green() - c.blue()) < 12 && c.red() < 200;
                QVERIFY2(!grey, qPrintable(QStringLiteral("text pixel at %1,%2").arg(x).arg(y)));
            }
    }
    QCOMPARE(fForm->Matrix().ToolTipAt(heading.center()), tip);
}

void TestMatrix::lockMenu_data() {
    QTest::addColumn<QByteArray>("letter");
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("choice");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("lock") << QByteArray("U") << "Lock output" << 0 << false
                          << QByteArray("VIDEO OUTPUT LOCKS:\n4 O\n\n");
    QTest::newRow("unlock") << QByteArray("O") << "Unlock output" << 0 << false
                            << QByteArray("VIDEO OUTPUT LOCKS:\n4 U\n\n");
    QTest::newRow("force unlock, confirmed") << QByteArray("L") << "Force unlock…" << 0 << true
                                             << QByteArray("VIDEO OUTPUT LOCKS:\n4 F\n\n");
    QTest::newRow("force unlock, not confirmed") << QByteArray("L") << "Force unlock…" << 0 << false << QByteArray();
    QTest::newRow("menu dismissed") << QByteArray("U") << "Lock output" << -1 << false << QByteArray();
}

// A right-click without Shift on an output heading offers what fits the lock; forcing another
// client's lock asks first, naming the output.
void TestMatrix::lockMenu() {
    QFETCH(QByteArray, letter);
    QFETCH(QString, item);
    QFETCH(int, choice);
    QFETCH(bool, confirm);
    QFETCH(QByteArray, sent);
    QVERIFY(StartConnected());
    fHub->Send("VIDEO OUTPUT LOCKS:\n4 " + letter + "\n\n");
    QTRY_COMPARE_WITH_TIMEOUT(LockLetter(fForm->vh->Outputs().value("4")->lock), QString::fromLatin1(letter), WaitMs);
    fHub->ClearReceived();
    fDialogs->MenuChoices = {choice};
    fDialogs->ConfirmAnswers = {confirm};
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::RightButton, Qt::NoModifier, CellCentre(*fForm, 5, 10));
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::RightButton, Qt::NoModifier, CellCentre(*fForm, 5, 0));
    // None for the crosspoint; the heading's offers the lock operation, then protection.
    QCOMPARE(fDialogs->Menus, (QList<QStringList>{QStringList{item, QStringLiteral("Protect output")}}));
    QCOMPARE(fDialogs->Calls.size(), 0);                                 // no rename without Shift
    const bool asked = letter == "L" && choice == 0;
    QCOMPARE(fDialogs->Questions.size(), asked ? 1 : 0);
    if (asked)
        QVERIFY(fDialogs->Questions[0].contains(QStringLiteral("Output Out 4 is locked by another client")));
    if (sent.isEmpty()) {
        WaitTicks();
        QVERIFY(fHub->Blocks().isEmpty());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{sent}, WaitMs);
    }
}

// The hub would ACK a route onto an output another client has locked and ignore it: the click
// sends nothing and says why.
void TestMatrix::clickOnOutputLockedByAnotherSendsNothing() {
    QVERIFY(StartConnected());
    fHub->Send("VIDEO OUTPUT LOCKS:\n3 L\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(fForm->vh->Outputs().value("3")->lock == TVideoHubIOLock::vhlLocked, WaitMs);
    fHub->ClearReceived();
    QStringList notices;
    connect(fForm.get(), &TForm8::Notice, this, [&](const QString& t) { notices << t; });
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(*fForm, 4, 3));
    QCOMPARE(notices, QStringList{QStringLiteral("Output Out 3 is locked by another client")});
    // An output this panel holds routes as usual.
    fHub->Send("VIDEO OUTPUT LOCKS:\n3 O\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(fForm->vh->Outputs().value("3")->lock == TVideoHubIOLock::vhlOwned, WaitMs);
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(*fForm, 4, 3));
    QTRY_COMPARE_WITH_TIMEOUT(fHub->Blocks(), QList<QByteArray>{RoutingBlock(3, 2)}, WaitMs);
    QCOMPARE(notices.size(), 1);
}

void TestMatrix::pendingRouteToolTip() {
    QVERIFY(StartConnected());
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCentre(*fForm, 4, 8));
    QVERIFY(fForm->RouteRequests().IsPending(TPortKey::Video("3")));
    QCOMPARE(fForm->Matrix().ToolTipAt(CellCentre(*fForm, 4, 8)),
             QStringLiteral("In 7 to Out 3: waiting for the hub to confirm"));
    QCOMPARE(fForm->Matrix().ToolTipAt(CellCentre(*fForm, 4, 9)), QString()); // the current route
    fHub->Send(RoutingBlock(3, 7));
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->RouteRequests().IsPending(TPortKey::Video("3")), WaitMs);
    QCOMPARE(fForm->Matrix().ToolTipAt(CellCentre(*fForm, 4, 8)), QString());
}

void TestMatrix::refusedRouteMarked_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("refused") << QByteArray("NAK\n\n") << QStringLiteral("refused by the hub");
    QTest::newRow("not confirmed") << QByteArray("ACK\n\n") << QStringLiteral("not confirmed by the hub");
}

// A route the hub refuses or does not confirm leaves a cross in its crosspoint, said in words in
// the tool tip, until this panel asks for that output again or the output's route changes.
void TestMatrix::refusedRouteMarked() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, outcome);
    QVERIFY(StartConnected());
    fHub->SetAnswer([answer](const QByteArray&) { return answer; });
    const QColor cross = TTheme::Current().Colours().refusedMark;
    const QRect cell = fForm->DrawGrid1->CellRect(4, 8);  // input 7 to output 3
    const QRect other = fForm->DrawGrid1->CellRect(4, 7); // input 6 to output 3
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier, cell.center());
    QVERIFY(fForm->RouteRequests().IsPending(TPortKey::Video("3")));
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->RouteRequests().IsPending(TPortKey::Video("3")), TRouteRequests::ConfirmWaitMs + WaitMs);
    QVERIFY(WaitForSettled(*fForm));
    QCOMPARE(fForm->Matrix().ToolTipAt(cell.center()), QStringLiteral("In 7 to Out 3: ") + outcome);
    // A cross: its centre and the ends of both strokes, the cell's plaid between them.
    QImage img = GridOnScreen(*fForm);
    QCOMPARE(img.pixelColor(cell.center()), cross);
    QCOMPARE(img.pixelColor(cell.center() + QPoint(-2, -2)), cross);
    QCOMPARE(img.pixelColor(cell.center() + QPoint(3, -2)), cross);
    QCOMPARE(img.pixelColor(cell.center() + QPoint(3, 0)), Grey240);
    QCOMPARE(img.pixelColor(cell.topLeft() + QPoint(1, 1)), Grey240);
    QCOMPARE(CellColour(*fForm, 4, 9), Green); // the current route stays
    // The output asked for again (another input): the old cross goes at once.
    fHub->SetAnswer([](const QByteArray&) { return QByteArray(); }); // no answer: pending meanwhile
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier, other.center());
    QVERIFY(fForm->RouteRequests().IsPending(TPortKey::Video("3")));
    QCOMPARE(fForm->Matrix().ToolTipAt(cell.center()), QString());
    QVERIFY(WaitForSettled(*fForm));
    img = GridOnScreen(*fForm);
    QCOMPARE(img.pixelColor(cell.center()), Grey240);
    QCOMPARE(img.pixelColor(other.center()), TTheme::Current().Colours().pendingMark);
    fHub->Send(RoutingBlock(3, 6)); // confirms it
    QTRY_VERIFY_WITH_TIMEOUT(!fForm->RouteRequests().IsPending(TPortKey::Video("3")), WaitMs);
    // Crossed again, then the output moved (another client): the cross goes.
    fHub->SetAnswer([answer](const QByteArray&) { return answer; });
    QTest::mouseClick(fForm->DrawGrid1->viewport(), Qt::LeftButton, Qt::ShiftModifier, cell.center());
    QTRY_COMPARE_WITH_TIMEOUT(fForm->Matrix().ToolTipAt(cell.center()),
                              QStringLiteral("In 7 to Out 3: ") + outcome,
                              TRouteRequests::ConfirmWaitMs + WaitMs);
    fHub->Send(RoutingBlock(3, 5));
    QTRY_COMPARE_WITH_TIMEOUT(fForm->vh->Outputs().value("3")->route, QStringLiteral("5"), WaitMs);
    QCOMPARE(fForm->Matrix().ToolTipAt(cell.center()), QString());
    QVERIFY(WaitForSettled(*fForm));
    QCOMPARE(CellColour(*fForm, 4, 8), Grey240);
    QCOMPARE(CellColour(*fForm, 4, 6), Green);
}

// After scrolling under a still pointer, the hovered cell (and so the crosshair, the Route box and
// what a click routes) is the one now under the pointer.
void TestMatrix::pointerFollowsScrolling() {
    QByteArray prelude = "VIDEOHUB DEVICE:\nUnique ID: A1B2C3D4E5F6\nVideo inputs: 80\nVideo outputs: 80\n\n";
    QVERIFY(StartConnected(prelude));
    MovePointerToCell(*fForm, 3, 4);
    QTRY_COMPARE_WITH_TIMEOUT(fForm->fmouseoverrow, 4, WaitMs);
    fForm->DrawGrid1->verticalScrollBar()->setValue(5);
    fForm->DrawGrid1->horizontalScrollBar()->setValue(2);
    QTRY_COMPARE_WITH_TIMEOUT(fForm->fmouseoverrow, 9, WaitMs);
    QCOMPARE(fForm->fmouseovercol, 5);
    QTRY_COMPARE_WITH_TIMEOUT(fForm->routeinputlabel->text(), QStringLiteral("8"), WaitMs);
    QCOMPARE(fForm->routeoutputlabel->text(), QStringLiteral("4"));
}

} // namespace tst_ui_matrix

QUARVEL_TEST_MAIN(tst_ui_matrix, tst_ui_matrix::TestMatrix)
#include "tst_ui_matrix.moc"
