// The window's pictures: each one comes from the compiled-in resources at exactly the size the
// window lays out, is real artwork (not the stand-in), and the two front panels swap cleanly.

#include "ui/uPictures.h"
#include "test_main.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

namespace tst_ui_pictures {

namespace {

// Selects which picture accessor PictureOf calls, so the data-driven loadsAtItsSize test can cover
// pictures that come from different functions.
enum class PictureKind { HubLit, HubDark, RouteArrow, List, AppIcon };

// Only the List kind uses index and only AppIcon uses size, because the other accessors take no
// arguments and are checked against size afterwards; a value outside the enum falls through to a
// null pixmap.
QPixmap PictureOf(PictureKind kind, int index, QSize size) {
    switch (kind) {
    case PictureKind::HubLit:
        return HubPanelPixmap(true);
    case PictureKind::HubDark:
        return HubPanelPixmap(false);
    case PictureKind::RouteArrow:
        return RouteArrowPixmap();
    case PictureKind::List:
        return ListPixmap(index);
    case PictureKind::AppIcon:
        return AppIcon().pixmap(size);
    }
    return {};
}

// Converting to ARGB32 first makes qAlpha read a real alpha channel whatever the source format; a
// pixel counts if its alpha is anything above zero.
int OpaquePixelCount(const QImage& image) {
    int count = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 0)
                ++count;
    return count;
}

// Pixels that read as a clear colour (a lit key, a lamp), not as a shade of grey.
int VividPixelCount(const QImage& image, int minSaturation) {
    int count = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QColor c = QColor::fromRgba(argb.pixel(x, y));
            // A pixel counts only if fully opaque, saturated enough and not near black; pure red
            // (255,0,0) has saturation 255 and value 255 and counts, while grey (128,128,128) has
            // saturation 0 and does not.
            if (c.alpha() == 255 && c.hsvSaturation() >= minSaturation && c.value() >= 96)
                ++count;
        }
    return count;
}

// Renders a resource path that does not exist at the requested size, giving what RenderPicture
// returns when it has no artwork, for loadsAtItsSize to compare against.
QImage StandIn(QSize size) {
    return RenderPicture(QStringLiteral(":/pictures/no_such_picture.svg"), size).toImage();
}

} // namespace

} // namespace tst_ui_pictures
// The macro must sit at global scope, hence the namespace is closed and reopened; without it
// addColumn<PictureKind> and QFETCH cannot hold the enum.
Q_DECLARE_METATYPE(tst_ui_pictures::PictureKind)
namespace tst_ui_pictures {

class TestPictures : public QObject {
    Q_OBJECT
private slots:
    void loadsAtItsSize_data();
    void loadsAtItsSize();
    void listPicturesHaveTransparentCorners();
    void panelsShareGeometryAndDiffer();
    void arrowsAreGreen_data();
    void arrowsAreGreen();
    void appIconHasTheUsualSizes();
    void missingOrBrokenPictureGivesVisibleStandIn();
};

// Each row pairs a resource path with the accessor that should load it and the exact size the
// window lays it out at; list rows are generated for every index from 0 to ListPictureCount - 1.
void TestPictures::loadsAtItsSize_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<PictureKind>("kind");
    QTest::addColumn<int>("index");
    QTest::addColumn<QSize>("size");
    QTest::newRow("hub lit") << ":/pictures/hub_ok.svg" << PictureKind::HubLit << 0 << QSize(489, 90);
    QTest::newRow("hub dark") << ":/pictures/hub_ko.svg" << PictureKind::HubDark << 0 << QSize(489, 90);
    QTest::newRow("route arrow") << ":/pictures/arrow_down.svg" << PictureKind::RouteArrow << 0
                                 << QSize(24, 24);
    for (int i = 0; i < ListPictureCount; ++i)
        QTest::addRow("list %d", i) << ListPicturePath(i) << PictureKind::List << i << QSize(48, 48);
    QTest::newRow("window icon") << ":/pictures/quarvel.svg" << PictureKind::AppIcon << 0 << QSize(256, 256);
}

void TestPictures::loadsAtItsSize() {
    QFETCH(QString, path);
    QFETCH(PictureKind, kind);
    QFETCH(int, index);
    QFETCH(QSize, size);

    QVERIFY2(QFile::exists(path), qPrintable(path));
    QSvgRenderer renderer(path);
    QVERIFY(renderer.isValid());
    QCOMPARE(renderer.defaultSize(), size); // drawn for this size, not scaled to it

    const QPixmap pixmap = PictureOf(kind, index, size);
    QCOMPARE(pixmap.size(), size);
    // A ratio of 1.0 means the pixmap holds exactly size pixels, not a high-density rendering of
    // them.
    QCOMPARE(pixmap.devicePixelRatio(), 1.0);
    const QImage image = pixmap.toImage();
    // More than a tenth of the pixels must be opaque: for a 48 x 48 list picture that is more than
    // 230 of 2304.
    QVERIFY(OpaquePixelCount(image) > size.width() * size.height() / 10);
    QVERIFY2(image != StandIn(size), "the stand-in came back instead of the artwork");
}

