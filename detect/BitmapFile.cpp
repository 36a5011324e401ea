#include "detect/BitmapFile.h"

#include <QFile>
#include <QImageReader>
#include <cstdint>
#include <optional>

namespace {

constexpr std::int64_t FileHeaderSize = 14;
// The largest info header (BITMAPV5HEADER).
constexpr std::int64_t LargestInfoHeader = 124;

constexpr std::uint32_t BI_RGB = 0;
constexpr std::uint32_t BI_RLE8 = 1;
constexpr std::uint32_t BI_RLE4 = 2;
constexpr std::uint32_t BI_BITFIELDS = 3;

std::optional<QString> CheckBitmapHeaders(const QByteArray& Head, std::int64_t FileSize);

QString LoadError(const QString& FileName, const QString& Reason)
{
    return QStringLiteral("Cannot load \"%1\" as a bitmap: %2.").arg(FileName, Reason);
}

}  // namespace

TBitmapLoadResult LoadBitmapFile(const QString& FileName)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        return {QImage(), LoadError(FileName, QStringLiteral("the file cannot be opened (%1)").arg(File.errorString()))};

    const std::int64_t FileSize = File.size();
    const QByteArray Head = File.read(FileHeaderSize + LargestInfoHeader);
    // Qt's decoder accepts pixel data cut short (it leaves the missing rows undefined), so the
    // headers are checked against the file's size before anything is decoded.
    if (const std::optional<QString> Reason = CheckBitmapHeaders(Head, FileSize))
        return {QImage(), LoadError(FileName, *Reason)};

    if (!File.seek(0))
        return {QImage(), LoadError(FileName, File.errorString())};
    // The format is forced: a bitmap is read as a bitmap whatever its extension, and a file of
    // another format is never decoded by another plugin.
    QImageReader Reader(&File, "bmp");
    Reader.setAutoDetectImageFormat(false);
    Reader.setDecideFormatFromContent(false);
    QImage Picture = Reader.read();
    if (Picture.isNull())
        return {QImage(), LoadError(FileName, QStringLiteral("the picture data cannot be decoded (%1)").arg(Reader.errorString()))};
    return {std::move(Picture), QString()};
}

namespace {

std::uint32_t U16(const QByteArray& Data, int Offset)
{
    return std::uint32_t(std::uint8_t(Data[Offset])) | std::uint32_t(std::uint8_t(Data[Offset + 1])) << 8;
}

std::uint32_t U32(const QByteArray& Data, int Offset)
{
    return U16(Data, Offset) | U16(Data, Offset + 2) << 16;
}

std::optional<QString> CheckBitmapHeaders(const QByteArray& Head, std::int64_t FileSize)
{
    if (FileSize == 0)
        return QStringLiteral("the file is empty");
    if (Head.size() >= 2 && !(Head[0] == 'B' && Head[1] == 'M'))
        return QStringLiteral("the file does not start with the bitmap signature \"BM\"");
    if (Head.size() < FileHeaderSize + 4)
        return QStringLiteral("the file header is truncated");

    const std::uint32_t OffBits = U32(Head, 10);
    const std::uint32_t InfoSize = U32(Head, 14);
    // The old OS/2 header and the Windows headers from version 3 to 5.
    if (InfoSize != 12 && InfoSize != 40 && InfoSize != 52 && InfoSize != 56 && InfoSize != 108 && InfoSize != 124)
        return QStringLiteral("the info header has an unknown size (%1 bytes)").arg(InfoSize);
    if (Head.size() < FileHeaderSize + InfoSize)
        return QStringLiteral("the info header is truncated");

    std::int64_t Width, Height;
    std::uint32_t Planes, BitCount, Compression = BI_RGB, SizeImage = 0, ClrUsed = 0;
    std::int64_t PaletteEntrySize = 4;
    if (InfoSize == 12) {
        Width = U16(Head, 18);
        Height = U16(Head, 20);
        Planes = U16(Head, 22);
        BitCount = U16(Head, 24);
        PaletteEntrySize = 3;
    } else {
        Width = std::int32_t(U32(Head, 18));
        Height = std::int32_t(U32(Head, 22));
        Planes = U16(Head, 26);
        BitCount = U16(Head, 28);
        Compression = U32(Head, 30);
        SizeImage = U32(Head, 34);
        ClrUsed = U32(Head, 46);
    }

    if (Width <= 0 || Height == 0)
        return QStringLiteral("the picture size %1 x %2 is not valid").arg(Width).arg(Height);
    if (Planes != 1)
        return QStringLiteral("the header gives %1 colour planes instead of 1").arg(Planes);
    if (BitCount != 1 && BitCount != 4 && BitCount != 8 && BitCount != 16 && BitCount != 24 && BitCount != 32)
        return QStringLiteral("%1 bits per pixel is not a bitmap depth").arg(BitCount);
    const bool Supported = Compression == BI_RGB || (Compression == BI_RLE8 && BitCount == 8) ||
                           (Compression == BI_RLE4 && BitCount == 4) ||
                           (Compression == BI_BITFIELDS && (BitCount == 16 || BitCount == 32));
    if (!Supported)
        return QStringLiteral("compression %1 with %2 bits per pixel is not supported").arg(Compression).arg(BitCount);

    // Where the pixels start. An offset that points into the headers (some writers leave it
    // zero) means the pixels follow the headers, the colour masks and the palette directly;
    // the decoder reads such files the same way.
    std::int64_t PixelStart = OffBits;
    if (PixelStart < FileHeaderSize + InfoSize) {
        const std::int64_t Masks = (Compression == BI_BITFIELDS && InfoSize == 40) ? 12 : 0;
        const std::int64_t PaletteEntries = ClrUsed != 0 ? ClrUsed : (BitCount <= 8 ? std::int64_t(1) << BitCount : 0);
        PixelStart = FileHeaderSize + InfoSize + Masks + PaletteEntries * PaletteEntrySize;
    }
    if (PixelStart > FileSize)
        return QStringLiteral("the pixel data would start at byte %1, beyond the end of the file (%2 bytes)")
            .arg(PixelStart)
            .arg(FileSize);
    const std::int64_t Available = FileSize - PixelStart;

    if (Compression == BI_RLE8 || Compression == BI_RLE4) {
        // Compressed rows have no fixed size; the header's own count of data bytes is what can
        // be checked.
        if (SizeImage > Available)
            return QStringLiteral("the pixel data is truncated (%1 of %2 bytes)").arg(Available).arg(SizeImage);
        return std::nullopt;
    }
    const std::int64_t Stride = (Width * BitCount + 31) / 32 * 4;
    const std::int64_t Rows = Height < 0 ? -Height : Height;
    // Stride * Rows can overflow for absurd sizes, so compare by division.
    if (Stride > Available / Rows)
        return QStringLiteral("the pixel data is truncated (%1 bytes for %2 x %3 pixels at %4 bits)")
            .arg(Available)
            .arg(Width)
            .arg(Rows)
            .arg(BitCount);
    return std::nullopt;
}

}  // namespace
