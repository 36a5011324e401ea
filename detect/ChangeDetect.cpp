#include "detect/ChangeDetect.h"

#include <cstdlib>

// The band of columns 101..219 and the band of rows 81..159 belong to no block: the middle of
// the picture is where things are expected to move.
const std::array<TChangeBlock, ChangeBlockCount> ChangeBlocks = {{
    {0, 100, 0, 80, "左上差異值:", "左上有改變   ", "左上沒有改變   "},
    {0, 100, 160, 240, "左下差異值:", "左下有改變   ", "左下沒有改變   "},
    {220, 320, 0, 80, "右上差異值:", "右上有改變   ", "右上沒有改變   "},
    {220, 320, 160, 240, "右下差異值:", "右下有改變   ", "右下沒有改變   "},
}};

TChangeDetector::TChangeDetector()
    : Reference(std::make_unique<TPixelTable>()), Live(std::make_unique<TPixelTable>())
{
}

TChangeDetector::~TChangeDetector() = default;

void TChangeDetector::SampleReference(const QImage& Picture)
{
    SamplePicture(Picture, *Reference);
}

bool TChangeDetector::TakeLiveFrame(const vfw::BITMAPINFOHEADER& Header, std::span<const std::uint8_t> Bits,
                                    QString& Error)
{
    const std::unique_ptr<TLiveStream> Stream = LiveStreamFromDIB(Header, Bits, Error);
    if (!Stream)
        return false;
    FillPixelsFromStream(*Stream, *Live);
    return true;
}

TChangeReport TChangeDetector::Compare() const
{
    return ComparePixels(*Reference, *Live);
}

void SamplePicture(const QImage& Picture, TPixelTable& Pixels)
{
    for (int x = 0; x < PixelColumns; ++x) {
        for (int y = 0; y < PixelRows; ++y) {
            if (x < Picture.width() && y < Picture.height()) {
                // pixel() resolves palettes and pixel formats to plain 8-bit channels; the
                // alpha channel plays no part, as in a colour read from a screen bitmap.
                const QRgb Colour = Picture.pixel(x, y);
                Pixels[x][y] = {qRed(Colour), qGreen(Colour), qBlue(Colour)};
            }
        }
    }
}

std::unique_ptr<TLiveStream> LiveStreamFromDIB(const vfw::BITMAPINFOHEADER& Header,
                                               std::span<const std::uint8_t> Bits, QString& Error)
{
    // Value-initialised: every pixel the frame does not cover stays black.
    auto Stream = std::make_unique<TLiveStream>();
    const std::int64_t Width = Header.biWidth;
    const std::int64_t Rows = std::abs(std::int64_t(Header.biHeight));
    if (Width == 0 || Rows == 0)
        return Stream;

    if (Width < 0) {
        Error = QStringLiteral("即時畫面的寬度是負數 (%1)。").arg(Width);
        return nullptr;
    }
    if (Header.biBitCount != 24 || Header.biCompression != vfw::BI_RGB) {
        Error = QStringLiteral("即時畫面不是未壓縮的 24 位元圖片 (每像素 %1 位元, 壓縮方式 0x%2)。")
                    .arg(Header.biBitCount)
                    .arg(Header.biCompression, 0, 16);
        return nullptr;
    }
    const std::int64_t Stride = (Width * 3 + 3) / 4 * 4;
    // Stride * Rows can overflow for a corrupt header, so compare by division.
    if (std::uint64_t(Stride) > Bits.size() / std::uint64_t(Rows)) {
        Error = QStringLiteral("即時畫面不完整: %1 x %2 像素每列需要 %3 位元組, 只收到 %4 位元組。")
                    .arg(Width)
                    .arg(Rows)
                    .arg(Stride)
                    .arg(Bits.size());
        return nullptr;
    }

    const bool BottomUp = Header.biHeight > 0;
    std::size_t Pos = 0;
    for (int x = PixelColumns - 1; x >= 0; --x) {
        for (int y = 0; y < PixelRows; ++y, Pos += 3) {
            if (x >= Width || y >= Rows)
                continue;
            const std::int64_t Row = BottomUp ? Rows - 1 - y : y;
            const std::uint8_t* Pixel = Bits.data() + Row * Stride + std::int64_t(x) * 3;
            (*Stream)[Pos] = Pixel[2];      // red
            (*Stream)[Pos + 1] = Pixel[1];  // green
            (*Stream)[Pos + 2] = Pixel[0];  // blue
        }
    }
    return Stream;
}

void FillPixelsFromStream(const TLiveStream& Stream, TPixelTable& Pixels)
{
    std::size_t Pos = 0;
    for (int x = PixelColumns - 1; x >= 0; --x) {
        for (int y = 0; y < PixelRows; ++y, Pos += 3)
            Pixels[x][y] = {Stream[Pos], Stream[Pos + 1], Stream[Pos + 2]};
    }
}

TChangeReport ComparePixels(const TPixelTable& Reference, const TPixelTable& Live)
{
    TChangeReport Report;
    for (int i = 0; i < ChangeBlockCount; ++i) {
        const TChangeBlock& Block = ChangeBlocks[i];
        std::int64_t Sum = 0;
        for (int x = Block.Left; x <= Block.Right; ++x) {
            for (int y = Block.Top; y <= Block.Bottom; ++y) {
                const TPixelRGB& Ref = Reference[x][y];
                const TPixelRGB& Now = Live[x][y];
                Sum += std::abs(Ref.R - Now.R) + std::abs(Ref.G - Now.G) + std::abs(Ref.B - Now.B);
            }
        }
        // The mean, not the sum (which would always be far above the threshold) and not the
        // largest value (which a single noisy pixel would decide); rounded half up.
        const std::int64_t Count = std::int64_t(Block.Right - Block.Left + 1) * (Block.Bottom - Block.Top + 1);
        const int Value = int((2 * Sum + Count) / (2 * Count));
        Report.Values[i] = Value;
        Report.ValueTexts[i] = QString::fromUtf8(Block.ValueCaption) + QString::number(Value) + QStringLiteral("    ");
        Report.VerdictTexts[i] = QString::fromUtf8(Value > ChangeThreshold ? Block.ChangedText : Block.UnchangedText);
    }
    return Report;
}
