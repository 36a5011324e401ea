/*
 * Draws the two button pictures on transparent 16 x 16 canvases with antialiasing off, so every
 * edge falls on whole pixels, and builds a disabled look from any picture. ButtonIcon pairs a
 * picture with the result of GreyedImage, which keeps only the source's dark, mostly opaque pixels
 * and repaints them grey over a white copy shifted one pixel down and right.
 */
#include "app/MainGlyphs.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygon>

namespace glyphs {

namespace {

constexpr int Size = 16;

// Each picture starts fully transparent, so whatever is not painted stays clear in the icon.
QImage Blank()
{
    QImage Image(Size, Size, QImage::Format_ARGB32);
    Image.fill(Qt::transparent);
    return Image;
}

}  // namespace

QImage ManualCapImage()
{
    QImage Image = Blank();
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing, false);
    // Body.
    P.setPen(Qt::black);
    P.setBrush(QColor(0x80, 0x80, 0x80));
    // With the one-pixel pen the outline reaches one pixel further than the size, covering columns
    // 1 to 11 and rows 5 to 13, so it meets the hood drawn from column 11.
    P.drawRect(1, 5, 10, 8);
    P.setPen(QColor(0xC0, 0xC0, 0xC0));
    P.drawLine(2, 6, 10, 6);
    // Lens hood pointing right.
    P.setPen(Qt::black);
    P.setBrush(QColor(0x80, 0x80, 0x80));
    P.drawPolygon(QPolygon({QPoint(11, 8), QPoint(15, 5), QPoint(15, 13), QPoint(11, 10)}));
    // The two lamps on top.
    P.setPen(Qt::NoPen);
    P.setBrush(Qt::red);
    // Without a pen each lamp fills exactly 2 x 2 pixels, and the black line beneath them runs
    // along row 4.
    P.drawRect(3, 2, 2, 2);
    P.setBrush(QColor(0x00, 0xFF, 0x00));
    P.drawRect(7, 2, 2, 2);
    P.setPen(Qt::black);
    P.drawLine(3, 4, 9, 4);
    return Image;
}

QImage SaveAVIImage()
{
    QImage Image = Blank();
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing, false);
    // Floppy disk: dark case, white label, silver shutter.
    P.setPen(Qt::black);
    P.setBrush(QColor(0x00, 0x00, 0x80));
    P.drawRect(1, 8, 13, 7);
    P.setPen(Qt::NoPen);
    P.setBrush(Qt::white);
    P.drawRect(3, 9, 9, 2);
    P.setBrush(QColor(0xC0, 0xC0, 0xC0));
    P.drawRect(5, 12, 5, 3);
    // White page with a folded corner.
    P.setPen(Qt::black);
    P.setBrush(Qt::white);
    P.drawPolygon(QPolygon({QPoint(1, 0), QPoint(6, 0), QPoint(8, 2), QPoint(8, 6), QPoint(1, 6)}));
    P.drawLine(3, 2, 5, 2);
    P.drawLine(3, 4, 6, 4);
    // Red arrow pointing down onto the disk.
    P.setPen(Qt::NoPen);
    P.setBrush(Qt::red);
    P.drawRect(11, 0, 2, 5);
    P.drawPolygon(QPolygon({QPoint(9, 5), QPoint(14, 5), QPoint(12, 8), QPoint(11, 8)}));
    return Image;
}

QImage GreyedImage(const QImage& Image)
{
    const QImage Source = Image.convertToFormat(QImage::Format_ARGB32);
    QImage Result = Blank();
    const QRgb Shadow = qRgb(0xFF, 0xFF, 0xFF);
    const QRgb Grey = qRgb(0x80, 0x80, 0x80);
    // A pixel counts as dark when its alpha is at least 128 and its grey is below 160: body grey
    // 0x80 (128), red (87) and green (127) count, while the 0xC0 stripe (192) and white do not.
    // Dark pixels in the last row or column cast no shadow.
    auto Dark = [&Source](int x, int y) {
        const QRgb c = Source.pixel(x, y);
        return qAlpha(c) >= 128 && qGray(c) < 160;
    };
    // Shadows first, so the grey shape lies on top of them.
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x)
            if (Dark(x, y) && x + 1 < Size && y + 1 < Size)
                Result.setPixel(x + 1, y + 1, Shadow);
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x)
            if (Dark(x, y))
                Result.setPixel(x, y, Grey);
    return Result;
}

QIcon ButtonIcon(const QImage& Image)
{
    QIcon Icon;
    Icon.addPixmap(QPixmap::fromImage(Image), QIcon::Normal);
    // The disabled picture is made from the same image, so the two modes always show the same
    // shape.
    Icon.addPixmap(QPixmap::fromImage(GreyedImage(Image)), QIcon::Disabled);
    return Icon;
}

}  // namespace glyphs
