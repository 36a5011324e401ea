// The camera driver against a scripted V4L2 device: which nodes are listed and how, the format
// and rate it settles on with the device, the frames it converts, and how it ends a stream that
// the device breaks off.
#include "platform/capture/drivers/driver_dialogs.h"
#include "platform/capture/drivers/v4l2_driver.h"
#include "platform/capture/window/capture_api.h"
#include "tests/common/test_support.h"
#include "tests/platform/avi_probe.h"
#include "tests/platform/capture_test_support.h"
#include "tests/platform/v4l2_fake.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using v4l2test::FakeFormat;
using v4l2test::FakeFrame;
using v4l2test::FakeNode;
using v4l2test::FakeV4l2;
using vfw::V4l2Driver;

// The path under which tests register a node with the fake and construct the driver directly;
// these tests create no file for it and go through no camera folder.
constexpr char kPath[] = "/fake/video0";

// A frame sink that records what the driver's thread delivers and lets the test thread block until
// enough has come; each callback takes the mutex and notifies, so a waiting test wakes on every
// frame and every error.
class CollectingSink final : public vfw::FrameSink {
public:
    // One OnDriverError call: the id is compared with the vfw IDS_ codes, the text is searched for
    // the system's errno message.
    struct Error {
        int id;
        std::string text;
    };

    // The reference itself is kept, not a copy of the pixels: tests read pixels through it after
    // Stop, and the Motion JPEG test decodes a kept frame only then.
    void OnFrame(const vfw::FrameRef& frame) override
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        changed_.notify_all();
    }
    void OnDriverError(int id, const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        errors_.push_back({id, text});
        changed_.notify_all();
    }

    // False when the timeout passes first; the predicate form also returns at once when the frames
    // came before the wait began.
    bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
    }
    // True as soon as at least one error has been recorded; tests then check that exactly one
    // came.
    bool WaitForError(std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !errors_.empty(); });
    }
    // A copy taken under the lock, so the caller can walk it while the driver's thread keeps
    // appending.
    std::vector<vfw::FrameRef> Frames()
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<Error> Errors()
    {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;  // guards frames_ and errors_
    // Notified on each frame and each error; both waits share it and each checks its own
    // predicate.
    std::condition_variable changed_;
    std::vector<vfw::FrameRef> frames_;
    std::vector<Error> errors_;
};

// Streams until `count` frames have come, then stops; a fatal failure when the driver does not
// start or the frames do not come (callers wrap it in ASSERT_NO_FATAL_FAILURE).
void StreamFrames(V4l2Driver& driver, CollectingSink& sink, std::size_t count,
                  std::chrono::microseconds interval = std::chrono::microseconds(33333))
{
    // When either assertion fails the helper returns before Stop, and the caller's
    // ASSERT_NO_FATAL_FAILURE then ends the test. The default interval of 33333 us is one
    // thirtieth of a second.
    ASSERT_TRUE(driver.Start(interval, sink));
    ASSERT_TRUE(sink.WaitForFrames(count));
    driver.Stop();
}

// A format with listed sizes and no intervals; such a mode is offered with an empty interval list,
// as the RGB24 mode in the mode test shows.
FakeFormat Discrete(std::uint32_t fourcc, std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes)
{
    FakeFormat format;
    format.fourcc = fourcc;
    format.sizes = std::move(sizes);
    return format;
}

// A YUYV picture: every row one colour, given as Y, U, V.
std::vector<std::uint8_t> YuyvRows(int width, const std::vector<std::array<std::uint8_t, 3>>& rows)
{
    // Each pair of pixels is four bytes Y U Y V with both lumas equal, so a row is width × 2
    // bytes: width 4 gives 8. With U and V at 128 the picture is grey and converts to B = G = R =
    // Y, which is why tests read a pixel's first byte as its luma.
    std::vector<std::uint8_t> bytes;
    for (const auto& yuv : rows)
        for (int pair = 0; pair < width / 2; ++pair)
            bytes.insert(bytes.end(), {yuv[0], yuv[1], yuv[0], yuv[2]});
    return bytes;
}

// A packed 24-bit picture: every row one colour, its three bytes in the device's order.
std::vector<std::uint8_t> PackedRows(int width, const std::vector<std::array<std::uint8_t, 3>>& rows)
{
    // Width × 3 bytes a row with no padding: width 6 gives 18.
    std::vector<std::uint8_t> bytes;
    for (const auto& pixel : rows)
        for (int x = 0; x < width; ++x)
            bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    return bytes;
}

FakeNode StreamingNode(std::uint32_t fourcc, int width, int height, std::vector<FakeFrame> frames)
{
    // One format in one discrete size; everything else keeps FakeNode's defaults, among them one
    // input, a 1/30 interval and a stall at the end of the script.
    FakeNode node;
    node.formats = {Discrete(fourcc, {{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}})};
    node.frames = std::move(frames);
    return node;
}

// Rows for a picture whose top half is one colour and bottom half another.
std::vector<std::array<std::uint8_t, 3>> Halves(int height, std::array<std::uint8_t, 3> top,
                                                std::array<std::uint8_t, 3> bottom)
{
    // The top takes height / 2 rows and the bottom the rest, so an odd height gives the bottom the
    // extra row: 5 gives 2 over 3.
    std::vector<std::array<std::uint8_t, 3>> rows(static_cast<std::size_t>(height / 2), top);
    rows.insert(rows.end(), static_cast<std::size_t>(height - height / 2), bottom);
    return rows;
}

// A JPEG picture as a camera sends it in MJPEG mode: every row one RGB colour.
std::vector<std::uint8_t> JpegRows(int width, const std::vector<std::array<std::uint8_t, 3>>& rows)
{
    // Pitch 0 tells TurboJPEG the rows are packed at width × 3 bytes; 4:4:4 sampling at quality 95
    // keeps colours within the tests' tolerance of 24. TurboJPEG allocates the output, which
    // tjFree releases; on failure the result is empty, and callers assert it is not.
    const std::vector<std::uint8_t> rgb = PackedRows(width, rows);
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(compressor, rgb.data(), width, 0, static_cast<int>(rows.size()), TJPF_RGB, &jpeg,
                                   &size, TJSAMP_444, 95, 0);
    std::vector<std::uint8_t> bytes;
    if (result == 0)
        bytes.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(compressor);
    return bytes;
}

// The same JPEG without its Huffman table segments (DHT): UVC cameras leave the standard tables out.
std::vector<std::uint8_t> WithoutHuffmanTables(const std::vector<std::uint8_t>& jpeg)
{
    // Walks the marker segments after SOI: each is 0xFF, a marker byte and a big-endian length
    // that counts its own two bytes but not the marker's, so the next segment starts at at + 2 +
    // length. DHT segments (0xC4) are skipped, all others copied. The input must hold at least the
    // two SOI bytes.
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
    std::size_t at = 2;
    // The walk ends when fewer than four bytes remain or no 0xFF starts the next segment; what was
    // copied so far is returned.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff) {
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xda) {  // start of scan: the entropy-coded data follows to the end
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
            break;
        }
        // Example: bytes 0x00 0x43 give a length of 67, so a segment at offset 20 is followed by
        // one at 89.
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        if (marker != 0xc4)
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        at += 2 + length;
    }
    // With nothing removed the output would equal the input, and a test meant for table-less JPEGs
    // would quietly test the ordinary kind.
    EXPECT_LT(out.size(), jpeg.size()) << "there were tables to take out";
    return out;
}

// Truncates a payload (resize would zero-pad if the size were larger): a 16-byte YUYV frame cut to
// 6 arrives short.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// The driver's own numbering, which tests expect to start at 0 whatever the device counts from,
// with a gap for every frame lost or dropped.
std::vector<std::uint32_t> Sequences(const std::vector<vfw::FrameRef>& frames)
{
    std::vector<std::uint32_t> out;
    for (const auto& frame : frames)
        out.push_back(frame->sequence);
    return out;
}

// Lets CameraDrivers() see the fake devices in a folder of empty files named like device nodes.
class CameraFolder {
public:
    // Points the driver's V4L2 setup at the fake and the temporary folder through the test hook;
    // the destructor clears it with nullopt, so a later test does not list this folder. dir_ is
    // declared first and so is built before the constructor body reads its path.
    explicit CameraFolder(std::shared_ptr<FakeV4l2> io) : io_(std::move(io))
    {
        vfw::testhooks::SetV4l2Setup(vfw::V4l2Setup{io_, dir_.path().toStdString()});
    }
    ~CameraFolder() { vfw::testhooks::SetV4l2Setup(std::nullopt); }

    // An empty file with nothing registered behind it in the fake; the file closes when the QFile
    // goes out of scope.
    void AddFile(const QString& name)
    {
        QFile file(dir_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The fake node is keyed by the file's full path, the same path the listing finds in the
    // folder and Path returns.
    void AddNode(const QString& name, FakeNode node)
    {
        AddFile(name);
        io_->AddNode(dir_.filePath(name).toStdString(), std::move(node));
    }
    std::string Path(const QString& name) const { return dir_.filePath(name).toStdString(); }

private:
    QTemporaryDir dir_;
    std::shared_ptr<FakeV4l2> io_;
};

// Gives the node one YUYV 640x480 format so it has a picture the driver can convert, which the
// listing requires.
FakeNode Camera(const std::string& card, std::uint32_t version, std::uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING)
{
    FakeNode node;
    node.card = card;
    node.version = version;
    node.deviceCaps = caps;
    node.formats = {Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}})};
    return node;
}

std::vector<std::string> Descriptions()
{
    std::vector<std::string> out;
    // Asks indices 0 to 11 and stops at the first that fails, so a list longer than 12 would be
    // cut; 12 leaves room to see that no more than ten are listed. The version is printed by the
    // driver from the V4L2 version word, e.g. (5 << 16) | (10 << 8) | 3 is listed as "5.10.3".
    for (vfw::WORD index = 0; index < 12; ++index) {
        char name[80] = "";
        char version[80] = "";
        if (!vfw::capGetDriverDescriptionA(index, name, sizeof name, version, sizeof version))
            break;
        out.push_back(std::string(name) + " " + version);
    }
    return out;
}

// ---- listing ----

TEST(V4l2CameraList, ListsCaptureNodesByNumberBeforeTheTestPattern)
{
    // VIDCAP_DRIVERS is set empty for this scope; the expected list then holds only the folder's
    // cameras and the Test Pattern.
    testsupport::ScopedEnv env("VIDCAP_DRIVERS", "");
    auto io = std::make_shared<FakeV4l2>();
    CameraFolder folder(io);
    // Added out of order on purpose: the list must follow the node's number, so video10 comes
    // after video2 though it sorts before it as text.
    folder.AddNode("video10", Camera("Third Cam", (4u << 16) | (19u << 8) | 255u));
    folder.AddNode("video2", Camera("Second Cam", (6u << 16) | (1u << 8) | 0u));
    folder.AddNode("video0", Camera("First Cam", (5u << 16) | (10u << 8) | 3u));
    // Same card as video0 but metadata capture only: left out.
    folder.AddNode("video1", Camera("First Cam", 1u << 16, V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING));
    folder.AddNode("video3", Camera("Output", 1u << 16, V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING));
    // A file whose open the fake does not answer for: left out.
    folder.AddFile("video4");  // a node nothing answers on
    // Names that are not "video" followed by a number are not looked at, though the fake would
    // answer for them.
    folder.AddNode("videoX", Camera("Not A Node", 1u << 16));
    folder.AddNode("vbi0", Camera("Not A Node", 1u << 16));

    EXPECT_EQ(Descriptions(), (std::vector<std::string>{"First Cam 5.10.3", "Second Cam 6.1.0", "Third Cam 4.19.255",
                                                        "Test Pattern 1.0"}));
}

