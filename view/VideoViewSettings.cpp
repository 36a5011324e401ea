// The settings a recording uses: capture parameters, audio format, video format, capture file.
// They live in the view while no driver is connected and are applied when one connects.
#include "view/VideoView.h"

#include "platform/mci/mci.h"
#include "platform/shell/shell.h"
#include "platform/shell/system.h"

#include <QFile>
#include <cmath>
#include <cstring>

namespace {

constexpr std::uint16_t MaxRate = 30;
constexpr vfw::DWORD MicroSecPerSecond = 1000000;
constexpr vfw::DWORD MinIndexSize = 1800;
constexpr vfw::DWORD MaxIndexSize = 324000;
constexpr vfw::DWORD DefaultIndexSize = 100000;
constexpr std::uint16_t MinCapFileSizeMB = 5;
constexpr vfw::UINT VK_ESCAPE = 27;
// Room for any path the capture window can hold: a Linux path may be far longer than the old
// 260-character limit, and a cut-off name would later delete the wrong file.
constexpr std::size_t CapFileNameBytes = 4096;

bool MCISourceExists()
{
    return MCIDeviceCount(MCI_DEVTYPE_VCR) > 0 || MCIDeviceCount(MCI_DEVTYPE_VIDEODISC) > 0;
}

}  // namespace

int MCIDeviceCount(std::uint16_t DeviceType)
{
    std::uint32_t count = 0;
    mci::MCI_SYSINFO_PARMS parms;
    parms.dwCallback = 0;
    parms.lpstrReturn = &count;
    parms.dwRetSize = sizeof count;
    parms.dwNumber = 0;
    parms.wDeviceType = DeviceType;
    if (mci::mciSendCommandA(0, mci::MCI_SYSINFO, mci::MCI_SYSINFO_QUANTITY, &parms) != 0)
        return 0;
    return static_cast<int>(count & 0xFF);
}

// ---- capture parameters ----

void TVideoViewForm::SetDefaultCaptureParms()
{
    CaptureParms = vfw::CAPTUREPARMS{};
    SetCaptureRate(15);
    CaptureParms.fMakeUserHitOKToCapture = 0;
    CaptureParms.wPercentDropForError = 10;
    CaptureParms.fYield = 1;
    CaptureParms.dwIndexSize = DefaultIndexSize;
    CaptureParms.wNumVideoRequested = 1000;
    CaptureParms.fCaptureAudio = 0;
    CaptureParms.vKeyAbort = VK_ESCAPE;
    CaptureParms.fLimitEnabled = 0;
    CaptureParms.wTimeLimit = 0;
    CaptureParms.AVStreamMaster = vfw::AVSTREAMMASTER_AUDIO;
}

void TVideoViewForm::SetCaptureRate(std::uint16_t Rate)
{
    if (Rate > MaxRate)
        Rate = MaxRate;
    if (Rate == 0)
        Rate = 1;
    CaptureParms.dwRequestMicroSecPerFrame =
        static_cast<vfw::DWORD>(std::nearbyint(static_cast<double>(MicroSecPerSecond) / Rate));
}

std::uint16_t TVideoViewForm::CaptureRate()
{
    // A zero interval (possible in a setup read from the driver) is the fastest rate there is,
    // not a division by zero.
    const vfw::DWORD interval = CaptureParms.dwRequestMicroSecPerFrame;
    std::uint32_t rate = MaxRate + 1;
    if (interval != 0)
        rate = static_cast<std::uint32_t>(std::nearbyint(static_cast<double>(MicroSecPerSecond) / interval)) & 0xFFFF;
    if (rate > MaxRate) {
        CaptureParms.dwRequestMicroSecPerFrame = 33333;
        return MaxRate;
    }
    if (rate == 0) {
        CaptureParms.dwRequestMicroSecPerFrame = MicroSecPerSecond;
        return 1;
    }
    return static_cast<std::uint16_t>(rate);
}

void TVideoViewForm::SetMakeUserHitOKToCapture(bool Value) { CaptureParms.fMakeUserHitOKToCapture = Value; }
bool TVideoViewForm::MakeUserHitOKToCapture() const { return CaptureParms.fMakeUserHitOKToCapture != 0; }

void TVideoViewForm::SetPercentDropForError(std::uint32_t Value)
{
    if (Value >= 1 && Value <= 100)
        CaptureParms.wPercentDropForError = Value;
}

void TVideoViewForm::SetBackgroundCapture(bool Value) { CaptureParms.fYield = Value; }
bool TVideoViewForm::BackgroundCapture() const { return CaptureParms.fYield != 0; }
void TVideoViewForm::SetNumVideoRequested(std::uint32_t Value) { CaptureParms.wNumVideoRequested = Value; }

void TVideoViewForm::SetCaptureAudio(bool Value)
{
    // A connected driver tells whether there is sound hardware; before that the wish is kept.
    CaptureParms.fCaptureAudio = Connected() ? (Value && AudioHardware()) : Value;
}

