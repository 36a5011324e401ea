// The device list and its restriction, capabilities, format queries, open arguments, error texts,
// and the ALSA stream path on ALSA's "null" device (the test machines have no sound card).
#include "tests/common/test_support.h"
#include "tests/platform/wave_fixture.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <set>

#include <gtest/gtest.h>

namespace wavetest {
namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnv;

// Each block sets VIDCAP_WAVE_DEVICES only for its own scope, and every count and caps query below
// reads the list anew, so the blocks see different device sets within one test.
TEST(WaveDevices, TheEnvironmentRestrictsTheListAndTheMapperFollowsIt)
{
    {
        ScopedEnv env("VIDCAP_WAVE_DEVICES", "tone");
        // The single "tone" entry gives one input and one output device.
        EXPECT_EQ(waveInGetNumDevs(), 1u);
        EXPECT_EQ(waveOutGetNumDevs(), 1u);
        WAVEINCAPS caps, mapper;
        ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_STREQ(caps.szPname, "Tone Generator");
        EXPECT_EQ(caps.dwFormats, 0x0FFFu);  // every standard format
        EXPECT_EQ(caps.wChannels, 2);
        ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &mapper, sizeof mapper), MMSYSERR_NOERROR);
        // The mapper's caps match device 0 byte for byte, so with one device the mapper resolves
        // to it.
        EXPECT_EQ(std::memcmp(&caps, &mapper, sizeof caps), 0);
        EXPECT_EQ(waveInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
        EXPECT_EQ(waveInGetDevCapsA(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
    }
    {
        ScopedEnv env("VIDCAP_WAVE_DEVICES", "none");
        EXPECT_EQ(waveInGetNumDevs(), 0u);
        EXPECT_EQ(waveOutGetNumDevs(), 0u);
        const WAVEFORMATEX f = Pcm(1, 8000, 8);
        HWAVEIN in = nullptr;
        HWAVEOUT out = nullptr;
        // With an empty list the mapper reports MMSYSERR_NODRIVER, while an explicit id 0 is out
        // of range and gives MMSYSERR_BADDEVICEID.
        EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
        EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NODRIVER);
        EXPECT_EQ(waveInOpen(&in, 0, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
        EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
        // Failed opens leave the caller's handle untouched at nullptr.
        EXPECT_EQ(in, nullptr);
        EXPECT_EQ(out, nullptr);
        WAVEINCAPS caps;
        EXPECT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NODRIVER);
    }
    {
        // A named ALSA PCM comes first here, so the mapper (no sound card seen) takes it.
        ScopedEnv env("VIDCAP_WAVE_DEVICES", "pcm:null,tone");
        // "pcm:null" and "tone" each add one device in each direction, in list order.
        EXPECT_EQ(waveInGetNumDevs(), 2u);
        EXPECT_EQ(waveOutGetNumDevs(), 2u);
        WAVEINCAPS caps;
        ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_STREQ(caps.szPname, "null");
        ASSERT_EQ(waveInGetDevCapsA(WAVE_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_STREQ(caps.szPname, "null");
        ASSERT_EQ(waveInGetDevCapsA(1, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_STREQ(caps.szPname, "Tone Generator");
    }
    {
        // Spaces around entries are trimmed, and the unknown entry and "none" add nothing when a
        // real entry is present, so only "tone" counts.
        ScopedEnv env("VIDCAP_WAVE_DEVICES", " tone , nonsense ,none");
        EXPECT_EQ(waveInGetNumDevs(), 1u);
    }
}

TEST(WaveDevices, OneDirectionOfTheTonePairGivesThatDirectionOnly)
{
    struct Case {
        const char* devices;
        UINT inputs, outputs;
    };
    // "tone" adds both directions, so "tone-in,tone" gives two inputs but one output.
    const Case cases[] = {{"tone-in", 1, 0}, {"tone-out", 0, 1}, {"tone-in,tone-out", 1, 1}, {"tone-in,tone", 2, 1}};
    const WAVEFORMATEX f = Pcm(1, 8000, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        ScopedEnv env("VIDCAP_WAVE_DEVICES", c.devices);
        EXPECT_EQ(waveInGetNumDevs(), c.inputs);
        EXPECT_EQ(waveOutGetNumDevs(), c.outputs);
        EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY),
                  c.inputs > 0 ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER);
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, WAVE_FORMAT_QUERY),
                  c.outputs > 0 ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER);
    }
    // The input alone still records.
    ScopedEnv env("VIDCAP_WAVE_DEVICES", "tone-in");
    HWAVEIN in = nullptr;
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<char> data(160);
    WAVEHDR h;
    h.lpData = data.data();
    h.dwBufferLength = DWORD(data.size());
    ASSERT_EQ(waveInPrepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, &h, sizeof h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    // The device thread sets WHDR_DONE while this thread polls, so the flag is read through an
    // atomic_ref.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return (std::atomic_ref<DWORD>(h.dwFlags).load() & WHDR_DONE) != 0; }, 5s));
    EXPECT_EQ(waveInReset(in), MMSYSERR_NOERROR);
    // At 8000 Hz mono 16-bit, 160 bytes is 80 samples, 10 ms of tone, and the whole buffer is
    // expected to be filled.
    EXPECT_EQ(h.dwBytesRecorded, 160u);
    EXPECT_EQ(waveInUnprepareHeader(in, &h, sizeof h), MMSYSERR_NOERROR);
    EXPECT_EQ(waveInClose(in), MMSYSERR_NOERROR);
}

TEST(WaveDevices, CapsCopyNoMoreThanAskedAndCutLongNames)
{
    {
        ScopedEnv env("VIDCAP_WAVE_DEVICES", "tone");
        WAVEINCAPS caps;
        std::memset(static_cast<void*>(&caps), 0x77, sizeof caps);
        // A size of 8 covers wMid (2 bytes), wPid (2) and vDriverVersion (4); szPname starts after
        // them and must keep the 0x77 fill.
        ASSERT_EQ(waveInGetDevCapsA(0, &caps, 8), MMSYSERR_NOERROR);  // wMid, wPid, vDriverVersion
        EXPECT_EQ(static_cast<unsigned char>(caps.szPname[0]), 0x77u);
    }
    {
        ScopedEnv env("VIDCAP_WAVE_DEVICES", "pcm:a_pcm_name_that_is_much_longer_than_thirty_one");
        WAVEINCAPS caps;
        std::memset(static_cast<void*>(&caps), 0x77, sizeof caps);
        ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
        // szPname holds 32 chars, so the name is cut to 31 plus the terminator.
        EXPECT_EQ(std::string(caps.szPname), std::string("a_pcm_name_that_is_much_longer_than_thirty_one").substr(0, 31));
        EXPECT_EQ(caps.dwFormats, 0u);  // a PCM that cannot be opened supports nothing
    }
}

TEST(WaveDevices, FormatQueryAcceptsWhatTheToneDeviceTakesAndRefusesTheRest)
{
    struct Case {
        WAVEFORMATEX format;
        MMRESULT expected;
        const char* what;
    };
    // Takes the format by value, applies the change to the copy and returns it, so each case
    // starts from a valid Pcm() result.
    auto broken = [](WAVEFORMATEX f, auto change) {
        change(f);
        return f;
    };
    std::vector<Case> cases;
    // Five rates times two channel counts times two sample sizes gives 20 formats that must be
    // accepted.
    for (DWORD rate : {8000u, 11025u, 22050u, 44100u, 48000u})
        for (WORD ch : {WORD(1), WORD(2)})
            for (WORD bits : {WORD(8), WORD(16)})
                cases.push_back({Pcm(ch, rate, bits), MMSYSERR_NOERROR, "standard"});
    cases.push_back({Pcm(1, 7999, 8), WAVERR_BADFORMAT, "rate below 8000"});
    cases.push_back({Pcm(2, 48001, 16), WAVERR_BADFORMAT, "rate above 48000"});
    cases.push_back({Pcm(2, 96000, 16), WAVERR_BADFORMAT, "96 kHz"});
    cases.push_back({Pcm(4, 8000, 8), WAVERR_BADFORMAT, "4 channels"});
    cases.push_back({Pcm(0, 8000, 8), WAVERR_BADFORMAT, "no channel"});
    cases.push_back({Pcm(1, 8000, 24), WAVERR_BADFORMAT, "24 bits"});
    cases.push_back({Pcm(1, 8000, 0), WAVERR_BADFORMAT, "0 bits"});
    cases.push_back({broken(Pcm(1, 8000, 8), [](WAVEFORMATEX& f) { f.wFormatTag = 2; }), WAVERR_BADFORMAT, "not PCM"});
    // Stereo 16-bit needs a block align of 4, so 2 disagrees with the other fields.
    cases.push_back({broken(Pcm(2, 8000, 16), [](WAVEFORMATEX& f) { f.nBlockAlign = 2; }), WAVERR_BADFORMAT, "block align"});
    // For 2/8000/16 the consistent value is 32000 bytes per second; 1 must be refused.
    cases.push_back(
        {broken(Pcm(2, 8000, 16), [](WAVEFORMATEX& f) { f.nAvgBytesPerSec = 1; }), WAVERR_BADFORMAT, "bytes per second"});
    for (const Case& c : cases) {
        // Unary plus promotes the WORD and DWORD fields so the trace prints them as plain
        // integers.
        SCOPED_TRACE(testing::Message() << c.what << " " << +c.format.nChannels << "/" << +c.format.nSamplesPerSec << "/"
                                        << +c.format.wBitsPerSample);
        // No ScopedEnv here, so the default device list is used, and the mapper must accept or
        // refuse each format as listed.
        EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &c.format, 0, 0, WAVE_FORMAT_QUERY), c.expected);
        EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &c.format, 0, 0, WAVE_FORMAT_QUERY), c.expected);
        // Opening for real agrees with the query.
        HWAVEIN h = nullptr;
        // An open on device 0 must give the same result as the query; a successful open leaves a
        // handle that has to be closed before the next case.
        EXPECT_EQ(waveInOpen(&h, 0, &c.format, 0, 0, CALLBACK_NULL), c.expected);
        if (h) {
            EXPECT_EQ(waveInClose(h), MMSYSERR_NOERROR);
        } else {
            EXPECT_NE(c.expected, MMSYSERR_NOERROR);
        }
    }
}