// Catches a camera that silently vanishes from the list: the user must learn which node could
// not be opened and why, with a hint when it is a matter of permission, and only once per run.
TEST(V4l2CameraList, NodeThatCannotBeOpenedIsLeftOutAndSaysWhy)
{
    testsupport::ScopedEnv env("VIDCAP_DRIVERS", "");
    // Collects the failure lines written during the test; the checks below count lines holding all
    // the given fragments.
    testsupport::CapturedFailures failures;
    auto io = std::make_shared<FakeV4l2>();
    CameraFolder folder(io);
    FakeNode locked = Camera("Locked Cam", 1u << 16);
    // EACCES is expected to be reported as "Permission denied" with a hint naming the "video"
    // group; EBUSY as "Device or resource busy" with no such hint.
    locked.openError = EACCES;
    FakeNode busy = Camera("Busy Cam", 1u << 16);
    busy.openError = EBUSY;
    folder.AddNode("video0", locked);
    folder.AddNode("video1", busy);
    folder.AddNode("video2", Camera("Open Cam", 1u << 16));

    EXPECT_EQ(Descriptions(), (std::vector<std::string>{"Open Cam 1.0.0", "Test Pattern 1.0"}));
    const QStringList lockedLines = failures.Matching({"video0", "Permission denied", "\"video\" group"});
    // A count of exactly one also catches the same failure being reported again within one
    // listing.
    EXPECT_EQ(lockedLines.size(), 1) << failures.Lines().join('\n').toStdString();
    const QStringList busyLines = failures.Matching({"video1", "Device or resource busy"});
    EXPECT_EQ(busyLines.size(), 1) << failures.Lines().join('\n').toStdString();
    EXPECT_TRUE(failures.Matching({"video1", "group"}).isEmpty());
}

// Twelve cameras: only video0 to video9 are listed, and the Test Pattern, which would be the
// eleventh, is not listed either.
TEST(V4l2CameraList, NeverMoreThanTenDrivers)
{
    testsupport::ScopedEnv env("VIDCAP_DRIVERS", "");
    auto io = std::make_shared<FakeV4l2>();
    CameraFolder folder(io);
    for (int i = 0; i < 12; ++i)
        folder.AddNode(QString("video%1").arg(i), Camera("Cam " + std::to_string(i), 1u << 16));
    const std::vector<std::string> listed = Descriptions();
    ASSERT_EQ(listed.size(), 10u);
    EXPECT_EQ(listed.front(), "Cam 0 1.0.0");
    EXPECT_EQ(listed.back(), "Cam 9 1.0.0");
}

// Catches cameras left out that users have (multi-plane nodes, libv4l's rewritten capabilities,
// capture cards in NV12, RGB565, 8-bit Bayer sensors), and nodes that take one of the ten places
// with nothing to show (two-plane formats only, 12-bit packed Bayer, a virtual camera whose source
// has not started): those are left out before the limit is counted and say why.
TEST(V4l2CameraList, ListsEveryNodeWithAPictureItCanConvert)
{
    testsupport::ScopedEnv env("VIDCAP_DRIVERS", "");
    testsupport::CapturedFailures failures;
    auto io = std::make_shared<FakeV4l2>();
    CameraFolder folder(io);
    const auto node = [](const std::string& card, std::uint32_t caps, std::vector<FakeFormat> formats) {
        FakeNode made = Camera(card, 1u << 16, caps);
        made.formats = std::move(formats);
        return made;
    };
    // A node that captures through the multi-plane interface; kSingle is the ordinary single-plane
    // one.
    constexpr std::uint32_t kPlanes = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
    constexpr std::uint32_t kSingle = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    FakeFormat twoPlanes = Discrete(V4L2_PIX_FMT_NV12M, {{640, 480}});
    // NV12M as the device describes it: two planes, each in a buffer of its own, which the driver
    // cannot take.
    twoPlanes.planes = 2;
    folder.AddNode("video0", node("Plane Cam", kPlanes, {Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}})}));
    FakeNode rewritten = node("Rewritten Cam", kPlanes, {Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}})});
    rewritten.capabilities = kSingle;  // as the libv4l multi-plane plugin shows it
    folder.AddNode("video1", rewritten);
    folder.AddNode("video2", node("Two Plane Cam", kPlanes, {twoPlanes}));
    // 12-bit packed Bayer is not among the formats the driver converts.
    folder.AddNode("video3", node("Packed Bayer Cam", kSingle, {Discrete(V4L2_PIX_FMT_SRGGB12P, {{640, 480}})}));
    // No formats at all: expected to be reported as a virtual camera whose source has not started.
    folder.AddNode("video4", node("Loopback", kSingle, {}));
    folder.AddNode("video5", node("Bayer Cam", kSingle, {Discrete(V4L2_PIX_FMT_SGRBG8, {{640, 480}})}));
    folder.AddNode("video6", node("Capture Card", kSingle, {Discrete(V4L2_PIX_FMT_NV12, {{720, 576}})}));
    folder.AddNode("video7", node("Rgb565 Cam", kSingle, {Discrete(V4L2_PIX_FMT_RGB565, {{320, 240}})}));
    // Cam 8 to Cam 13: with the five usable nodes above that makes eleven, and the list ends at
    // Cam 12. Had the three unusable nodes counted toward the ten, Cam 10 would have been the
    // last.
    for (int i = 8; i < 14; ++i)
        folder.AddNode(QString("video%1").arg(i), Camera("Cam " + std::to_string(i), 1u << 16));

    EXPECT_EQ(Descriptions(), (std::vector<std::string>{"Plane Cam 1.0.0", "Rewritten Cam 1.0.0", "Bayer Cam 1.0.0",
                                                        "Capture Card 1.0.0", "Rgb565 Cam 1.0.0", "Cam 8 1.0.0",
                                                        "Cam 9 1.0.0", "Cam 10 1.0.0", "Cam 11 1.0.0", "Cam 12 1.0.0"}));
    const QString all = failures.Lines().join('\n');
    // "1 picture formats" is the driver's wording with the count filled in; each unusable node
    // must be reported once.
    EXPECT_EQ(failures.Matching({"video2", "none of its 1 picture formats can be converted"}).size(), 1) << all.toStdString();
    EXPECT_EQ(failures.Matching({"video3", "none of its 1 picture formats can be converted"}).size(), 1) << all.toStdString();
    EXPECT_EQ(failures.Matching({"video4", "no picture format yet", "virtual camera"}).size(), 1) << all.toStdString();

    // The listed ones open.
    const auto drivers = vfw::CameraDrivers();
    // The first five are the unusual nodes; each must open, not just be listed.
    for (std::size_t i = 0; i < 5; ++i) {
        auto driver = drivers.at(i).create();
        EXPECT_TRUE(driver->Open()) << drivers[i].name;
    }
}

// Catches a multi-plane node whose buffers are described the single-plane way: the device
// refuses them, and nothing streams.
TEST(V4l2Driver, MultiPlaneNodeStreams)
{
    // Multi-plane caps with a single-plane YUYV format and a two-plane NV12: the YUYV frames must
    // stream through multi-plane buffers.
    auto io = std::make_shared<FakeV4l2>();
    FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2,
                                  {{YuyvRows(4, {{60, 128, 128}, {180, 128, 128}})}, {YuyvRows(4, {{90, 128, 128}, {90, 128, 128}})}});
    node.deviceCaps = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
    FakeFormat twoPlanes = Discrete(V4L2_PIX_FMT_NV12, {{4, 2}});
    twoPlanes.planes = 2;  // as NV12M would be, under a fourcc libv4lconvert knows
    node.formats.push_back(twoPlanes);
    io->AddNode(kPath, node);
    V4l2Driver driver(io, kPath);
    CollectingSink sink;
    ASSERT_TRUE(driver.Open());
    // The two-plane mode is refused, and the device must be left on YUYV rather than on half a
    // change.
    EXPECT_FALSE(driver.SetMode("NV12", {4, 2})) << "a format in two planes is refused";
    EXPECT_EQ(io->State(kPath).format.pixelformat, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
    ASSERT_NO_FATAL_FAILURE(StreamFrames(driver, sink, 2));
    const auto frames = sink.Frames();
    EXPECT_EQ(Sequences(frames), (std::vector<std::uint32_t>{0, 1}));
    // Grey rows, so the first BGR byte of a row is its luma: the top row is 60 and the second 180,
    // the order the script sent.
    EXPECT_EQ(frames[0]->TopDownRow(0)[0], 60);
    EXPECT_EQ(frames[0]->TopDownRow(1)[0], 180);
    // Stop must have unmapped every buffer it mapped.
    EXPECT_EQ(io->State(kPath).mapped, 0);
}

// The sanitizer runtime a preloaded library must follow, when this build has one.
QString SanitizerRuntime()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#if defined(__SANITIZE_ADDRESS__)
    const char* const runtime = "libasan";
#else
    const char* const runtime = "libtsan";
#endif
    // The maps file lists each mapped file; the first line naming the runtime gives its path,
    // taken from the first '/' to the end of the line. In builds without a sanitizer, or when the
    // file cannot be read, the result is empty and nothing is prepended.
    QFile maps("/proc/self/maps");
    if (maps.open(QIODevice::ReadOnly))
        for (const QByteArray& line : maps.readAll().split('\n'))
            if (line.contains(runtime))
                return QString::fromLocal8Bit(line.mid(line.indexOf('/')).trimmed());
#endif
    return {};
}

