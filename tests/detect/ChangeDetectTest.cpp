// The change detector's tables and comparison: where each pixel of a picture or a live frame
// lands in the tables, which pixels belong to which block, and how a block's value turns into
// the label texts.
#include "detect/ChangeDetect.h"

#include <QImage>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

// A colour that differs for every (x, y) below 4096 x 4096.
TPixelRGB DistinctColour(int x, int y)
{
    // R and G carry the low bytes of x and y, and B packs the high four bits of x above those of
    // y, then XORs with 0x5A; (320, 240) gives {64, 240, 0x10 ^ 0x5A = 0x4A}. For the sizes used
    // here B is never zero, so no pixel matches a black or zero-filled entry.
    return {x & 0xFF, y & 0xFF, ((x >> 8) << 4 | (y >> 8)) ^ 0x5A};
}

QImage DistinctPicture(int Width, int Height)
{
    QImage Picture(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const TPixelRGB C = DistinctColour(x, y);
            Picture.setPixel(x, y, qRgb(C.R, C.G, C.B));
        }
    return Picture;
}

QImage UniformPicture(int Width, int Height, QRgb Colour)
{
    QImage Picture(Width, Height, QImage::Format_RGB32);
    Picture.fill(Colour);
    return Picture;
}

// A 24-bit DIB of a picture, the way a capture driver hands over a frame. Row padding is filled
// with a marker so that a reader using the wrong stride picks up visibly wrong colours.
struct Frame {
    vfw::BITMAPINFOHEADER Header;
    std::vector<std::uint8_t> Bits;
};

// Stride is the row length rounded up to four bytes: width 7 gives 21 -> 24 and width 321 gives
// 963 -> 964. Bottom-up frames store picture row y at row height - 1 - y, while top-down frames
// keep the order and mark it with a negative biHeight. Each pixel is written as blue, green, red.
Frame DibFromImage(const QImage& Picture, bool BottomUp)
{
    Frame F;
    F.Header.biWidth = Picture.width();
    F.Header.biHeight = BottomUp ? Picture.height() : -Picture.height();
    F.Header.biBitCount = 24;
    const int Stride = (Picture.width() * 3 + 3) / 4 * 4;
    // Every byte starts as 0xEE, so only the padding bytes at the end of each row keep the marker.
    F.Bits.assign(std::size_t(Stride) * Picture.height(), 0xEE);
    for (int y = 0; y < Picture.height(); ++y) {
        const int Row = BottomUp ? Picture.height() - 1 - y : y;
        for (int x = 0; x < Picture.width(); ++x) {
            const QRgb C = Picture.pixel(x, y);
            std::uint8_t* P = F.Bits.data() + std::size_t(Row) * Stride + x * 3;
            P[0] = std::uint8_t(qBlue(C));
            P[1] = std::uint8_t(qGreen(C));
            P[2] = std::uint8_t(qRed(C));
        }
    }
    return F;
}

// Tables are indexed [column][row], and filling each column fills every entry.
std::unique_ptr<TPixelTable> UniformTable(TPixelRGB Colour)
{
    auto Table = std::make_unique<TPixelTable>();
    for (auto& Column : *Table)
        Column.fill(Colour);
    return Table;
}

// The stream holds three bytes per pixel in red, green, blue order, so pixel Index begins at byte
// Index * 3.
TPixelRGB StreamPixel(const TLiveStream& Stream, std::size_t Index)
{
    return {Stream[Index * 3], Stream[Index * 3 + 1], Stream[Index * 3 + 2]};
}

// ---- frame -> stream -> live table ----

struct FrameCase {
    int Width, Height;
    bool BottomUp;
};

class LiveFrameOrder : public ::testing::TestWithParam<FrameCase> {};

