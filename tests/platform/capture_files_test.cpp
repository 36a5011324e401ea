// The capture window's files: naming and preallocating the capture file, saving the recording
// under another name, and still frames grabbed into the clipboard and BMP files.
#include "tests/platform/avi_probe.h"
#include "tests/platform/capture_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using capturetest::CaptureWindowTest;
using capturetest::Recorded;

class CaptureFiles : public CaptureWindowTest {
protected:
    CaptureFiles() { options_.saveCopyDelay = [this] { return saveCopyDelay_; }; }

    // Each step of a save's copy waits this long, as on a slow disk.
    std::chrono::milliseconds saveCopyDelay_{0};

    bool SetCaptureFile(const std::string& name)
    {
        return Send(vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, reinterpret_cast<vfw::LPARAM>(name.c_str())) != 0;
    }
    bool Allocate(std::uint64_t bytes) { return Send(vfw::WM_CAP_FILE_ALLOCATE, 0, static_cast<vfw::LPARAM>(bytes)) != 0; }
    bool SaveDib(const std::string& name)
    {
        return Send(vfw::WM_CAP_FILE_SAVEDIBA, 0, reinterpret_cast<vfw::LPARAM>(name.c_str())) != 0;
    }
    std::string Path(const char* name) const { return dir_.file(QString::fromUtf8(name)).toStdString(); }
    bool SaveAs(const std::string& name)
    {
        return Send(vfw::WM_CAP_FILE_SAVEASA, 0, reinterpret_cast<vfw::LPARAM>(name.c_str())) != 0;
    }

    // Connects the test pattern and names and preallocates "CAP.TMP" as the capture file.
    void Connect()
    {
        InstallCallbacks();
        ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
        ASSERT_TRUE(SetCaptureFile(Path("CAP.TMP")));
        ASSERT_TRUE(Allocate(8 << 20));
    }

    // Starts a background recording at 15 frames per second, ending by itself after `seconds`.
    void StartRecording(unsigned seconds)
    {
        vfw::CAPTUREPARMS p;
        ASSERT_NE(Send(vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
        p.dwRequestMicroSecPerFrame = 66667;
        p.fYield = 1;
        p.fLimitEnabled = 1;
        p.wTimeLimit = seconds;
        ASSERT_NE(Send(vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
        ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    }

    // A finished one-second recording in the capture file; answers its frame count.
    vfw::DWORD Record()
    {
        StartRecording(1);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return !Status().fCapturingNow; }, std::chrono::seconds(10)));
        const vfw::CAPSTATUS status = Status();
        EXPECT_TRUE(status.fCapFileExists);
        EXPECT_GT(status.dwCurrentVideoFrame, 0u);
        Recorded() = {};
        return status.dwCurrentVideoFrame;
    }

    testsupport::ScopedTempDir dir_;
};

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST_F(CaptureFiles, CaptureFileNameIsStoredAndReadBackWhole)
{
    EXPECT_FALSE(SetCaptureFile(""));
    EXPECT_EQ(Send(vfw::WM_CAP_FILE_SET_CAPTURE_FILEA, 0, 0), 0);
    const std::string name = Path("錄影 暫存.TMP");  // UTF-8 and a blank, taken as they are
    ASSERT_TRUE(SetCaptureFile(name));

    std::vector<char> exact(name.size() + 1, 'x');
    ASSERT_NE(Send(vfw::WM_CAP_FILE_GET_CAPTURE_FILEA, exact.size(), reinterpret_cast<vfw::LPARAM>(exact.data())), 0);
    EXPECT_EQ(std::string(exact.data()), name);
    std::vector<char> tooSmall(name.size(), 'x');
    EXPECT_EQ(Send(vfw::WM_CAP_FILE_GET_CAPTURE_FILEA, tooSmall.size(), reinterpret_cast<vfw::LPARAM>(tooSmall.data())), 0);
}

TEST_F(CaptureFiles, AllocationReservesExactlyTheAskedSpace)
{
    InstallCallbacks();
    const std::string name = Path("CAP 捕捉.TMP");
    ASSERT_TRUE(SetCaptureFile(name));
    for (std::uint64_t bytes : {5u << 20, 1u << 20, 7u << 20}) {
        ASSERT_TRUE(Allocate(bytes)) << bytes;
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), bytes);
        EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, bytes) << "the file is sparse";
    }
    EXPECT_EQ(Status().dwReturn, 0u);
    EXPECT_TRUE(Recorded().errors.empty());
}

