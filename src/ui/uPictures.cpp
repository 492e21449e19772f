/*
 * Renders the window's SVG pictures from the program's resources at fixed pixel sizes. One
 * renderer turns a resource path and a size into a pixmap, and each named picture only picks its
 * file and size. A missing or unreadable file gives a grey tile with a frame and a cross, drawn in
 * code, instead.
 */
#include "uPictures.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <array>

namespace {

// ListPixmap's index n picks entry n here, and ListPictureCount sets the array's length.
constexpr std::array<const char*, ListPictureCount> ListPictureFiles = {
    "icon48_00_dish.svg",         "icon48_01_monitor.svg",       "icon48_02_microphone.svg",
    "icon48_03_camera.svg",       "icon48_04_arrow_right.svg",   "icon48_05_projector.svg",
    "icon48_06_camera_tick.svg",  "icon48_07_monitor_light.svg", "icon48_08_monitor_dark.svg",
    "icon48_09_monitor_bars.svg", "icon48_10_monitor_info.svg",
};

constexpr std::array<int, 7> AppIconSizes = {16, 24, 32, 48, 64, 128, 256};

QString PicturePath(const char* file) {
    return QStringLiteral(":/pictures/") + QLatin1String(file);
}

// A grey tile with a dark frame and a cross: obviously not artwork, yet readable at any size.
QPixmap StandInPixmap(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xd0, 0xd4, 0xd9));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The frame is inset by half a pixel so the one-pixel pen falls on whole pixels instead of
    // blurring across two.
    const QRectF frame = QRectF(image.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(0x5d, 0x61, 0x66), 1));
    painter.drawRect(frame);
    painter.setPen(QPen(QColor(0x8a, 0x8f, 0x96), 1));
    painter.drawLine(frame.topLeft(), frame.bottomRight());
    painter.drawLine(frame.bottomLeft(), frame.topRight());
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

QPixmap RenderPicture(const QString& resourcePath, QSize size) {
    if (size.isEmpty())
        return {};
    // Checked first so that a missing file does not make the renderer print a warning.
    if (!QFile::exists(resourcePath))
        return StandInPixmap(size);
    QSvgRenderer renderer(resourcePath);
    // A file that exists but does not parse as SVG gets the grey tile too.
    if (!renderer.isValid())
        return StandInPixmap(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // Cleared to transparent first, because a new QImage's pixels are not initialised.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The SVG is drawn into the whole target rectangle, so the result has exactly the requested
    // size.
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.end();
    return QPixmap::fromImage(image);
}

QPixmap HubPanelPixmap(bool lit) {
    return RenderPicture(PicturePath(lit ? "hub_ok.svg" : "hub_ko.svg"), HubPanelPictureSize);
}

QPixmap RouteArrowPixmap() {
    return RenderPicture(PicturePath("arrow_down.svg"), RouteArrowPictureSize);
}

QString ListPicturePath(int index) {
    if (index < 0 || index >= ListPictureCount)
        return {};
    return PicturePath(ListPictureFiles[static_cast<std::size_t>(index)]);
}

QPixmap ListPixmap(int index) {
    const QString path = ListPicturePath(index);
    if (path.isEmpty())
        return StandInPixmap(ListPictureSize);
    return RenderPicture(path, ListPictureSize);
}

QIcon AppIcon() {
    QIcon icon;
    // Each of the seven sizes renders the SVG afresh, so small icons come from the vector drawing
    // rather than from a scaled-down large one.
    for (int side : AppIconSizes)
        icon.addPixmap(RenderPicture(PicturePath("quarvel.svg"), QSize(side, side)));
    return icon;
}