// Catches a driver that calls the device through libv4l2's raw system calls: cameras that a
// compatibility layer presents by standing in for the C library's ioctl and mmap (libcamera's V4L2
// layer for Raspberry Pi cameras, PipeWire's wrapper) are then neither listed nor streamed.
TEST(V4l2CameraList, CameraBehindTheCLibraryIsListedAndStreams)
{
    // The camera lives in a child process, as the preloaded library has to be in place when that
    // process starts. The child gets the folder as its argument and the node file's path in
    // VIDCAP_TEST_INTERPOSED_NODE.
    QTemporaryDir dir;
    QFile node(dir.filePath("video0"));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));  // a plain file: only the preloaded layer makes it a camera
    node.close();
    const QString here = QCoreApplication::applicationDirPath();
    QStringList preload{here + "/libv4l2_preload.so"};
    const QString sanitizer = SanitizerRuntime();
    if (!sanitizer.isEmpty())
        preload.prepend(sanitizer);  // the sanitizer's runtime must come first
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_PRELOAD", preload.join(':'));
    environment.insert("VIDCAP_TEST_INTERPOSED_NODE", node.fileName());
    child.setProcessEnvironment(environment);
    child.start(here + "/camera_child", {dir.path()});
    // 30 s for the child to list and stream; a hung child fails here instead of blocking the run.
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    EXPECT_EQ(child.exitCode(), 0) << errors.toStdString();
    const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty()) << errors.toStdString();
    // The child's first output line names what was listed; the second is five space-separated
    // fields, of which the checks read the second (frames received, at least 5), the fourth (the
    // first frame's grey, 40) and the fifth (a later frame's grey, lighter than 40).
    EXPECT_EQ(lines.value(0), "listed Interposed Cam") << output.toStdString() << errors.toStdString();
    const QStringList frames = lines.value(1).split(' ');
    ASSERT_EQ(frames.size(), 5) << output.toStdString();
    EXPECT_GE(frames[1].toInt(), 5) << output.toStdString();
    EXPECT_EQ(frames[3].toInt(), 40) << "the first frame's grey";
    EXPECT_GT(frames[4].toInt(), 40) << "later frames are lighter";
}

// Catches a driver list that reads every camera again for each index it is asked about: a
// listing of N cameras then opened each node N + 1 times at start-up.
TEST(V4l2CameraList, OneListingOpensEachNodeOnce)
{
    // Descriptions asks for index after index, five calls here (three cameras, the Test Pattern
    // and the failing fifth), yet each node must be opened only once.
    testsupport::ScopedEnv env("VIDCAP_DRIVERS", "");
    auto io = std::make_shared<FakeV4l2>();
    CameraFolder folder(io);
    for (int i = 0; i < 3; ++i)
        folder.AddNode(QString("video%1").arg(i), Camera("Cam " + std::to_string(i), 1u << 16));
    ASSERT_EQ(Descriptions().size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(io->State(folder.Path(QString("video%1").arg(i))).opens, 1) << "video" << i;

    // The next listing reads the devices afresh.
    ASSERT_EQ(Descriptions().size(), 4u);
    // A second listing is not served from the first: video0 has now been opened twice.
    EXPECT_EQ(io->State(folder.Path("video0")).opens, 2);
}

// No VIDCAP_DRIVERS override here; exactly one driver is expected. 352x288 differs from Camera's
// default 640x480, so the format read proves the driver opened video5's node.
TEST(V4l2CameraList, ListedCameraOpensAsItsNode)
{
    auto io = std::make_shared<FakeV4l2>();
    CameraFolder folder(io);
    FakeNode node = Camera("Only Cam", 1u << 16);
    node.formats = {Discrete(V4L2_PIX_FMT_YUYV, {{352, 288}})};
    folder.AddNode("video5", node);
    const auto drivers = vfw::CameraDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    auto driver = drivers[0].create();
    ASSERT_TRUE(driver->Open());
    EXPECT_EQ(driver->Format(), (vfw::FrameFormat{352, 288}));
}

// ---- format negotiation ----

TEST(V4l2Driver, TakesTheSizeTheDeviceRoundsTo)
{
    auto io = std::make_shared<FakeV4l2>();
    FakeNode node;
    FakeFormat stepwise;
    stepwise.fourcc = V4L2_PIX_FMT_YUYV;
    stepwise.stepwise = true;
    // Widths 160 to 1280 in steps of 16, heights 120 to 960 in steps of 8.
    stepwise.minWidth = 160, stepwise.maxWidth = 1280, stepwise.stepWidth = 16;
    stepwise.minHeight = 120, stepwise.maxHeight = 960, stepwise.stepHeight = 8;
    node.formats = {stepwise};
    io->AddNode(kPath, node);
    V4l2Driver driver(io, kPath);
    ASSERT_TRUE(driver.Open());

    // The device rounds down onto its grid: 330 becomes 320 (160 + 10 × 16) although 336 is
    // nearer, and 250 becomes 248 (120 + 16 × 8). The driver must report what the device settled
    // on, not what was asked.
    ASSERT_TRUE(driver.SetSize({330, 250}));
    EXPECT_EQ(driver.Format(), (vfw::FrameFormat{320, 248}));
    EXPECT_EQ(io->State(kPath).format.width, 320u);
    EXPECT_EQ(io->State(kPath).format.height, 248u);

    // Too large and zero-sized requests fail, and the format stays at 320x248.
    EXPECT_FALSE(driver.SetSize({1920, 1080})) << "beyond the device's limits";
    EXPECT_FALSE(driver.SetSize({0, 240}));
    EXPECT_EQ(driver.Format(), (vfw::FrameFormat{320, 248}));

    // The format dialog offers the usual sizes that lie on the device's grid.
    const auto sizes = driver.SupportedSizes();
    // 640x480 is on the grid (160 + 30 × 16, 120 + 45 × 8); 1920x1080 is beyond its maximum.
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), vfw::FrameSize{640, 480}), sizes.end());
    EXPECT_EQ(std::find(sizes.begin(), sizes.end(), vfw::FrameSize{1920, 1080}), sizes.end());
}

TEST(V4l2Driver, OffersTheDevicesConvertibleModesAndSwitchesBetweenThem)
{
    auto io = std::make_shared<FakeV4l2>();
    FakeNode node;
    FakeFormat yuyv = Discrete(V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}});
    yuyv.intervals = {{1, 30}, {1, 15}};
    node.formats = {yuyv, Discrete(V4L2_PIX_FMT_H264, {{640, 480}}), Discrete(V4L2_PIX_FMT_RGB24, {{160, 120}})};
    io->AddNode(kPath, node);
    V4l2Driver driver(io, kPath);
    ASSERT_TRUE(driver.Open());

    // Every discrete size of a format with every interval it lists: 1/30 s is 33333 us and 1/15 s
    // is 66666 us, truncated to whole microseconds. RGB24 lists no intervals and gets none.
    const std::vector<vfw::DriverMode> expected = {
        {"YUYV", {640, 480}, {33333us, 66666us}},
        {"YUYV", {320, 240}, {33333us, 66666us}},
        {"RGB24", {160, 120}, {}},
    };
    EXPECT_EQ(driver.Modes(), expected) << "H264 cannot be converted and is not offered";
    EXPECT_EQ(driver.PixelFormat(), "YUYV");

    // YUYV is convertible, but 330x250 is not one of its listed sizes. MJPG is refused because the
    // device does not offer it at all.
    EXPECT_FALSE(driver.SetMode("YUYV", {330, 250})) << "a size the device does not list";
    EXPECT_FALSE(driver.SetMode("H264", {640, 480}));
    EXPECT_FALSE(driver.SetMode("MJPG", {640, 480}));
    ASSERT_TRUE(driver.SetMode("RGB24", {160, 120}));
    EXPECT_EQ(driver.PixelFormat(), "RGB24");
    EXPECT_EQ(driver.Format(), (vfw::FrameFormat{160, 120}));
    EXPECT_EQ(io->State(kPath).format.pixelformat, static_cast<std::uint32_t>(V4L2_PIX_FMT_RGB24));
    // SetSize stays within the current pixel format, so after the switch only RGB24's one size is
    // accepted.
    ASSERT_TRUE(driver.SetSize({160, 120}));
    EXPECT_FALSE(driver.SetSize({640, 480})) << "RGB24 comes in one size only";

    const vfw::DriverCapabilities caps = driver.Capabilities();
    EXPECT_FALSE(caps.overlay);
    EXPECT_FALSE(caps.dlgVideoDisplay);
    // A format dialog is offered because there is more than one mode to choose from.
    EXPECT_TRUE(caps.dlgVideoFormat);
}

// Catches a format change the device cannot take that leaves the device on another format than
// the driver believes it is on: its frames would then be read in the wrong layout.
TEST(V4l2Driver, RefusedFormatChangeLeavesDeviceAndDriverAsTheyWere)
{
    // Run once with TRY_FMT, where the driver can learn of the swap before setting anything, and
    // once without, where the device really switches to H264 and must be put back on YUYV.
    for (const bool tryFirst : {true, false}) {
        SCOPED_TRACE(tryFirst ? "the device tries formats" : "the device only sets them");
        auto io = std::make_shared<FakeV4l2>();
        FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, {{YuyvRows(4, {{70, 128, 128}, {70, 128, 128}})}});
        FakeFormat refused = Discrete(V4L2_PIX_FMT_RGB24, {{4, 2}});
        refused.becomes = V4L2_PIX_FMT_H264;  // asked for RGB24, it switches to H264
        node.formats.push_back(refused);
        node.formats.push_back(Discrete(V4L2_PIX_FMT_H264, {{4, 2}}));
        node.tryFormat = tryFirst;
        io->AddNode(kPath, node);
        V4l2Driver driver(io, kPath);
        ASSERT_TRUE(driver.Open());
        EXPECT_FALSE(driver.SetMode("RGB24", {4, 2}));
        EXPECT_EQ(driver.PixelFormat(), "YUYV");
        EXPECT_EQ(io->State(kPath).format.pixelformat, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
        CollectingSink sink;
        ASSERT_NO_FATAL_FAILURE(StreamFrames(driver, sink, 1));
        // A grey YUYV frame with luma 70 reads back as 70 only if it is read in the YUYV layout.
        EXPECT_EQ(sink.Frames()[0]->Data()[0], 70);
    }
}

// Catches a mode list with no rates for devices that give their intervals as a range, as virtual
// cameras do.
TEST(V4l2Driver, IntervalRangeOffersTheCommonRatesInsideIt)
{
    auto io = std::make_shared<FakeV4l2>();
    FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 640, 480, {});
    // 30 to 10 frames a second as one continuous range; the common rates inside it are 30, 25, 24,
    // 20, 15 and 10, and 1/24 s truncates to 41666 us.
    node.formats[0].intervals = {{1, 30}, {1, 10}};
    node.formats[0].intervalRange = true;
    io->AddNode(kPath, node);
    V4l2Driver driver(io, kPath);
    ASSERT_TRUE(driver.Open());
    ASSERT_EQ(driver.Modes().size(), 1u);
    EXPECT_EQ(driver.Modes()[0].intervals,
              (std::vector<std::chrono::microseconds>{33333us, 40000us, 41666us, 50000us, 66666us, 100000us}));
}

