// The capture window's files: naming and preallocating the capture file, and still frames grabbed
// into the clipboard and BMP files.
#include "tests/platform/capture_test_support.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstring>
#include <sys/stat.h>

namespace {

using capturetest::CaptureWindowTest;
using capturetest::Recorded;

class CaptureFiles : public CaptureWindowTest {
protected:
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

    testsupport::ScopedTempDir dir_;
};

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
        ASSERT_TRUE(SetCaptureFile(name));
        EXPECT_FALSE(Allocate(5 << 20)) << name;
        EXPECT_EQ(Status().dwReturn, static_cast<vfw::DWORD>(vfw::IDS_CAP_CANTOPEN));
        ASSERT_EQ(Recorded().errors.size(), 1u);
        EXPECT_EQ(Recorded().errors[0].id, vfw::IDS_CAP_CANTOPEN);
        EXPECT_NE(Recorded().errors[0].text.find(name), std::string::npos) << Recorded().errors[0].text;
    }
    EXPECT_FALSE(QDir(dir_.file("missing")).exists());

    // The next success clears the error.
    ASSERT_TRUE(SetCaptureFile(Path("CAP.TMP")));
    EXPECT_TRUE(Allocate(1 << 20));
    EXPECT_EQ(Status().dwReturn, 0u);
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

TEST_F(CaptureFiles, FailedSaveReportsAndLeavesNothing)
{
    InstallCallbacks();
    ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0);
    ASSERT_NE(Send(vfw::WM_CAP_GRAB_FRAME_NOSTOP), 0);
    const std::string name = Path("missing/still.BMP");
    EXPECT_FALSE(SaveDib(name));
    EXPECT_EQ(Status().dwReturn, static_cast<vfw::DWORD>(vfw::IDS_CAP_ERRORDIBSAVE));
    ASSERT_EQ(Recorded().errors.size(), 1u);
    EXPECT_EQ(Recorded().errors[0].id, vfw::IDS_CAP_ERRORDIBSAVE);
    EXPECT_TRUE(Recorded().errors[0].onGuiThread);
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
