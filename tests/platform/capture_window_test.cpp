// The capture window's records and display: status, sequence setup, audio and video format,
// preview and overlay with their callbacks, the window procedure and mouse input, and the window's
// end.
#include "tests/platform/capture_test_support.h"

#include <QMouseEvent>
#include <QWheelEvent>
#include <cstring>

namespace {

using capturetest::CaptureWindowTest;
using capturetest::Recorded;
using testsupport::WaitUntil;

// Adds three helpers that talk to the window only through messages: connecting driver 0, and
// reading back the sequence setup and the audio format records the window keeps.
class CaptureWindow : public CaptureWindowTest {
protected:
    // ASSERT_NE inside a void helper leaves only the helper. A failed connect is recorded, but the
    // calling test goes on.
    void Connect() { ASSERT_NE(Send(vfw::WM_CAP_DRIVER_CONNECT, 0), 0); }

    // The window copies into the record at lParam, taking wParam as its size. EXPECT_NE is used
    // because gtest's ASSERT macros cannot sit in a function that returns a value.
    vfw::CAPTUREPARMS SequenceSetup()
    {
        vfw::CAPTUREPARMS parms;
        EXPECT_NE(Send(vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<vfw::LPARAM>(&parms)), 0);
        return parms;
    }

    vfw::WAVEFORMATEX Audio()
    {
        vfw::WAVEFORMATEX format;
        EXPECT_NE(Send(vfw::WM_CAP_GET_AUDIOFORMAT, sizeof format, reinterpret_cast<vfw::LPARAM>(&format)), 0);
        return format;
    }
};

// Without the fixture. No child QWidget left on the parent shows that DestroyWindow deleted the
// window rather than hiding it. GetParent hands back the very QWidget passed in, because a window
// handle is a widget pointer.
TEST(CaptureWindowCreation, MakesAChildThatDestroyWindowRemoves)
{
    QWidget parent;
    vfw::HWND hwnd = vfw::capCreateCaptureWindowA("w", vfw::WS_CHILD, 0, 0, 10, 10, &parent, 1);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(vfw::GetParent(hwnd), &parent);
    EXPECT_TRUE(vfw::DestroyWindow(hwnd));
    EXPECT_TRUE(parent.findChildren<QWidget*>().isEmpty());
}

TEST_F(CaptureWindow, StatusDescribesConnectionDisplayAndScale)
{
    vfw::CAPSTATUS status = Status();
    EXPECT_EQ(status.uiImageWidth, 0u);
    // Disconnecting with no driver connected reports failure.
    EXPECT_EQ(Send(vfw::WM_CAP_DRIVER_DISCONNECT), 0) << "disconnected without a driver";

    Connect();
    status = Status();
    // 320 by 240 is the size the test pattern driver starts at.
    EXPECT_EQ(status.uiImageWidth, 320u);
    EXPECT_EQ(status.uiImageHeight, 240u);
    EXPECT_EQ(status.fLiveWindow, 0);
    EXPECT_EQ(status.fOverlayWindow, 0);
    EXPECT_EQ(status.fScale, 0);
    EXPECT_EQ(status.ptScroll.x, 0);
    EXPECT_EQ(status.ptScroll.y, 0);
    EXPECT_EQ(status.fCapFileExists, 0);
    EXPECT_EQ(status.fCapturingNow, 0);
    EXPECT_EQ(status.dwCurrentVideoFrame, 0u);
    EXPECT_EQ(status.dwReturn, 0u);

    Send(vfw::WM_CAP_SET_SCALE, 1);
    EXPECT_NE(Status().fScale, 0);
    ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
    EXPECT_NE(Status().fLiveWindow, 0);
    // Frame buffers appear only once the driver streams on its own thread, so this polls rather
    // than checking once.
    ASSERT_TRUE(WaitUntil([&] { return Status().wNumVideoAllocated > 0; })) << "no frame buffers while previewing";

    // A short record receives only what fits.
    vfw::CAPSTATUS partial;
    // A size of one UINT covers only uiImageWidth. The 77 put into uiImageHeight must survive,
    // which shows the window copies no more than wParam bytes.
    partial.uiImageHeight = 77;
    ASSERT_NE(Send(vfw::WM_CAP_GET_STATUS, sizeof(vfw::UINT), reinterpret_cast<vfw::LPARAM>(&partial)), 0);
    EXPECT_EQ(partial.uiImageWidth, 320u);
    EXPECT_EQ(partial.uiImageHeight, 77u);

    // Disconnecting also ends the preview and empties the image size. After that, capability
    // queries and preview requests fail until a driver is connected again.
    EXPECT_NE(Send(vfw::WM_CAP_DRIVER_DISCONNECT), 0);
    status = Status();
    EXPECT_EQ(status.fLiveWindow, 0);
    EXPECT_EQ(status.uiImageWidth, 0u);
    vfw::CAPDRIVERCAPS caps;
    EXPECT_EQ(Send(vfw::WM_CAP_DRIVER_GET_CAPS, sizeof caps, reinterpret_cast<vfw::LPARAM>(&caps)), 0);
    EXPECT_EQ(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0) << "preview without a driver";
    Connect();  // a window connects again after a disconnection
}

TEST_F(CaptureWindow, SequenceSetupStartsAtTheDefaultsAndClampsWhatCannotBeDone)
{
    const vfw::CAPTUREPARMS d = SequenceSetup();
    // A frame every 66667 microseconds is about 15 frames a second.
    EXPECT_EQ(d.dwRequestMicroSecPerFrame, 66667u);
    EXPECT_EQ(d.fMakeUserHitOKToCapture, 0);
    EXPECT_EQ(d.wPercentDropForError, 10u);
    EXPECT_EQ(d.fYield, 0);
    EXPECT_EQ(d.dwIndexSize, 34952u);
    EXPECT_EQ(d.wChunkGranularity, 0u);
    EXPECT_EQ(d.wNumVideoRequested, 5u);
    EXPECT_EQ(d.fCaptureAudio, 0);
    EXPECT_EQ(d.wNumAudioRequested, 10u);
    EXPECT_EQ(d.vKeyAbort, 27u);
    EXPECT_EQ(d.fAbortLeftMouse, 0);
    EXPECT_EQ(d.fAbortRightMouse, 0);
    EXPECT_EQ(d.fLimitEnabled, 0);
    EXPECT_EQ(d.fMCIControl, 0);
    EXPECT_EQ(d.dwAudioBufferSize, 0u);
    EXPECT_EQ(d.AVStreamMaster, vfw::AVSTREAMMASTER_AUDIO);

    // Each case changes a copy of the defaults, sends it, and checks what the window kept.
    // Out-of-range values are clamped: interval 0 becomes 1000, 250 percent becomes 100, 0 buffers
    // becomes 1, 5000 buffers becomes 1000, an index of 1000000 becomes 324000. An index of 0
    // falls back to the default 34952.
    struct Case {
        const char* what;
        void (*change)(vfw::CAPTUREPARMS&);
        void (*check)(const vfw::CAPTUREPARMS&);
    } const cases[] = {
        {"frame interval 0", [](vfw::CAPTUREPARMS& p) { p.dwRequestMicroSecPerFrame = 0; },
         [](const vfw::CAPTUREPARMS& p) { EXPECT_EQ(p.dwRequestMicroSecPerFrame, 1000u); }},
        {"frame interval kept", [](vfw::CAPTUREPARMS& p) { p.dwRequestMicroSecPerFrame = 33333; },
         [](const vfw::CAPTUREPARMS& p) { EXPECT_EQ(p.dwRequestMicroSecPerFrame, 33333u); }},
        {"drop percentage", [](vfw::CAPTUREPARMS& p) { p.wPercentDropForError = 250; },
         [](const vfw::CAPTUREPARMS& p) { EXPECT_EQ(p.wPercentDropForError, 100u); }},
        {"no video buffers", [](vfw::CAPTUREPARMS& p) { p.wNumVideoRequested = 0; },
         [](const vfw::CAPTUREPARMS& p) { EXPECT_EQ(p.wNumVideoRequested, 1u); }},
        {"too many video buffers", [](vfw::CAPTUREPARMS& p) { p.wNumVideoRequested = 5000; },
         [](const vfw::CAPTUREPARMS& p) { EXPECT_EQ(p.wNumVideoRequested, 1000u); }},
        {"index too big", [](vfw::CAPTUREPARMS& p) { p.dwIndexSize = 1000000; },
         [](const vfw::CAPTUREPARMS& p) { EXPECT_EQ(p.dwIndexSize, 324000u); }},
        {"no index", [](vfw::CAPTUREPARMS& p) { p.dwIndexSize = 0; },
         [](const vfw::CAPTUREPARMS& p) { EXPECT_EQ(p.dwIndexSize, 34952u); }},
        {"the rest is kept",
         [](vfw::CAPTUREPARMS& p) {
             // 1800 is an index size inside the accepted range, so it must come back unchanged.
             // The untouched drop percentage must stay at its default of 10.
             p.fYield = 1;
             p.fCaptureAudio = 1;
             p.fLimitEnabled = 1;
             p.wTimeLimit = 600;
             p.dwIndexSize = 1800;
             p.AVStreamMaster = vfw::AVSTREAMMASTER_NONE;
         },
         [](const vfw::CAPTUREPARMS& p) {
             EXPECT_EQ(p.fYield, 1);
             EXPECT_EQ(p.fCaptureAudio, 1);
             EXPECT_EQ(p.fLimitEnabled, 1);
             EXPECT_EQ(p.wTimeLimit, 600u);
             EXPECT_EQ(p.dwIndexSize, 1800u);
             EXPECT_EQ(p.AVStreamMaster, vfw::AVSTREAMMASTER_NONE);
             EXPECT_EQ(p.wPercentDropForError, 10u);
         }},
    };
    // Starting every case from the defaults keeps the cases independent of each other.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vfw::CAPTUREPARMS p = d;
        c.change(p);
        ASSERT_NE(Send(vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
        c.check(SequenceSetup());
        // Puts the defaults back so that values one case got accepted do not leak into the next.
        // The return value is not checked.
        vfw::CAPTUREPARMS reset = d;
        Send(vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof reset, reinterpret_cast<vfw::LPARAM>(&reset));
    }
}

TEST_F(CaptureWindow, AudioFormatTakesOnlyConsistentRecordablePcm)
{
    // Default audio: 11025 Hz mono 8-bit. Block align is 8 / 8 * 1 = 1 byte, so the byte rate
    // equals the sample rate.
    const vfw::WAVEFORMATEX d = Audio();
    EXPECT_EQ(d.wFormatTag, vfw::WAVE_FORMAT_PCM);
    EXPECT_EQ(d.nChannels, 1);
    EXPECT_EQ(d.nSamplesPerSec, 11025u);
    EXPECT_EQ(d.wBitsPerSample, 8);
    EXPECT_EQ(d.nBlockAlign, 1);
    EXPECT_EQ(d.nAvgBytesPerSec, 11025u);

    // Builds a self-consistent PCM record. Stereo 16-bit at 44100 Hz gives nBlockAlign 2 * 2 = 4
    // and nAvgBytesPerSec 4 * 44100 = 176400. For 12 bits the integer division gives a block of 1,
    // which is consistent here, so refusing it depends on the bit depth alone.
    auto pcm = [](vfw::WORD channels, vfw::DWORD rate, vfw::WORD bits) {
        vfw::WAVEFORMATEX f;
        f.wFormatTag = vfw::WAVE_FORMAT_PCM;
        f.nChannels = channels;
        f.nSamplesPerSec = rate;
        f.wBitsPerSample = bits;
        f.nBlockAlign = static_cast<vfw::WORD>(bits / 8 * channels);
        f.nAvgBytesPerSec = f.nBlockAlign * rate;
        return f;
    };
    struct Case {
        const char* what;
        vfw::WAVEFORMATEX format;
        bool accepted;
    };
    // Taken together, the cases accept 8000 to 48000 Hz, one or two channels, and 8 or 16 bits,
    // and refuse anything outside those.
    std::vector<Case> cases = {
        {"stereo 16 bit 44.1 kHz", pcm(2, 44100, 16), true},
        {"mono 16 bit 22.05 kHz", pcm(1, 22050, 16), true},
        {"lowest rate", pcm(2, 8000, 8), true},
        {"highest rate", pcm(1, 48000, 8), true},
        {"rate too low", pcm(1, 7999, 8), false},
        {"rate too high", pcm(1, 96000, 16), false},
        {"no channels", pcm(0, 11025, 8), false},
        {"four channels", pcm(4, 11025, 8), false},
        {"24 bit", pcm(1, 11025, 24), false},
        {"12 bit", pcm(1, 11025, 12), false},
    };
    Case notPcm{"not PCM", pcm(1, 11025, 8), false};
    notPcm.format.wFormatTag = 2;
    // Stereo 16-bit needs a block of 4 bytes. 2 breaks the block-align rule while every other
    // field stays valid.
    Case badAlign{"block align wrong", pcm(2, 11025, 16), false};
    badAlign.format.nBlockAlign = 2;
    // With a block of 4, the byte rate should be 4 * 11025 = 44100. 11025 leaves it a quarter of
    // that.
    Case badRate{"byte rate wrong", pcm(2, 11025, 16), false};
    badRate.format.nAvgBytesPerSec = 11025;
    cases.insert(cases.end(), {notPcm, badAlign, badRate});

    // current follows the format the window should hold: the last one it accepted.
    vfw::WAVEFORMATEX current = d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vfw::WAVEFORMATEX f = c.format;
        EXPECT_EQ(Send(vfw::WM_CAP_SET_AUDIOFORMAT, sizeof f, reinterpret_cast<vfw::LPARAM>(&f)) != 0, c.accepted);
        if (c.accepted)
            current = c.format;
        const vfw::WAVEFORMATEX now = Audio();
        // Compares whole records, so a refused format must leave the window's format byte for byte
        // as the last accepted one.
        EXPECT_EQ(std::memcmp(&now, &current, sizeof now), 0) << "a refused format changed the window's format";
    }
}

TEST_F(CaptureWindow, VideoFormatIsTheDibHeaderOfTheFrames)
{
    EXPECT_EQ(Send(vfw::WM_CAP_GET_VIDEOFORMAT), 0) << "format without a driver";
    Connect();
    // With no buffer, the message returns the number of bytes the format needs. That is one
    // BITMAPINFOHEADER, with no palette after it for 24-bit frames.
    const auto needed = Send(vfw::WM_CAP_GET_VIDEOFORMAT);
    ASSERT_EQ(needed, static_cast<vfw::LRESULT>(sizeof(vfw::BITMAPINFOHEADER)));

    // The 64-byte buffer is larger than needed and filled with 0xEE. The window still returns the
    // needed size, and the sentinel after the header shows where writing stopped.
    std::vector<std::uint8_t> buffer(64, 0xEE);
    ASSERT_EQ(Send(vfw::WM_CAP_GET_VIDEOFORMAT, buffer.size(), reinterpret_cast<vfw::LPARAM>(buffer.data())), needed);
    vfw::BITMAPINFOHEADER header;
    std::memcpy(&header, buffer.data(), sizeof header);
    EXPECT_EQ(header.biSize, sizeof(vfw::BITMAPINFOHEADER));
    EXPECT_EQ(header.biWidth, 320);
    EXPECT_EQ(header.biHeight, 240);
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biCompression, vfw::BI_RGB);
    // 320 * 240 * 3 = 230400. Rows of 960 bytes are already multiples of 4, so there is no row
    // padding.
    EXPECT_EQ(header.biSizeImage, 320u * 240u * 3u);
    EXPECT_EQ(buffer[sizeof header], 0xEE) << "wrote past the header";