TEST(V4l2Driver, StartAsksTheDeviceForTheIntervalAndKeepsWhatItGrants)
{
    struct Case {
        std::chrono::microseconds asked;
        bool deviceSetsRate;
        v4l2_fract onDevice;
        std::chrono::microseconds granted;
    };
    // Asking 50 or 40 ms gets 1/20 or 1/25 on the device. Asking 10 ms, faster than the 1/30
    // maximum, gets 1/30. A device without S_PARM stays at its own 1/30, which G_PARM reports, so
    // the driver must report 33333 us whatever it asked for.
    const Case cases[] = {
        {50000us, true, {1, 20}, 50000us},
        {40000us, true, {1, 25}, 40000us},
        {10000us, true, {1, 30}, 33333us},  // faster than it can go
        {50000us, false, {1, 30}, 33333us},  // no frame rate control: it runs at its own, and says so
    };
    for (const Case& c : cases) {
        auto io = std::make_shared<FakeV4l2>();
        FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, {});
        node.timePerFrame = c.deviceSetsRate;
        io->AddNode(kPath, node);
        V4l2Driver driver(io, kPath);
        CollectingSink sink;
        ASSERT_TRUE(driver.Open());
        ASSERT_TRUE(driver.Start(c.asked, sink)) << c.asked.count();
        const v4l2_fract interval = io->State(kPath).interval;
        EXPECT_EQ(interval.numerator, c.onDevice.numerator) << c.asked.count();
        EXPECT_EQ(interval.denominator, c.onDevice.denominator) << c.asked.count();
        EXPECT_EQ(driver.NegotiatedInterval(), c.granted) << c.asked.count();
        driver.Stop();
        // A rate that was not granted as asked is not a driver error.
        EXPECT_TRUE(sink.Errors().empty());
    }
}

TEST(V4l2Driver, BusyDeviceDoesNotOpenAndIsLeftClosed)
{
    auto io = std::make_shared<FakeV4l2>();
    FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, {});
    // The device answers EBUSY to S_FMT and REQBUFS.
    node.busy = true;
    io->AddNode(kPath, node);
    V4l2Driver driver(io, kPath);
    EXPECT_FALSE(driver.Open());
    const v4l2test::FakeState state = io->State(kPath);
    // The descriptor opened for the failed attempt must also be closed: one open, one close.
    EXPECT_EQ(state.opens, 1);
    EXPECT_EQ(state.closes, 1);

    // A path the fake does not know: Open fails, and Start without a successful Open must fail
    // too.
    V4l2Driver missing(io, "/fake/video9");
    EXPECT_FALSE(missing.Open());
    CollectingSink sink;
    EXPECT_FALSE(missing.Start(33333us, sink));
}

TEST(V4l2Driver, StartThatFailsSaysWhyAndLeavesNothingMapped)
{
    struct Case {
        const char* name;
        unsigned long failingRequest;
        bool mmapFails;
        int id;
    };
    // Each step of Start that fails maps to its own error id. Only a failing REQBUFS leaves no
    // buffers granted, so every other case must free them once with a count of 0.
    const Case cases[] = {
        {"no buffers", VIDIOC_REQBUFS, false, vfw::IDS_CAP_VIDEO_ALLOC_ERROR},
        {"buffer not described", VIDIOC_QUERYBUF, false, vfw::IDS_CAP_VIDEO_PREPARE_ERROR},
        {"buffer not mapped", 0, true, vfw::IDS_CAP_VIDEO_PREPARE_ERROR},
        {"buffer not queued", VIDIOC_QBUF, false, vfw::IDS_CAP_VIDEO_ADD_ERROR},
        {"stream not started", VIDIOC_STREAMON, false, vfw::IDS_CAP_DRIVER_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto io = std::make_shared<FakeV4l2>();
        FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, {});
        node.failingRequest = c.failingRequest;
        node.mmapFails = c.mmapFails;
        io->AddNode(kPath, node);
        V4l2Driver driver(io, kPath);
        CollectingSink sink;
        ASSERT_TRUE(driver.Open());
        EXPECT_FALSE(driver.Start(33333us, sink));
        // After any failing step nothing may be left streaming or mapped.
        EXPECT_FALSE(driver.Streaming());
        const auto errors = sink.Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].id, c.id) << errors[0].text;
        const v4l2test::FakeState state = io->State(kPath);
        EXPECT_EQ(state.mapped, 0);
        EXPECT_FALSE(state.streaming);
        if (c.failingRequest != VIDIOC_REQBUFS) {
            EXPECT_EQ(state.freed, 1) << "the buffers it got are given back";
        }
    }
}

// ---- frames ----

struct PixelCase {
    const char* name;
    std::uint32_t fourcc;
    int width;
    int height;
    // Laid out as the device sends them: top rows first, in the device's byte order.
    std::vector<std::uint8_t> bytes;  // top half one colour, bottom half another
    std::array<int, 3> topBgr;
    std::array<int, 3> bottomBgr;
    // Per channel; 0 where the conversion is an exact byte copy.
    int tolerance;
};

TEST(V4l2Driver, ConvertsFramesToBottomUpBgr)
{
    const PixelCase cases[] = {
        // Red over blue, in BT.601 YUV.
        {"YUYV", V4L2_PIX_FMT_YUYV, 4, 2, YuyvRows(4, {{82, 90, 240}, {41, 240, 110}}), {0, 0, 255}, {255, 0, 0}, 24},
        {"YUYV grey", V4L2_PIX_FMT_YUYV, 4, 2, YuyvRows(4, {{128, 128, 128}, {200, 128, 128}}), {128, 128, 128},
         {200, 200, 200}, 2},
        // Width 6: rows of 18 bytes padded to 20 in the DIB.
        {"RGB24", V4L2_PIX_FMT_RGB24, 6, 2, PackedRows(6, {{250, 20, 10}, {5, 30, 240}}), {10, 20, 250}, {240, 30, 5}, 0},
        {"BGR24", V4L2_PIX_FMT_BGR24, 6, 2, PackedRows(6, {{250, 20, 10}, {5, 30, 240}}), {250, 20, 10}, {5, 30, 240}, 0},
        // Blocks of 8 rows, so the compression keeps the two halves apart.
        {"MJPG", V4L2_PIX_FMT_MJPEG, 16, 16, JpegRows(16, Halves(16, {240, 200, 16}, {16, 40, 220})), {16, 200, 240},
         {220, 40, 16}, 24},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto io = std::make_shared<FakeV4l2>();
        // An empty script entry would mean JpegRows failed; the case would then be testing
        // nothing.
        ASSERT_FALSE(c.bytes.empty());
        io->AddNode(kPath, StreamingNode(c.fourcc, c.width, c.height, {{c.bytes}}));
        V4l2Driver driver(io, kPath);
        CollectingSink sink;
        ASSERT_TRUE(driver.Open());
        ASSERT_NO_FATAL_FAILURE(StreamFrames(driver, sink, 1));

        const vfw::FrameRef frame = sink.Frames().front();
        ASSERT_EQ(frame->format, (vfw::FrameFormat{c.width, c.height}));
        // The DIB row length: width × 3 rounded up to a multiple of four, 20 for width 6 and 48
        // for width 16.
        const std::uint32_t stride = frame->format.Stride();
        // Bottom-up: the buffer starts with the picture's bottom row.
        const std::uint8_t* bottom = frame->Data();
        // Bottom-up, so the picture's top row is the buffer's last: stride × (height − 1) bytes
        // in, e.g. 20 for the 6x2 cases.
        const std::uint8_t* top = frame->Data() + static_cast<std::size_t>(stride) * (c.height - 1);
        for (int x = 0; x < c.width; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(top[x * 3 + channel], c.topBgr[channel], c.tolerance) << "top x=" << x << " channel " << channel;
                EXPECT_NEAR(bottom[x * 3 + channel], c.bottomBgr[channel], c.tolerance)
                    << "bottom x=" << x << " channel " << channel;
            }
        }
        // The bytes from width × 3 to the stride must be zero: bytes 18 and 19 for width 6; the
        // other widths leave no padding.
        for (std::uint32_t pad = static_cast<std::uint32_t>(c.width) * 3; pad < stride; ++pad)
            EXPECT_EQ(top[pad], 0) << "row padding";
    }
}

// Catches padded rows read as if they were packed (a slanted picture) and frames dropped because
// the device's sizeimage has room to spare beyond the rows it fills.
TEST(V4l2Driver, PaddedRowsAndShortPayloadsAreReadRight)
{
    struct Case {
        const char* name;
        std::uint32_t fourcc;
        int width;
        std::uint32_t rowPadding;
        std::vector<std::uint8_t> rows;  // two rows, each followed by the padding
        std::array<int, 3> topBgr;
        std::array<int, 3> bottomBgr;
    };
    // The padding bytes are 0xee, so a driver that ignores bytesperline reads them as pixels and
    // the colours fail.
    const auto padded = [](std::vector<std::vector<std::uint8_t>> rows, std::size_t padding) {
        std::vector<std::uint8_t> bytes;
        for (auto& row : rows) {
            bytes.insert(bytes.end(), row.begin(), row.end());
            bytes.insert(bytes.end(), padding, 0xee);
        }
        return bytes;
    };
    // YUYV rows are 8 bytes plus 8 of padding (16 a line); BGR24 rows are 18 plus 6 (24).
    const Case cases[] = {
        {"YUYV", V4L2_PIX_FMT_YUYV, 4, 8,
         padded({YuyvRows(4, {{60, 128, 128}}), YuyvRows(4, {{180, 128, 128}})}, 8), {60, 60, 60}, {180, 180, 180}},
        {"BGR24", V4L2_PIX_FMT_BGR24, 6, 6,
         padded({PackedRows(6, {{250, 20, 10}}), PackedRows(6, {{5, 30, 240}})}, 6), {250, 20, 10}, {5, 30, 240}},
        // Luma rows of 4 + 4 padding, then the quarter planes with rows of 2 + 2.
        {"YU12", V4L2_PIX_FMT_YUV420, 4, 4,
         [&] {
             auto bytes = padded({{60, 60, 60, 60}, {180, 180, 180, 180}}, 4);
             bytes.insert(bytes.end(), {128, 128, 0xee, 0xee, 128, 128, 0xee, 0xee});
             return bytes;
         }(),
         {60, 60, 60}, {180, 180, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto io = std::make_shared<FakeV4l2>();
        FakeNode node = StreamingNode(c.fourcc, c.width, 2, {{c.rows}});
        node.formats[0].rowPadding = c.rowPadding;
        // sizeimage then exceeds what the rows fill, so every buffer comes back with fewer bytes
        // used than announced.
        node.formats[0].sizeImagePadding = 4096;  // room it never fills
        io->AddNode(kPath, node);
        V4l2Driver driver(io, kPath);
        CollectingSink sink;
        ASSERT_TRUE(driver.Open());
        // Confirms the payload really is shorter than the sizeimage the device announces, so the
        // case is the one it claims.
        ASSERT_LT(c.rows.size(), io->State(kPath).format.sizeimage);
        ASSERT_NO_FATAL_FAILURE(StreamFrames(driver, sink, 1));
        const vfw::FrameRef frame = sink.Frames().front();
        for (int x = 0; x < c.width; ++x)
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(frame->TopDownRow(0)[x * 3 + channel], c.topBgr[channel], 2) << "top x=" << x;
                EXPECT_NEAR(frame->TopDownRow(1)[x * 3 + channel], c.bottomBgr[channel], 2) << "bottom x=" << x;
            }
    }
}

TEST(V4l2Driver, DeliversFramesInOrderAndDropsBrokenOnesAsGaps)
{
    auto io = std::make_shared<FakeV4l2>();
    const auto picture = [](std::uint8_t luma) { return YuyvRows(4, {{luma, 128, 128}, {luma, 128, 128}}); };
    // Script positions 0 to 5: frames 2 (error flag) and 3 (6 of its 16 bytes) are dropped, and
    // two frames are lost before frame 4.
    std::vector<FakeFrame> frames = {
        {picture(20)},
        {picture(40)},
        {picture(60), V4L2_BUF_FLAG_ERROR},                    // the device says it is bad
        {Cut(picture(80), 6)},                                  // cut short
        {picture(100), 0, 2},                                   // two frames lost before it
        {picture(120)},
    };
    FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, frames);
    // The delivered numbers must still start at 0, so the driver counts from the stream's first
    // frame.
    node.firstSequence = 1000;  // devices count from wherever they like
    io->AddNode(kPath, node);
    V4l2Driver driver(io, kPath);
    CollectingSink sink;
    ASSERT_TRUE(driver.Open());
    ASSERT_NO_FATAL_FAILURE(StreamFrames(driver, sink, 4));

    const auto delivered = sink.Frames();
    // 20 → 0 and 40 → 1; the dropped 60 and 80 take 2 and 3, the two lost frames 4 and 5; 100 → 6
    // and 120 → 7.
    EXPECT_EQ(Sequences(delivered), (std::vector<std::uint32_t>{0, 1, 6, 7}));
    std::vector<int> lumas;
    for (const auto& frame : delivered)
        lumas.push_back(frame->Data()[0]);
    EXPECT_EQ(lumas, (std::vector<int>{20, 40, 100, 120}));
    EXPECT_TRUE(sink.Errors().empty());
}

