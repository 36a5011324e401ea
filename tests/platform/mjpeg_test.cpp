// Motion JPEG: the encoder on its own, and recordings and single frames stored as MJPG, judged by
// ffprobe and ffmpeg and read back through the frame number drawn into the test pattern.
#include "platform/capture/drivers/driver_dialogs.h"
#include "platform/capture/record/mjpeg_encoder.h"
#include "platform/capture/record/ycbcr420.h"
#include "tests/platform/avi_probe.h"
#include "tests/platform/capture_test_support.h"

#include <QApplication>
#include <QRadioButton>
#include <QSpinBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <turbojpeg.h>

namespace {

using namespace capturetest;
using testsupport::WaitUntil;

// The mean absolute difference of two top-down BGR pictures of the same size, outside the top
// rows that hold the frame number and clock (whose sharp edges JPEG smears most).
double MeanDifference(const std::uint8_t* a, const std::uint8_t* b, int width, int height, int skipRows)
{
    long long sum = 0;
    long long count = 0;
    for (int y = skipRows; y < height; ++y)
        for (int x = 0; x < width * 3; ++x, ++count)
            sum += std::abs(a[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3 + static_cast<std::size_t>(x)] -
                            b[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3 + static_cast<std::size_t>(x)]);
    return count > 0 ? static_cast<double>(sum) / static_cast<double>(count) : 0.0;
}

// The test pattern frame of that number as top-down BGR without row padding, as ffmpeg's bgr24.
QByteArray ExpectedBgr(std::uint32_t number, const vfw::FrameFormat& format)
{
    const QImage rgb = ExpectedPicture(number, format);
    QByteArray out;
    out.reserve(format.width * format.height * 3);
    for (int y = 0; y < format.height; ++y) {
        const uchar* line = rgb.constScanLine(y);
        for (int x = 0; x < format.width; ++x) {
            out.append(static_cast<char>(line[x * 3 + 2]));
            out.append(static_cast<char>(line[x * 3 + 1]));
            out.append(static_cast<char>(line[x * 3]));
        }
    }
    return out;
}

// Catches a wrong pixel layout (rows upside down, channels swapped), a wrong size, and an output
// buffer that is replaced for every frame.
TEST(MjpegEncoder, EncodesDibFramesThatDecodeCloseToThePicture)
{
    for (const vfw::FrameFormat format : {vfw::FrameFormat{162, 122}, vfw::FrameFormat{640, 480}}) {
        SCOPED_TRACE(format.width);
        vfw::MjpegEncoder encoder(vfw::kDefaultJpegQuality);
        const std::uint8_t* buffer = nullptr;
        for (std::uint32_t number : {7u, 8u}) {
            auto frame = vfw::FramePool::Create()->Acquire(format);
            vfw::TestPatternRenderer(format).Render(*frame, number, number * 33);
            ASSERT_TRUE(encoder.Encode(*frame)) << encoder.Error();
            if (buffer != nullptr) {
                EXPECT_EQ(encoder.Data(), buffer) << "the output buffer is reused";
            }
            buffer = encoder.Data();
            ASSERT_GT(encoder.Size(), 2u);
            EXPECT_EQ(encoder.Data()[0], 0xFF);
            EXPECT_EQ(encoder.Data()[1], 0xD8);

            const QImage decoded =
                QImage::fromData(encoder.Data(), static_cast<int>(encoder.Size()), "JPG").convertToFormat(QImage::Format_RGB888);
            ASSERT_EQ(decoded.size(), QSize(format.width, format.height));
            EXPECT_EQ(DecodeImage(decoded), number);
            const QImage expected = ExpectedPicture(number, format);
            // ExpectedPicture is RGB too; compare the rows below the panel.
            const int skip = vfw::PatternGeometry::ForWidth(format.width).panelHeight;
            double sum = 0;
            for (int y = skip; y < format.height; ++y)
                sum += MeanDifference(decoded.constScanLine(y), expected.constScanLine(y), format.width, 1, 0);
            EXPECT_LT(sum / (format.height - skip), 8.0);
        }
    }
    vfw::MjpegEncoder encoder(50);
    EXPECT_FALSE(encoder.Encode(nullptr, 16, 16, 48));
    EXPECT_FALSE(encoder.Error().empty());
    EXPECT_EQ(encoder.Size(), 0u);
}

// Where a JPEG's entropy-coded data starts: just after its SOS segment (0 when there is none).
std::size_t ScanStart(const std::vector<std::uint8_t>& jpeg)
{
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (jpeg[at + 1] == 0xDA)
            return at + 2 + length;
        at += 2 + length;
    }
    return 0;
}