TEST_F(CaptureFiles, AllocationFailsCleanlyWhereNoFileCanBeMade)
{
    InstallCallbacks();
    EXPECT_FALSE(Allocate(1 << 20)) << "allocated without a file name";
    EXPECT_EQ(Status().dwReturn, static_cast<vfw::DWORD>(vfw::IDS_CAP_CANTOPEN));

    const std::string inMissingFolder = Path("missing/CAP.TMP");
    const std::string aFolder = dir_.path().toStdString();
    for (const std::string& name : {inMissingFolder, aFolder}) {
        Recorded() = {};
        testsupport::CapturedFailures failures;
        ASSERT_TRUE(SetCaptureFile(name));
        EXPECT_FALSE(Allocate(5 << 20)) << name;
        EXPECT_EQ(Status().dwReturn, static_cast<vfw::DWORD>(vfw::IDS_CAP_CANTOPEN));
        ASSERT_EQ(Recorded().errors.size(), 1u);
        EXPECT_EQ(Recorded().errors[0].id, vfw::IDS_CAP_CANTOPEN);
        EXPECT_NE(Recorded().errors[0].text.find(name), std::string::npos) << Recorded().errors[0].text;
        // The reason beside the fixed texts: the path and the system's word for what went wrong.
        const QStringList reasons = failures.Matching({QString::fromStdString(name)});
        ASSERT_FALSE(reasons.isEmpty()) << failures.Lines().join('\n').toStdString();
        const QString reason = reasons.last();
        EXPECT_GT(reason.size(), QString::fromStdString(name).size() + 10) << reason.toStdString();
    }
    EXPECT_FALSE(QDir(dir_.file("missing")).exists());

    // The next success clears the error.
    ASSERT_TRUE(SetCaptureFile(Path("CAP.TMP")));
    EXPECT_TRUE(Allocate(1 << 20));
    EXPECT_EQ(Status().dwReturn, 0u);
}

// A name in a folder that others can write to may hold a link or a file another user planted
// there. Catches an allocation, a recording or a manual capture that writes through the link
// (or creates the file it points to), or into the other user's file, and a refusal that does
// not say why.
TEST_F(CaptureFiles, LinkOrAnotherUsersFileAtTheCaptureFileNameIsLeftUntouched)
{
    InstallCallbacks();
    ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
    const QString victim = dir_.file("victim");
    WriteFile(victim, "the file the link points to");
    const struct {
        const char* name;
        std::function<void(const QString&)> plant;
        const char* reason;
    } cases[] = {
        {"link.TMP", [&](const QString& at) { ASSERT_TRUE(QFile::link(victim, at)); }, "symbolic link"},
        {"dangling.TMP", [&](const QString& at) { ASSERT_TRUE(QFile::link(dir_.file("made-through-link"), at)); },
         "symbolic link"},
        {"foreign.TMP",
         [&](const QString& at) {
             WriteFile(at, "another user's file");
             ASSERT_EQ(::chmod(at.toLocal8Bit().constData(), 0666), 0);
             // As root the file is still writable: only comparing owners can refuse it.
             ASSERT_EQ(::chown(at.toLocal8Bit().constData(), 65534, 65534), 0) << "tests need to run as root";
         },
         "another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = dir_.file(c.name);
        c.plant(name);
        struct stat planted {};
        ASSERT_EQ(::lstat(name.toLocal8Bit().constData(), &planted), 0);
        const QString linkTarget = QFile::symLinkTarget(name);
        const QByteArray content = avitest::ReadAll(name);
        ASSERT_TRUE(SetCaptureFile(name.toStdString()));
        testsupport::CapturedFailures failures;
        Recorded() = {};

        EXPECT_FALSE(Allocate(5 << 20));
        EXPECT_EQ(Status().dwReturn, static_cast<vfw::DWORD>(vfw::IDS_CAP_CANTOPEN));
        ASSERT_EQ(Recorded().errors.size(), 1u);
        EXPECT_NE(Recorded().errors[0].text.find(c.reason), std::string::npos) << Recorded().errors[0].text;
        EXPECT_FALSE(failures.Matching({name, QString::fromUtf8(c.reason)}).isEmpty())
            << failures.Lines().join('\n').toStdString();

        EXPECT_EQ(Send(vfw::WM_CAP_SINGLE_FRAME_OPEN), 0);
        EXPECT_EQ(Status().dwReturn, static_cast<vfw::DWORD>(vfw::IDS_CAP_FILE_OPEN_ERROR));
        StartRecording(1);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !Status().fCapturingNow; }, std::chrono::seconds(10)));
        EXPECT_FALSE(Status().fCapFileExists);
        EXPECT_EQ(Recorded().errors.back().id, vfw::IDS_CAP_FILE_OPEN_ERROR) << Recorded().errors.back().text;

        struct stat after {};
        ASSERT_EQ(::lstat(name.toLocal8Bit().constData(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_uid, planted.st_uid);
        EXPECT_EQ(after.st_mode, planted.st_mode);
        EXPECT_EQ(QFile::symLinkTarget(name), linkTarget);
        EXPECT_EQ(avitest::ReadAll(name), content);
        EXPECT_EQ(avitest::ReadAll(victim), "the file the link points to");
        EXPECT_FALSE(QFile::exists(dir_.file("made-through-link")));
    }
}