TEST_P(LiveFrameOrder, EveryLivePixelLandsAtItsOwnColumnAndRow)
{
    const FrameCase C = GetParam();
    const Frame F = DibFromImage(DistinctPicture(C.Width, C.Height), C.BottomUp);
    // Pixels outside a smaller frame must read as TPixelRGB{}. Pixels of a larger frame beyond
    // column 320 or row 240 are dropped.
    auto Expected = [&](int x, int y) { return x < C.Width && y < C.Height ? DistinctColour(x, y) : TPixelRGB{}; };

    QString Error;
    const std::unique_ptr<TLiveStream> Stream = LiveStreamFromDIB(F.Header, F.Bits, Error);
    ASSERT_TRUE(Stream) << Error.toStdString();
    // 321 columns x 241 rows x 3 bytes = 232083, whatever the frame size.
    EXPECT_EQ(Stream->size(), 232083u);
    // The stream starts at the right-hand column, top row, walks down each column, and ends at
    // the left-hand column, bottom row.
    EXPECT_EQ(StreamPixel(*Stream, 0), Expected(320, 0));
    EXPECT_EQ(StreamPixel(*Stream, 1), Expected(320, 1));
    // Each column holds 241 pixels, so index 241 is the first pixel of the second column, which is
    // x = 319.
    EXPECT_EQ(StreamPixel(*Stream, 241), Expected(319, 0));
    EXPECT_EQ(StreamPixel(*Stream, 321 * 241 - 1), Expected(0, 240));

    TChangeDetector Detector;
    ASSERT_TRUE(Detector.TakeLiveFrame(F.Header, F.Bits, Error));
    // Every wrong pixel is counted, but only the first five are reported.
    int Wrong = 0;
    for (int x = 0; x < PixelColumns; ++x)
        for (int y = 0; y < PixelRows; ++y)
            if (!(Detector.LivePixels()[x][y] == Expected(x, y)) && Wrong++ < 5)
                ADD_FAILURE() << "live pixel (" << x << ", " << y << ") is wrong";
    EXPECT_EQ(Wrong, 0);
}

// Width 7 pads 21 bytes to 24 and width 401 pads 1203 to 1204. The 321 x 241 case matches the
// table size exactly and still has one padding byte per row.
INSTANTIATE_TEST_SUITE_P(Frames, LiveFrameOrder,
                         ::testing::Values(FrameCase{7, 5, true}, FrameCase{7, 5, false},         // smaller, padded rows
                                           FrameCase{321, 241, true},                              // exact
                                           FrameCase{401, 301, true}, FrameCase{401, 301, false}  // larger, padded rows
                                           ));

TEST(LiveFrame, FrameWithoutPixelsMeasuresAsBlack)
{
    TChangeDetector Detector;
    // The live table is first filled with a non-black colour, so the later clearing is visible.
    const Frame F = DibFromImage(UniformPicture(321, 241, qRgb(9, 8, 7)), true);
    QString Error;
    ASSERT_TRUE(Detector.TakeLiveFrame(F.Header, F.Bits, Error));
    ASSERT_EQ(Detector.LivePixels()[160][120], (TPixelRGB{9, 8, 7}));

    vfw::BITMAPINFOHEADER Empty;  // no driver picture: 0 x 0
    EXPECT_TRUE(Detector.TakeLiveFrame(Empty, {}, Error));
    for (int x = 0; x < PixelColumns; ++x)
        for (int y = 0; y < PixelRows; ++y)
            ASSERT_EQ(Detector.LivePixels()[x][y], TPixelRGB{}) << x << ", " << y;
}

struct BadFrameCase {
    const char* Name;
    int Width, Height, BitCount;
    vfw::DWORD Compression;
    std::size_t BitsLength;
    const char* ErrorWord;
};

TEST(LiveFrame, UnreadableFrameIsRefusedAndKeepsTheLiveTable)
{
    // With width 7 the stride is 24, so five rows need 120 bytes and 119 is one short. Height -5
    // still means five rows, and 96 bytes cover only four. INT_MIN has no positive counterpart,
    // and 3000 bytes hold just one row of 1000 pixels.
    const BadFrameCase Cases[] = {
        {"16-bit", 7, 5, 16, vfw::BI_RGB, 1000, "24 位元"},
        {"32-bit", 7, 5, 32, vfw::BI_RGB, 1000, "24 位元"},
        {"compressed", 7, 5, 24, vfw::BI_MJPG, 1000, "24 位元"},
        {"negative width", -7, 5, 24, vfw::BI_RGB, 1000, "負數"},
        {"one byte short", 7, 5, 24, vfw::BI_RGB, 24 * 5 - 1, "不完整"},
        {"short top-down", 7, -5, 24, vfw::BI_RGB, 24 * 4, "不完整"},
        {"absurd height", 1000, INT_MIN, 24, vfw::BI_RGB, 3000, "不完整"},
    };
    TChangeDetector Detector;
    // A good frame is loaded first, so each refusal can be shown to leave it in place.
    const Frame Good = DibFromImage(UniformPicture(321, 241, qRgb(1, 2, 3)), true);
    QString Error;
    ASSERT_TRUE(Detector.TakeLiveFrame(Good.Header, Good.Bits, Error));

    for (const BadFrameCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        vfw::BITMAPINFOHEADER Header;
        Header.biWidth = C.Width;
        Header.biHeight = C.Height;
        Header.biBitCount = vfw::WORD(C.BitCount);
        Header.biCompression = C.Compression;
        const std::vector<std::uint8_t> Bits(C.BitsLength, 0x40);
        // The error is cleared so the check only sees the text from this call.
        Error.clear();
        EXPECT_FALSE(Detector.TakeLiveFrame(Header, Bits, Error));
        EXPECT_TRUE(Error.contains(QString::fromUtf8(C.ErrorWord))) << Error.toStdString();
        // Opposite corners of the table must still hold the good frame.
        EXPECT_EQ(Detector.LivePixels()[0][0], (TPixelRGB{1, 2, 3}));
        EXPECT_EQ(Detector.LivePixels()[320][240], (TPixelRGB{1, 2, 3}));
    }
}