bool TVideoViewForm::CaptureAudio()
{
    if (Connected() && !AudioHardware())
        CaptureParms.fCaptureAudio = 0;
    return CaptureParms.fCaptureAudio != 0;
}

void TVideoViewForm::SetTimeLimit(std::uint32_t Seconds)
{
    CaptureParms.wTimeLimit = Seconds;
    CaptureParms.fLimitEnabled = Seconds != 0;
}

std::uint32_t TVideoViewForm::TimeLimit() const { return CaptureParms.wTimeLimit; }

bool TVideoViewForm::SyncAV() const { return CaptureParms.AVStreamMaster == vfw::AVSTREAMMASTER_AUDIO; }
void TVideoViewForm::SetSyncAV(bool Value)
{
    CaptureParms.AVStreamMaster = Value ? vfw::AVSTREAMMASTER_AUDIO : vfw::AVSTREAMMASTER_NONE;
}

// The MCI switches depend on one another; the getters correct a stale setting each time they are read.
void TVideoViewForm::SetMCIControl(bool Value) { CaptureParms.fMCIControl = Value && MCISourceExists(); }

bool TVideoViewForm::MCIControl()
{
    if (!MCISourceExists())
        CaptureParms.fMCIControl = 0;
    return CaptureParms.fMCIControl != 0;
}

void TVideoViewForm::SetStepMCIDevice(bool Value) { CaptureParms.fStepMCIDevice = Value && MCIControl(); }

bool TVideoViewForm::StepMCIDevice()
{
    if (!MCIControl())
        CaptureParms.fStepMCIDevice = 0;
    return CaptureParms.fStepMCIDevice != 0;
}

void TVideoViewForm::SetStepCaptureAt2x(bool Value) { CaptureParms.fStepCaptureAt2x = Value && StepMCIDevice(); }

bool TVideoViewForm::StepCaptureAt2x()
{
    if (!StepMCIDevice())
        CaptureParms.fStepCaptureAt2x = 0;
    return CaptureParms.fStepCaptureAt2x != 0;
}

void TVideoViewForm::ComputeIndexSize()
{
    std::uint64_t size = CaptureParms.dwIndexSize;
    if (CaptureParms.fLimitEnabled) {
        const std::uint64_t seconds = CaptureParms.wTimeLimit;
        size = CaptureRate() * seconds;
        if (CaptureParms.fCaptureAudio)
            size += 5 * seconds;
    } else if (size == 0) {
        size = DefaultIndexSize;
    }
    if (size < MinIndexSize)
        size = MinIndexSize;
    if (size > MaxIndexSize)
        size = MaxIndexSize;
    CaptureParms.dwIndexSize = static_cast<vfw::DWORD>(size);
}

bool TVideoViewForm::GetSequenceSetup(vfw::CAPTUREPARMS& Parms)
{
    if (!Connected())
        return false;
    // Read into a scratch record so that a refused read leaves the caller's record as it was.
    vfw::CAPTUREPARMS scratch = Parms;
    if (!vfw::capCaptureGetSetup(CapWnd, &scratch))
        return false;
    Parms = scratch;
    return true;
}

bool TVideoViewForm::SetSequenceSetup(const vfw::CAPTUREPARMS& Parms)
{
    if (!Connected())
        return false;
    vfw::CAPTUREPARMS copy = Parms;
    return vfw::capCaptureSetSetup(CapWnd, &copy);
}

void TVideoViewForm::ApplyCaptureParms()
{
    if (!Connected())
        return;
    vfw::CAPTUREPARMS present;
    if (!GetSequenceSetup(present))
        return;
    // What the driver decides alone is taken from it; the rest is ours.
    CaptureParms.wChunkGranularity = present.wChunkGranularity;
    CaptureParms.fUsingDOSMemory = present.fUsingDOSMemory;
    CaptureParms.wNumAudioRequested = present.wNumAudioRequested;
    CaptureParms.dwAudioBufferSize = present.dwAudioBufferSize;
    CaptureParms.fDisableWriteCache = present.fDisableWriteCache;
    ComputeIndexSize();
    SetSequenceSetup(CaptureParms);
    GetSequenceSetup(CaptureParms);
}

// ---- audio format ----

void TVideoViewForm::SetDefaultAudioFormat()
{
    AudioFormat = vfw::WAVEFORMATEX{};
    AudioFormat.wFormatTag = vfw::WAVE_FORMAT_PCM;
    AudioFormat.nChannels = 2;
    AudioFormat.nSamplesPerSec = 8000;
    AudioFormat.wBitsPerSample = 8;
    AudioFormat.nBlockAlign = 2;
    AudioFormat.nAvgBytesPerSec = 16000;
    AudioFormat.cbSize = 0;
}

void TVideoViewForm::GetAudioFormat(vfw::WAVEFORMATEX& Fmt) const { Fmt = AudioFormat; }

