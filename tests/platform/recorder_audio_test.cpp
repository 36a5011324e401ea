// Recordings with sound from the tone device: the audio stream beside the video, the audio clock
// that the video follows, the counters and progress, the sound input's errors, and the sound
// input's buffers coming back.
#include "platform/capture/record/audio_capture.h"
#include "platform/wave/wave_backend.h"
#include "tests/platform/avi_probe.h"
#include "tests/platform/capture_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

namespace {

using namespace capturetest;
using namespace std::chrono_literals;
using testsupport::WaitUntil;

constexpr vfw::DWORD k15Fps = 66667;

struct StreamInfo {
    QString type;
    QString codec;
    double duration = -1;  // seconds, from the stream's headers
};

// ffprobe's view of each stream: kind, codec and duration.
std::vector<StreamInfo> ProbeStreams(const QString& path)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,codec_name,duration", "-of", "json", path});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::vector<StreamInfo> streams;
    for (const QJsonValue& v : QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("streams").toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue d = o.value("duration");
        streams.push_back({o.value("codec_type").toString(), o.value("codec_name").toString(),
                           d.isString() ? d.toString().toDouble() : -1});
    }
    return streams;
}

// The recorded sound as signed 16-bit mono samples, decoded by ffmpeg.
std::vector<std::int16_t> DecodeSound(const QString& path)
{
    QString errors;
    const QByteArray raw = avitest::RunDecode(path, {"-map", "0:a", "-f", "s16le", "-ac", "1"}, &errors);
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    std::vector<std::int16_t> samples(static_cast<std::size_t>(raw.size()) / 2);
    std::memcpy(samples.data(), raw.constData(), samples.size() * 2);
    return samples;
}

// The frequency of a tone: rising zero crossings per second.
double ToneFrequency(const std::vector<std::int16_t>& samples, double rate)
{
    int rising = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0)
            ++rising;
    return rising / (double(samples.size()) / rate);
}

class RecorderAudioTest : public RecordingWindowTest {
protected:
    void SetFormat(vfw::WORD channels, vfw::DWORD rate, vfw::WORD bits)
    {
        vfw::WAVEFORMATEX f;
        f.wFormatTag = vfw::WAVE_FORMAT_PCM;
        f.nChannels = channels;
        f.nSamplesPerSec = rate;
        f.wBitsPerSample = bits;
        f.nBlockAlign = static_cast<vfw::WORD>(bits / 8 * channels);
        f.nAvgBytesPerSec = f.nBlockAlign * rate;
        f.cbSize = 0;
        ASSERT_NE(Send(vfw::WM_CAP_SET_AUDIOFORMAT, sizeof f, reinterpret_cast<vfw::LPARAM>(&f)), 0);
    }

    // Sound on, 15 frames per second, in the background, limited to `seconds` (0: no limit).
    void SetParms(unsigned seconds, const std::function<void(vfw::CAPTUREPARMS&)>& change = {})
    {
        vfw::CAPTUREPARMS p;
        ASSERT_NE(Send(vfw::WM_CAP_GET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
        p.dwRequestMicroSecPerFrame = k15Fps;
        p.fYield = 1;
        p.fCaptureAudio = 1;
        p.fLimitEnabled = seconds > 0;
        p.wTimeLimit = seconds;
        if (change)
            change(p);
        ASSERT_NE(Send(vfw::WM_CAP_SET_SEQUENCE_SETUP, sizeof p, reinterpret_cast<vfw::LPARAM>(&p)), 0);
    }

    bool Ended() const
    {
        const auto& s = Recorded().status;
        return !s.empty() && s.back().id == vfw::IDS_CAP_END;
    }

    int CountStatus(int id) const
    {
        int n = 0;
        for (const Message& m : Recorded().status)
            n += m.id == id;
        return n;
    }

    QString File() const { return QString::fromStdString(file_); }

    // Both streams are there and end together: the video's length from its headers, the
    // sound's from what ffmpeg decodes of it.
    void ExpectStreamsAgree(const char* sampleCodec, double rate)
    {
        double video = 0, sound = 0;
        Lengths(sampleCodec, rate, video, sound);
        EXPECT_NEAR(video, sound, 0.040) << "video " << video << " s, audio " << sound << " s";
    }

    void Lengths(const char* sampleCodec, double rate, double& videoSeconds, double& soundSeconds)
    {
        const std::vector<StreamInfo> streams = ProbeStreams(File());
        ASSERT_EQ(streams.size(), 2u);
        const auto video = std::find_if(streams.begin(), streams.end(), [](auto& s) { return s.type == "video"; });
        const auto audio = std::find_if(streams.begin(), streams.end(), [](auto& s) { return s.type == "audio"; });
        ASSERT_NE(video, streams.end());
        ASSERT_NE(audio, streams.end());
        EXPECT_EQ(audio->codec, sampleCodec);
        ASSERT_GT(video->duration, 0);
        videoSeconds = video->duration;
        soundSeconds = double(DecodeSound(File()).size()) / rate;
    }

};

TEST_F(RecorderAudioTest, TenSecondsWithSoundLeadingGiveTwoStreamsOfOneLengthAndTheTone)
{
    SetFormat(1, 22050, 16);
    SetParms(10, [](vfw::CAPTUREPARMS& p) {
        p.AVStreamMaster = vfw::AVSTREAMMASTER_AUDIO;
        p.wNumAudioRequested = 6;
        p.dwAudioBufferSize = 0;  // about half a second each
    });
    ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    EXPECT_EQ(Status().wNumAudioAllocated, 6u);
    ASSERT_TRUE(WaitUntil([&] { return Status().dwCurrentWaveSamples > 0; }, 5s));
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 30s));

