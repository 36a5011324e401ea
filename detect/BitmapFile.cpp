#include "detect/BitmapFile.h"

#include <QFile>
#include <QImageReader>
#include <QList>
#include <algorithm>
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

// What the headers say about a bitmap that passed the checks.
struct TBitmapLayout {
    std::int64_t Width = 0;
    std::int64_t Height = 0;  // negative: rows stored top-down
    std::uint32_t BitCount = 0;
    std::uint32_t Compression = BI_RGB;
    std::int64_t PaletteStart = 0;
    std::int64_t PaletteEntries = 0;
    std::int64_t PixelStart = 0;
};

// The headers checked against the file's size: the layout, or the reason the file is refused.
struct TBitmapCheck {
    TBitmapLayout Layout;
    std::optional<QString> Fault;
};

TBitmapCheck CheckBitmapHeaders(const QByteArray& Head, std::int64_t FileSize);
QImage DecodeRunLengths(const QByteArray& File, const TBitmapLayout& Layout);

QString LoadError(const QString& FileName, const QString& Reason)
{
    return QStringLiteral("無法載入點陣圖檔 \"%1\": %2。").arg(FileName, Reason);
}

}  // namespace

TBitmapLoadResult LoadBitmapFile(const QString& FileName)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        return {QImage(), LoadError(FileName, QStringLiteral("無法開啟檔案 (%1)").arg(File.errorString()))};

    const std::int64_t FileSize = File.size();
    const QByteArray Head = File.read(FileHeaderSize + LargestInfoHeader);
    // Qt's decoder accepts pixel data cut short (it leaves the missing rows undefined), so the
    // headers are checked against the file's size before anything is decoded.
    const TBitmapCheck Check = CheckBitmapHeaders(Head, FileSize);
    if (Check.Fault)
        return {QImage(), LoadError(FileName, *Check.Fault)};

    // Run-length data may end before it has set every pixel, and may skip pixels on purpose
    // (the delta escape). Qt's decoder leaves such pixels as whatever memory held, so the same
    // file could give a different picture on every load. Our own decoder gives them the
    // background colour, palette index 0, as the format intends.
    if (Check.Layout.Compression == BI_RLE8 || Check.Layout.Compression == BI_RLE4) {
        if (!File.seek(0))
            return {QImage(), LoadError(FileName, File.errorString())};
        const QByteArray Bytes = File.readAll();
        if (Bytes.size() != FileSize)
            return {QImage(), LoadError(FileName, QStringLiteral("讀取檔案失敗 (%1)").arg(File.errorString()))};
        QImage Picture = DecodeRunLengths(Bytes, Check.Layout);
        if (Picture.isNull())
            return {QImage(), LoadError(FileName, QStringLiteral("記憶體不足, 無法容納 %1 x %2 的圖片").arg(Check.Layout.Width).arg(Check.Layout.Height))};
        return {std::move(Picture), QString()};
    }

    if (!File.seek(0))
        return {QImage(), LoadError(FileName, File.errorString())};
    // The format is forced: a bitmap is read as a bitmap whatever its extension, and a file of
    // another format is never decoded by another plugin.
    QImageReader Reader(&File, "bmp");
    Reader.setAutoDetectImageFormat(false);
    Reader.setDecideFormatFromContent(false);
    QImage Picture = Reader.read();
    if (Picture.isNull())
        return {QImage(), LoadError(FileName, QStringLiteral("圖片資料無法解碼 (%1)").arg(Reader.errorString()))};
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

TBitmapCheck Refused(const QString& Reason)
{
    return {TBitmapLayout(), Reason};
}