    // A 10-byte request gets exactly 10 bytes: the header's first 10 bytes, with byte 10 left as
    // it was.
    std::vector<std::uint8_t> small(16, 0xEE);
    EXPECT_EQ(Send(vfw::WM_CAP_GET_VIDEOFORMAT, 10, reinterpret_cast<vfw::LPARAM>(small.data())), 10);
    EXPECT_EQ(std::memcmp(small.data(), buffer.data(), 10), 0);
    EXPECT_EQ(small[10], 0xEE);
}

TEST_F(CaptureWindow, PreviewReportsEachShownFrameOnTheGuiThread)
{
    InstallCallbacks();
    Connect();
    ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
    // Frames reach the callback asynchronously, so this waits for several before checking any.
    ASSERT_TRUE(WaitUntil([] { return Recorded().frames.size() >= 4; }));
    // Exactly one status message: going live is reported once, on the GUI thread.
    ASSERT_EQ(Recorded().status.size(), 1u);
    EXPECT_EQ(Recorded().status[0].id, vfw::IDS_CAP_STAT_LIVE_MODE);
    EXPECT_FALSE(Recorded().status[0].text.empty());
    EXPECT_TRUE(Recorded().status[0].onGuiThread);

    std::optional<std::uint32_t> previous;
    for (const auto& call : Recorded().frames) {
        EXPECT_TRUE(call.onGuiThread);
        EXPECT_EQ(call.header.dwBytesUsed, 320u * 240u * 3u);
        EXPECT_EQ(call.header.dwBufferLength, call.header.dwBytesUsed);
        EXPECT_EQ(call.header.dwFlags, vfw::VHDR_DONE | vfw::VHDR_KEYFRAME);
        // The final true marks rows as bottom-up, as the driver delivers them. DecodeImage passes
        // false for top-down Qt images.
        const auto number = vfw::DecodeFrameNumber(
            vfw::ImageView{call.data.data(), 320, 240, 320 * 3, true});
        ASSERT_TRUE(number.has_value()) << "the frame data is not a test pattern frame";
        // The pattern numbers frames at the default 33 ms interval, so frame 12 must carry capture
        // time 396.
        EXPECT_EQ(call.header.dwTimeCaptured, *number * 33) << "capture time of another frame";
        if (previous) {
            EXPECT_GT(*number, *previous) << "a frame was reported twice or out of order";
        }
        previous = number;
        // The whole frame is the test pattern's picture of that number, bottom-up.
        const QImage expected = capturetest::ExpectedPicture(*number);
        // mirrored(false, true) flips the rows to top-down, then converts BGR to RGB to match
        // ExpectedPicture's layout.
        const QImage got = QImage(call.data.data(), 320, 240, 320 * 3, QImage::Format_BGR888)
                               .mirrored(false, true)
                               .convertToFormat(QImage::Format_RGB888);
        EXPECT_TRUE(got == expected) << "frame " << *number << " differs from the pattern";
    }

    // The window paints the frames upright, 1:1.
    EXPECT_TRUE(WaitUntil([&] { return ShownNumber().has_value(); }));
    // Turning preview on while already live still returns 1, and sends no new status.
    EXPECT_EQ(Send(vfw::WM_CAP_SET_PREVIEW, 1), 1);
    EXPECT_EQ(Recorded().status.size(), 1u) << "live mode reported again while already live";
}