// The squared difference per sample of a JPEG, decoded, from the bottom-up BGR frame it was made of.
double SquaredError(const std::vector<std::uint8_t>& jpeg, const vfw::Frame& frame)
{
    const int width = frame.format.width, height = frame.format.height;
    const auto stride = static_cast<std::size_t>(frame.format.Stride());
    std::vector<std::uint8_t> decoded(stride * static_cast<std::size_t>(height));
    tjhandle handle = tjInitDecompress();
    const int status = tjDecompress2(handle, jpeg.data(), jpeg.size(), decoded.data(), width, static_cast<int>(stride),
                                     height, TJPF_BGR, TJFLAG_BOTTOMUP);
    tjDestroy(handle);
    if (status != 0)
        return 1e9;
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (std::size_t x = 0; x < static_cast<std::size_t>(width) * 3; ++x) {
            const double d = double(decoded[y * stride + x]) - double(frame.Data()[y * stride + x]);
            sum += d * d;
        }
    return sum / (double(width) * height * 3);
}

// Catches an encoder whose settings drift from libjpeg-turbo's own (another DCT, other sampling,
// other tables), and a colour conversion that loses, repeats, flips or shifts a row or a column,
// swaps the chromas, or fills the last MCU row's chroma or an odd last row wrongly: its markers
// and tables must be the very bytes tjCompress2 writes, and decoded it must be as close to the
// picture as tjCompress2's JPEG is.
TEST(MjpegEncoder, WritesTurboJpegsTablesAndIsAsCloseToThePicture)
{
    struct Case {
        vfw::FrameFormat format;
        int quality;
    };
    for (const Case c : {Case{{162, 122}, 85}, Case{{640, 480}, 50}, Case{{1280, 720}, 97}, Case{{33, 17}, 85},
                         Case{{641, 479}, 85}, Case{{7, 3}, 85}}) {
        SCOPED_TRACE(std::to_string(c.format.width) + "x" + std::to_string(c.format.height) + " q" +
                     std::to_string(c.quality));
        auto frame = vfw::FramePool::Create()->Acquire(c.format);
        vfw::TestPatternRenderer(c.format).Render(*frame, 12, 396);
        vfw::MjpegEncoder encoder(c.quality);
        ASSERT_TRUE(encoder.Encode(*frame)) << encoder.Error();
        const std::vector<std::uint8_t> ours(encoder.Data(), encoder.Data() + encoder.Size());

        tjhandle handle = tjInitCompress();
        ASSERT_NE(handle, nullptr);
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(tjCompress2(handle, frame->Data(), c.format.width, static_cast<int>(c.format.Stride()),
                              c.format.height, TJPF_BGR, &jpeg, &size, TJSAMP_420, c.quality, TJFLAG_BOTTOMUP),
                  0);
        const std::vector<std::uint8_t> theirs(jpeg, jpeg + size);
        tjFree(jpeg);
        tjDestroy(handle);

        const std::size_t scan = ScanStart(theirs);
        ASSERT_GT(scan, 0u);
        ASSERT_GE(ours.size(), scan);
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.begin() + static_cast<std::ptrdiff_t>(scan), ours.begin()))
            << "markers and tables differ from tjCompress2's";
        const double ourError = SquaredError(ours, *frame);
        const double theirError = SquaredError(theirs, *frame);
        EXPECT_LE(ourError, theirError * 1.02 + 0.01) << "tjCompress2's JPEG: " << theirError;
    }
}