// ---- picture -> reference table ----

TEST(ReferenceSampling, SmallerPictureLeavesTheRestOfTheTable)
{
    TChangeDetector Detector;
    // The first picture covers the whole 321 x 241 table. The second overwrites all but column 320
    // and row 240.
    Detector.SampleReference(UniformPicture(321, 241, qRgb(10, 20, 30)));
    Detector.SampleReference(UniformPicture(320, 240, qRgb(200, 150, 100)));
    for (int x = 0; x < PixelColumns; ++x)
        for (int y = 0; y < PixelRows; ++y) {
            const TPixelRGB Want = (x == 320 || y == 240) ? TPixelRGB{10, 20, 30} : TPixelRGB{200, 150, 100};
            ASSERT_EQ(Detector.ReferencePixels()[x][y], Want) << x << ", " << y;
        }

    // No picture at all stores nothing.
    Detector.SampleReference(QImage());
    EXPECT_EQ(Detector.ReferencePixels()[0][0], (TPixelRGB{200, 150, 100}));
    EXPECT_EQ(Detector.ReferencePixels()[320][240], (TPixelRGB{10, 20, 30}));
}

TEST(ReferenceSampling, LargerPictureIsSampledInItsTopLeftCorner)
{
    TChangeDetector Detector;
    // Only the top-left 321 x 241 pixels of the 400 x 300 picture are sampled, with no scaling.
    Detector.SampleReference(DistinctPicture(400, 300));
    for (int x = 0; x < PixelColumns; ++x)
        for (int y = 0; y < PixelRows; ++y)
            ASSERT_EQ(Detector.ReferencePixels()[x][y], DistinctColour(x, y)) << x << ", " << y;
}

TEST(ReferenceSampling, PalettePictureGivesItsColours)
{
    // An indexed picture is read through its colour table, so index 1 gives the second entry.
    QImage Picture(2, 1, QImage::Format_Indexed8);
    Picture.setColorTable({qRgb(1, 2, 3), qRgb(250, 128, 7)});
    Picture.setPixel(0, 0, 1);
    Picture.setPixel(1, 0, 0);
    TChangeDetector Detector;
    Detector.SampleReference(Picture);
    EXPECT_EQ(Detector.ReferencePixels()[0][0], (TPixelRGB{250, 128, 7}));
    EXPECT_EQ(Detector.ReferencePixels()[1][0], (TPixelRGB{1, 2, 3}));
}

// ---- comparison ----

TEST(Compare, BeforeAnyReferenceTheLivePictureIsMeasuredAgainstBlack)
{
    TChangeDetector Detector;
    const Frame F = DibFromImage(UniformPicture(321, 241, qRgb(40, 35, 30)), true);
    QString Error;
    ASSERT_TRUE(Detector.TakeLiveFrame(F.Header, F.Bits, Error));
    // With no reference sampled, every pixel differs by 40 + 35 + 30 = 105. That is above the 100
    // which still counts as unchanged. Value texts end in four spaces and verdicts in three, in
    // the order upper left, lower left, upper right, lower right.
    const TChangeReport R = Detector.Compare();
    EXPECT_EQ(R.ValueTexts[0], QStringLiteral("左上差異值:105    "));
    EXPECT_EQ(R.ValueTexts[1], QStringLiteral("左下差異值:105    "));
    EXPECT_EQ(R.ValueTexts[2], QStringLiteral("右上差異值:105    "));
    EXPECT_EQ(R.ValueTexts[3], QStringLiteral("右下差異值:105    "));
    EXPECT_EQ(R.VerdictTexts[0], QStringLiteral("左上有改變   "));
    EXPECT_EQ(R.VerdictTexts[1], QStringLiteral("左下有改變   "));
    EXPECT_EQ(R.VerdictTexts[2], QStringLiteral("右上有改變   "));
    EXPECT_EQ(R.VerdictTexts[3], QStringLiteral("右下有改變   "));
}