TEST_F(CaptureWindow, ARemovedFrameCallbackIsNeverCalledAgain)
{
    InstallCallbacks();
    Connect();
    // A 10 ms preview rate makes frames arrive faster than the blocked GUI thread can hand them
    // out.
    Send(vfw::WM_CAP_SET_PREVIEWRATE, 10);
    ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
    ASSERT_TRUE(WaitUntil([] { return !Recorded().frames.empty(); }));
    // Keep the GUI thread busy so that frames pile up for it, then remove the callback before
    // they are handled.
    QThread::msleep(150);
    // The callback is removed before the event loop reaches those queued deliveries. None of them
    // may call it.
    Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, 0);
    // Calls made before the removal stay counted; only later ones would raise this number.
    const std::size_t calls = Recorded().frames.size();
    // The preview goes on: once it has shown two newer frames, everything that was queued is done.
    for (int shown = 0; shown < 2; ++shown) {
        const auto before = ShownNumber();
        ASSERT_TRUE(WaitUntil([&] { return ShownNumber() != before; })) << "the preview stopped";
    }
    EXPECT_EQ(Recorded().frames.size(), calls);
}

TEST_F(CaptureWindow, OverlayShowsFramesWithoutFrameCallbacksAndExcludesPreview)
{
    InstallCallbacks();
    Connect();
    ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
    // Overlay and preview exclude each other: switching overlay on turns preview off.
    ASSERT_NE(Send(vfw::WM_CAP_SET_OVERLAY, 1), 0);
    vfw::CAPSTATUS status = Status();
    EXPECT_EQ(status.fLiveWindow, 0);
    EXPECT_NE(status.fOverlayWindow, 0);
    // Drops the frames recorded while preview ran, so only calls made during overlay would show.
    Recorded().frames.clear();

    ASSERT_TRUE(WaitUntil([&] { return ShownNumber().has_value(); }));
    const auto first = ShownNumber();
    // A changing frame number shows the overlay keeps painting new frames, even though no frame
    // callback runs for them.
    ASSERT_TRUE(WaitUntil([&] { return ShownNumber() != first; })) << "overlay does not follow the driver";
    EXPECT_TRUE(Recorded().frames.empty());

    // Switching preview back on ends overlay. Each of the three mode changes is reported exactly
    // once, in order.
    ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
    status = Status();
    EXPECT_NE(status.fLiveWindow, 0);
    EXPECT_EQ(status.fOverlayWindow, 0);
    std::vector<int> ids;
    for (const auto& m : Recorded().status)
        ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<int>{vfw::IDS_CAP_STAT_LIVE_MODE, vfw::IDS_CAP_STAT_OVERLAY_MODE,
                                     vfw::IDS_CAP_STAT_LIVE_MODE}));
    EXPECT_TRUE(WaitUntil([] { return !Recorded().frames.empty(); }));
}