// Catches a fast conversion that gives other samples than the plain one (at any width, the
// right edge's padding included) and plain samples that are not the colours' YCbCr.
TEST(BgrToYCbCr420, GivesTheColoursSamplesTheSameWayEachWay)
{
    struct Known {
        std::array<std::uint8_t, 3> topLeft, topRight, bottomLeft, bottomRight;  // BGR
        int yTopLeft, cb, cr;
    };
    const std::array<std::uint8_t, 3> white{255, 255, 255}, black{0, 0, 0}, blue{255, 0, 0}, red{0, 0, 255};
    for (const Known k : {Known{white, white, white, white, 255, 128, 128}, Known{black, black, black, black, 0, 128, 128},
                          Known{blue, blue, blue, blue, 29, 255, 107}, Known{red, red, red, red, 76, 85, 255},
                          Known{red, blue, blue, red, 76, 170, 181}}) {
        const std::uint8_t top[6] = {k.topLeft[0], k.topLeft[1], k.topLeft[2], k.topRight[0], k.topRight[1], k.topRight[2]};
        const std::uint8_t bottom[6] = {k.bottomLeft[0], k.bottomLeft[1], k.bottomLeft[2],
                                        k.bottomRight[0], k.bottomRight[1], k.bottomRight[2]};
        std::uint8_t yTop[16], yBottom[16], cb[8], cr[8];
        vfw::ycbcr420::Plain(top, bottom, 2, 16, yTop, yBottom, cb, cr);
        EXPECT_EQ(yTop[0], k.yTopLeft);
        EXPECT_EQ(cb[0], k.cb);
        EXPECT_EQ(cr[0], k.cr);
        // Past the picture the last pixel repeats: a block of the right-hand pixels alone.
        EXPECT_EQ(yTop[15], yTop[1]);
        EXPECT_EQ(yBottom[15], yBottom[1]);
    }

    if (!vfw::ycbcr420::HasAvx2())
        GTEST_SKIP() << "no AVX2 here: only the plain conversion runs";
    std::srand(7);
    for (const int width : {1, 2, 5, 15, 16, 17, 18, 31, 32, 33, 47, 641, 1920}) {
        SCOPED_TRACE(width);
        const int padded = (width + 15) / 16 * 16;
        for (int round = 0; round < 20; ++round) {
            std::vector<std::uint8_t> top(static_cast<std::size_t>(width) * 3), bottom(top.size());
            for (std::size_t i = 0; i < top.size(); ++i) {
                // Extremes now and then, where rounding and saturation are tested hardest.
                top[i] = round % 3 == 0 ? static_cast<std::uint8_t>(std::rand() % 2 * 255) : static_cast<std::uint8_t>(std::rand());
                bottom[i] = static_cast<std::uint8_t>(std::rand());
            }
            std::vector<std::uint8_t> plain(static_cast<std::size_t>(padded) * 3), fast(plain.size());
            auto run = [&](auto convert, std::vector<std::uint8_t>& out) {
                convert(top.data(), bottom.data(), width, padded, out.data(), out.data() + padded, out.data() + 2 * padded,
                        out.data() + 2 * padded + padded / 2);
            };
            run(vfw::ycbcr420::Plain, plain);
            run(vfw::ycbcr420::Avx2, fast);
            ASSERT_EQ(plain, fast) << "round " << round;
        }
    }
}

// Catches JPEGs handed back in the order their threads finished rather than the order the frames
// went in, a refused frame that stops the ones after it or takes another frame's place, and a
// camera's own JPEG that is encoded again instead of passing through.
TEST(MjpegPipeline, HandsBackEveryFrameInOrderWhateverTheThreadsFinishFirst)
{
    const vfw::FrameFormat big{640, 480}, small{160, 120};
    const auto pool = vfw::FramePool::Create();
    std::atomic<int> woken{0};
    vfw::MjpegPipeline pipeline(vfw::kDefaultJpegQuality, 3, [&] { ++woken; });
    ASSERT_EQ(pipeline.Threads(), 3u);
    constexpr std::uint32_t kCount = 12;
    constexpr std::uint32_t kRefused = 5;   // a picture the encoder cannot take
    constexpr std::uint32_t kCameras = 8;   // a frame that carries its own JPEG
    const std::vector<std::uint8_t> cameraJpeg = {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9};
    std::vector<vfw::MjpegPipeline::Result> results;
    vfw::MjpegPipeline::Result result;
    for (std::uint32_t i = 0; i < kCount; ++i) {
        // Big and small pictures in turn, so a later frame is often done before an earlier one.
        const vfw::FrameFormat format = i == kRefused ? vfw::FrameFormat{0, 0} : (i % 2 == 0 ? big : small);
        auto frame = pool->Acquire(format);
        if (format.Valid())
            vfw::TestPatternRenderer(format).Render(*frame, 100 + i, 0);
        if (i == kCameras)
            frame->jpeg = cameraJpeg;
        if (!pipeline.HasRoom()) {
            ASSERT_TRUE(pipeline.TakeOldest(result));
            results.push_back(result);
        }
        pipeline.Submit(std::move(frame), 1000 + i);
    }
    while (pipeline.TakeOldest(result))
        results.push_back(result);
    EXPECT_EQ(pipeline.InFlight(), 0u);

    ASSERT_EQ(results.size(), kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        const vfw::MjpegPipeline::Result& r = results[i];
        EXPECT_EQ(r.index, 1000 + i);
        if (i == kRefused) {
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(r.error.empty());
            continue;
        }
        ASSERT_TRUE(r.ok) << r.error;
        if (i == kCameras) {
            EXPECT_EQ(std::vector<std::uint8_t>(r.Data(), r.Data() + r.Size()), cameraJpeg);
            continue;
        }
        const QImage decoded = QImage::fromData(r.Data(), static_cast<int>(r.Size()), "JPG");
        EXPECT_EQ(decoded.width(), i % 2 == 0 ? big.width : small.width);
        EXPECT_EQ(DecodeImage(decoded), 100 + i);
    }
    EXPECT_EQ(woken.load(), static_cast<int>(kCount) - 1) << "every frame a thread took, refused or not, wakes the taker";
}

