// The change detector: a reference table and a live table of pixel colours, and the comparison of
// the four corner blocks of the picture.
//
// The main window owns one TChangeDetector for the whole run. Its two buttons use it like this:
//   load:    LoadBitmapFile (BitmapFile.h) for the chosen file, then SampleReference(picture shown)
//   compare: TakeLiveFrame(frame format, frame bits), then Compare() -> the eight label texts
// Everything else here is pure code on the tables, so a test can drive it without a window.
#pragma once

#include "platform/capture/window/capture_api.h"

#include <QImage>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// The colour of one pixel, each channel 0..255.
struct TPixelRGB {
    std::int32_t R = 0;
    std::int32_t G = 0;
    std::int32_t B = 0;
    friend bool operator==(const TPixelRGB&, const TPixelRGB&) = default;
};

// Columns x = 0..320 and rows y = 0..240; indexed [x][y].
constexpr int PixelColumns = 321;
constexpr int PixelRows = 241;
using TPixelTable = std::array<std::array<TPixelRGB, PixelRows>, PixelColumns>;

// A block whose difference value is greater than this counts as changed.
constexpr int ChangeThreshold = 100;

// The live picture as a byte stream: three bytes (R, G, B) per pixel, x from 320 down to 0 in
// the outer loop, y from 0 to 240 in the inner loop.
constexpr std::size_t LiveStreamSize = std::size_t(PixelColumns) * PixelRows * 3;  // 232,083
using TLiveStream = std::array<std::uint8_t, LiveStreamSize>;

// One corner block: its columns and rows (inclusive) and its texts.
struct TChangeBlock {
    int Left, Right, Top, Bottom;
    const char* ValueCaption;   // UTF-8, untranslated
    const char* ChangedText;    // UTF-8, ends in three blanks
    const char* UnchangedText;  // UTF-8, ends in three blanks
};

constexpr int ChangeBlockCount = 4;
// In label order: upper left, lower left, upper right, lower right.
extern const std::array<TChangeBlock, ChangeBlockCount> ChangeBlocks;

// The outcome of one comparison, ready for the labels.
struct TChangeReport {
    std::array<int, ChangeBlockCount> Values{};          // difference value of each block
    std::array<QString, ChangeBlockCount> ValueTexts;    // Label1..Label4
    std::array<QString, ChangeBlockCount> VerdictTexts;  // Label5..Label8
};

class TChangeDetector {
public:
    TChangeDetector();  // both tables all zero
    ~TChangeDetector();
    TChangeDetector(const TChangeDetector&) = delete;
    TChangeDetector& operator=(const TChangeDetector&) = delete;

    const TPixelTable& ReferencePixels() const { return *Reference; }
    const TPixelTable& LivePixels() const { return *Live; }

    // Copies the colours of the picture into the reference table; entries outside the picture
    // keep their values, so an empty picture stores nothing.
    void SampleReference(const QImage& Picture);

    // Fills the live table from a 24-bit frame (see LiveStreamFromDIB). A frame of no pixels
    // measures as black. On a frame that cannot be read, answers false with the reason in Error
    // and leaves the live table as it was.
    bool TakeLiveFrame(const vfw::BITMAPINFOHEADER& Header, std::span<const std::uint8_t> Bits, QString& Error);

    // Compares the two tables as they stand.
    TChangeReport Compare() const;

private:
    std::unique_ptr<TPixelTable> Reference;
    std::unique_ptr<TPixelTable> Live;
};

// ---- the steps, as pure functions ----

// Stores the colour of every picture pixel at x < 321, y < 241 into Pixels[x][y].
void SamplePicture(const QImage& Picture, TPixelTable& Pixels);

// Builds the live stream from an uncompressed 24-bit DIB: rows bottom-up when biHeight > 0,
// top-down when negative, blue-green-red bytes, each row padded to 4 bytes. Pixels outside the
// frame are zero; a frame of width or height 0 gives an all-zero stream. Answers null with the
// reason in Error for any other depth or compression, a negative width, or too few bits.
std::unique_ptr<TLiveStream> LiveStreamFromDIB(const vfw::BITMAPINFOHEADER& Header,
                                               std::span<const std::uint8_t> Bits, QString& Error);

// Reads the live stream into Pixels in the stream's own order.
void FillPixelsFromStream(const TLiveStream& Stream, TPixelTable& Pixels);

// Difference value of each block: the mean over its pixels of |dR| + |dG| + |dB|
// (reference minus live), rounded to the nearest integer; and the label texts.
TChangeReport ComparePixels(const TPixelTable& Reference, const TPixelTable& Live);