TEST_F(CaptureWindow, ScalingStretchesThePictureToTheWindow)
{
    Connect();
    // The window is twice the frame in each direction, so scaling stretches every frame pixel to 2
    // by 2.
    vfw::MoveWindow(hwnd_, 0, 0, 640, 480, true);
    Send(vfw::WM_CAP_SET_SCALE, 1);
    ASSERT_NE(Send(vfw::WM_CAP_SET_OVERLAY, 1), 0);
    // Stretched twice over, the strip sits at twice its place, so only a half-size copy decodes.
    ASSERT_TRUE(WaitUntil([&] {
        // Scaling the grab down to 320 by 240 puts the strip back where the decoder looks for it.
        return capturetest::DecodeImage(window_->grab().toImage().scaled(320, 240)).has_value();
    }));
    Send(vfw::WM_CAP_SET_SCALE, 0);
    // Unscaled, the frame is drawn 1:1 at the top-left corner, so that 320 by 240 cut holds the
    // whole frame.
    EXPECT_TRUE(WaitUntil([&] { return capturetest::DecodeImage(window_->grab().toImage().copy(0, 0, 320, 240)).has_value(); }));
}

// What the window showed when its frame callback ran, beside the frame the callback was given.
struct ShownFrame {
    std::vector<std::uint8_t> frame;  // bottom-up BGR with rows padded to 4 bytes
    QImage shown;                     // the window, as it paints itself into 32-bit pixels
    QImage drawn;                     // the window painted into 24-bit pixels, through the painter
};
// The frame callback is a plain function pointer and cannot carry state, so GrabWithFrame collects
// into this global. Each test clears it before use.
std::vector<ShownFrame> shownFrames;

