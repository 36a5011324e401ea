// Motion JPEG camera benchmark: the capture window records a Motion JPEG camera (the scripted
// fake device at 1920x1080, 30 frames per second by the clock) with Motion JPEG compression, so
// the camera's own JPEGs are stored as they come. Once with the preview off, once with it on at
// the camera's rate; per run it prints frames recorded and dropped, the pictures decoded and the
// CPU seconds per recorded second (whole process, getrusage RUSAGE_SELF).
//
//   camera_bench [--seconds N] [--dir FOLDER]
#include "bench/bench_support.h"
#include "platform/capture/drivers/driver_dialogs.h"
#include "platform/capture/drivers/v4l2_driver.h"
#include "platform/capture/window/capture_api.h"
#include "tests/platform/v4l2_fake.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QRadioButton>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// kFps sets the camera's frame interval (1/30 s), the requested time per frame (1000000 / 30 =
// 33333 µs), the preview period (1000 / 30 = 33 ms) and how recorded frames turn into recorded
// seconds.
constexpr int kFps = 30;

struct Result {
    bool ran = false;
    std::string note;
    std::uint32_t frames = 0;
    std::uint32_t dropped = 0;
    std::uint64_t decoded = 0;
    double cpuSeconds = 0;
    // Recorded seconds come from the frame count, not the clock. For example, 300 frames at 30 fps
    // is 10 s, so 2.5 CPU seconds gives 0.25. With no frames it answers 0 instead of dividing by
    // zero.
    double CpuPerRecordedSecond() const { return frames == 0 ? 0 : cpuSeconds / (double(frames) / kFps); }
};

// Camera-like pictures: a moving gradient with detail, 4:2:2 at quality 85, as UVC cameras send.
std::vector<std::vector<std::uint8_t>> CameraPictures(int count)
{
    std::vector<std::vector<std::uint8_t>> pictures;
    // One RGB picture's worth of memory, rewritten for each picture before it is compressed.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
    tjhandle compressor = tjInitCompress();
    for (int i = 0; i < count; ++i) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
                // The casts wrap modulo 256, so the gradient repeats. With x = 800 and i = 1, red
                // is 100 + 8 = 108. The terms in i shift red and blue from one picture to the
                // next.
                p[0] = static_cast<std::uint8_t>(x / 8 + i * 8);
                p[1] = static_cast<std::uint8_t>(y / 4 + ((x ^ y) & 15));
                p[2] = static_cast<std::uint8_t>((x + y + i * 16) / 12);
            }
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // Only pictures that compress are kept, so fewer than `count` can come back; main treats
        // an empty result as failure.
        if (tjCompress2(compressor, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_422, 85, 0) == 0)
            pictures.emplace_back(jpeg, jpeg + size);
        tjFree(jpeg);
    }
    tjDestroy(compressor);
    return pictures;
}

vfw::LRESULT Send(vfw::HWND window, vfw::UINT msg, vfw::WPARAM wParam = 0, vfw::LPARAM lParam = 0)
{
    return vfw::SendMessageA(window, msg, wParam, lParam);
}

std::string lastCaptureError;
// Keeps the last message with a nonzero id, so a failed connect or start can be reported with the
// capture window's own reason.
vfw::LRESULT OnError(vfw::HWND, int id, const char* text)
{
    if (id != 0)
        lastCaptureError = std::to_string(id) + ": " + (text ? text : "");
    return 1;
}