// Catches capture files that other users of the machine can read, whatever the umask.
TEST_F(CaptureFiles, CaptureFilesAreMadeForTheirOwnerOnly)
{
    InstallCallbacks();
    ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
    const mode_t umask = ::umask(0);
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"allocated.TMP", [&] { EXPECT_TRUE(Allocate(1 << 20)); }},
        {"recorded.TMP",
         [&] {
             StartRecording(1);
             EXPECT_TRUE(testsupport::WaitUntil([&] { return !Status().fCapturingNow; }, std::chrono::seconds(10)));
         }},
        {"single.TMP",
         [&] {
             EXPECT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_OPEN), 0);
             EXPECT_NE(Send(vfw::WM_CAP_SINGLE_FRAME), 0);
             EXPECT_NE(Send(vfw::WM_CAP_SINGLE_FRAME_CLOSE), 0);
         }},
    };
    for (const auto& [name, make] : ways) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SetCaptureFile(Path(name)));
        make();
        struct stat st {};
        ASSERT_EQ(::stat(Path(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    ::umask(umask);
}

// Catches a save that loses frames, keeps the preallocated space, cannot replace an earlier file or
// leaves its temporary copy behind.
TEST_F(CaptureFiles, SavedRecordingKeepsEveryFrameAndReplacesAnEarlierFile)
{
    Connect();
    const vfw::DWORD frames = Record();
    const QString target = dir_.file(QString::fromUtf8("錄影 1.AVI"));
    WriteFile(target, "an earlier save");

    ASSERT_TRUE(SaveAs(target.toStdString()));
    EXPECT_EQ(Status().dwReturn, 0u);
    EXPECT_TRUE(Recorded().errors.empty()) << Recorded().errors.front().text;
    const avitest::Probe probe = avitest::RunProbe(target);
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    const avitest::ProbeStream* video = probe.Stream("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->nbReadFrames, static_cast<qint64>(frames));
    EXPECT_LT(QFileInfo(target).size(), 8 << 20) << "the preallocated space was copied along";
    EXPECT_EQ(avitest::FolderEntries(dir_.path()), (QStringList{"CAP.TMP", QString::fromUtf8("錄影 1.AVI")}));

    // The capture file still holds the recording: it can be saved again.
    EXPECT_TRUE(Status().fCapFileExists);
    EXPECT_TRUE(SaveAs(Path("again.avi")));
}

// Catches a save that copies a file being written, or an empty one, or deletes the recording by
// saving it over the capture file (which goes when the driver disconnects).
TEST_F(CaptureFiles, SaveIsRefusedWithoutAFinishedRecordingOrOverTheCaptureFile)
{
    Connect();
    EXPECT_FALSE(SaveAs(Path("none.avi"))) << "saved with no recording in the capture file";
    StartRecording(30);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Status().dwCurrentVideoFrame >= 2; }));
    ASSERT_TRUE(Status().fCapturingNow);
    EXPECT_FALSE(SaveAs(Path("running.avi"))) << "saved while recording";
    ASSERT_NE(Send(vfw::WM_CAP_STOP), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !Status().fCapturingNow; }));
    EXPECT_TRUE(Recorded().errors.empty()) << Recorded().errors.front().text;
    EXPECT_EQ(avitest::FolderEntries(dir_.path()), QStringList{"CAP.TMP"});
    ASSERT_TRUE(Status().fCapFileExists);

    const qint64 before = QFileInfo(dir_.file("CAP.TMP")).size();
    EXPECT_FALSE(SaveAs(Path("CAP.TMP")));
    EXPECT_EQ(Status().dwReturn, static_cast<vfw::DWORD>(vfw::IDS_CAP_CANTOPEN));
    EXPECT_EQ(QFileInfo(dir_.file("CAP.TMP")).size(), before);
    EXPECT_TRUE(Status().fCapFileExists);
}