TEST(Compare, SamePictureOnBothSidesIsUnchangedAndAChangedCornerShowsOnlyThere)
{
    // The reference comes from a picture and the live table from a bottom-up frame of the same
    // picture: any flip or mirror on either side would show as a difference.
    const QImage Picture = DistinctPicture(330, 250);
    TChangeDetector Detector;
    Detector.SampleReference(Picture);
    QString Error;
    // The reference is sampled top-down from the picture, while the live frame arrives bottom-up
    // and is reordered by the detector.
    const Frame Same = DibFromImage(Picture, true);
    ASSERT_TRUE(Detector.TakeLiveFrame(Same.Header, Same.Bits, Error));
    TChangeReport R = Detector.Compare();
    for (int i = 0; i < ChangeBlockCount; ++i) {
        EXPECT_EQ(R.Values[i], 0);
        EXPECT_EQ(R.ValueTexts[i], QString::fromUtf8(ChangeBlocks[i].ValueCaption) + QStringLiteral("0    "));
        EXPECT_EQ(R.VerdictTexts[i], QString::fromUtf8(ChangeBlocks[i].UnchangedText));
    }

    // Something appears in the lower right corner of the live picture.
    QImage Moved = Picture;
    // Columns 220 to 320 and rows 160 to 240 are exactly the lower-right block. XOR with white
    // inverts every colour channel there, so each of its pixels changes.
    for (int y = 160; y < 241; ++y)
        for (int x = 220; x < 321; ++x)
            Moved.setPixel(x, y, qRgb(255, 255, 255) ^ Moved.pixel(x, y));
    const Frame Changed = DibFromImage(Moved, true);
    ASSERT_TRUE(Detector.TakeLiveFrame(Changed.Header, Changed.Bits, Error));
    R = Detector.Compare();
    // The other three blocks stay at 0 because no pixel outside the lower-right block was touched.
    EXPECT_EQ(R.Values[0], 0);
    EXPECT_EQ(R.Values[1], 0);
    EXPECT_EQ(R.Values[2], 0);
    EXPECT_GT(R.Values[3], ChangeThreshold);
    EXPECT_EQ(R.VerdictTexts[3], QStringLiteral("右下有改變   "));
    EXPECT_EQ(R.VerdictTexts[2], QStringLiteral("右上沒有改變   "));
}