// Catches frame times taken when the driver thread got to a buffer: frames that wait in the queue
// would all seem to come at once. The device's own timestamps say when each was taken.
TEST(V4l2Driver, FrameTimesComeFromTheDevicesClock)
{
    auto io = std::make_shared<FakeV4l2>();
    const auto bytes = YuyvRows(4, {{50, 128, 128}, {50, 128, 128}});
    std::vector<FakeFrame> frames = {{bytes}, {bytes}, {bytes}, {bytes}};
    // The device's clock advances 100 ms before this frame instead of one 50 ms interval.
    frames[2].sinceLastUs = 100000;  // a long exposure
    frames[3].skippedBefore = 1;     // and one frame lost, a whole interval
    FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, frames);
    // One interval of 1/20 s, 50 ms, which the driver is asked for below.
    node.formats[0].intervals = {{1, 20}};
    io->AddNode(kPath, node);
    V4l2Driver driver(io, kPath);
    CollectingSink sink;
    ASSERT_TRUE(driver.Open());
    ASSERT_NO_FATAL_FAILURE(StreamFrames(driver, sink, 4, 50000us));

    const auto delivered = sink.Frames();
    std::vector<std::int64_t> sinceFirstUs;
    std::vector<std::uint32_t> sinceFirstMs;
    for (const auto& frame : delivered) {
        ASSERT_GE(frame->deviceTimeUs, 0);
        sinceFirstUs.push_back(frame->deviceTimeUs - delivered[0]->deviceTimeUs);
        sinceFirstMs.push_back(frame->timeMs - delivered[0]->timeMs);
    }
    // Frame 1 comes one interval later (50000); frame 2 after its 100000 us exposure (150000);
    // frame 3 after one lost interval plus its own (250000). The millisecond times must follow the
    // same clock.
    EXPECT_EQ(sinceFirstUs, (std::vector<std::int64_t>{0, 50000, 150000, 250000}));
    EXPECT_EQ(sinceFirstMs, (std::vector<std::uint32_t>{0, 50, 150, 250})) << "the frame callback's times";
}

// Catches a driver that decodes every Motion JPEG frame on its own thread, needed or not, or that
// decodes one frame twice when two consumers look at it.
TEST(V4l2Driver, MotionJpegIsDecodedOnlyWhenItsPixelsAreRead)
{
    auto io = std::make_shared<FakeV4l2>();
    // Three pictures the driver must drop without a full decode: an 8x8 JPEG in a 16x16 stream,
    // and one cut to 20 bytes; the table-less first picture must still be taken.
    const auto first = WithoutHuffmanTables(JpegRows(16, Halves(16, {240, 200, 16}, {16, 40, 220})));
    const auto other = JpegRows(16, Halves(16, {10, 10, 10}, {250, 250, 250}));
    const auto wrongSize = JpegRows(8, Halves(8, {10, 10, 10}, {250, 250, 250}));
    io->AddNode(kPath, StreamingNode(V4L2_PIX_FMT_MJPEG, 16, 16, {{first}, {wrongSize}, {Cut(other, 20)}, {other}}));
    V4l2Driver driver(io, kPath);
    CollectingSink sink;
    ASSERT_TRUE(driver.Open());
    ASSERT_NO_FATAL_FAILURE(StreamFrames(driver, sink, 2));

    const auto frames = sink.Frames();
    // The decode counter stays at 0, so the bad pictures were told apart without decoding them.
    EXPECT_EQ(Sequences(frames), (std::vector<std::uint32_t>{0, 3})) << "pictures that cannot be read are dropped";
    EXPECT_EQ(driver.PicturesDecoded(), 0u);
    // The frame carries the camera's JPEG byte for byte, tables still missing.
    EXPECT_EQ(frames[0]->jpeg, first);

    const vfw::FrameRef frame = frames[0];
    // Two threads ask for the pixels at once; a count of 1 afterward shows the decode ran once and
    // both readers share its result.
    std::thread other_reader([&] { (void)frame->Data(); });
    const std::uint8_t* bottom = frame->Data();
    other_reader.join();
    EXPECT_EQ(driver.PicturesDecoded(), 1u);
    // Bottom-up BGR: the bottom half's RGB (16, 40, 220) gives B 220 at byte 0 and R 16 at byte 2;
    // the top's (240, 200, 16) gives B 16 and R 240.
    EXPECT_NEAR(bottom[0], 220, 24);
    EXPECT_NEAR(bottom[2], 16, 24);
    const std::uint8_t* top = frame->TopDownRow(0);
    EXPECT_NEAR(top[0], 16, 24);
    EXPECT_NEAR(top[2], 240, 24);
}

// ---- stopping and faults ----

TEST(V4l2Driver, StopHandsBackEveryBufferAndStartsAgain)
{
    auto io = std::make_shared<FakeV4l2>();
    const auto bytes = YuyvRows(4, {{50, 128, 128}, {50, 128, 128}});
    io->AddNode(kPath, StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, {{bytes}, {bytes}, {bytes}}));
    V4l2Driver driver(io, kPath);
    CollectingSink sink;
    ASSERT_TRUE(driver.Open());
    // Two rounds on one open device; the second stops without waiting for a frame, so buffers must
    // be handed back even when none was dequeued.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(driver.Start(33333us, sink));
        EXPECT_TRUE(driver.Streaming());
        // Refused while streaming, even though 4x2 is the current size.
        EXPECT_FALSE(driver.SetSize({4, 2})) << "no format change while streaming";
        if (round == 0) {
            ASSERT_TRUE(sink.WaitForFrames(1));
        }
        driver.Stop();
        EXPECT_FALSE(driver.Streaming());
        const v4l2test::FakeState state = io->State(kPath);
        EXPECT_EQ(state.buffersRequested, 3) << "the device grants fewer buffers than asked for";
        // Counted over both rounds: three mappings a round, each undone, and one REQBUFS with a
        // count of 0 per Stop.
        EXPECT_EQ(state.mmaps, 3 * (round + 1));
        EXPECT_EQ(state.munmaps, state.mmaps);
        EXPECT_EQ(state.mapped, 0);
        EXPECT_EQ(state.freed, round + 1);
        EXPECT_FALSE(state.streaming);
    }
    driver.Close();
    // Every open the driver made is matched by a close.
    EXPECT_EQ(io->State(kPath).closes, io->State(kPath).opens);
}

TEST(V4l2Driver, VanishingDeviceEndsTheStreamAndIsReported)
{
    struct Case {
        const char* name;
        FakeNode::AfterScript after;
        bool unplugFromOutside;
    };
    // The device disappears in two ways: DQBUF fails once the script ends, or the test unplugs it
    // while the driver waits for a frame that never comes.
    const Case cases[] = {
        {"dequeue fails", FakeNode::AfterScript::Vanish, false},
        {"unplugged while waiting", FakeNode::AfterScript::Stall, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto io = std::make_shared<FakeV4l2>();
        const auto bytes = YuyvRows(4, {{50, 128, 128}, {50, 128, 128}});
        FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, {{bytes}, {bytes}});
        node.after = c.after;
        io->AddNode(kPath, node);
        // A 60 s watchdog, so it is the device's disappearance that ends the stream, not the
        // watchdog.
        V4l2Driver driver(io, kPath, {std::chrono::milliseconds(60000), 4});
        CollectingSink sink;
        ASSERT_TRUE(driver.Open());
        ASSERT_TRUE(driver.Start(33333us, sink));
        ASSERT_TRUE(sink.WaitForFrames(2));
        if (c.unplugFromOutside)
            io->Vanish(kPath);
        ASSERT_TRUE(sink.WaitForError());
        EXPECT_TRUE(testsupport::WaitUntil([&] { return !driver.Streaming(); }, 2s));

        const auto errors = sink.Errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].id, vfw::IDS_CAP_DRIVER_ERROR);
        // ENODEV's message must reach the user.
        EXPECT_NE(errors[0].text.find("No such device"), std::string::npos) << errors[0].text;
        EXPECT_EQ(sink.Frames().size(), 2u);
        // The driver unmaps its buffers even though the device is gone.
        EXPECT_EQ(io->State(kPath).mapped, 0) << "the mappings go even though the device has";
        driver.Stop();
        driver.Close();
        // Stop and Close after the driver has ended the stream itself add no second error.
        EXPECT_EQ(sink.Errors().size(), 1u);
    }
}

TEST(V4l2Driver, StalledDeviceFiresTheWatchdog)
{
    auto io = std::make_shared<FakeV4l2>();
    const auto bytes = YuyvRows(4, {{50, 128, 128}, {50, 128, 128}});
    io->AddNode(kPath, StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, {{bytes}}));
    // A 300 ms watchdog against a script of one frame that then stalls.
    V4l2Driver driver(io, kPath, {std::chrono::milliseconds(300), 4});
    CollectingSink sink;
    ASSERT_TRUE(driver.Open());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(driver.Start(33333us, sink));
    ASSERT_TRUE(sink.WaitForError());
    // The error may not come before 300 ms have passed since Start.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms) << "not before the device had its time";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !driver.Streaming(); }, 2s));

    const auto errors = sink.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].id, vfw::IDS_CAP_DRIVER_ERROR);
    EXPECT_NE(errors[0].text.find("no frame"), std::string::npos) << errors[0].text;
    EXPECT_EQ(sink.Frames().size(), 1u);
    EXPECT_EQ(io->State(kPath).mapped, 0);

    // The device may be started again after the fault.
    ASSERT_TRUE(driver.Start(33333us, sink));
    driver.Stop();
    EXPECT_EQ(io->State(kPath).mapped, 0);
}