// Runs inside the frame callback, so each grab pairs the window's picture with the frame being
// reported at that moment. grab() uses the window's own paint. render() into an RGB888 image takes
// the painter path. Both end as RGB32 so PixelsUnlikeTheFrame reads them alike.
vfw::LRESULT GrabWithFrame(vfw::HWND hwnd, vfw::VIDEOHDR* header)
{
    QImage drawn(hwnd->size(), QImage::Format_RGB888);
    hwnd->render(&drawn);
    shownFrames.push_back({std::vector<std::uint8_t>(header->lpData, header->lpData + header->dwBytesUsed),
                           hwnd->grab().toImage().convertToFormat(QImage::Format_RGB32),
                           drawn.convertToFormat(QImage::Format_RGB32)});
    return 1;
}

// Catches a live picture that is not the frame it reports (a stale prepared picture, rows upside
// down, channels swapped, a cut or stretch that is off by a pixel), at 1:1, cut by a small window,
// with black beside it in a large one, and stretched.
TEST_F(CaptureWindow, TheLivePictureShowsExactlyTheFrameItReports)
{
    // 320x240 shows the frame exactly. 200x150 cuts it. 400x300 leaves black to the right and
    // below. 640x480 with scaling maps window pixel x to frame pixel x * 320 / 640, i.e. x / 2.
    struct Case {
        int width, height;
        bool scale;
    };
    for (const Case c : {Case{320, 240, false}, Case{200, 150, false}, Case{400, 300, false}, Case{640, 480, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.scale ? " scaled" : ""));
        shownFrames.clear();
        // Connect is repeated on every pass because the pass before ended with a disconnect.
        Connect();
        vfw::MoveWindow(hwnd_, 0, 0, c.width, c.height, true);
        Send(vfw::WM_CAP_SET_SCALE, c.scale ? 1 : 0);
        // The callback and preview start only after size and scale are set, so every recorded grab
        // should show the final geometry.
        Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<vfw::LPARAM>(&GrabWithFrame));
        ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
        ASSERT_TRUE(WaitUntil([] { return shownFrames.size() >= 3; }));
        // Removing the callback and disconnecting stop further additions to shownFrames before the
        // loop below reads it.
        Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, 0);
        Send(vfw::WM_CAP_DRIVER_DISCONNECT);

        for (const ShownFrame& f : shownFrames) {
            // Every reported frame is 320 * 240 * 3 = 230400 bytes.
            ASSERT_EQ(f.frame.size(), 320u * 240u * 3u);
            ASSERT_EQ(f.shown.size(), QSize(c.width, c.height));
            EXPECT_EQ(capturetest::PixelsUnlikeTheFrame(f.frame, f.shown, c.scale), 0)
                << "pixels that differ from the frame the callback was given";
            EXPECT_EQ(capturetest::PixelsUnlikeTheFrame(f.frame, f.drawn, c.scale), 0)
                << "pixels painted into a 24-bit picture that differ from the frame";
        }
    }
}