    EXPECT_TRUE(Recorded().errors.empty()) << Recorded().errors.front().id << " " << Recorded().errors.front().text;
    const vfw::CAPSTATUS status = Status();
    EXPECT_EQ(status.dwReturn, 0u);
    EXPECT_TRUE(status.fCapFileExists);
    EXPECT_EQ(status.dwCurrentVideoFrame, 150u) << "10 s at 15 frames per second";
    EXPECT_LE(status.dwCurrentVideoFramesDropped, 3u);
    // The time limit holds the sound to 10 s; it ends with the video, a few samples early at most.
    EXPECT_LE(status.dwCurrentWaveSamples, 220500u);
    EXPECT_GE(status.dwCurrentWaveSamples, 220500u - 22050u / 20u);

    // Progress says how much sound there is, and only the progress of a recording with sound.
    EXPECT_GE(CountStatus(vfw::IDS_CAP_STAT_VIDEOAUDIO), 5);
    EXPECT_EQ(CountStatus(vfw::IDS_CAP_STAT_VIDEOONLY), 0);

    ExpectStreamsAgree("pcm_s16le", 22050);
    const std::vector<std::int16_t> sound = DecodeSound(File());
    EXPECT_EQ(sound.size(), status.dwCurrentWaveSamples);
    EXPECT_NEAR(ToneFrequency(sound, 22050), wave::backend::kToneHz, wave::backend::kToneHz * 0.01);
}

TEST_F(RecorderAudioTest, StoppedByHandTheVideoStillEndsWithTheSound)
{
    SetFormat(2, 11025, 8);
    SetParms(0);
    ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    ASSERT_TRUE(WaitUntil([&] { return Status().dwCurrentVideoFrame >= 15; }, 10s));
    // Halfway through a frame slot, so the sound ends between two slots.
    QTimer::singleShot(33, [&] { Send(vfw::WM_CAP_STOP); });
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 10s));

    EXPECT_TRUE(Recorded().errors.empty()) << Recorded().errors.front().text;
    const vfw::CAPSTATUS status = Status();
    EXPECT_GT(status.dwCurrentWaveSamples, 11025u / 2);
    ExpectStreamsAgree("pcm_u8", 11025);
    const avitest::Probe probe = avitest::RunProbe(File());
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    EXPECT_EQ(probe.Stream("audio")->channels, 2);
    EXPECT_EQ(probe.Stream("audio")->nbFrames, static_cast<qint64>(status.dwCurrentWaveSamples));
    EXPECT_EQ(probe.Stream("video")->nbFrames, static_cast<qint64>(status.dwCurrentVideoFrame));
}