// ---- capture cards ----

// Catches a capture card whose analog standard cannot be chosen, a picture size that stays that
// of the old standard, and a passing signal loss (EIO) taken for the end of the stream.
TEST(V4l2Driver, CaptureCardStandardsAndSignalLoss)
{
    auto io = std::make_shared<FakeV4l2>();
    // 720 pixels wide and 1440 bytes a row; the frames have 480 rows because the test switches to
    // NTSC before streaming.
    const auto picture = [](int height, std::uint8_t luma) {
        return YuyvRows(720, std::vector<std::array<std::uint8_t, 3>>(static_cast<std::size_t>(height), {luma, 128, 128}));
    };
    std::vector<FakeFrame> frames = {{picture(480, 40)}, {picture(480, 80)}, {picture(480, 120)}};
    // DQBUF answers EIO three times before this frame; those attempts are not frames and take no
    // numbers.
    frames[1].ioErrorsBefore = 3;  // the signal drops out for a moment
    frames[1].skippedBefore = 2;   // and two frames go with it
    FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 720, 576, frames);
    // One size for each standard: 720x576 for PAL and 720x480 for NTSC.
    node.formats[0].sizes = {{720, 576}, {720, 480}};
    node.standards = {{V4L2_STD_PAL, "PAL", 720, 576}, {V4L2_STD_NTSC, "NTSC", 720, 480}};
    node.inputs = {"Composite", "S-Video"};
    io->AddNode(kPath, node);
    V4l2Driver driver(io, kPath);
    ASSERT_TRUE(driver.Open());
    EXPECT_EQ(driver.Format(), (vfw::FrameFormat{720, 576}));

    const auto controls = driver.Controls();
    // The analog standard is offered as a menu control under the driver's own id, with items in
    // the node's order.
    const auto standard = std::find_if(controls.begin(), controls.end(),
                                       [](const vfw::DriverControl& c) { return c.id == V4l2Driver::kStandardControlId; });
    ASSERT_NE(standard, controls.end());
    EXPECT_EQ(standard->menuItems, (std::vector<std::string>{"PAL", "NTSC"}));
    EXPECT_EQ(standard->value, 0);
    ASSERT_TRUE(driver.SetControl(V4l2Driver::kStandardControlId, 1));
    EXPECT_EQ(io->State(kPath).standard, static_cast<v4l2_std_id>(V4L2_STD_NTSC));
    // Switching to NTSC must make the driver read the format again: 720x480.
    EXPECT_EQ(driver.Format(), (vfw::FrameFormat{720, 480})) << "the format is read again";
    // The second input is chosen; the format stays 720x480.
    ASSERT_TRUE(driver.SetControl(V4l2Driver::kInputControlId, 1));
    EXPECT_EQ(driver.Format(), (vfw::FrameFormat{720, 480}));

    CollectingSink sink;
    ASSERT_NO_FATAL_FAILURE(StreamFrames(driver, sink, 3));
    // Frame 0, the two lost frames as 1 and 2, then 3 and 4.
    EXPECT_EQ(Sequences(sink.Frames()), (std::vector<std::uint32_t>{0, 3, 4})) << "the lost frames show as a gap";
    // gtest streams the message only when the check fails, so front() is reached only when there
    // are errors.
    EXPECT_TRUE(sink.Errors().empty()) << sink.Errors().front().text;
}

TEST(V4l2Driver, LastingSignalLossEndsTheStream)
{
    auto io = std::make_shared<FakeV4l2>();
    const auto bytes = YuyvRows(4, {{50, 128, 128}, {50, 128, 128}});
    std::vector<FakeFrame> frames = {{bytes}, {bytes}};
    // A loss that lasts: DQBUF fails again and again. The 60 s watchdog below is not what ends the
    // stream.
    frames[1].ioErrorsBefore = 1000;
    io->AddNode(kPath, StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, frames));
    V4l2Driver driver(io, kPath, {std::chrono::milliseconds(60000), 4});
    CollectingSink sink;
    ASSERT_TRUE(driver.Open());
    ASSERT_TRUE(driver.Start(33333us, sink));
    ASSERT_TRUE(sink.WaitForError());
    driver.Stop();
    ASSERT_EQ(sink.Errors().size(), 1u);
    // EIO's message names the cause in the one error reported.
    EXPECT_NE(sink.Errors()[0].text.find("Input/output error"), std::string::npos) << sink.Errors()[0].text;
    EXPECT_EQ(sink.Frames().size(), 1u);
    EXPECT_EQ(io->State(kPath).mapped, 0);
}

// Catches a watchdog that takes a slow camera (a long exposure in dim light) for a stalled one.
TEST(V4l2Driver, WatchdogWaitsThreeFrameIntervals)
{
    auto io = std::make_shared<FakeV4l2>();
    const auto bytes = YuyvRows(4, {{50, 128, 128}, {50, 128, 128}});
    FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, {{bytes}});
    // One interval of 1/4 s, 250 ms.
    node.formats[0].intervals = {{1, 4}};  // 250 ms a frame
    io->AddNode(kPath, node);
    V4l2Driver driver(io, kPath, {std::chrono::milliseconds(100), 4});
    CollectingSink sink;
    ASSERT_TRUE(driver.Open());
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(driver.Start(250000us, sink));
    ASSERT_TRUE(sink.WaitForError());
    // Three intervals of 250 ms are 750 ms, longer than the 100 ms watchdog set above.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 750ms) << "three of its intervals, not the 100 ms set";
    driver.Stop();
}

// Catches a watchdog that counts only the frames it delivers: a device that keeps sending
// buffers it marks broken is alive, not stalled.
TEST(V4l2Driver, WatchdogCountsBrokenBuffersAsSignsOfLife)
{
    auto io = std::make_shared<FakeV4l2>();
    // One frame flagged as broken: the driver delivers nothing, yet the device stays alive.
    FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, {{YuyvRows(4, {{50, 128, 128}, {50, 128, 128}}), V4L2_BUF_FLAG_ERROR}});
    node.formats[0].intervals = {{1, 50}};
    // Repeated at 1/50 s, every 20 ms, while the watchdog is set to 300 ms.
    node.realTime = true;  // a broken buffer every 20 ms, for as long as it streams
    io->AddNode(kPath, node);
    V4l2Driver driver(io, kPath, {std::chrono::milliseconds(300), 4});
    CollectingSink sink;
    ASSERT_TRUE(driver.Open());
    ASSERT_TRUE(driver.Start(20000us, sink));
    // Four times the watchdog's time without an error; the message reads front() only when an
    // error did come.
    EXPECT_FALSE(sink.WaitForError(1200ms)) << sink.Errors().front().text;
    EXPECT_TRUE(driver.Streaming());
    driver.Stop();
    // Broken buffers keep the watchdog quiet but are never delivered.
    EXPECT_TRUE(sink.Frames().empty());
}

// ---- controls ----

TEST(V4l2Driver, ControlsListTheUsableOnesAndApplyAtOnce)
{
    auto io = std::make_shared<FakeV4l2>();
    FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, {});
    // Fields in order: id, name, type, minimum, maximum, step, default, flags, current value,
    // menu. Contrast is disabled and Exposure is a 64-bit integer; neither is expected in the
    // list.
    node.controls = {
        {V4L2_CID_BRIGHTNESS, "Brightness", V4L2_CTRL_TYPE_INTEGER, 0, 255, 1, 128, 0, 100, {}},
        {V4L2_CID_CONTRAST, "Contrast", V4L2_CTRL_TYPE_INTEGER, 0, 255, 1, 128, V4L2_CTRL_FLAG_DISABLED, 128, {}},
        {V4L2_CID_AUTOGAIN, "Gain, Automatic", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 0, 1, {}},
        {V4L2_CID_GAIN, "Gain", V4L2_CTRL_TYPE_INTEGER, 0, 100, 1, 10, V4L2_CTRL_FLAG_INACTIVE, 10, {}},
        {V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", V4L2_CTRL_TYPE_MENU, 0, 2, 1, 0, 0, 2,
         {{0, "Disabled"}, {2, "60 Hz"}}},
        {V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure", V4L2_CTRL_TYPE_INTEGER64, 0, 100, 1, 0, 0, 0, {}},
    };
    // Two inputs, so the driver adds an Input menu after the device's controls.
    node.inputs = {"Camera", "Composite"};
    io->AddNode(kPath, node);
    V4l2Driver driver(io, kPath);
    ASSERT_TRUE(driver.Open());

    const std::vector<vfw::DriverControl> controls = driver.Controls();
    std::vector<std::string> names;
    for (const auto& control : controls)
        names.push_back(control.name);
    ASSERT_EQ(names, (std::vector<std::string>{"Brightness", "Gain, Automatic", "Gain", "Power Line Frequency", "Input"}));
    EXPECT_EQ(controls[0].kind, vfw::DriverControl::Kind::Integer);
    // The current value, 100, not the default of 128.
    EXPECT_EQ(controls[0].value, 100);
    EXPECT_EQ(controls[0].maximum, 255);
    EXPECT_TRUE(controls[0].active);
    EXPECT_EQ(controls[1].kind, vfw::DriverControl::Kind::Boolean);
    EXPECT_FALSE(controls[2].active) << "inactive controls are listed, greyed";
    EXPECT_EQ(controls[3].kind, vfw::DriverControl::Kind::Menu);
    EXPECT_EQ(controls[3].menuItems, (std::vector<std::string>{"Disabled", "60 Hz"}));
    // The menu has holes: device indices 0 and 2 become the driver's items 0 and 1, so the
    // device's value 2 is item 1.
    EXPECT_EQ(controls[3].value, 1) << "the device's index 2 is the second item that exists";
    EXPECT_EQ(controls[4].menuItems, (std::vector<std::string>{"Camera", "Composite"}));
    EXPECT_TRUE(driver.Capabilities().dlgVideoSource);

    // Applied at once, also while streaming.
    CollectingSink sink;
    ASSERT_TRUE(driver.Start(33333us, sink));
    // Both must take effect while streaming.
    EXPECT_TRUE(driver.SetControl(V4L2_CID_BRIGHTNESS, 200));
    EXPECT_TRUE(driver.SetControl(V4L2_CID_POWER_LINE_FREQUENCY, 0));
    driver.Stop();
    // Item 1 is written to the device as its index 2, as the final state shows.
    EXPECT_TRUE(driver.SetControl(V4L2_CID_POWER_LINE_FREQUENCY, 1));
    EXPECT_TRUE(driver.SetControl(controls[4].id, 1));
    EXPECT_FALSE(driver.SetControl(V4L2_CID_BRIGHTNESS, 300)) << "out of range";
    EXPECT_FALSE(driver.SetControl(V4L2_CID_POWER_LINE_FREQUENCY, 2)) << "no third item";
    EXPECT_FALSE(driver.SetControl(controls[4].id, 2)) << "no third input";

    const v4l2test::FakeState state = io->State(kPath);
    EXPECT_EQ(state.controlValues.at(V4L2_CID_BRIGHTNESS), 200);
    EXPECT_EQ(state.controlValues.at(V4L2_CID_POWER_LINE_FREQUENCY), 2);
    EXPECT_EQ(state.input, 1);
    // Read again from the device, the brightness is 200.
    EXPECT_EQ(driver.Controls()[0].value, 200);
}

