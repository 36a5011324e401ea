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
        {"empty file", QByteArray(), "empty"},
        {"file header cut", Good.left(10), "truncated"},
        {"info header cut", Good.left(30), "truncated"},
        {"wrong magic", Changed([](QByteArray& B) { B[0] = 'M'; B[1] = 'B'; }), "\"BM\""},
        {"a PNG file", Png, "\"BM\""},
        {"text file", QByteArray("hello, world\n"), "\"BM\""},
        {"unknown header size", Changed([](QByteArray& B) { Put32(B, 14, 64); }), "unknown size"},
        {"zero width", Changed([](QByteArray& B) { Put32(B, 18, 0); }), "size 0 x 3"},
        {"zero height", Changed([](QByteArray& B) { Put32(B, 22, 0); }), "size 5 x 0"},
        {"negative width", Changed([](QByteArray& B) { Put32(B, 18, std::uint32_t(-5)); }), "size -5 x 3"},
        {"two planes", Changed([](QByteArray& B) { B[26] = 2; }), "planes"},
        {"7 bits per pixel", Changed([](QByteArray& B) { B[28] = 7; }), "bits per pixel"},
        {"JPEG compression", Changed([](QByteArray& B) { B[30] = 4; }), "compression 4"},
        {"RLE8 on 24 bits", Changed([](QByteArray& B) { B[30] = 1; }), "compression 1"},
        {"pixel rows cut", Good.left(Good.size() - 1), "truncated"},
        {"only the headers", Good.left(54), "truncated"},
        {"huge width", Changed([](QByteArray& B) { Put32(B, 18, 100000); }), "truncated"},
        {"huge height", Changed([](QByteArray& B) { Put32(B, 22, 0x7FFFFFFF); }), "truncated"},
        {"offset past the end", Changed([](QByteArray& B) { Put32(B, 10, 5000); }), "beyond the end"},
        {"no offset, rows cut", Changed([](QByteArray& B) { Put32(B, 10, 0); B.chop(1); }), "truncated"},
        {"run-length data cut", Rle8Bytes().left(Rle8Bytes().size() - 3), "truncated"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        const QString Path = Write(C.Name, C.Bytes);
        const TBitmapLoadResult Result = LoadBitmapFile(Path);
        EXPECT_FALSE(Result.Ok());
        EXPECT_TRUE(Result.Picture.isNull());
        EXPECT_TRUE(Result.Error.contains(Path)) << Result.Error.toStdString();
        EXPECT_TRUE(Result.Error.contains(QLatin1String(C.Reason))) << Result.Error.toStdString();
    }

    const QString Missing = Dir.filePath("missing.bmp");
    const TBitmapLoadResult Result = LoadBitmapFile(Missing);
    EXPECT_FALSE(Result.Ok());
    EXPECT_TRUE(Result.Error.contains(Missing)) << Result.Error.toStdString();
    EXPECT_TRUE(Result.Error.contains(QLatin1String("cannot be opened"))) << Result.Error.toStdString();
}

}  // namespace