// Catches a failed save reported as success, without its reason, or leaving a file behind.
TEST_F(CaptureFiles, FailedSaveAnswersFalseWithTheReasonAndLeavesNoFile)
{
    Connect();
    Record();
    WriteFile(dir_.file("plain"), "a regular file, not a folder");
    ASSERT_TRUE(QDir(dir_.path()).mkdir("folder"));
    const struct {
        std::string target;
        int id;
    } cases[] = {
        {Path("plain/x.avi"), vfw::IDS_CAP_CANTOPEN},   // the folder is a file
        {Path("missing/x.avi"), vfw::IDS_CAP_CANTOPEN}, // no such folder
        {"", vfw::IDS_CAP_CANTOPEN},
        {Path("folder"), vfw::IDS_CAP_WRITEERROR},      // a folder stands where the file would go
    };
    for (const auto& c : cases) {
        Recorded() = {};
        EXPECT_FALSE(SaveAs(c.target)) << c.target;
        EXPECT_EQ(Status().dwReturn, static_cast<vfw::DWORD>(c.id)) << c.target;
        ASSERT_EQ(Recorded().errors.size(), 1u) << c.target;
        EXPECT_EQ(Recorded().errors[0].id, c.id);
        EXPECT_TRUE(Recorded().errors[0].onGuiThread);
        EXPECT_NE(Recorded().errors[0].text.find(c.target), std::string::npos) << Recorded().errors[0].text;
    }
    EXPECT_EQ(avitest::FolderEntries(dir_.path()), (QStringList{"CAP.TMP", "folder", "plain"}));
    EXPECT_TRUE(QDir(dir_.file("folder")).isEmpty());
    EXPECT_EQ(avitest::ReadAll(dir_.file("plain")), "a regular file, not a folder");

    // The next success clears the error.
    EXPECT_TRUE(SaveAs(Path("ok.avi")));
    EXPECT_EQ(Status().dwReturn, 0u);
}

// Catches a cancel that destroys the file it was to replace or leaves a half copy, a GUI thread
// that blocks while the copy runs, and a cancelled save that blocks the next one.
TEST_F(CaptureFiles, CancelledSaveLeavesTheTargetAsItWas)
{
    Connect();
    Record();
    const QString target = dir_.file("kept.avi");
    WriteFile(target, "keep me");
    saveCopyDelay_ = std::chrono::milliseconds(3000);

    using Cancel = std::function<void(QProgressDialog&)>;
    const std::pair<const char*, Cancel> ways[] = {
        {"Escape",
         [](QProgressDialog& dialog) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&dialog, &press);
         }},
        {"cancel button",
         [](QProgressDialog& dialog) {
             QPushButton* button = dialog.findChild<QPushButton*>();
             ASSERT_NE(button, nullptr);
             button->click();
         }},
    };
    for (const auto& [name, cancel] : ways) {
        Recorded() = {};
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        bool sawDialog = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&, cancel = cancel] {
            auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || sawDialog)
                return;
            sawDialog = true;
            EXPECT_GT(ticks, 5) << "the GUI thread stood still before the dialog";
            cancel(*dialog);
        });
        watcher.start(20);

        EXPECT_FALSE(SaveAs(target.toStdString())) << name;
        watcher.stop();
        EXPECT_TRUE(sawDialog) << name;
        EXPECT_EQ(avitest::ReadAll(target), "keep me") << name;
        EXPECT_EQ(avitest::FolderEntries(dir_.path()), (QStringList{"CAP.TMP", "kept.avi"})) << name;
        EXPECT_EQ(Status().dwReturn, 0u) << name;
        EXPECT_TRUE(Recorded().errors.empty()) << name;
    }

    saveCopyDelay_ = std::chrono::milliseconds(0);
    EXPECT_TRUE(SaveAs(target.toStdString()));
    EXPECT_TRUE(avitest::RunProbe(target).opened);
}