// Chooses Motion JPEG in the compression dialog the window opens.
void AnswerCompressionDialog()
{
    // The timer must be running before the dialog request is sent, since that request opens a
    // modal dialog. The timer checks every 10 ms, answers the dialog once it is active, then
    // deletes itself.
    QTimer* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer] {
        if (auto* dialog = qobject_cast<vfw::VideoCompressionDialog*>(QApplication::activeModalWidget())) {
            dialog->MjpegRadioButton->setChecked(true);
            dialog->OKButton->click();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

Result Record(bool preview, int seconds, const std::string& folder)
{
    Result result;
    // The capture window is a visible child of this widget, so the widget is shown first.
    QWidget parent;
    parent.resize(640, 480);
    parent.show();
    vfw::HWND window = vfw::capCreateCaptureWindowA("bench", vfw::WS_CHILD | vfw::WS_VISIBLE, 0, 0, 640, 360, &parent, 1);
    if (window == nullptr) {
        result.note = "no capture window";
        return result;
    }
    // Declared after `parent`, so the capture window is destroyed on every return path, and before
    // its parent widget is.
    struct Destroy {
        vfw::HWND w;
        ~Destroy() { vfw::DestroyWindow(w); }
    } destroy{window};
    // Cleared per run, so a note only carries this run's errors.
    lastCaptureError.clear();
    // The error callback is set before connecting so that a connect failure leaves its text in
    // lastCaptureError.
    Send(window, vfw::WM_CAP_SET_CALLBACK_ERRORA, 0, reinterpret_cast<vfw::LPARAM>(&OnError));
    if (Send(window, vfw::WM_CAP_DRIVER_CONNECT, 0) == 0) {
        result.note = "the camera does not connect: " + lastCaptureError;
        return result;
    }
    AnswerCompressionDialog();
    Send(window, vfw::WM_CAP_DLG_VIDEOCOMPRESSION);
    const std::string file = folder + "/CAMBENCH.TMP";
    Send(window, vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(file.c_str()));
    if (preview) {
        // 1000 / 30 = 33 ms between preview pictures, the camera's own rate.
        Send(window, vfw::WM_CAP_SET_PREVIEWRATE, 1000 / kFps);
        Send(window, vfw::WM_CAP_SET_PREVIEW, 1);
    }
    vfw::CAPTUREPARMS parms;
    // The current setup is read first, so every field not changed below keeps the window's value.
    Send(window, vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<vfw::LPARAM>(&parms));
    parms.dwRequestMicroSecPerFrame = 1000000 / kFps;
    parms.fYield = 1;
    parms.fCaptureAudio = 0;
    parms.wNumVideoRequested = 100;
    // With the limit on, the window stops recording by itself after `seconds`, which ends the
    // polling loop below.
    parms.fLimitEnabled = 1;
    parms.wTimeLimit = static_cast<vfw::UINT>(seconds);
    Send(window, vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<vfw::LPARAM>(&parms));

    // Both counters are read just before the start, so the differences cover the recording. The
    // CPU figure is still the whole process's, preview drawing included.
    const std::uint64_t decoded0 = vfw::MotionJpegPicturesDecoded();
    const double cpu0 = bench::SelfCpu();
    if (Send(window, vfw::WM_CAP_SEQUENCE) == 0) {
        result.note = "the recording does not start: " + lastCaptureError;
        return result;
    }
    vfw::CAPSTATUS status;
    QEventLoop loop;
    QTimer poll;
    // Every 50 ms the status is read, and the loop ends once capturing stops. The last status read
    // then holds the final frame and drop counts used below.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        Send(window, vfw::WM_CAP_GET_STATUS, sizeof status, reinterpret_cast<vfw::LPARAM>(&status));
        if (!status.fCapturingNow)
            loop.quit();
    });
    poll.start(50);
    loop.exec();
    result.cpuSeconds = bench::SelfCpu() - cpu0;
    result.decoded = vfw::MotionJpegPicturesDecoded() - decoded0;
    result.ran = true;
    result.frames = status.dwCurrentVideoFrame;
    result.dropped = status.dwCurrentVideoFramesDropped;
    if (!lastCaptureError.empty())
        result.note = "error " + lastCaptureError;
    // Removed after each run, so the second run does not start from the first one's file.
    QFile::remove(QString::fromStdString(file));
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    bench::Options options;
    // Only --seconds and --dir are accepted; anything else prints the usage and exits with 2.
    if (!bench::ParseOptions(argc, argv, {"seconds", "dir"}, "usage: camera_bench [--seconds N] [--dir FOLDER]", options))
        return 2;
    const int seconds = options.seconds;
    const std::string& base = options.dir;
    // Offscreen unless the caller already chose a platform, so the benchmark needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("VIDCAP_DRIVERS");  // the machine's cameras: here the fake one
    QApplication app(argc, argv);

    const std::unique_ptr<QTemporaryDir> work = bench::MakeWorkFolder(base, "camera_bench");
    if (!work)
        return 1;
    QTemporaryDir& temp = *work;
    const std::string folder = temp.path().toStdString();
    // An empty file stands at the device path; the fake device answers for that path.
    QDir(temp.path()).mkdir("dev");
    const QString node = temp.path() + "/dev/video0";
    QFile(node).open(QIODevice::WriteOnly);

    auto io = std::make_shared<v4l2test::FakeV4l2>();
    v4l2test::FakeNode camera;
    camera.card = "Bench Camera";
    v4l2test::FakeFormat mjpeg;
    mjpeg.fourcc = V4L2_PIX_FMT_MJPEG;
    mjpeg.sizes = {{kWidth, kHeight}};
    mjpeg.intervals = {{1, kFps}};
    camera.formats = {mjpeg};
    camera.realTime = true;
    for (auto& picture : CameraPictures(8))
        camera.frames.push_back({std::move(picture)});
    if (camera.frames.empty()) {
        std::fprintf(stderr, "cannot make the camera's pictures\n");
        return 1;
    }
    // The first picture's size, printed in kB (bytes / 1024) in the heading.
    const std::size_t pictureBytes = camera.frames[0].bytes.size();
    io->AddNode(node.toStdString(), std::move(camera));
    vfw::testhooks::SetV4l2Setup(vfw::V4l2Setup{io, (temp.path() + "/dev").toStdString()});

    std::printf("Motion JPEG camera %dx%d at %d fps (pictures of about %zu kB), recorded %d s with Motion JPEG "
                "compression (the camera's JPEGs stored as they come), into %s\n",
                kWidth, kHeight, kFps, pictureBytes / 1024, seconds, folder.c_str());
    std::printf("%-12s %8s %8s %8s %8s\n", "preview", "frames", "dropped", "decoded", "CPU/s");
    int status = 0;
    // Preview off first, then on. A run that fails sets exit status 1, but the other run is still
    // made.
    for (const bool preview : {false, true}) {
        const Result r = Record(preview, seconds, folder);
        if (!r.ran) {
            std::printf("%-12s did not run: %s\n", preview ? "on, 30/s" : "off", r.note.c_str());
            status = 1;
            continue;
        }
        std::printf("%-12s %8u %8u %8llu %8.3f %s\n", preview ? "on, 30/s" : "off", r.frames, r.dropped,
                    static_cast<unsigned long long>(r.decoded), r.CpuPerRecordedSecond(), r.note.c_str());
    }
    vfw::testhooks::SetV4l2Setup(std::nullopt);
    return status;
}