TEST(V4l2Driver, OneInputAndNoControlsMeansNoSourceDialog)
{
    auto io = std::make_shared<FakeV4l2>();
    io->AddNode(kPath, StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, {}));
    V4l2Driver driver(io, kPath);
    ASSERT_TRUE(driver.Open());
    // A single input adds no Input control.
    EXPECT_TRUE(driver.Controls().empty());
    const vfw::DriverCapabilities caps = driver.Capabilities();
    EXPECT_FALSE(caps.dlgVideoSource);
    EXPECT_FALSE(caps.dlgVideoFormat) << "a single mode leaves nothing to choose";
}

// ---- through the capture window ----

class CameraWindowTest : public capturetest::CaptureWindowTest {};

// Catches a window that ignores a camera unplugged mid-recording: the recording must end with the
// driver's error and leave a finished file of every frame that came before.
TEST_F(CameraWindowTest, UnpluggedCameraEndsTheRecordingWithAValidFile)
{
    using capturetest::Recorded;
    testsupport::ScopedEnv onlyMachineDrivers("VIDCAP_DRIVERS", "");
    auto io = std::make_shared<FakeV4l2>();
    CameraFolder folder(io);
    std::vector<FakeFrame> frames;
    for (std::uint8_t i = 0; i < 8; ++i)
        frames.push_back({YuyvRows(160, std::vector<std::array<std::uint8_t, 3>>(120, {static_cast<std::uint8_t>(30 + 20 * i), 128, 128})), 0, 0});
    folder.AddNode("video0", StreamingNode(V4L2_PIX_FMT_YUYV, 160, 120, std::move(frames)));
    const std::string node = QDir(QString::fromStdString(vfw::CurrentV4l2Setup().folder)).filePath("video0").toStdString();

    // Records the window's status messages, errors and frames into Recorded().
    InstallCallbacks();
    // Driver index 0: the camera is first in the list.
    ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0) << "the camera is driver 0";
    testsupport::ScopedTempDir dir;
    const std::string file = dir.file("capture.avi").toStdString();
    ASSERT_NE(Send(vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(file.c_str())), 0);
    vfw::CAPTUREPARMS p;
    ASSERT_NE(Send(vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
    // In the Video for Windows capture parameters, fYield runs capture in the background so the
    // window stays responsive; fLimitEnabled 0 sets no time limit.
    p.fYield = 1;
    p.fLimitEnabled = 0;
    p.wNumVideoRequested = 100;  // the fake hands its frames over at once; none may be dropped
    ASSERT_NE(Send(vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
    ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    // All eight frames are counted before the camera is unplugged.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Status().dwCurrentVideoFrame >= 8; }));

    io->Vanish(node);
    // The recording has ended when IDS_CAP_END is the last status message.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return !Recorded().status.empty() && Recorded().status.back().id == vfw::IDS_CAP_END; }));

    ASSERT_FALSE(Recorded().errors.empty());
    EXPECT_EQ(Recorded().errors.front().id, vfw::IDS_CAP_DRIVER_ERROR);
    EXPECT_NE(Recorded().errors.front().text.find("No such device"), std::string::npos) << Recorded().errors.front().text;
    const vfw::CAPSTATUS status = Status();
    EXPECT_FALSE(status.fCapturingNow);
    EXPECT_TRUE(status.fCapFileExists);
    // The eight frames captured before the unplug are the only ones in the file; the probe decodes
    // all eight.
    EXPECT_EQ(status.dwCurrentVideoFrame, 8u);
    const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(file));
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_EQ(probe.streams[0].width, 160);
    EXPECT_EQ(probe.streams[0].nbReadFrames, 8);
    EXPECT_EQ(io->State(node).mapped, 0);
}

// Catches a Motion JPEG recording of a Motion JPEG camera that decodes and encodes every picture
// again, or decodes pictures nobody looks at: the file must hold the camera's own JPEGs, byte for
// byte, in order, also those without Huffman tables (as UVC cameras send them), and play in
// ffmpeg; with no preview, nothing is decoded.
TEST_F(CameraWindowTest, MotionJpegCameraIsRecordedWithoutDecodingOrEncodingAgain)
{
    using capturetest::Recorded;
    // Each run builds a fresh fake, folder and records; once with full JPEGs and once with their
    // Huffman tables removed.
    for (const bool withTables : {true, false}) {
        SCOPED_TRACE(withTables ? "with Huffman tables" : "without Huffman tables");
        Recorded() = {};
        testsupport::ScopedEnv onlyMachineDrivers("VIDCAP_DRIVERS", "");
        auto io = std::make_shared<FakeV4l2>();
        CameraFolder folder(io);
        std::vector<FakeFrame> frames;
        QByteArray sent;
        for (std::uint8_t i = 0; i < 5; ++i) {
            // Five 64x48 pictures whose colours change with i; sent collects their bytes in order,
            // as the file must hold them.
            auto jpeg = JpegRows(64, Halves(48, {static_cast<std::uint8_t>(40 * i), 90, 30}, {20, 30, static_cast<std::uint8_t>(200 - 30 * i)}));
            ASSERT_FALSE(jpeg.empty());
            if (!withTables)
                jpeg = WithoutHuffmanTables(jpeg);
            sent.append(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size()));
            frames.push_back({jpeg, 0, 0});
        }
        folder.AddNode("video0", StreamingNode(V4L2_PIX_FMT_MJPEG, 64, 48, std::move(frames)));

        InstallCallbacks();
        ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
        // Answers the compression dialog by choosing Motion JPEG and pressing OK; Send returns 1
        // after that.
        testsupport::ModalAnswer<vfw::VideoCompressionDialog> mjpeg([](vfw::VideoCompressionDialog* dialog) {
            dialog->MjpegRadioButton->setChecked(true);
            dialog->OKButton->click();
        });
        ASSERT_EQ(Send(vfw::WM_CAP_DLG_VIDEOCOMPRESSION), 1);
        ASSERT_TRUE(mjpeg.Seen());
        testsupport::ScopedTempDir dir;
        const std::string file = dir.file("capture.avi").toStdString();
        ASSERT_NE(Send(vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(file.c_str())), 0);
        vfw::CAPTUREPARMS p;
        ASSERT_NE(Send(vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
        p.fYield = 1;
        p.fLimitEnabled = 0;
        p.wNumVideoRequested = 100;
        ASSERT_NE(Send(vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
        // The process-wide decode counter before recording; with no preview it must not move.
        const std::uint64_t decodedBefore = vfw::MotionJpegPicturesDecoded();
        ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Status().dwCurrentVideoFrame >= 5; }));
        ASSERT_NE(Send(vfw::WM_CAP_STOP), 0);
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return !Recorded().status.empty() && Recorded().status.back().id == vfw::IDS_CAP_END; }));
        EXPECT_EQ(vfw::MotionJpegPicturesDecoded(), decodedBefore) << "nothing looked at the pixels";
        ASSERT_NE(Send(vfw::WM_CAP_DRIVER_DISCONNECT), 0);

        const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(file));
        ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
        ASSERT_EQ(probe.streams.size(), 1u);
        EXPECT_EQ(probe.streams[0].codec, QStringLiteral("mjpeg"));
        EXPECT_EQ(probe.streams[0].nbFrames, 5);
        EXPECT_EQ(probe.streams[0].nbReadFrames, 5);
        QString errors;
        // ffmpeg copies the stream out without decoding, so the comparison is byte for byte.
        const QByteArray stored = avitest::RunDecode(QString::fromStdString(file), {"-c:v", "copy", "-f", "mjpeg"}, &errors);
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        EXPECT_TRUE(stored == sent) << "stored " << stored.size() << " bytes, the camera sent " << sent.size();
        // ffmpeg plays it: the first picture's bottom half is (20, 30, 200) in RGB.
        const QByteArray rgb = avitest::RunDecode(QString::fromStdString(file),
                                                  {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24"}, &errors);
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        ASSERT_EQ(rgb.size(), 64 * 48 * 3);
        // ffmpeg's raw RGB is top-down, so the last row starts 47 × 64 × 3 bytes in.
        const auto* bottom = reinterpret_cast<const std::uint8_t*>(rgb.constData()) + 47 * 64 * 3;
        EXPECT_NEAR(bottom[0], 20, 24);
        EXPECT_NEAR(bottom[1], 30, 24);
        EXPECT_NEAR(bottom[2], 200, 24);
    }
}

// Catches a preview that shows a Motion JPEG camera's pictures undecoded, or a decoder that
// cannot read the JPEGs UVC cameras send without Huffman tables.
TEST_F(CameraWindowTest, MotionJpegPreviewShowsTheDecodedPicture)
{
    using capturetest::Recorded;
    for (const bool withTables : {true, false}) {
        SCOPED_TRACE(withTables ? "with Huffman tables" : "without Huffman tables");
        Recorded() = {};
        testsupport::ScopedEnv onlyMachineDrivers("VIDCAP_DRIVERS", "");
        auto io = std::make_shared<FakeV4l2>();
        CameraFolder folder(io);
        auto jpeg = JpegRows(64, Halves(48, {240, 200, 16}, {16, 40, 220}));
        if (!withTables)
            jpeg = WithoutHuffmanTables(jpeg);
        folder.AddNode("video0", StreamingNode(V4L2_PIX_FMT_MJPEG, 64, 48, {{jpeg}}));

        InstallCallbacks();
        ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
        // A preview rate of 10 ms, so a frame reaches the preview soon after connecting.
        ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEWRATE, 10), 0);
        ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !Recorded().frames.empty(); }));
        ASSERT_NE(Send(vfw::WM_CAP_DRIVER_DISCONNECT), 0);

        // The preview gets decoded pixels: exactly one 64x48 bottom-up BGR image.
        const auto& shown = Recorded().frames.front().data;
        ASSERT_EQ(shown.size(), (vfw::FrameFormat{64, 48}.ImageBytes()));
        const std::uint8_t* bottom = shown.data();  // bottom-up BGR
        // The picture's top row is the buffer's last, 47 strides in.
        const std::uint8_t* top = shown.data() + static_cast<std::size_t>(47) * vfw::FrameFormat{64, 48}.Stride();
        // The top half's RGB (240, 200, 16) and the bottom half's (16, 40, 220) in BGR order.
        const std::array<int, 3> topBgr{16, 200, 240}, bottomBgr{220, 40, 16};
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(top[channel], topBgr[channel], 24) << channel;
            EXPECT_NEAR(bottom[channel], bottomBgr[channel], 24) << channel;
        }
    }
}