void TVideoViewForm::SetAudioFormat(const vfw::WAVEFORMATEX& Fmt)
{
    AudioFormat = Fmt;
    AudioFormat.wFormatTag = vfw::WAVE_FORMAT_PCM;
    AudioFormat.nBlockAlign = static_cast<vfw::WORD>((AudioFormat.wBitsPerSample / 8) * AudioFormat.nChannels);
    AudioFormat.nAvgBytesPerSec = AudioFormat.nBlockAlign * AudioFormat.nSamplesPerSec;
    AudioFormat.cbSize = 0;
    ApplyAudioFormat();
}

void TVideoViewForm::ApplyAudioFormat()
{
    if (!Connected() || wave::waveInGetNumDevs() == 0)
        return;
    if (wave::waveInOpen(nullptr, wave::WAVE_MAPPER, &AudioFormat, 0, 0, wave::WAVE_FORMAT_QUERY) == wave::MMSYSERR_NOERROR)
        vfw::capSetAudioFormat(CapWnd, &AudioFormat);
    else
        shell::ShowMessage(QStringLiteral("音訊格式錯誤!"));
    // Either way the view ends up holding the format the capture window really uses.
    vfw::WAVEFORMATEX present = AudioFormat;
    if (vfw::capGetAudioFormat(CapWnd, &present))
        AudioFormat = present;
}

// ---- video format ----

void TVideoViewForm::LoadVideoFormat()
{
    if (!Connected())
        return;
    const vfw::DWORD size = vfw::capGetVideoFormatSize(CapWnd);
    VideoFormat.reset();
    VideoFormatBytes = 0;
    if (size == 0)
        return;
    auto buffer = std::make_unique<std::uint8_t[]>(size);
    if (vfw::capGetVideoFormat(CapWnd, buffer.get(), size) != size)
        return;
    VideoFormat = std::move(buffer);
    VideoFormatBytes = size;
}

const vfw::BITMAPINFO* TVideoViewForm::VideoFormatInfo() const
{
    // A format too short for its header is no format a reader could use.
    if (!VideoFormat || VideoFormatBytes < sizeof(vfw::BITMAPINFOHEADER))
        return nullptr;
    return reinterpret_cast<const vfw::BITMAPINFO*>(VideoFormat.get());
}

// ---- capture file ----

void TVideoViewForm::MakeTempCapFileName()
{
    const QString folder = shell::TempPath();
    if (folder.isEmpty())
        return;
    // When no file can be made the present name stays: better an old name than none.
    const QString name = shell::MakeTempFileName(folder, QStringLiteral("CAP"));
    if (name.isEmpty())
        return;
    CapFileName = name;
    TempCapFileMade = name;
    CapFileNameChanged();
}

void TVideoViewForm::SetCapFileName(const QString& Name)
{
    if (Name == CapFileName)
        return;
    // Only a file of our own goes: a link or another user's file that was planted at the name
    // (and that the allocation refused) is not ours to delete. One already gone is no failure.
    if (shell::OwnRegularFile(CapFileName))
        shell::DeleteFile(CapFileName);
    CapFileAllocated = false;
    CapFileName = Name;
    CapFileNameChanged();
    if (!CapFileName.isEmpty())
        AllocateCapFile();
}

void TVideoViewForm::SetCapFileSize(std::uint16_t MB)
{
    if (MB == CapFileSizeMB)
        return;
    CapFileSizeMB = MB < MinCapFileSizeMB ? MinCapFileSizeMB : MB;
    if (!CapFileName.isEmpty())
        AllocateCapFile();
}

void TVideoViewForm::AllocateCapFile()
{
    if (CapFileName.isEmpty())
        MakeTempCapFileName();
    if (CapFileSizeMB < MinCapFileSizeMB)
        CapFileSizeMB = MinCapFileSizeMB;
    if (!Connected())
        return;  // allocated at the next connection

    const QByteArray encoded = QFile::encodeName(CapFileName);
    vfw::capFileSetCaptureFile(CapWnd, encoded.constData());
    auto buffer = std::make_unique<char[]>(CapFileNameBytes);
    if (vfw::capFileGetCaptureFile(CapWnd, buffer.get(), CapFileNameBytes)) {
        const qsizetype length = static_cast<qsizetype>(strnlen(buffer.get(), CapFileNameBytes - 1));
        if (length > 0)
            CapFileName = QFile::decodeName(QByteArray(buffer.get(), length));
    }
    CapFileNameChanged();

    // The byte count travels as 32 bits; a larger wish gets the largest size that fits rather
    // than a wrapped-around one.
    const std::uint64_t bytes = std::uint64_t{CapFileSizeMB} * 1048576u;
    const auto count = static_cast<vfw::DWORD>(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes);
    CapFileAllocated = vfw::capFileAlloc(CapWnd, count);
    if (!CapFileAllocated)
        shell::ShowMessage(QStringLiteral("無法配置 AVI 暫存檔空間"));
}

void TVideoViewForm::CapFileNameChanged()
{
    CapFileRecord.SetCaptureFile(CapFileName);
}

void TVideoViewForm::KeepCapFileForRecovery()
{
    KeepCapFile = true;
    CapFileRecord.Keep();
}
