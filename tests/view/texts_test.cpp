// The view's pure texts: the status and error catalogue, the time and boolean texts, the sound
// input report and the bitmap file name rule.
#include "tests/view/view_fixture.h"

#include <cstring>

namespace {

// Fills only the four counters the catalogue texts read.
vfw::CAPSTATUS Counters(vfw::DWORD frames, vfw::DWORD dropped, vfw::DWORD samples, vfw::DWORD elapsedMs)
{
    vfw::CAPSTATUS s;
    s.dwCurrentVideoFrame = frames;
    s.dwCurrentVideoFramesDropped = dropped;
    s.dwCurrentWaveSamples = samples;
    s.dwCurrentTimeElapsedMS = elapsedMs;
    return s;
}

struct CatalogueCase {
    std::int32_t code;
    vfw::CAPSTATUS status;
    const char* expected;
};

}  // namespace

TEST(CapMessageText, FillsCountersAndLeavesUnknownCodesEmpty)
{
    const vfw::CAPSTATUS none;
    // Unknown codes, including 0, -1 and 401, give an empty text. Known codes insert counters from
    // the status, with elapsed milliseconds printed as seconds to three decimals: 5005 becomes
    // 5.005 and 61025 becomes 61.025. The largest 32-bit sample count prints unsigned as
    // 4294967295.
    const CatalogueCase cases[] = {
        {0, none, ""},
        {401, none, ""},
        {999, none, ""},
        {-1, none, ""},
        {300, none, "訊息:開始擷取"},
        {0x10000 + 301, none, "訊息:結束擷取"},  // only the low 16 bits select
        {441, none, "錯誤:擷取期間遺失聲音資料，請降低擷取速率"},
        {442, none, "錯誤:擷取期間遺失聲音資料,可能是壓縮所造成的請試一下不壓縮"},
        {500, none, "Live    模式"},
        {503, Counters(7, 0, 0, 0), "完成擷取,共 7 張畫面"},
        {506, Counters(7, 0, 0, 0), "共 7 個畫面"},
        {507, Counters(7, 0, 0, 0), "共7 個畫面"},
        {508, Counters(12, 0, 0, 0), "已擷取 12 個畫面"},
        {510, Counters(75, 2, 0, 5450), "擷取共 5.450 秒,75 個畫面 (遺漏畫面:2)"},
        {510, Counters(75, 2, 0, 5005), "擷取共 5.005 秒,75 個畫面 (遺漏畫面:2)"},
        // Times read in order across a second: 8.092 comes before 9.099 and 10.103.
        {510, Counters(1, 0, 0, 8092), "擷取共 8.092 秒,1 個畫面 (遺漏畫面:0)"},
        {512, Counters(1, 0, 0, 9099), "擷取共 9.099 秒,1 個畫面 (遺漏畫面:0)"},
        {512, Counters(3, 1, 0, 61025), "擷取共 61.025 秒,3 個畫面 (遺漏畫面:1)"},
        {511, Counters(0, 0, 24000, 3000), "擷取共 3.000 秒. 擷取聲音 24000 位元組"},
        {511, Counters(0, 0, 4294967295u, 0), "擷取共 0.000 秒. 擷取聲音 4294967295 位元組"},
        {513, Counters(40, 3, 0, 0), "40 個畫面3 畫面遺漏"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CapMessageTextFor(c.code, c.status), QString::fromUtf8(c.expected)) << "code " << c.code;
}

TEST(TextRoutines, TimeAndBoolean)
{
    // Milliseconds are split into hours, minutes, seconds and a three-digit millisecond part, so
    // 3723004 = 1 h + 2 min + 3 s + 4 ms. Hours are not limited to two digits: 4294967295 gives
    // 1193 h, with 167 s left over as 02:47 and 295 ms.
    const std::pair<std::uint32_t, const char*> times[] = {
        {3723004, "01:02:03  004"},
        {0, "00:00:00  000"},
        {360000000, "100:00:00  000"},
        {4294967295u, "1193:02:47  295"},
    };
    for (const auto& [ms, text] : times)
        EXPECT_EQ(TimeToText(ms), QString::fromLatin1(text)) << ms;
    EXPECT_EQ(BoolToText(true), QStringLiteral("TRUE"));
    EXPECT_EQ(BoolToText(false), QStringLiteral("FALSE"));
}

TEST_F(ViewTest, CatalogueCountersComeFromTheSnapshotAndReadZeroWithoutOne)
{
    // Without a status snapshot every counter reads 0.
    EXPECT_EQ(view->CapMessageText(508), QStringLiteral("已擷取 0 個畫面"));
    EXPECT_EQ(view->CapMessageText(510), QStringLiteral("擷取共 0.000 秒,0 個畫面 (遺漏畫面:0)"));
}

// ---- sound input report ----

namespace {

// Only the formats and the name vary between calls. The other fields fix the header below, where
// vDriverVersion 0x0105 shows as 261 in decimal.
wave::WAVEINCAPS Caps(vfw::DWORD formats, const char* name = "Tone In")
{
    wave::WAVEINCAPS caps;
    caps.wMid = 1;
    caps.wPid = 65535;
    caps.vDriverVersion = 0x0105;
    // For shorter names, strncpy fills the rest of szPname with zero bytes.
    std::strncpy(caps.szPname, name, sizeof caps.szPname);
    caps.dwFormats = formats;
    caps.wChannels = 2;
    return caps;
}

// Lines end in \n\r in that order, and each header block ends with an empty line of the same kind.
const char* const Header = "WAVE IN DEVICE CAPS:\n\r\n\r"
                           "product name   =Tone In\n\r"
                           "manufacturer ID=1\n\r"
                           "product      ID=65535\n\r"
                           "version        =261\n\r"
                           "channels       =2\n\r\n\r"
                           "支援格式\n\r";

}  // namespace

TEST_F(ViewTest, WaveInCapsTextListsTheFormatBitsInOrder)
{
    // One line is written per set bit, in ascending order: 0x0F is the four 11.025 kHz bits, and
    // 0x0850 sets bits 4, 6 and 11. A zero mask gives the invalid-format line, while a non-zero
    // mask with no known bit gives no line.
    const std::pair<vfw::DWORD, const char*> cases[] = {
        {0, "invalid format\n\r"},
        {0xFFFFF000u, ""},  // only bits above the table: no line at all
        {0x0F,
         "11.025 kHz, Mono ,8-bit\n\r11.025 kHz, Stereo,8-bit\n\r11.025 kHz, Mono ,16-bit\n\r"
         "11.025 kHz, Stereo,16-bit\n\r"},
        {0x0850, "22.050 kHz, Mono ,8-bit\n\r22.050 kHz, Mono ,16-bit\n\r44.100 kHz, Stereo,16-bit\n\r"},
    };
    for (const auto& [formats, lines] : cases)
        EXPECT_EQ(view->WaveInCapsText(Caps(formats)), QString::fromUtf8(Header) + QString::fromUtf8(lines))
            << std::hex << formats;
}

TEST_F(ViewTest, WaveInCapsTextTakesAFullNameWithoutTerminator)
{
    wave::WAVEINCAPS caps = Caps(0);
    // All 32 bytes are filled, so the name must end at the buffer size rather than at a zero byte.
    std::memcpy(caps.szPname, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);  // no zero byte
    caps.dwFormats = 0;
    const QString text = view->WaveInCapsText(caps);
    EXPECT_TRUE(text.contains(QStringLiteral("product name   =ABCDEFGHIJKLMNOPQRSTUVWXYZ012345\n\r"))) << text.toStdString();
}

// ---- bitmap file name ----

TEST_F(ViewTest, DIBFileNameTakesOnlyBmpExtensionsInAnyCase)
{
    const QString refused = QStringLiteral("檔名必需為 *.BMP,請重新設定圖形檔案名稱");
    // Capture.BMP is the default. A refused name leaves the last accepted one in place, which the
    // loop tracks in expected.
    EXPECT_EQ(view->DIBFileName, QStringLiteral("Capture.BMP"));
    const std::pair<const char*, bool> cases[] = {
        {"shot.bmp", true},
        {"/data/pictures/Shot.Bmp", true},
        {"frame.jpg", false},
        {"noextension", false},
        {"/data/pictures.bmp/frame", false},  // the only dot is in a folder name
        {"frame.bmp.jpg", false},
        {"frame.bmpx", false},
        {"", false},
    };
    QString expected = view->DIBFileName;
    for (const auto& [name, accepted] : cases) {
        shell.Clear();
        view->SetDIBFileName(QString::fromUtf8(name));
        if (accepted) {
            expected = QString::fromUtf8(name);
            EXPECT_TRUE(shell.Messages().empty()) << name;
        } else {
            EXPECT_EQ(shell.Messages(), std::vector<QString>{refused}) << name;
        }
        EXPECT_EQ(view->DIBFileName, expected) << name;
    }
}

// ---- capture window placement ----

TEST(CapWindowPlacement, CentresScalesAndKeepsTheAspect)
{
    struct Case {
        int cw, ch, iw, ih;
        bool scale, proportional;
        CapWindowRect expected;
    };
    // Without scaling, the picture is centred at its own size, and an offset becomes 0 when the
    // picture is larger than the view. Scaling alone stretches the picture to the client, while
    // proportional scaling keeps the aspect: 700×480 with a 4:3 picture gives height 480, width
    // 640 and x = (700 − 640) / 2 = 30, and 100×100 with 3:2 gives height 67 and y = 16.
    const Case cases[] = {
        {640, 480, 320, 240, false, false, {160, 120, 320, 240}},
        {640, 480, 320, 240, false, true, {160, 120, 320, 240}},  // proportional alone changes nothing
        {300, 200, 320, 240, false, false, {0, 0, 320, 240}},     // larger than the view: top left, cut off
        {640, 200, 320, 240, false, false, {160, 0, 320, 240}},
        {700, 480, 320, 240, true, false, {0, 0, 700, 480}},
        {700, 480, 320, 240, true, true, {30, 0, 640, 480}},
        {640, 600, 320, 240, true, true, {0, 60, 640, 480}},
        {642, 480, 320, 240, true, true, {1, 0, 640, 480}},
        {100, 100, 3, 2, true, true, {0, 16, 100, 67}},
        {100, 1, 5, 2, true, true, {49, 0, 2, 1}},  // 2.5 rounds to the even 2
        // No client height or no known picture: nothing to divide by; the picture fills the client.
        {640, 0, 320, 240, true, true, {0, 0, 640, 0}},
        {640, 480, 320, 0, true, true, {0, 0, 640, 480}},
        {640, 480, 0, 0, true, true, {0, 0, 640, 480}},
        {0, 0, 0, 0, true, true, {0, 0, 0, 0}},
        {0, 0, 0, 0, false, false, {0, 0, 0, 0}},
        {640, 480, 0, 0, false, false, {320, 240, 0, 0}},
    };
    for (const auto& c : cases) {
        const CapWindowRect r = CapWindowPlacement(c.cw, c.ch, c.iw, c.ih, c.scale, c.proportional);
        // std::tie compares all four fields at once, and a mismatch prints the sizes of that case.
        EXPECT_EQ(std::tie(r.x, r.y, r.width, r.height),
                  std::tie(c.expected.x, c.expected.y, c.expected.width, c.expected.height))
            << c.cw << "x" << c.ch << " picture " << c.iw << "x" << c.ih << " scale " << c.scale << " prop "
            << c.proportional;
    }
}