// Catches manual settings hidden while their automatic mode is on, and a dialog that does not
// notice when switching the mode off makes them editable (they then appeared only after closing
// and opening it again); also integer menus offered, and write-only controls with made-up values.
TEST_F(CameraWindowTest, SourceDialogFollowsAutomaticModesAtOnce)
{
    testsupport::ScopedEnv onlyMachineDrivers("VIDCAP_DRIVERS", "");
    auto io = std::make_shared<FakeV4l2>();
    CameraFolder folder(io);
    FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 4, 2, {});
    using C = v4l2test::FakeControl;
    C whiteAuto{V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 0, 1, {}};
    whiteAuto.governs = V4L2_CID_WHITE_BALANCE_TEMPERATURE;
    // Value 3 is "Aperture Priority Mode"; exposure becomes manual only at value 1, its
    // manualValue. The two boolean modes are manual at 0, FakeControl's default.
    C exposureAuto{V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", V4L2_CTRL_TYPE_MENU, 0, 3, 1, 3, 0, 3,
                   {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}}};
    exposureAuto.governs = V4L2_CID_EXPOSURE_ABSOLUTE;
    exposureAuto.manualValue = 1;
    C focusAuto{V4L2_CID_FOCUS_AUTO, "Focus, Automatic Continuous", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 0, 1, {}};
    focusAuto.governs = V4L2_CID_FOCUS_ABSOLUTE;
    node.controls = {
        whiteAuto,
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", V4L2_CTRL_TYPE_INTEGER, 2800, 6500, 10, 4600, 0, 4600, {}},
        exposureAuto,
        {V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", V4L2_CTRL_TYPE_INTEGER, 3, 2047, 1, 250, 0, 250, {}},
        focusAuto,
        {V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", V4L2_CTRL_TYPE_INTEGER, 0, 250, 5, 0, 0, 0, {}},
        {V4L2_CID_ZOOM_ABSOLUTE, "Zoom", V4L2_CTRL_TYPE_INTEGER_MENU, 0, 2, 1, 0, 0, 1, {{0, "100"}, {1, "150"}, {2, "200"}}},
        {V4L2_CID_PAN_RESET, "Pan, Reset", V4L2_CTRL_TYPE_INTEGER, 0, 1, 1, 0, V4L2_CTRL_FLAG_WRITE_ONLY, 0, {}},
    };
    folder.AddNode("video0", node);
    const std::string path = folder.Path("video0");

    ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
    // Called when the dialog is shown; the test's checks all run while it is open.
    testsupport::ModalAnswer<vfw::DriverSourceDialog> answer([&](vfw::DriverSourceDialog* dialog) {
        // The checks run in a lambda of their own, so a failed one still lets the dialog close.
        [&] {
            struct Pair {
                const char* automatic;
                const char* manual;
                std::function<void(const vfw::DriverSourceDialog::Editor&)> switchOff;
            };
            // How each automatic mode is turned off in its editor: a check box cleared, or the
            // combo box set to "Manual Mode" by its text.
            const Pair pairs[] = {
                {"White Balance, Automatic", "White Balance Temperature", [](const auto& e) { e.checkBox->setChecked(false); }},
                {"Auto Exposure", "Exposure Time, Absolute",
                 [](const auto& e) { e.comboBox->setCurrentIndex(e.comboBox->findText("Manual Mode")); }},
                {"Focus, Automatic Continuous", "Focus, Absolute", [](const auto& e) { e.checkBox->setChecked(false); }},
            };
            for (const Pair& pair : pairs) {
                SCOPED_TRACE(pair.manual);
                const auto* automatic = dialog->EditorNamed(pair.automatic);
                const auto* manual = dialog->EditorNamed(pair.manual);
                ASSERT_TRUE(automatic && manual) << "listed, also while the automatic mode holds it";
                EXPECT_FALSE(manual->spinBox->isEnabled()) << "greyed while the automatic mode is on";
                pair.switchOff(*automatic);
                EXPECT_TRUE(manual->spinBox->isEnabled()) << "editable at once";
                // Each manual control goes to its maximum, checked on the device after OK: 6500,
                // 2047, and 250 (on the focus grid, 50 steps of 5).
                manual->spinBox->setValue(manual->spinBox->maximum());
            }
            const auto* zoom = dialog->EditorNamed("Zoom");
            ASSERT_TRUE(zoom && zoom->comboBox);
            EXPECT_EQ(zoom->comboBox->currentText(), QStringLiteral("150"));
            // Item 2, "200", is stored on the device as value 2.
            zoom->comboBox->setCurrentIndex(2);
            const auto* reset = dialog->EditorNamed("Pan, Reset");
            ASSERT_TRUE(reset && reset->spinBox);
            EXPECT_TRUE(reset->spinBox->text().trimmed().isEmpty()) << "no value is known: " << reset->spinBox->text().toStdString();
        }();
        dialog->OKButton->click();
    });
    // 1 means the dialog was closed with OK.
    EXPECT_EQ(Send(vfw::WM_CAP_DLG_VIDEOSOURCE), 1);
    EXPECT_TRUE(answer.Seen());
    const v4l2test::FakeState state = io->State(path);
    EXPECT_EQ(state.controlValues.at(V4L2_CID_WHITE_BALANCE_TEMPERATURE), 6500);
    EXPECT_EQ(state.controlValues.at(V4L2_CID_EXPOSURE_ABSOLUTE), 2047);
    EXPECT_EQ(state.controlValues.at(V4L2_CID_FOCUS_ABSOLUTE), 250);
    // Each edit reached the device when the dialog closed.
    EXPECT_EQ(state.controlValues.at(V4L2_CID_ZOOM_ABSOLUTE), 2);
    ASSERT_NE(Send(vfw::WM_CAP_DRIVER_DISCONNECT), 0);
}

// Catches a recording that takes the rate asked for, or places frames by their number, when the
// camera runs at another rate: the file then plays too fast or too slow. The file's rate must be
// the device's, and its frames must sit where the device's clock put them.
TEST_F(CameraWindowTest, RecordingKeepsTheCamerasRealTiming)
{
    using capturetest::Recorded;
    struct Case {
        const char* name;
        std::vector<v4l2_fract> offered;  // the camera rounds to the nearest of these
        bool setsRate;
        v4l2_fract ownRate;
        int frames;
        int slowFrom;  // from this frame on the camera takes twice as long; -1: never
        QString fileRate;
        int positions;  // frame positions in the file, empty ones included
        const char* told;  // in the status messages; null: nothing to tell
    };
    // Asking 15 fps, the first camera takes the nearest offer, 20 fps (50 ms lies nearer 66.7 ms
    // than 100 ms does). The NTSC interval of 33366 us gives 1000000/33366 = 500000/16683, about
    // 29.971. The last case gets 15 fps as asked, so nothing is told.
    const Case cases[] = {
        {"rounds 15 to 20 of 30, 20, 10", {{1, 30}, {1, 20}, {1, 10}}, true, {1, 30}, 6, -1, "20/1", 6, "20.000"},
        {"no rate setting, runs at 25", {}, false, {1, 25}, 6, -1, "25/1", 6, "25.000"},
        {"NTSC rate", {{1001, 30000}}, true, {1001, 30000}, 6, -1, "500000/16683", 6, "29.971"},
        {"halves its rate mid-stream", {{1, 15}}, true, {1, 15}, 8, 4, "500000/33333", 12, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded() = {};
        testsupport::ScopedEnv onlyMachineDrivers("VIDCAP_DRIVERS", "");
        auto io = std::make_shared<FakeV4l2>();
        CameraFolder folder(io);
        std::vector<FakeFrame> frames;
        for (int i = 0; i < c.frames; ++i) {
            FakeFrame frame{YuyvRows(32, std::vector<std::array<std::uint8_t, 3>>(24, {static_cast<std::uint8_t>(30 + 20 * i), 128, 128}))};
            // Twice 66667 us: from frame 4 on each frame takes two intervals, so frames 4 to 7
            // land at positions 5, 7, 9 and 11, twelve positions for eight frames.
            if (c.slowFrom >= 0 && i >= c.slowFrom)
                frame.sinceLastUs = 2 * 66667;
            frames.push_back(frame);
        }
        FakeNode node = StreamingNode(V4L2_PIX_FMT_YUYV, 32, 24, std::move(frames));
        node.formats[0].intervals = c.offered;
        node.timePerFrame = c.setsRate;
        node.interval = c.ownRate;
        folder.AddNode("video0", node);

        InstallCallbacks();
        ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
        testsupport::ScopedTempDir dir;
        const std::string file = dir.file("capture.avi").toStdString();
        ASSERT_NE(Send(vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(file.c_str())), 0);
        vfw::CAPTUREPARMS p;
        ASSERT_NE(Send(vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
        // The window's default request, 66667 us a frame, is what each case asks the camera for.
        ASSERT_EQ(p.dwRequestMicroSecPerFrame, 66667u) << "15 frames per second asked for";
        p.fYield = 1;
        p.fLimitEnabled = 0;
        p.wNumVideoRequested = 100;
        ASSERT_NE(Send(vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
        ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
        // The count includes the slots a slow camera left empty: every position has to be reached
        // before the stop, or the last frames are still on their way to the file.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Status().dwCurrentVideoFrame >= static_cast<vfw::DWORD>(c.positions); }));
        ASSERT_NE(Send(vfw::WM_CAP_STOP), 0);
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return !Recorded().status.empty() && Recorded().status.back().id == vfw::IDS_CAP_END; }));
        ASSERT_NE(Send(vfw::WM_CAP_DRIVER_DISCONNECT), 0);

        // The empty positions count as dropped frames: 12 − 8 = 4 in the slow case, none in the
        // others.
        EXPECT_EQ(Status().dwCurrentVideoFramesDropped, static_cast<vfw::DWORD>(c.positions - c.frames));
        const avitest::Probe probe = avitest::RunProbe(QString::fromStdString(file));
        ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
        ASSERT_EQ(probe.streams.size(), 1u);
        // 500000/33333 in the slow case is 1000000/66666, the 1/15 interval in whole microseconds.
        EXPECT_EQ(probe.streams[0].frameRate, c.fileRate);
        EXPECT_EQ(probe.streams[0].nbFrames, c.positions) << "the file lasts as long as the camera took";
        bool told = false;
        // True only if some status message holds the expected rate; with no rate to tell, it must
        // stay false.
        for (const auto& status : Recorded().status)
            told = told || (c.told && status.text.find(c.told) != std::string::npos);
        std::string all;
        for (const auto& status : Recorded().status)
            all += status.text + "\n";
        EXPECT_EQ(told, c.told != nullptr) << all;
    }
}

}  // namespace