void TestPictures::listPicturesHaveTransparentCorners() {
    for (int i = 0; i < ListPictureCount; ++i) {
        const QImage image = ListPixmap(i).toImage().convertToFormat(QImage::Format_ARGB32);
        // The corner at 47 assumes the 48 x 48 size that loadsAtItsSize checks for list pictures.
        for (const QPoint corner : {QPoint(0, 0), QPoint(47, 0), QPoint(0, 47), QPoint(47, 47)})
            QVERIFY2(qAlpha(image.pixel(corner)) == 0, qPrintable(QStringLiteral("picture %1").arg(i)));
    }
}

void TestPictures::panelsShareGeometryAndDiffer() {
    const QImage lit = HubPanelPixmap(true).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage dark = HubPanelPixmap(false).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(lit.size(), dark.size());
    QVERIFY(lit != dark);

    // Same outline: swapping one for the other moves no edge.
    int outlineDifferences = 0;
    for (int y = 0; y < lit.height(); ++y)
        for (int x = 0; x < lit.width(); ++x)
            if (qAbs(qAlpha(lit.pixel(x, y)) - qAlpha(dark.pixel(x, y))) > 8)
                ++outlineDifferences;
    QCOMPARE(outlineDifferences, 0);

    // Lit keys, lamps and display show colour; the dark panel is greyed throughout.
    QVERIFY(VividPixelCount(lit, 128) > 500);
    QCOMPARE(VividPixelCount(dark, 64), 0);
}

void TestPictures::arrowsAreGreen_data() {
    QTest::addColumn<QPixmap>("pixmap");
    QTest::newRow("route arrow, down") << RouteArrowPixmap();
    QTest::newRow("list 4, right") << ListPixmap(4);
}

void TestPictures::arrowsAreGreen() {
    QFETCH(QPixmap, pixmap);
    const QImage image = pixmap.toImage();
    // Only the centre pixel is sampled; green must beat red and blue by more than 60, so (40, 180,
    // 60) passes.
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    QCOMPARE(centre.alpha(), 255);
    QVERIFY(centre.green() > centre.red() + 60);
    QVERIFY(centre.green() > centre.blue() + 60);
}

void TestPictures::appIconHasTheUsualSizes() {
    const QIcon icon = AppIcon();
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int side : {16, 32, 48, 256})
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
    const QImage small = icon.pixmap(QSize(16, 16)).toImage();
    QCOMPARE(small.size(), QSize(16, 16));
    // More than half the 256 pixels of the 16 x 16 rendering, that is at least 129, must be
    // opaque.
    QVERIFY(OpaquePixelCount(small) > 16 * 16 / 2);
}

void TestPictures::missingOrBrokenPictureGivesVisibleStandIn() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString broken = dir.filePath(QStringLiteral("broken.svg"));
    {
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<svg this is not xml");
    }
    // QTest fails the test if this warning is never emitted, so the broken file must really be
    // read and rejected.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot read file .*broken\\.svg")));
    // Covers a missing resource, an unparsable file, and list indices just below and just at the
    // valid range.
    const QList<QPixmap> standIns = {
        RenderPicture(QStringLiteral(":/pictures/no_such_picture.svg"), QSize(489, 90)),
        RenderPicture(broken, QSize(24, 24)),
        ListPixmap(-1),
        ListPixmap(ListPictureCount),
    };
    const QList<QSize> expected = {QSize(489, 90), QSize(24, 24), QSize(48, 48), QSize(48, 48)};
    for (int i = 0; i < standIns.size(); ++i) {
        QCOMPARE(standIns[i].size(), expected[i]);
        const QImage image = standIns[i].toImage();
        // Every pixel must be opaque, so each fallback picture covers its whole area.
        QCOMPARE(OpaquePixelCount(image), expected[i].width() * expected[i].height());
    }
    // Out-of-range indices give no path, yet ListPixmap still returned a full 48 x 48 picture for
    // them above.
    QVERIFY(ListPicturePath(-1).isEmpty());
    QVERIFY(ListPicturePath(ListPictureCount).isEmpty());
}

} // namespace tst_ui_pictures

QUARVEL_TEST_MAIN(tst_ui_pictures, tst_ui_pictures::TestPictures)
#include "tst_ui_pictures.moc"