class MjpegRecordingTest : public RecordingWindowTest {
protected:
    void SetUp() override
    {
        RecordingWindowTest::SetUp();
        ChooseMjpeg(60);
    }

    // Chooses Motion JPEG in the compression dialog, as the user does.
    void ChooseMjpeg(int quality)
    {
        testsupport::ModalAnswer<vfw::VideoCompressionDialog> answer([quality](vfw::VideoCompressionDialog* dialog) {
            dialog->MjpegRadioButton->setChecked(true);
            dialog->QualitySpinBox->setValue(quality);
            dialog->OKButton->click();
        });
        ASSERT_EQ(Send(vfw::WM_CAP_DLG_VIDEOCOMPRESSION), 1);
        ASSERT_TRUE(answer.Seen());
    }

    // Every frame ffmpeg decodes from the capture file must carry the number of its slot (the
    // first one's plus its position) and look like the pattern of that number.
    void ExpectFramesOfThePattern(const vfw::FrameFormat& format, int frames)
    {
        QString errors;
        const QByteArray raw = avitest::RunDecode(QString::fromStdString(file_),
                                                  {"-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24"}, &errors);
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        const qsizetype frameBytes = qsizetype{format.width} * format.height * 3;
        ASSERT_EQ(raw.size(), frameBytes * frames);
        std::optional<std::uint32_t> first;
        const int skip = vfw::PatternGeometry::ForWidth(format.width).panelHeight;
        for (int i = 0; i < frames; ++i) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(raw.constData() + frameBytes * i);
            const auto number = vfw::DecodeFrameNumber(vfw::ImageView{data, format.width, format.height, format.width * 3, false});
            ASSERT_TRUE(number.has_value()) << "frame " << i;
            if (!first)
                first = *number - static_cast<std::uint32_t>(i);
            EXPECT_EQ(*number, *first + static_cast<std::uint32_t>(i));
            const QByteArray expected = ExpectedBgr(*number, format);
            EXPECT_LT(MeanDifference(data, reinterpret_cast<const std::uint8_t*>(expected.constData()), format.width,
                                     format.height, skip),
                      10.0)
                << "frame " << i;
        }
    }

};

// Catches frames stored raw under an MJPG header, a wrong size or count, and frames lost on the way.
TEST_F(MjpegRecordingTest, RecordingIsMotionJpegThatDecodesToThePattern)
{
    vfw::BITMAPINFOHEADER header;
    header.biWidth = 640;
    header.biHeight = 480;
    header.biBitCount = 24;
    ASSERT_NE(Send(vfw::WM_CAP_SET_VIDEOFORMAT, sizeof header, reinterpret_cast<vfw::LPARAM>(&header)), 0);

    vfw::CAPTUREPARMS p;
    Send(vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p));
    p.dwRequestMicroSecPerFrame = 66667;
    p.fYield = 0;
    p.fLimitEnabled = 1;
    p.wTimeLimit = 2;
    Send(vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p));
    ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    const vfw::CAPSTATUS status = Status();
    EXPECT_EQ(status.dwCurrentVideoFrame, 30u);
    EXPECT_EQ(status.dwCurrentVideoFramesDropped, 0u);
    EXPECT_TRUE(Recorded().errors.empty()) << Recorded().errors.front().text;

    const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(file_));
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    EXPECT_TRUE(probe.errors.isEmpty()) << probe.errors.toStdString();
    const avitest::ProbeStream* video = probe.Stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec, QStringLiteral("mjpeg"));
    EXPECT_EQ(video->width, 640);
    EXPECT_EQ(video->height, 480);
    EXPECT_EQ(video->nbReadFrames, 30);
    ExpectFramesOfThePattern({640, 480}, 30);
}

// Catches single frames that ignore the chosen compression.
TEST_F(MjpegRecordingTest, SingleFramesAreStoredAsMotionJpegToo)
{
    ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_OPEN), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME), 0) << i;
    ASSERT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_CLOSE), 0);
    const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(file_));
    const avitest::ProbeStream* video = probe.Stream("video");
    ASSERT_NE(video, nullptr) << probe.errors.toStdString();
    EXPECT_EQ(video->codec, QStringLiteral("mjpeg"));
    EXPECT_EQ(video->nbReadFrames, 3);
    QString errors;
    const QByteArray raw = avitest::RunDecode(QString::fromStdString(file_), {"-f", "rawvideo", "-pix_fmt", "bgr24"}, &errors);
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    ASSERT_EQ(raw.size(), 3 * 320 * 240 * 3);
    EXPECT_TRUE(vfw::DecodeFrameNumber(vfw::ImageView{reinterpret_cast<const std::uint8_t*>(raw.constData()), 320, 240, 320 * 3, false}));
}

}  // namespace
