// Loading the reference picture: real bitmaps load whatever their extension, and every kind of
// broken or foreign file fails with a text that names the file and the fault.
#include "detect/BitmapFile.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

QImage SmallPicture(QImage::Format Format)
{
    QImage Picture(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            Picture.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(x * 50, y * 100, 77));
    return Format == QImage::Format_Mono ? Picture.convertToFormat(Format, Qt::ThresholdDither)
                                         : Picture.convertToFormat(Format);
}

QByteArray BmpBytes(const QImage& Picture)
{
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(Picture.save(&Buffer, "BMP"));
    return Bytes;
}

void Put32(QByteArray& Bytes, int Offset, std::uint32_t Value)
{
    for (int i = 0; i < 4; ++i)
        Bytes[Offset + i] = char(Value >> (8 * i));
}

// A 2 x 2 run-length coded 8-bit bitmap: top row red, bottom row green.
QByteArray Rle8Bytes()
{
    const QByteArray Palette = QByteArray::fromHex("0000ff00" "00ff0000");  // red, green
    const QByteArray Runs = QByteArray::fromHex("0201" "0000" "0200" "0001");  // bottom row first
    QByteArray Bytes(54, 0);
    Bytes[0] = 'B';
    Bytes[1] = 'M';
    Put32(Bytes, 2, 54 + 8 + 8);
    Put32(Bytes, 10, 54 + 8);
    Put32(Bytes, 14, 40);
    Put32(Bytes, 18, 2);
    Put32(Bytes, 22, 2);
    Bytes[26] = 1;   // planes
    Bytes[28] = 8;   // bits per pixel
    Bytes[30] = 1;   // RLE8
    Put32(Bytes, 34, std::uint32_t(Runs.size()));
    Put32(Bytes, 46, 2);  // colours used
    return Bytes + Palette + Runs;
}

// A run-length coded bitmap of the given size and depth (8: RLE8, 4: RLE4) with a 16-colour
// palette: index 0 blue, index n > 0 grey n * 16.
QByteArray RleBytes(int Width, int Height, int Bits, const QByteArray& Runs)
{
    QByteArray Palette;
    for (int i = 0; i < 16; ++i)
        Palette += i == 0 ? QByteArray::fromHex("ff000000") : QByteArray(3, char(i * 16)) + QByteArray(1, 0);
    QByteArray Bytes(54, 0);
    Bytes[0] = 'B';
    Bytes[1] = 'M';
    Put32(Bytes, 2, std::uint32_t(54 + Palette.size() + Runs.size()));
    Put32(Bytes, 10, std::uint32_t(54 + Palette.size()));
    Put32(Bytes, 14, 40);
    Put32(Bytes, 18, std::uint32_t(Width));
    Put32(Bytes, 22, std::uint32_t(Height));
    Bytes[26] = 1;
    Bytes[28] = char(Bits);
    Bytes[30] = Bits == 8 ? 1 : 2;
    Put32(Bytes, 34, std::uint32_t(Runs.size()));
    Put32(Bytes, 46, 16);
    return Bytes + Palette + Runs;
}

class BitmapFileTest : public ::testing::Test {
protected:
    QString Write(const QString& Name, const QByteArray& Bytes)
    {
        const QString Path = Dir.filePath(Name);
        QFile File(Path);
        EXPECT_TRUE(File.open(QIODevice::WriteOnly));
        File.write(Bytes);
        return Path;
    }
    QTemporaryDir Dir;
};

TEST_F(BitmapFileTest, BitmapsLoadWhateverTheirDepthAndExtension)
{
    struct Case {
        const char* Name;
        QImage::Format Format;
    };
    const Case Cases[] = {
        {"true colour.bmp", QImage::Format_RGB32},  // written as 24 bits per pixel
        {"palette.BMP", QImage::Format_Indexed8},
        {"mono.bmp", QImage::Format_Mono},
        {"misnamed.jpg", QImage::Format_RGB32},
        {"no extension", QImage::Format_Indexed8},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const QImage Picture = SmallPicture(C.Format);
        const TBitmapLoadResult Result = LoadBitmapFile(Write(C.Name, BmpBytes(Picture)));
        ASSERT_TRUE(Result.Ok()) << Result.Error.toStdString();
        ASSERT_EQ(Result.Picture.size(), Picture.size());
        for (int y = 0; y < Picture.height(); ++y)
            for (int x = 0; x < Picture.width(); ++x)
                EXPECT_EQ(Result.Picture.pixel(x, y), Picture.pixel(x, y)) << x << ", " << y;
    }
}