// A part of the window painted at a place in a bigger picture (as a window's backing store holds
// it among other windows): exactly that part shows the frame, and nothing beside it is touched.
TEST_F(CaptureWindow, ThePartOfTheLivePictureAskedForIsPaintedInPlace)
{
    shownFrames.clear();
    Connect();
    vfw::MoveWindow(hwnd_, 0, 0, 320, 240, true);
    Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<vfw::LPARAM>(&GrabWithFrame));
    ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
    ASSERT_TRUE(WaitUntil([] { return !shownFrames.empty(); }));
    // Preview is stopped and the callback removed. The checks below rely on the window keeping the
    // last reported frame as its picture.
    Send(vfw::WM_CAP_SET_PREVIEW, 0);
    Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, 0);
    const std::vector<std::uint8_t> frame = shownFrames.back().frame;

    // The canvas starts in a marker colour, so any pixel the render touched outside the part can
    // be detected.
    constexpr QRgb kMarker = 0xFF123456u;
    const QPoint at(37, 21);
    // The second rectangle spans 200 to 330 by 150 to 270. Only 200 to 320 by 150 to 240 lies on
    // the 320 by 240 window.
    const QRegion part = QRegion(10, 20, 100, 50) + QRegion(200, 150, 130, 120);  // the second runs off the window
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        SCOPED_TRACE(format);
        QImage canvas(420, 300, format);
        canvas.fill(kMarker);
        // render places the top-left corner of the region's bounding rectangle, here (10, 20), at
        // `at`, here (37, 21). That gives a shift of (27, 1), so window pixel (10, 20) lands at
        // canvas (37, 21).
        window_->render(&canvas, at, part);
        // The part's top-left corner lands at `at`.
        const QPoint shift = at - part.boundingRect().topLeft();
        // Only the window-clipped part can show the frame. The rest of the region's bounding box
        // must stay marker-coloured.
        const QRegion painted = part.intersected(QRect(0, 0, 320, 240)).translated(shift);
        int wrong = 0, touched = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x) {
                const QRgb pixel = canvas.pixel(x, y);
                // Pixels outside the painted area must keep the marker. Inside, each pixel must
                // match the frame pixel at its window position, the canvas position minus the
                // shift.
                if (!painted.contains(QPoint(x, y)))
                    touched += pixel != kMarker ? 1 : 0;
                else if ((pixel & 0xFFFFFFu) != (capturetest::FramePixel(frame, x - shift.x(), y - shift.y(), {320, 240}, false) & 0xFFFFFFu))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0) << "pixels of the part asked for that differ from the frame";
        EXPECT_EQ(touched, 0) << "pixels outside the part asked for that were painted over";
    }
}

// ---- window procedure and mouse ----

struct ProcCall {
    vfw::UINT msg;
    vfw::WPARAM wParam;
    vfw::LPARAM lParam;
};
// Globals, because the replacement procedure is a plain function pointer. RecordingProc records
// each message here and forwards it through previousProc.
std::vector<ProcCall> procCalls;
vfw::WNDPROC previousProc = nullptr;

// Records the message, then hands it to the procedure it replaced, so capture messages still get
// their normal handling and result.
vfw::LRESULT RecordingProc(vfw::HWND hwnd, vfw::UINT msg, vfw::WPARAM wParam, vfw::LPARAM lParam)
{
    procCalls.push_back({msg, wParam, lParam});
    return vfw::CallWindowProcA(previousProc, hwnd, msg, wParam, lParam);
}