TEST_F(CaptureFiles, GrabbedFrameIsSavedAsAnExactBottomUpBmp)
{
    InstallCallbacks();
    ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
    EXPECT_FALSE(SaveDib(Path("early.BMP"))) << "saved before anything was grabbed";
    EXPECT_EQ(Status().dwReturn, static_cast<vfw::DWORD>(vfw::IDS_CAP_ERRORDIBSAVE));
    EXPECT_FALSE(QFile::exists(dir_.file("early.BMP")));

    // Not streaming: the grab runs the driver for one frame and leaves the display off.
    ASSERT_NE(Send(vfw::WM_CAP_GRAB_FRAME_NOSTOP), 0);
    EXPECT_EQ(Status().fLiveWindow, 0);
    EXPECT_EQ(Status().dwReturn, 0u);

    const std::string name = Path("畫面.BMP");
    QFile old(QString::fromStdString(name));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an old file to replace");
    old.close();
    ASSERT_TRUE(SaveDib(name));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QString::fromUtf8("畫面.BMP")})
        << "a temporary file was left behind";

    QFile file(QString::fromStdString(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 14 + 40 + 320 * 240 * 3);
    vfw::BITMAPFILEHEADER fileHeader;
    vfw::BITMAPINFOHEADER info;
    std::memcpy(&fileHeader, bytes.constData(), sizeof fileHeader);
    std::memcpy(&info, bytes.constData() + sizeof fileHeader, sizeof info);
    // The file header is packed: read its fields by value.
    EXPECT_EQ(vfw::WORD{fileHeader.bfType}, 0x4D42);
    EXPECT_EQ(vfw::DWORD{fileHeader.bfSize}, static_cast<vfw::DWORD>(bytes.size()));
    EXPECT_EQ(vfw::DWORD{fileHeader.bfOffBits}, 54u);
    EXPECT_EQ(info.biHeight, 240) << "rows are stored bottom-up";
    EXPECT_EQ(info.biBitCount, 24);

    const QImage image(QString::fromStdString(name));
    ASSERT_FALSE(image.isNull());
    const auto number = capturetest::DecodeImage(image);
    ASSERT_TRUE(number.has_value()) << "the saved picture is not upright or not a test pattern frame";
    EXPECT_TRUE(image.convertToFormat(QImage::Format_RGB888) == capturetest::ExpectedPicture(*number));
}

// Catches a failed still-frame save that leaves a partial file, or reports a reason nobody can
// act on ("Unknown error" was what a full disk gave).
TEST_F(CaptureFiles, FailedSaveReportsWhyAndLeavesNothing)
{
    InstallCallbacks();
    ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
    ASSERT_NE(Send(vfw::WM_CAP_GRAB_FRAME_NOSTOP), 0);

    struct Case {
        const char* name;
        const char* file;
        const char* reason;
        rlim_t sizeLimit;  // a file size limit stands in for a full disk
    };
    const Case cases[] = {
        {"missing folder", "missing/still.BMP", "No such file or directory", RLIM_INFINITY},
        {"disk full", "full.BMP", "File too large", 64 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded().errors.clear();
        const std::string name = Path(c.file);
        bool saved = true;
        {
            rlimit old{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
            rlimit limited = old;
            limited.rlim_cur = c.sizeLimit;
            const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            saved = SaveDib(name);
            ::setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, oldSignal);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(Status().dwReturn, static_cast<vfw::DWORD>(vfw::IDS_CAP_ERRORDIBSAVE));
        ASSERT_EQ(Recorded().errors.size(), 1u);
        EXPECT_EQ(Recorded().errors[0].id, vfw::IDS_CAP_ERRORDIBSAVE);
        EXPECT_TRUE(Recorded().errors[0].onGuiThread);
        const std::string& text = Recorded().errors[0].text;
        EXPECT_NE(text.find(name), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList()) << "a partial file was left";
    }
    EXPECT_FALSE(QDir(dir_.file("missing")).exists());
}

TEST_F(CaptureFiles, CopyPutsTheGrabbedFrameOnTheClipboard)
{
    EXPECT_EQ(Send(vfw::WM_CAP_GRAB_FRAME_NOSTOP), 0) << "grabbed without a driver";
    ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(Send(vfw::WM_CAP_EDIT_COPY), 0) << "copied before anything was grabbed";

    // While previewing the grab takes the newest frame and the preview goes on.
    InstallCallbacks();
    ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
    ASSERT_TRUE(testsupport::WaitUntil([] { return !Recorded().frames.empty(); }));
    ASSERT_NE(Send(vfw::WM_CAP_GRAB_FRAME_NOSTOP), 0);
    ASSERT_NE(Send(vfw::WM_CAP_EDIT_COPY), 0);
    const QImage copied = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    const auto number = capturetest::DecodeImage(copied);
    ASSERT_TRUE(number.has_value()) << "the clipboard picture is not upright or not a test pattern frame";
    EXPECT_TRUE(copied.convertToFormat(QImage::Format_RGB888) == capturetest::ExpectedPicture(*number));

    EXPECT_NE(Status().fLiveWindow, 0);
    const std::size_t calls = Recorded().frames.size();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Recorded().frames.size() > calls; }));
}

}  // namespace