TBitmapCheck CheckBitmapHeaders(const QByteArray& Head, std::int64_t FileSize)
{
    if (FileSize == 0)
        return Refused(QStringLiteral("檔案是空的"));
    if (Head.size() >= 2 && !(Head[0] == 'B' && Head[1] == 'M'))
        return Refused(QStringLiteral("檔案開頭不是點陣圖的標記 \"BM\""));
    if (Head.size() < FileHeaderSize + 4)
        return Refused(QStringLiteral("檔頭不完整"));

    const std::uint32_t OffBits = U32(Head, 10);
    const std::uint32_t InfoSize = U32(Head, 14);
    // The old OS/2 header and the Windows headers from version 3 to 5.
    if (InfoSize != 12 && InfoSize != 40 && InfoSize != 52 && InfoSize != 56 && InfoSize != 108 && InfoSize != 124)
        return Refused(QStringLiteral("資訊檔頭的大小不明 (%1 位元組)").arg(InfoSize));
    if (Head.size() < FileHeaderSize + InfoSize)
        return Refused(QStringLiteral("資訊檔頭不完整"));

    TBitmapLayout Layout;
    std::uint32_t Planes, SizeImage = 0, ClrUsed = 0;
    std::int64_t PaletteEntrySize = 4;
    if (InfoSize == 12) {
        Layout.Width = U16(Head, 18);
        Layout.Height = U16(Head, 20);
        Planes = U16(Head, 22);
        Layout.BitCount = U16(Head, 24);
        PaletteEntrySize = 3;
    } else {
        Layout.Width = std::int32_t(U32(Head, 18));
        Layout.Height = std::int32_t(U32(Head, 22));
        Planes = U16(Head, 26);
        Layout.BitCount = U16(Head, 28);
        Layout.Compression = U32(Head, 30);
        SizeImage = U32(Head, 34);
        ClrUsed = U32(Head, 46);
    }
    const std::int64_t Width = Layout.Width, Height = Layout.Height;
    const std::uint32_t BitCount = Layout.BitCount, Compression = Layout.Compression;

    if (Width <= 0 || Height == 0)
        return Refused(QStringLiteral("圖片大小 %1 x %2 不正確").arg(Width).arg(Height));
    if (Planes != 1)
        return Refused(QStringLiteral("檔頭記載 %1 個色彩平面, 應為 1 個").arg(Planes));
    if (BitCount != 1 && BitCount != 4 && BitCount != 8 && BitCount != 16 && BitCount != 24 && BitCount != 32)
        return Refused(QStringLiteral("每像素 %1 位元不是點陣圖的色深").arg(BitCount));
    const bool Supported = Compression == BI_RGB || (Compression == BI_RLE8 && BitCount == 8) ||
                           (Compression == BI_RLE4 && BitCount == 4) ||
                           (Compression == BI_BITFIELDS && (BitCount == 16 || BitCount == 32));
    if (!Supported)
        return Refused(QStringLiteral("不支援壓縮方式 %1 (每像素 %2 位元)").arg(Compression).arg(BitCount));

    // Where the pixels start. An offset that points into the headers (some writers leave it
    // zero) means the pixels follow the headers, the colour masks and the palette directly;
    // the decoder reads such files the same way.
    const std::int64_t Masks = (Compression == BI_BITFIELDS && InfoSize == 40) ? 12 : 0;
    Layout.PaletteStart = FileHeaderSize + InfoSize + Masks;
    Layout.PaletteEntries = ClrUsed != 0 ? ClrUsed : (BitCount <= 8 ? std::int64_t(1) << BitCount : 0);
    Layout.PixelStart = OffBits;
    if (Layout.PixelStart < FileHeaderSize + InfoSize)
        Layout.PixelStart = Layout.PaletteStart + Layout.PaletteEntries * PaletteEntrySize;
    if (Layout.PixelStart > FileSize)
        return Refused(QStringLiteral("圖素資料應從第 %1 位元組開始, 超出檔案結尾 (%2 位元組)")
                           .arg(Layout.PixelStart)
                           .arg(FileSize));
    const std::int64_t Available = FileSize - Layout.PixelStart;

    if (Compression == BI_RLE8 || Compression == BI_RLE4) {
        // Compressed rows have no fixed size; the header's own count of data bytes is what can
        // be checked.
        if (SizeImage > Available)
            return Refused(QStringLiteral("圖素資料不完整 (只有 %1 位元組, 應有 %2 位元組)").arg(Available).arg(SizeImage));
        // The palette is read by our own decoder, so it must lie inside the file too.
        if (Layout.PaletteEntries > 256 || Layout.PaletteStart + Layout.PaletteEntries * 4 > Layout.PixelStart)
            return Refused(QStringLiteral("調色盤不完整 (%1 個顏色)").arg(Layout.PaletteEntries));
        return {Layout, std::nullopt};
    }
    const std::int64_t Stride = (Width * BitCount + 31) / 32 * 4;
    const std::int64_t Rows = Height < 0 ? -Height : Height;
    // Stride * Rows can overflow for absurd sizes, so compare by division.
    if (Stride > Available / Rows)
        return Refused(QStringLiteral("圖素資料不完整 (%1 位元組不夠 %2 x %3 像素、每像素 %4 位元)")
                           .arg(Available)
                           .arg(Width)
                           .arg(Rows)
                           .arg(BitCount));
    return {Layout, std::nullopt};
}