TEST_F(BitmapFileTest, UnusualButValidLayoutsLoad)
{
    const TBitmapLoadResult Rle = LoadBitmapFile(Write("rle.bmp", Rle8Bytes()));
    ASSERT_TRUE(Rle.Ok()) << Rle.Error.toStdString();
    EXPECT_EQ(Rle.Picture.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(Rle.Picture.pixel(1, 1), qRgb(0, 255, 0));

    // A writer that leaves the pixel offset at zero: the pixels follow the headers.
    QByteArray NoOffset = BmpBytes(SmallPicture(QImage::Format_Indexed8));
    Put32(NoOffset, 10, 0);
    const TBitmapLoadResult Loaded = LoadBitmapFile(Write("no offset.bmp", NoOffset));
    ASSERT_TRUE(Loaded.Ok()) << Loaded.Error.toStdString();
    EXPECT_EQ(Loaded.Picture.pixel(4, 2), SmallPicture(QImage::Format_RGB32).pixel(4, 2));

    // Rows stored top-down.
    const QImage Picture = SmallPicture(QImage::Format_RGB32);
    QByteArray TopDown = BmpBytes(Picture);
    Put32(TopDown, 22, std::uint32_t(-3));
    const int Stride = 16;
    QByteArray Rows = TopDown.mid(54);
    for (int y = 0; y < 3; ++y)
        std::memcpy(TopDown.data() + 54 + y * Stride, Rows.constData() + (2 - y) * Stride, Stride);
    const TBitmapLoadResult Flipped = LoadBitmapFile(Write("top-down.bmp", TopDown));
    ASSERT_TRUE(Flipped.Ok()) << Flipped.Error.toStdString();
    EXPECT_EQ(Flipped.Picture.pixel(0, 0), Picture.pixel(0, 0));
    EXPECT_EQ(Flipped.Picture.pixel(4, 2), Picture.pixel(4, 2));
}

// Run-length data that stops early or skips pixels must not leave pixels to chance: every pixel
// it does not set is the background colour (index 0), so two loads give the same picture.
TEST_F(BitmapFileTest, RunLengthDataThatSetsFewPixelsGivesTheBackgroundElsewhere)
{
    const QRgb Blue = qRgb(0, 0, 255);
    struct Case {
        const char* Name;
        int Bits;
        QByteArray Runs;
        QPoint Set[2];  // the pixels the runs set, counted from the top-left corner
        QRgb Colour[2];
        int SetCount = 2;
    };
    const Case Cases[] = {
        // Two pixels of index 1 on the bottom row, then the end of the bitmap.
        {"RLE8 ends early", 8, QByteArray::fromHex("0201" "0001"), {{0, 239}, {1, 239}}, {qRgb(16, 16, 16), qRgb(16, 16, 16)}},
        // The same without an end code: the stream simply runs out.
        {"RLE8 cut short", 8, QByteArray::fromHex("0201"), {{0, 239}, {1, 239}}, {qRgb(16, 16, 16), qRgb(16, 16, 16)}},
        // RLE4: one run of indices 1 and 2 alternating.
        {"RLE4 ends early", 4, QByteArray::fromHex("0212" "0001"), {{0, 239}, {1, 239}}, {qRgb(16, 16, 16), qRgb(32, 32, 32)}},
        // A delta escape skips 5 pixels right and 1 row up before the run.
        {"RLE8 delta", 8, QByteArray::fromHex("00020501" "0203" "0001"), {{5, 238}, {6, 238}}, {qRgb(48, 48, 48), qRgb(48, 48, 48)}},
        // Absolute mode: 3 literal pixels, padded to a whole word.
        {"RLE8 absolute", 8, QByteArray::fromHex("0003040506 00" "0001"), {{0, 239}, {2, 239}}, {qRgb(64, 64, 64), qRgb(96, 96, 96)}, 3},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Path = Write(C.Name, RleBytes(320, 240, C.Bits, C.Runs));
        QImage Loads[2];
        for (QImage& Load : Loads) {
            // Leave freed memory full of a pattern, where an uninitialised picture would land.
            { std::vector<char> Junk(320 * 240 + 64, char(0x5A)); }
            const TBitmapLoadResult Result = LoadBitmapFile(Path);
            ASSERT_TRUE(Result.Ok()) << Result.Error.toStdString();
            Load = Result.Picture;
        }
        ASSERT_EQ(Loads[0].size(), QSize(320, 240));
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(Loads[0].pixel(C.Set[i]), C.Colour[i]);
        int Background = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                Background += Loads[0].pixel(x, y) == Blue;
        EXPECT_EQ(Background, 320 * 240 - C.SetCount);
        EXPECT_EQ(Loads[0].convertToFormat(QImage::Format_RGB32), Loads[1].convertToFormat(QImage::Format_RGB32));
    }
}

TEST_F(BitmapFileTest, BrokenAndForeignFilesFailWithTheirReason)
{
    const QByteArray Good = BmpBytes(SmallPicture(QImage::Format_RGB32));  // 54 + 3 rows of 16 bytes
    auto Changed = [&](const std::function<void(QByteArray&)>& Change) {
        QByteArray Bytes = Good;
        Change(Bytes);
        return Bytes;
    };
    QByteArray Png;
    {
        QBuffer Buffer(&Png);
        Buffer.open(QIODevice::WriteOnly);
        SmallPicture(QImage::Format_RGB32).save(&Buffer, "PNG");
    }
    struct Case {
        const char* Name;
        QByteArray Bytes;
        const char* Reason;
    };
    const Case Cases[] = {
        {"empty file", QByteArray(), "空的"},
        {"file header cut", Good.left(10), "不完整"},
        {"info header cut", Good.left(30), "不完整"},
        {"wrong magic", Changed([](QByteArray& B) { B[0] = 'M'; B[1] = 'B'; }), "\"BM\""},
        {"a PNG file", Png, "\"BM\""},
        {"text file", QByteArray("hello, world\n"), "\"BM\""},
        {"unknown header size", Changed([](QByteArray& B) { Put32(B, 14, 64); }), "大小不明"},
        {"zero width", Changed([](QByteArray& B) { Put32(B, 18, 0); }), "0 x 3 不正確"},
        {"zero height", Changed([](QByteArray& B) { Put32(B, 22, 0); }), "5 x 0 不正確"},
        {"negative width", Changed([](QByteArray& B) { Put32(B, 18, std::uint32_t(-5)); }), "-5 x 3 不正確"},
        {"two planes", Changed([](QByteArray& B) { B[26] = 2; }), "色彩平面"},
        {"7 bits per pixel", Changed([](QByteArray& B) { B[28] = 7; }), "色深"},
        {"JPEG compression", Changed([](QByteArray& B) { B[30] = 4; }), "壓縮方式 4"},
        {"RLE8 on 24 bits", Changed([](QByteArray& B) { B[30] = 1; }), "壓縮方式 1"},
        {"pixel rows cut", Good.left(Good.size() - 1), "不完整"},
        {"only the headers", Good.left(54), "不完整"},
        {"huge width", Changed([](QByteArray& B) { Put32(B, 18, 100000); }), "不完整"},
        {"huge height", Changed([](QByteArray& B) { Put32(B, 22, 0x7FFFFFFF); }), "不完整"},
        {"offset past the end", Changed([](QByteArray& B) { Put32(B, 10, 5000); }), "超出檔案結尾"},
        {"no offset, rows cut", Changed([](QByteArray& B) { Put32(B, 10, 0); B.chop(1); }), "不完整"},
        {"run-length data cut", Rle8Bytes().left(Rle8Bytes().size() - 3), "不完整"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Path = Write(C.Name, C.Bytes);
        const TBitmapLoadResult Result = LoadBitmapFile(Path);
        EXPECT_FALSE(Result.Ok());
        EXPECT_TRUE(Result.Picture.isNull());
        EXPECT_TRUE(Result.Error.contains(Path)) << Result.Error.toStdString();
        EXPECT_TRUE(Result.Error.contains(QString::fromUtf8(C.Reason))) << Result.Error.toStdString();
    }

    const QString Missing = Dir.filePath("missing.bmp");
    const TBitmapLoadResult Result = LoadBitmapFile(Missing);
    EXPECT_FALSE(Result.Ok());
    EXPECT_TRUE(Result.Error.contains(Missing)) << Result.Error.toStdString();
    EXPECT_TRUE(Result.Error.contains(QStringLiteral("無法開啟檔案"))) << Result.Error.toStdString();
}

}  // namespace