TEST_F(CaptureWindow, MessagesAndMouseInputGoThroughAReplacedProcedure)
{
    // Before replacement, a mouse message sent straight to the window gets 0 from the default
    // procedure.
    EXPECT_EQ(Send(vfw::WM_LBUTTONDOWN, vfw::MK_LBUTTON, 5), 0) << "the default procedure handles no mouse input";
    procCalls.clear();
    // SetWindowLongPtrA returns the procedure it replaces. That is kept so RecordingProc can
    // forward to it and the test can restore it later.
    previousProc = reinterpret_cast<vfw::WNDPROC>(
        vfw::SetWindowLongPtrA(hwnd_, vfw::GWLP_WNDPROC, reinterpret_cast<std::intptr_t>(&RecordingProc)));
    ASSERT_NE(previousProc, nullptr);
    EXPECT_EQ(vfw::GetWindowLongPtrA(hwnd_, vfw::GWLP_WNDPROC), reinterpret_cast<std::intptr_t>(&RecordingProc));

    // Capture messages still reach the window through the new procedure.
    Send(vfw::WM_CAP_SET_USER_DATA, 0, 4711);
    EXPECT_EQ(Send(vfw::WM_CAP_GET_USER_DATA), 4711);
    // Exactly two calls, the set and the get, so every sent message passes through the new
    // procedure once.
    ASSERT_EQ(procCalls.size(), 2u);
    EXPECT_EQ(procCalls[0].msg, vfw::WM_CAP_SET_USER_DATA);
    // The window user-data slot is a separate, free slot.
    EXPECT_EQ(vfw::SetWindowLongPtrA(hwnd_, vfw::GWL_USERDATA, 99), 0);
    EXPECT_EQ(vfw::GetWindowLongPtrA(hwnd_, vfw::GWL_USERDATA), 99);
    EXPECT_EQ(Send(vfw::WM_CAP_GET_USER_DATA), 4711);

    // Packs x into the low 16 bits and y into the high 16. For (-3, 2), -3 & 0xFFFF is 0xFFFD,
    // giving 0x0002FFFD.
    auto lparam = [](int x, int y) {
        return static_cast<vfw::LPARAM>((static_cast<std::uint32_t>(x) & 0xFFFF) | ((static_cast<std::uint32_t>(y) & 0xFFFF) << 16));
    };
    // Each Qt event must become exactly one message. wParam comes from the buttons still held
    // after the event plus the modifiers. So a left release with Shift gives MK_SHIFT alone, and a
    // right press with Control gives MK_RBUTTON | MK_CONTROL.
    struct Case {
        QEvent::Type type;
        QPoint at;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
        vfw::UINT msg;
        vfw::WPARAM keys;
    } const cases[] = {
        {QEvent::MouseButtonPress, {5, 7}, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, vfw::WM_LBUTTONDOWN, vfw::MK_LBUTTON},
        {QEvent::MouseButtonRelease, {5, 7}, Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier, vfw::WM_LBUTTONUP, vfw::MK_SHIFT},
        {QEvent::MouseButtonDblClick, {6, 8}, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, vfw::WM_LBUTTONDBLCLK, vfw::MK_LBUTTON},
        {QEvent::MouseButtonPress, {319, 239}, Qt::RightButton, Qt::RightButton, Qt::ControlModifier, vfw::WM_RBUTTONDOWN, vfw::MK_RBUTTON | vfw::MK_CONTROL},
        {QEvent::MouseButtonRelease, {300, 1}, Qt::RightButton, Qt::NoButton, Qt::NoModifier, vfw::WM_RBUTTONUP, 0},
        {QEvent::MouseButtonDblClick, {2, 3}, Qt::RightButton, Qt::RightButton, Qt::NoModifier, vfw::WM_RBUTTONDBLCLK, vfw::MK_RBUTTON},
        {QEvent::MouseButtonPress, {9, 9}, Qt::MiddleButton, Qt::MiddleButton | Qt::LeftButton, Qt::NoModifier, vfw::WM_MBUTTONDOWN, vfw::MK_MBUTTON | vfw::MK_LBUTTON},
        {QEvent::MouseButtonRelease, {9, 9}, Qt::MiddleButton, Qt::NoButton, Qt::NoModifier, vfw::WM_MBUTTONUP, 0},
        {QEvent::MouseButtonDblClick, {9, 9}, Qt::MiddleButton, Qt::MiddleButton, Qt::NoModifier, vfw::WM_MBUTTONDBLCLK, vfw::MK_MBUTTON},
        {QEvent::MouseMove, {300, 200}, Qt::NoButton, Qt::LeftButton, Qt::NoModifier, vfw::WM_MOUSEMOVE, vfw::MK_LBUTTON},
        // Dragged out past the left edge: the coordinate keeps its 16 bits and spills into no other.
        {QEvent::MouseMove, {-3, 2}, Qt::NoButton, Qt::LeftButton, Qt::NoModifier, vfw::WM_MOUSEMOVE, vfw::MK_LBUTTON},
    };
    for (const Case& c : cases) {
        procCalls.clear();
        QMouseEvent event(c.type, QPointF(c.at), QPointF(window_->mapToGlobal(c.at)), c.button, c.buttons, c.modifiers);
        QCoreApplication::sendEvent(window_, &event);
        ASSERT_EQ(procCalls.size(), 1u) << "event type " << c.type << " at " << c.at.x() << "," << c.at.y();
        EXPECT_EQ(procCalls[0].msg, c.msg);
        EXPECT_EQ(procCalls[0].wParam, c.keys) << "message " << c.msg;
        EXPECT_EQ(procCalls[0].lParam, lparam(c.at.x(), c.at.y())) << "message " << c.msg;
    }

    // The wheel's wParam holds the key flags in the low word and the delta as an unsigned 16-bit
    // value in the high word. -240 becomes 0xFF10, so wParam is 0xFF10 << 16 | MK_SHIFT.
    for (int delta : {120, -240}) {
        procCalls.clear();
        QWheelEvent wheel(QPointF(4, 6), QPointF(window_->mapToGlobal(QPoint(4, 6))), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::ShiftModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window_, &wheel);
        ASSERT_EQ(procCalls.size(), 1u);
        EXPECT_EQ(procCalls[0].msg, vfw::WM_MOUSEWHEEL);
        EXPECT_EQ(procCalls[0].wParam, vfw::MK_SHIFT | (static_cast<vfw::WPARAM>(static_cast<std::uint16_t>(delta)) << 16));
        EXPECT_EQ(procCalls[0].lParam, lparam(4, 6));
    }

    // Putting the old procedure back ends the detour.
    EXPECT_EQ(vfw::SetWindowLongPtrA(hwnd_, vfw::GWLP_WNDPROC, reinterpret_cast<std::intptr_t>(previousProc)),
              reinterpret_cast<std::intptr_t>(&RecordingProc));
    // With the old procedure back in place, a mouse press no longer passes through RecordingProc.
    procCalls.clear();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(window_->mapToGlobal(QPoint(1, 1))),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window_, &press);
    EXPECT_TRUE(procCalls.empty());
}