// Decodes RLE8 and RLE4 pixel data into an 8-bit indexed picture. Every pixel starts at index 0,
// the background colour; the runs then set what they cover. Runs that reach past the right edge
// or the last row are cut there, and the data ends at its end-of-bitmap code or at the end of the
// file, whichever comes first, so no input can make the result depend on anything but the file.
QImage DecodeRunLengths(const QByteArray& File, const TBitmapLayout& Layout)
{
    const int Width = int(Layout.Width);
    const int Rows = int(Layout.Height < 0 ? -Layout.Height : Layout.Height);
    // The same bound Qt's own image readers keep, so a header cannot ask for gigabytes.
    if (std::int64_t(Width) * Rows > (std::int64_t(256) << 20))
        return QImage();
    QImage Picture(Width, Rows, QImage::Format_Indexed8);
    if (Picture.isNull())
        return Picture;
    Picture.fill(0);

    QList<QRgb> Colours(std::max<std::int64_t>(Layout.PaletteEntries, 1), qRgb(0, 0, 0));
    for (std::int64_t i = 0; i < Layout.PaletteEntries; ++i) {
        const auto* Entry = reinterpret_cast<const std::uint8_t*>(File.constData()) + Layout.PaletteStart + 4 * i;
        Colours[i] = qRgb(Entry[2], Entry[1], Entry[0]);
    }
    // Indices the palette does not have show black rather than making the picture invalid.
    while (Colours.size() < (Layout.Compression == BI_RLE4 ? 16 : 256))
        Colours.append(qRgb(0, 0, 0));
    Picture.setColorTable(Colours);

    const bool Nibbles = Layout.Compression == BI_RLE4;
    const auto* Data = reinterpret_cast<const std::uint8_t*>(File.constData());
    std::int64_t At = Layout.PixelStart;
    const std::int64_t End = File.size();
    int X = 0, Row = 0;  // Row counts from the first stored row
    auto Put = [&](int Index) {
        if (X < Width && Row < Rows) {
            const int Y = Layout.Height < 0 ? Row : Rows - 1 - Row;
            Picture.scanLine(Y)[X] = std::uint8_t(Index);
        }
        ++X;
    };
    while (At + 1 < End && Row < Rows) {
        const int Count = Data[At];
        const int Value = Data[At + 1];
        At += 2;
        if (Count > 0) {
            for (int i = 0; i < Count; ++i)
                Put(Nibbles ? (i % 2 ? Value & 0x0F : Value >> 4) : Value);
            continue;
        }
        if (Value == 0) {  // end of line
            X = 0;
            ++Row;
        } else if (Value == 1) {  // end of bitmap
            break;
        } else if (Value == 2) {  // delta: the skipped pixels keep the background
            if (At + 1 >= End)
                break;
            X += Data[At];
            Row += Data[At + 1];
            At += 2;
        } else {  // absolute mode: Value pixels follow, padded to a whole 16-bit word
            const std::int64_t Bytes = Nibbles ? (Value + 1) / 2 : Value;
            for (int i = 0; i < Value; ++i) {
                const std::int64_t Byte = At + (Nibbles ? i / 2 : i);
                if (Byte >= End)
                    break;
                Put(Nibbles ? (i % 2 ? Data[Byte] & 0x0F : Data[Byte] >> 4) : Data[Byte]);
            }
            At += Bytes + (Bytes % 2);
        }
    }
    return Picture;
}

}  // namespace