// A sound card whose clock runs 6% fast: with sound leading, the video follows it, leaving
// empty slots where the camera had no frame; without, each stream keeps its own time and the
// sound comes out longer.
TEST_F(RecorderAudioTest, ASoundClockThatRunsFastLeadsTheVideoOnlyWhenSoundLeads)
{
    struct FastTone {
        FastTone() { wave::backend::SetToneClockSpeed(1.06); }
        ~FastTone() { wave::backend::SetToneClockSpeed(1.0); }
    } fast;
    SetFormat(1, 11025, 16);
    for (const vfw::UINT master : {vfw::AVSTREAMMASTER_AUDIO, vfw::AVSTREAMMASTER_NONE}) {
        SCOPED_TRACE(master);
        Recorded() = {};
        SetParms(0, [&](vfw::CAPTUREPARMS& p) { p.AVStreamMaster = master; });
        ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
        ASSERT_TRUE(WaitUntil([&] { return Status().dwCurrentVideoFrame >= 45; }, 10s));
        Send(vfw::WM_CAP_STOP);
        ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 10s));
        EXPECT_TRUE(Recorded().errors.empty()) << Recorded().errors.front().text;

        double video = 0, sound = 0;
        Lengths("pcm_s16le", 11025, video, sound);
        const vfw::CAPSTATUS status = Status();
        if (master == vfw::AVSTREAMMASTER_AUDIO) {
            EXPECT_NEAR(video, sound, 0.040) << "video " << video << " s, audio " << sound << " s";
            EXPECT_GE(status.dwCurrentVideoFramesDropped, 2u) << "the camera had no frame for some slots";
        } else {
            EXPECT_GT(sound - video, 0.100) << "video " << video << " s, audio " << sound << " s";
            EXPECT_LE(status.dwCurrentVideoFramesDropped, 1u);
        }
    }
}

TEST_F(RecorderAudioTest, WithoutSyncEachStreamKeepsItsOwnClockAndTheBuffersAsked)
{
    SetFormat(1, 11025, 8);
    SetParms(2, [](vfw::CAPTUREPARMS& p) {
        p.AVStreamMaster = vfw::AVSTREAMMASTER_NONE;
        p.wNumAudioRequested = 3;
        p.dwAudioBufferSize = 1103;  // cut to whole samples: 1103 bytes of mono 8-bit
    });
    ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    EXPECT_EQ(Status().wNumAudioAllocated, 3u);
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 15s));

    EXPECT_TRUE(Recorded().errors.empty()) << Recorded().errors.front().text;
    const vfw::CAPSTATUS status = Status();
    EXPECT_EQ(status.dwCurrentVideoFrame, 30u) << "the driver's frames, numbered by the driver";
    EXPECT_GT(status.dwCurrentWaveSamples, 11025u);
    EXPECT_LE(status.dwCurrentWaveSamples, 22050u) << "no more sound than the time limit";
    EXPECT_EQ(status.wNumAudioAllocated, 0u) << "the buffers are gone with the recording";
    const avitest::Probe probe = avitest::RunProbe(File());
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    ASSERT_NE(probe.Stream("audio"), nullptr);
    EXPECT_EQ(probe.Stream("audio")->codec, "pcm_u8");
    EXPECT_EQ(probe.Stream("audio")->sampleRate, 11025);
    EXPECT_EQ(probe.Stream("audio")->nbFrames, static_cast<qint64>(status.dwCurrentWaveSamples));
}

TEST_F(RecorderAudioTest, AnIndexThatFillsUpEndsTheRecordingWithRoomForTheSound)
{
    SetFormat(1, 8000, 8);
    SetParms(0, [](vfw::CAPTUREPARMS& p) { p.dwIndexSize = 40; });  // frames and sound chunks together
    ASSERT_NE(Send(vfw::WM_CAP_SEQUENCE), 0);
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }, 15s));

    ASSERT_EQ(Recorded().errors.size(), 1u) << Recorded().errors.front().text;
    EXPECT_EQ(Recorded().errors[0].id, vfw::IDS_CAP_RECORDING_ERROR2) << Recorded().errors[0].text;
    const vfw::CAPSTATUS status = Status();
    EXPECT_TRUE(status.fCapFileExists);
    EXPECT_GT(status.dwCurrentVideoFrame, 20u);
    EXPECT_LT(status.dwCurrentVideoFrame, 40u);
    ExpectStreamsAgree("pcm_u8", 8000);
    const avitest::Probe probe = avitest::RunProbe(File());
    ASSERT_TRUE(probe.opened) << probe.errors.toStdString();
    EXPECT_EQ(probe.Stream("audio")->nbFrames, static_cast<qint64>(status.dwCurrentWaveSamples));
}