TEST_F(CaptureWindow, PointsMapBetweenTheWindowItsParentAndTheScreen)
{
    const vfw::POINT screen = vfw::ClientToScreen(hwnd_, {5, 7});
    const vfw::POINT inParent = vfw::ScreenToClient(vfw::GetParent(hwnd_), screen);
    // The window sits at (10, 20) in its parent, so client point (5, 7) maps to (15, 27).
    EXPECT_EQ(inParent.x, 15);
    EXPECT_EQ(inParent.y, 27);
    ASSERT_TRUE(vfw::MoveWindow(hwnd_, 100, 60, 200, 150, true));
    EXPECT_EQ(window_->geometry(), QRect(100, 60, 200, 150));
    const vfw::POINT moved = vfw::ScreenToClient(parent_.get(), vfw::ClientToScreen(hwnd_, {5, 7}));
    // After the move to (100, 60), the same client point maps to (105, 67) in the parent.
    EXPECT_EQ(moved.x, 105);
    EXPECT_EQ(moved.y, 67);
}

// ---- the window's end ----

vfw::LRESULT DestroyingFrameCallback(vfw::HWND hwnd, vfw::VIDEOHDR*)
{
    // An empty entry, only so the test can count how many times the callback ran.
    Recorded().frames.push_back({});
    vfw::DestroyWindow(hwnd);
    return 1;
}

TEST_F(CaptureWindow, EndsFromInsideItsOwnFrameCallback)
{
    Connect();
    Send(vfw::WM_CAP_SET_CALLBACK_FRAME, 0, reinterpret_cast<vfw::LPARAM>(&DestroyingFrameCallback));
    ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
    // QPointer turns null once the widget is deleted. TearDown then skips DestroyWindow, so the
    // window is not destroyed twice.
    ASSERT_TRUE(WaitUntil([&] { return window_.isNull(); }));
    // A fixed wait: it looks for a call that must not come, which no condition can announce.
    testsupport::Pump(100);
    // Exactly one call: no frame reached the destroyed window's callback after it ended.
    EXPECT_EQ(Recorded().frames.size(), 1u);
}

TEST_F(CaptureWindow, EndsWithItsParentWhileStreaming)
{
    InstallCallbacks();
    Connect();
    ASSERT_NE(Send(vfw::WM_CAP_SET_PREVIEW, 1), 0);
    ASSERT_TRUE(WaitUntil([] { return !Recorded().frames.empty(); }));
    // Deleting the parent deletes the capture window as its Qt child at once, which the null
    // QPointer on the next line shows. The driver was still streaming when that happened.
    parent_.reset();
    EXPECT_TRUE(window_.isNull());
    const std::size_t calls = Recorded().frames.size();
    // A fixed wait: it looks for calls that must not come, which no condition can announce.
    testsupport::Pump(150);
    // No frame that was still under way may reach the callback after the window is gone.
    EXPECT_EQ(Recorded().frames.size(), calls);
}

}  // namespace