// A value is the rounded mean, over the block's pixels, of the summed per-channel absolute
// differences. Example: {0, 200, 9} against {50, 150, 10} gives 50 + 50 + 1 = 101, and the largest
// possible value is 3 x 255 = 765. Bumping 4090 of 8181 pixels adds 0.49994 to the mean and
// bumping 4091 adds 0.50006.
TEST(Compare, ThresholdAndRoundingOfTheMean)
{
    struct Case {
        const char* Name;
        TPixelRGB Ref, Live;  // every pixel of the block
        int Bumped;           // pixels of the block whose live red is one higher
        int Value;
        bool Changed;
    };
    // A block has 101 x 81 = 8181 pixels; 4090 bumped pixels make a mean just under x.5,
    // 4091 just over.
    const Case Cases[] = {
        {"exactly 100", {0, 0, 0}, {40, 30, 30}, 0, 100, false},
        {"exactly 101", {0, 0, 0}, {40, 30, 31}, 0, 101, true},
        {"100.4999 rounds down", {0, 0, 0}, {40, 30, 30}, 4090, 100, false},
        {"100.5001 rounds up", {0, 0, 0}, {40, 30, 30}, 4091, 101, true},
        {"differences of both signs add up", {0, 200, 9}, {50, 150, 10}, 0, 101, true},
        {"largest difference", {255, 255, 255}, {0, 0, 0}, 0, 765, true},
    };
    for (const Case& C : Cases) {
        for (int b = 0; b < ChangeBlockCount; ++b) {
            SCOPED_TRACE(std::string(C.Name) + ", block " + std::to_string(b));
            const TChangeBlock& Block = ChangeBlocks[b];
            // Outside block b the two tables hold the same initial contents, so every other block
            // must read 0.
            auto Ref = std::make_unique<TPixelTable>();
            auto Live = std::make_unique<TPixelTable>();
            int Bumped = 0;
            for (int x = Block.Left; x <= Block.Right; ++x)
                for (int y = Block.Top; y <= Block.Bottom; ++y) {
                    (*Ref)[x][y] = C.Ref;
                    (*Live)[x][y] = C.Live;
                    // The first C.Bumped pixels of the walk get one more red. The walk goes down
                    // each column of the block in turn.
                    if (Bumped++ < C.Bumped)
                        (*Live)[x][y].R += 1;
                }
            // The reference table comes first and the live table second, the same roles as in
            // TChangeDetector::Compare.
            const TChangeReport R = ComparePixels(*Ref, *Live);
            for (int i = 0; i < ChangeBlockCount; ++i) {
                const int Value = i == b ? C.Value : 0;
                const bool Changed = i == b && C.Changed;
                EXPECT_EQ(R.Values[i], Value) << "block " << i;
                EXPECT_EQ(R.ValueTexts[i], QString::fromUtf8(ChangeBlocks[i].ValueCaption) + QString::number(Value) + "    ");
                EXPECT_EQ(R.VerdictTexts[i],
                          QString::fromUtf8(Changed ? ChangeBlocks[i].ChangedText : ChangeBlocks[i].UnchangedText));
            }
        }
    }
    // At exactly the threshold every block reads "not changed", in label order.
    const TChangeReport AtThreshold = ComparePixels(*UniformTable({}), *UniformTable({40, 30, 30}));
    // A uniform difference of 100 makes every block's mean exactly the threshold, and that still
    // reads as unchanged.
    EXPECT_EQ(AtThreshold.VerdictTexts[0], QStringLiteral("左上沒有改變   "));
    EXPECT_EQ(AtThreshold.VerdictTexts[1], QStringLiteral("左下沒有改變   "));
    EXPECT_EQ(AtThreshold.VerdictTexts[2], QStringLiteral("右上沒有改變   "));
    EXPECT_EQ(AtThreshold.VerdictTexts[3], QStringLiteral("右下沒有改變   "));
    EXPECT_EQ(AtThreshold.ValueTexts[0], QStringLiteral("左上差異值:100    "));
}

// The blocks span columns 0 to 100 and 220 to 320 and rows 0 to 80 and 160 to 240. Columns 101 to
// 219 and rows 81 to 159 belong to no block, so a line there adds nothing. Each block has 101 x 81
// = 8181 pixels.
TEST(Compare, BlocksEndExactlyAtTheirEdges)
{
    // One whole column or row differs by 765; it adds 765 * 81 / 8181 = 7.57 -> 8 (a column)
    // or 765 * 101 / 8181 = 9.44 -> 9 (a row) to each block it crosses.
    struct Line {
        bool Column;
        int Index;
        std::array<int, 4> Values;  // upper left, lower left, upper right, lower right
    };
    const Line Lines[] = {
        {true, 0, {8, 8, 0, 0}},    {true, 100, {8, 8, 0, 0}},  {true, 101, {0, 0, 0, 0}},
        {true, 219, {0, 0, 0, 0}},  {true, 220, {0, 0, 8, 8}},  {true, 320, {0, 0, 8, 8}},
        {false, 0, {9, 0, 9, 0}},   {false, 80, {9, 0, 9, 0}},  {false, 81, {0, 0, 0, 0}},
        {false, 159, {0, 0, 0, 0}}, {false, 160, {0, 9, 0, 9}}, {false, 240, {0, 9, 0, 9}},
    };
    // The reference stays at TPixelRGB{}, and each case whitens one column or row of a fresh live
    // table.
    const auto Ref = UniformTable({});
    for (const Line& L : Lines) {
        SCOPED_TRACE((L.Column ? "column " : "row ") + std::to_string(L.Index));
        auto Live = UniformTable({});
        for (int x = 0; x < PixelColumns; ++x)
            for (int y = 0; y < PixelRows; ++y)
                if ((L.Column ? x : y) == L.Index)
                    (*Live)[x][y] = {255, 255, 255};
        // The four values are compared as one array, in the order upper left, lower left, upper
        // right, lower right.
        EXPECT_EQ(ComparePixels(*Ref, *Live).Values, L.Values);
    }
}

}  // namespace