TEST(WaveDevices, OpenRefusesBadArguments)
{
    const WAVEFORMATEX f = Pcm(1, 8000, 8);
    HWAVEIN in = nullptr;
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, nullptr, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // A null handle pointer is only allowed together with WAVE_FORMAT_QUERY.
    EXPECT_EQ(waveInOpen(nullptr, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    // Event callbacks are refused with MMSYSERR_INVALFLAG.
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, 0x00050000 /* an event */), MMSYSERR_INVALFLAG);
    EXPECT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, 0x00000100), MMSYSERR_INVALFLAG);
    EXPECT_EQ(waveInOpen(&in, 7, &f, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(in, nullptr);
    // A device without callback records all the same; the caller watches WHDR_DONE.
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    InGuard guard(in);
    // 80 bytes is 10 ms at 8000 Hz mono 8-bit.
    Buffers buffers(1, 80);
    ASSERT_EQ(waveInPrepareHeader(in, buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInAddBuffer(in, buffers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return (std::atomic_ref<DWORD>(buffers[0]->dwFlags).load() & WHDR_DONE) != 0; }, 5s));
    // Two devices open at once each get their own handle.
    HWAVEIN second = nullptr;
    // A second open succeeds while the first device is still recording and must yield a distinct
    // handle.
    ASSERT_EQ(waveInOpen(&second, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_NE(second, in);
    EXPECT_EQ(waveInClose(second), MMSYSERR_NOERROR);
}

TEST(WaveErrors, EveryResultCodeHasItsOwnText)
{
    // Each of these 17 codes must give a text, and no two texts may be the same.
    const MMRESULT codes[] = {MMSYSERR_NOERROR,     MMSYSERR_ERROR,     MMSYSERR_BADDEVICEID, MMSYSERR_NOTENABLED,
                              MMSYSERR_ALLOCATED,   MMSYSERR_INVALHANDLE, MMSYSERR_NODRIVER, MMSYSERR_NOMEM,
                              MMSYSERR_NOTSUPPORTED, MMSYSERR_BADERRNUM, MMSYSERR_INVALFLAG,  MMSYSERR_INVALPARAM,
                              MMSYSERR_HANDLEBUSY,  WAVERR_BADFORMAT,   WAVERR_STILLPLAYING,  WAVERR_UNPREPARED,
                              WAVERR_SYNC};
    std::set<std::string> texts;
    for (MMRESULT code : codes) {
        char in[MAXERRORLENGTH], out[MAXERRORLENGTH];
        ASSERT_EQ(waveInGetErrorTextA(code, in, sizeof in), MMSYSERR_NOERROR) << code;
        ASSERT_EQ(waveOutGetErrorTextA(code, out, sizeof out), MMSYSERR_NOERROR) << code;
        EXPECT_STRNE(in, "") << code;
        EXPECT_STREQ(in, out);
        // Invalid UTF-8 would be replaced when decoded, so a byte-exact round trip shows the text
        // is valid UTF-8.
        EXPECT_TRUE(QString::fromUtf8(in).toUtf8() == QByteArray(in)) << "not UTF-8: " << code;
        EXPECT_TRUE(texts.insert(in).second) << "same text twice: " << in;
    }
    // Seeding the buffer with "x" shows that an unknown code still clears it to an empty string.
    char text[MAXERRORLENGTH] = "x";
    // A code outside the known set gives MMSYSERR_BADERRNUM.
    EXPECT_EQ(waveInGetErrorTextA(99, text, sizeof text), MMSYSERR_BADERRNUM);
    EXPECT_STREQ(text, "");
    // A null buffer or a zero size is an invalid parameter.
    EXPECT_EQ(waveInGetErrorTextA(WAVERR_BADFORMAT, nullptr, 10), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveInGetErrorTextA(WAVERR_BADFORMAT, text, 0), MMSYSERR_INVALPARAM);
}

TEST(WaveErrors, AShortBufferGetsWholeCharactersOnly)
{
    char full[MAXERRORLENGTH];
    ASSERT_EQ(waveOutGetErrorTextA(WAVERR_BADFORMAT, full, sizeof full), MMSYSERR_NOERROR);
    // Sizes 1 to 11 cut the text at many points; the 16-byte buffer leaves room to check the byte
    // just past each size.
    for (UINT size = 1; size < 12; ++size) {
        char cut[16];
        std::memset(cut, 0x7F, sizeof cut);
        ASSERT_EQ(waveOutGetErrorTextA(WAVERR_BADFORMAT, cut, size), MMSYSERR_NOERROR);
        const size_t length = std::strlen(cut);
        // The terminator must fit, so at most size-1 text bytes are copied.
        EXPECT_LT(length, size);
        EXPECT_EQ(std::string(full).substr(0, length), std::string(cut));
        // A multi-byte character cut in half would break the round trip, so the cut must fall
        // between characters.
        EXPECT_EQ(QString::fromUtf8(cut).toUtf8(), QByteArray(cut)) << "split character at size " << size;
        EXPECT_EQ(cut[size], 0x7F);  // nothing written past the buffer
    }
}

TEST(WaveAlsa, TheNullPcmFillsAndConsumesBuffersThroughTheAlsaStream)
{
    ScopedEnv env("VIDCAP_WAVE_DEVICES", "pcm:null");
    const WAVEFORMATEX f = Pcm(2, 44100, 16);
    // The query goes to device 0 directly rather than through the mapper.
    ASSERT_EQ(waveInOpen(nullptr, 0, &f, 0, 0, WAVE_FORMAT_QUERY), MMSYSERR_NOERROR);
    WAVEINCAPS caps;
    ASSERT_EQ(waveInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
    // WAVE_FORMAT_4S16 is the 44.1 kHz stereo 16-bit bit, which the null PCM is expected to
    // report.
    EXPECT_NE(caps.dwFormats & WAVE_FORMAT_4S16, 0u);
    EXPECT_EQ(caps.wChannels, 2);

    Returned recorded;
    HWAVEIN in = nullptr;
    // The address of recorded goes in as the instance value, and the callback receives it back, so
    // CollectIn can store each returned header there.
    ASSERT_EQ(waveInOpen(&in, WAVE_MAPPER, &f, Proc(&CollectIn), reinterpret_cast<std::uintptr_t>(&recorded),
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    InGuard inGuard(in);
    // 44100 Hz times 4 bytes per frame is 176400 bytes per second; a twentieth gives 8820-byte
    // buffers of 50 ms each.
    Buffers inBuffers(3, f.nAvgBytesPerSec / 20);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(waveInPrepareHeader(in, inBuffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(in, inBuffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(waveInStart(in), MMSYSERR_NOERROR);
    // The three buffers are expected to come back within ten seconds.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return recorded.Count() == 3; }, 10s));
    for (size_t i = 0; i < 3; ++i) {
        // Buffers must be returned in the order they were queued.
        EXPECT_EQ(recorded.Headers()[i], inBuffers[i]);
        // (The null PCM leaves the data as it was, so only the count can be checked.)
        EXPECT_EQ(inBuffers[i]->dwBytesRecorded, inBuffers[i]->dwBufferLength);
    }

    Returned played;
    HWAVEOUT out = nullptr;
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &f, Proc(&CollectOut), reinterpret_cast<std::uintptr_t>(&played),
                          CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    OutGuard outGuard(out);
    for (size_t i = 0; i < 3; ++i) {
        // The recorded headers are reused for playback and prepared again on the output device
        // while the input is still open.
        ASSERT_EQ(waveOutPrepareHeader(out, inBuffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(out, inBuffers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return played.Count() == 3; }, 10s));
    // Playback must hand the headers back in write order.
    EXPECT_EQ(played.Headers(), (std::vector<WAVEHDR*>{inBuffers[0], inBuffers[1], inBuffers[2]}));
    // The reset runs after all three buffers are done, so nothing remains queued when the device
    // is closed.
    EXPECT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);
    out = nullptr;
}

}  // namespace
}  // namespace wavetest