TEST_F(RecorderAudioTest, SoundThatCannotBeHadStartsNothingAndKeepsTheEarlierFile)
{
    struct Case {
        const char* devices;
        vfw::DWORD bufferBytes;
        int error;
    };
    const Case cases[] = {
        {"none", 0, vfw::IDS_CAP_WAVE_OPEN_ERROR},                    // no sound input at all
        {"pcm:vidcap_no_such_device", 0, vfw::IDS_CAP_WAVE_OPEN_ERROR},  // one that cannot be opened
        {"tone", 1, vfw::IDS_CAP_WAVE_SIZE_ERROR},                    // a buffer smaller than one sample
    };
    SetFormat(1, 22050, 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.devices);
        testsupport::ScopedEnv devices("VIDCAP_WAVE_DEVICES", c.devices);
        Recorded() = {};
        avitest::MakeFile(File(), 4096, 'x');
        SetParms(1, [&](vfw::CAPTUREPARMS& p) { p.dwAudioBufferSize = c.bufferBytes; });

        EXPECT_EQ(Send(vfw::WM_CAP_SEQUENCE), 0);
        ASSERT_EQ(Recorded().errors.size(), 1u);
        EXPECT_EQ(Recorded().errors[0].id, c.error) << Recorded().errors[0].text;
        const vfw::CAPSTATUS status = Status();
        EXPECT_EQ(status.dwReturn, static_cast<vfw::DWORD>(c.error));
        EXPECT_FALSE(status.fCapturingNow);
        EXPECT_EQ(CountStatus(vfw::IDS_CAP_BEGIN), 0);
        testsupport::Pump(200);  // a fixed wait for a write that must not come
        EXPECT_EQ(avitest::ReadAll(File()), QByteArray(4096, 'x'));
    }
}

// The sound input on its own: every buffer comes back once it is stopped, and none is queued
// again after that, so the input closes.
TEST(AudioCaptureTest, StopHandsEveryBufferBackAndNoneIsQueuedAfterIt)
{
    vfw::WAVEFORMATEX f;
    f.wFormatTag = vfw::WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = 8000;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = 16000;

    std::mutex mutex;
    std::vector<wave::WAVEHDR*> back;
    vfw::AudioCapture audio;
    vfw::AudioCapture::Failure failure;
    ASSERT_TRUE(audio.Open(f, 5, 321, [&](wave::WAVEHDR* h) {
        std::lock_guard lock(mutex);
        back.push_back(h);
    }, failure)) << failure.text;
    EXPECT_EQ(audio.BuffersAllocated(), 5u);
    EXPECT_EQ(audio.BufferBytes(), 320u) << "whole sample blocks";
    ASSERT_TRUE(audio.Start(failure)) << failure.text;

    // Two filled buffers go back for more; the clock moves on with the sound.
    ASSERT_TRUE(WaitUntil([&] { std::lock_guard lock(mutex); return back.size() >= 2; }, 5s));
    std::vector<wave::WAVEHDR*> first;
    {
        std::lock_guard lock(mutex);
        first.assign(back.begin(), back.begin() + 2);
        back.erase(back.begin(), back.begin() + 2);
    }
    for (wave::WAVEHDR* h : first) {
        EXPECT_EQ(h->dwBytesRecorded, 320u);
        EXPECT_TRUE(audio.Requeue(h));
    }
    EXPECT_GE(audio.ClockSamples(), 320u);

    audio.Stop();
    std::set<wave::WAVEHDR*> returned;
    std::uint64_t recorded = 0;
    {
        std::lock_guard lock(mutex);
        for (wave::WAVEHDR* h : back) {
            EXPECT_TRUE(returned.insert(h).second) << "a buffer came back twice";
            EXPECT_TRUE(h->dwFlags & wave::WHDR_DONE);
            EXPECT_FALSE(h->dwFlags & wave::WHDR_INQUEUE);
            recorded += h->dwBytesRecorded / 2;
        }
    }
    for (wave::WAVEHDR* h : first)
        returned.insert(h);
    EXPECT_EQ(returned.size(), 5u) << "every buffer is back";
    // Nothing is queued after the stop: a buffer handed in now stays out.
    EXPECT_TRUE(audio.Requeue(first[0]));
    EXPECT_FALSE(first[0]->dwFlags & wave::WHDR_INQUEUE);
    EXPECT_EQ(audio.ClockSamples(), 2 * 160u + recorded) << "the clock stops at what was handed back";
    audio.Close();
}

}  // namespace
