#include "audio/AudioFormatSet.h"

#include "audio/AudioControls.h"
#include "platform/shell/shell.h"
#include "platform/shell/system.h"
#include "platform/wave/wave_message.h"
#include "view/VideoView.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <algorithm>
#include <new>

namespace {

constexpr int OuterWidth = 510;
constexpr int OuterHeight = 450;
// The client area a usual frame leaves of the outer size, until the real frame is known.
constexpr int FrameWidth = 8;
constexpr int FrameHeight = 27;

const QRgb PenColor = qRgb(0, 128, 0);  // clGreen

// Untranslated; translated where shown.
const char* const NoInputText = QT_TRANSLATE_NOOP("TAudioFormatDlg", "無聲音輸入裝置!");
const char* const NoOutputText = QT_TRANSLATE_NOOP("TAudioFormatDlg", "無聲音輸出裝置!");
const char* const NoMemoryText = QT_TRANSLATE_NOOP("TAudioFormatDlg", "記憶體不足 !");

constexpr wave::UINT HeaderSize = sizeof(wave::WAVEHDR);

QFrame* NewPanel(QWidget* parent, const QRect& geometry, const char* name)
{
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(geometry);
    return panel;
}

QPushButton* NewButton(QWidget* parent, const QString& caption, const QRect& geometry, const char* name)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    // No button is the default one: Enter presses the focused button only.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TAudioFormatDlg::TAudioFormatDlg(QWidget* Owner) : QDialog(Owner)
{
    setObjectName(QStringLiteral("AudioFormatDlg"));
    setWindowTitle(tr("音訊格式設定"));
    setFont(shell::SansFont(11));  // MS Sans Serif, 8 pt
    resize(OuterWidth - FrameWidth, OuterHeight - FrameHeight);

    FormatPanel = NewPanel(this, QRect(6, 3, 316, 172), "FormatPanel");
    ChannelGroup = new TRadioGroup(tr("聲道"), {tr("單音"), tr("立體聲")}, 2,
                                   QRect(13, 6, 149, 45), FormatPanel);
    ChannelGroup->setObjectName(QStringLiteral("ChannelGroup"));
    SampleBitGroup = new TRadioGroup(tr("聲音樣本位元"), {QStringLiteral("8  BIT"), QStringLiteral("16 BIT")},
                                     2, QRect(167, 5, 132, 46), FormatPanel);
    SampleBitGroup->setObjectName(QStringLiteral("SampleBitGroup"));
    FrequencyGroup = new TRadioGroup(tr("音頻"),
                                     {QStringLiteral("8000  HZ"), QStringLiteral("11025  HZ"), QStringLiteral("22050  HZ"),
                                      QStringLiteral("44100  HZ")},
                                     2, QRect(12, 57, 288, 87), FormatPanel);
    FrequencyGroup->setObjectName(QStringLiteral("FrequencyGroup"));

    TestPanel = NewPanel(this, QRect(5, 184, 484, 217), "TestPanel");
    WAVEPaintBox = new TWavePaintBox(TestPanel);
    WAVEPaintBox->setObjectName(QStringLiteral("WAVEPaintBox"));
    WAVEPaintBox->setGeometry(5, 10, 470, 167);
    StopButton = NewButton(TestPanel, tr("停止"), QRect(210, 188, 75, 25), "StopButton");
    StopButton->setEnabled(false);

    ButtonPanel = NewPanel(this, QRect(328, 3, 161, 172), "ButtonPanel");
    OKButton = NewButton(ButtonPanel, tr("確定"), QRect(14, 12, 139, 37), "OKButton");
    CancelButton = NewButton(ButtonPanel, tr("取消"), QRect(14, 55, 139, 34), "CancelButton");
    WaveInCapsButton = NewButton(ButtonPanel, tr("輸入裝置內容"), QRect(15, 96, 137, 34), "WaveInCapsButton");
    TestButton = NewButton(ButtonPanel, tr("測試"), QRect(13, 136, 139, 25), "TestButton");

    // Tab order: the format panel's groups, the test panel, then the buttons with Test before
    // the device report.
    QList<QWidget*> order;
    for (TRadioGroup* group : {ChannelGroup, SampleBitGroup, FrequencyGroup})
        for (QRadioButton* item : group->Buttons())
            order << item;
    order << StopButton << OKButton << CancelButton << TestButton << WaveInCapsButton;
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(OKButton); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(WaveInCapsButton, &QPushButton::clicked, this, [this] { WaveInCapsButtonClick(WaveInCapsButton); });
    connect(TestButton, &QPushButton::clicked, this, [this] { TestButtonClick(TestButton); });
    connect(StopButton, &QPushButton::clicked, this, [this] { StopButtonClick(StopButton); });

    shell::ShowWholeCaptions(this);
    FormCreate();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect outer(QPoint(0, 0), QSize(OuterWidth, OuterHeight));
        outer.moveCenter(screen->availableGeometry().center());
        move(outer.topLeft());
    }
}

TAudioFormatDlg::~TAudioFormatDlg()
{
    StopRecording();
    StopPlayback();
    // A device that would not close may still write into its blocks: better to lose that memory
    // than to let it write into freed memory.
    for (auto& [header, block] : Blocks)
        if (block.Where == Holder::Lost)
            static_cast<void>(block.Memory.release());
}

// ---- format choice ----

void TAudioFormatDlg::FormCreate()
{
    vfw::WAVEFORMATEX Fmt;
    if (VideoViewForm != nullptr)
        VideoViewForm->GetAudioFormat(Fmt);
    ChannelGroup->SetItemIndex(Fmt.nChannels == 1 ? 0 : 1);
    SampleBitGroup->SetItemIndex(Fmt.wBitsPerSample == 8 ? 0 : 1);
    switch (Fmt.nSamplesPerSec) {
    case 8000: FrequencyGroup->SetItemIndex(0); break;
    case 22050: FrequencyGroup->SetItemIndex(2); break;
    case 44100: FrequencyGroup->SetItemIndex(3); break;
    default: FrequencyGroup->SetItemIndex(1); break;  // 11025 and every rate the dialog does not offer
    }
}

// Channels, sample size and rate as the groups show them; nothing else is set.
vfw::WAVEFORMATEX TAudioFormatDlg::FormatFromGroups() const
{
    static constexpr vfw::DWORD Rates[] = {8000, 11025, 22050, 44100};
    vfw::WAVEFORMATEX Fmt;
    Fmt.nChannels = ChannelGroup->ItemIndex() == 0 ? 1 : 2;
    Fmt.wBitsPerSample = SampleBitGroup->ItemIndex() == 0 ? 8 : 16;
    const int rate = FrequencyGroup->ItemIndex();
    Fmt.nSamplesPerSec = Rates[rate >= 0 && rate < 4 ? rate : 1];
    return Fmt;
}

void TAudioFormatDlg::OKButtonClick(QObject* /*Sender*/)
{
    // The view derives the other fields and checks the format; a refusal is its own message, and
    // the dialog closes with OK all the same.
    if (VideoViewForm != nullptr)
        VideoViewForm->SetAudioFormat(FormatFromGroups());
    accept();
}

bool TAudioFormatDlg::FormCloseQuery()
{
    // The test button is enabled exactly while no test runs.
    const bool CanClose = TestButton->isEnabledTo(this);
    if (!CanClose)
        shell::MessageBeep(shell::MB_OK);
    return CanClose;
}

void TAudioFormatDlg::done(int r)
{
    if (FormCloseQuery())
        QDialog::done(r);
}

void TAudioFormatDlg::WaveInCapsButtonClick(QObject* /*Sender*/)
{
    if (wave::waveInGetNumDevs() == 0) {
        shell::ShowMessage(tr(NoInputText));
        return;
    }
    // The report describes the device the wave mapper records from: the device the test and the
    // view's format check use. (The old program asked for input device number 2 by position,
    // which on most machines is no device at all.)
    wave::WAVEINCAPS Caps{};
    const wave::MMRESULT Result = wave::waveInGetDevCapsA(wave::WAVE_MAPPER, &Caps, sizeof Caps);
    if (Result != wave::MMSYSERR_NOERROR) {
        // A failed query leaves nothing worth reporting: say why instead.
        ShowWaveInError(Result);
        return;
    }
    if (VideoViewForm != nullptr)
        shell::ShowMessage(VideoViewForm->WaveInCapsText(Caps));
}

// ---- the test ----

void TAudioFormatDlg::EnableControls(bool Idle)
{
    for (QWidget* w : std::initializer_list<QWidget*>{FormatPanel, ChannelGroup, SampleBitGroup, FrequencyGroup,
                                                      ButtonPanel, OKButton, CancelButton, WaveInCapsButton, TestButton})
        w->setEnabled(Idle);
    TestPanel->setEnabled(!Idle);
    StopButton->setEnabled(!Idle);
}

void TAudioFormatDlg::TestButtonClick(QObject* /*Sender*/)
{
    EnableControls(false);
    RecFormat = FormatFromGroups();
    RecFormat.wFormatTag = vfw::WAVE_FORMAT_PCM;
    RecFormat.nBlockAlign = static_cast<vfw::WORD>(RecFormat.wBitsPerSample / 8 * RecFormat.nChannels);
    RecFormat.nAvgBytesPerSec = RecFormat.nBlockAlign * RecFormat.nSamplesPerSec;
    RecFormat.cbSize = 0;
    PlayFormat = RecFormat;
    if (StartRecording())
        OpenPlayback();  // without playback the test still records and draws
    else
        StopButtonClick(nullptr);
}

bool TAudioFormatDlg::StartRecording()
{
    Drawing = false;
    if (wave::waveInGetNumDevs() == 0) {
        shell::ShowMessage(tr(NoInputText));
        return false;
    }
    wave::MMRESULT Result = wave::waveInOpen(nullptr, wave::WAVE_MAPPER, &RecFormat, 0, 0, wave::WAVE_FORMAT_QUERY);
    if (Result != wave::MMSYSERR_NOERROR) {
        ShowWaveInError(Result);
        return false;
    }
    BufferSize = RecFormat.nAvgBytesPerSec / 20;  // 50 ms of sound
    WaveIn = nullptr;
    Result = wave::waveInOpen(&WaveIn, wave::WAVE_MAPPER, &RecFormat,
                              reinterpret_cast<std::uintptr_t>(static_cast<QObject*>(this)), 0, wave::CALLBACK_WINDOW);
    if (Result != wave::MMSYSERR_NOERROR) {
        WaveIn = nullptr;
        ShowWaveInError(Result);
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        wave::WAVEHDR* Header = NewBlock();
        if (Header == nullptr) {
            shell::ShowMessage(tr(NoMemoryText));
            return false;
        }
        if (!QueueForRecording(Header))
            return false;
    }
    Result = wave::waveInStart(WaveIn);
    if (Result != wave::MMSYSERR_NOERROR) {
        ShowWaveInError(Result);
        return false;
    }
    return true;
}

bool TAudioFormatDlg::OpenPlayback()
{
    if (wave::waveOutGetNumDevs() == 0) {
        shell::ShowMessage(tr(NoOutputText));
        return false;
    }
    wave::MMRESULT Result = wave::waveOutOpen(nullptr, wave::WAVE_MAPPER, &PlayFormat, 0, 0, wave::WAVE_FORMAT_QUERY);
    if (Result != wave::MMSYSERR_NOERROR) {
        ShowWaveOutError(Result);
        return false;
    }
    WaveOut = nullptr;
    Result = wave::waveOutOpen(&WaveOut, wave::WAVE_MAPPER, &PlayFormat,
                               reinterpret_cast<std::uintptr_t>(static_cast<QObject*>(this)), 0, wave::CALLBACK_WINDOW);
    if (Result != wave::MMSYSERR_NOERROR) {
        WaveOut = nullptr;
        ShowWaveOutError(Result);
        return false;
    }
    return true;
}

bool TAudioFormatDlg::event(QEvent* e)
{
    if (const auto* m = wave::WaveMessageEvent::From(e)) {
        if (m->msg() == wave::MM_WIM_DATA)
            MMWimData(m->wParam(), m->lParam());
        else if (m->msg() == wave::MM_WOM_DONE)
            MMWomDone(m->wParam(), m->lParam());
        return true;
    }
    return QDialog::event(e);
}

void TAudioFormatDlg::MMWimData(std::uintptr_t WParam, std::uintptr_t LParam)
{
    // A buffer of a recording already closed, or not one of ours: its header is not touched.
    if (WaveIn == nullptr || WParam != reinterpret_cast<std::uintptr_t>(WaveIn))
        return;
    TestBlock* Block = FindBlock(LParam);
    if (Block == nullptr || Block->Where != Holder::Input)
        return;
    auto* Header = reinterpret_cast<wave::WAVEHDR*>(LParam);
    // Ours until it is written for playback: a message box below runs a nested event loop, and
    // nothing there may free it.
    Block->Where = Holder::Dialog;

    if (const wave::MMRESULT Result = wave::waveInUnprepareHeader(WaveIn, Header, HeaderSize);
        Result != wave::MMSYSERR_NOERROR)
        ShowWaveInError(Result);
    PlayBuffer(Header);
    DrawWave(Header);
    // A block that was not played is done with once it has been drawn.
    if (const auto it = Blocks.find(Header); it != Blocks.end() && it->second.Where == Holder::Dialog)
        FreeBlock(Header);

    // A fresh block takes the recorded one's place, so that four stay queued.
    if (WaveIn == nullptr)
        return;
    wave::WAVEHDR* Fresh = NewBlock();
    if (Fresh == nullptr) {
        shell::ShowMessage(tr(NoMemoryText));
        return;
    }
    QueueForRecording(Fresh);
}

void TAudioFormatDlg::PlayBuffer(wave::WAVEHDR* Header)
{
    if (WaveOut == nullptr)
        return;
    // The block goes out as it came from recording, its length still BufferSize.
    if (const wave::MMRESULT Result = wave::waveOutPrepareHeader(WaveOut, Header, HeaderSize);
        Result != wave::MMSYSERR_NOERROR)
        ShowWaveOutError(Result);
    if (WaveOut == nullptr)
        return;
    const wave::MMRESULT Result = wave::waveOutWrite(WaveOut, Header, HeaderSize);
    if (Result == wave::MMSYSERR_NOERROR)
        Blocks.at(Header).Where = Holder::Output;
    else
        ShowWaveOutError(Result);
}

void TAudioFormatDlg::MMWomDone(std::uintptr_t WParam, std::uintptr_t LParam)
{
    if (WaveOut == nullptr || WParam != reinterpret_cast<std::uintptr_t>(WaveOut))
        return;
    TestBlock* Block = FindBlock(LParam);
    if (Block == nullptr || Block->Where != Holder::Output)
        return;
    auto* Header = reinterpret_cast<wave::WAVEHDR*>(LParam);
    Block->Where = Holder::Dialog;
    if (const wave::MMRESULT Result = wave::waveOutUnprepareHeader(WaveOut, Header, HeaderSize);
        Result != wave::MMSYSERR_NOERROR)
        ShowWaveOutError(Result);
    FreeBlock(Header);
}

void TAudioFormatDlg::StopButtonClick(QObject* /*Sender*/)
{
    StopRecording();
    StopPlayback();
    // The resets posted a notification for every block they handed back. Those blocks are freed
    // and the handles gone, so the notifications are dropped: kept, they would carry freed headers
    // and a closed device's handle, which the next test's device may reuse.
    QCoreApplication::removePostedEvents(this, wave::WaveMessageEvent::EventType());
    EnableControls(true);
}

void TAudioFormatDlg::StopRecording()
{
    if (WaveIn != nullptr) {
        wave::waveInStop(WaveIn);
        wave::waveInReset(WaveIn);
    }
    if (WaveIn != nullptr)
        ReleaseBlocksOf(Holder::Input, wave::waveInClose(WaveIn) == wave::MMSYSERR_NOERROR);
    WaveIn = nullptr;
}

void TAudioFormatDlg::StopPlayback()
{
    if (WaveOut != nullptr) {
        wave::waveOutReset(WaveOut);
        ReleaseBlocksOf(Holder::Output, wave::waveOutClose(WaveOut) == wave::MMSYSERR_NOERROR);
    }
    WaveOut = nullptr;
}

// After a device's reset and close: the reset handed back every block it held and the close ended
// its thread, so the blocks are free to go. A device that refused to close may still hold them.
void TAudioFormatDlg::ReleaseBlocksOf(Holder Device, bool Closed)
{
    for (auto it = Blocks.begin(); it != Blocks.end();) {
        if (it->second.Where != Device) {
            ++it;
        } else if (Closed) {
            it = Blocks.erase(it);
        } else {
            it->second.Where = Holder::Lost;
            ++it;
        }
    }
}

// ---- waveform ----

void TAudioFormatDlg::DrawWave(wave::WAVEHDR* Header)
{
    // A buffer that arrives while another is drawn (inside a message box's event loop) is skipped.
    if (WaveIn == nullptr || Header->dwBytesRecorded == 0 || Drawing)
        return;
    Drawing = true;
    WAVEPaintBox->Canvas().fill(Qt::black);
    if (RecFormat.wBitsPerSample == 8)
        DrawWave8(reinterpret_cast<const std::uint8_t*>(Header->lpData), int(Header->dwBytesRecorded));
    else
        DrawWave16(reinterpret_cast<const std::int16_t*>(Header->lpData), int(Header->dwBytesRecorded / 2));
    Drawing = false;
    WAVEPaintBox->update();
}

// Unsigned 8-bit samples, silence at 128. Column x shows the samples from MulDiv(x, Count, W) up
// to MulDiv(x + 1, Count, W) as one line from the loudest sample above silence to the loudest
// below; a column without samples shows the silence dot.
void TAudioFormatDlg::DrawWave8(const std::uint8_t* Data, int Count)
{
    const int W = WAVEPaintBox->width();
    const int H = WAVEPaintBox->height();
    for (int x = 0; x < W; ++x) {
        const int last = std::min(shell::MulDiv(x + 1, Count, W), Count);
        int low = 128;
        int high = 128;
        for (int i = shell::MulDiv(x, Count, W); i < last; ++i) {
            const int v = Data[i];
            if (v < 128)
                low = std::min(low, v);
            else
                high = std::max(high, v);
        }
        DrawColumn(x, (255 - high) * H / 255, (255 - low) * H / 255);
    }
}

// Signed 16-bit samples, silence at 0, the columns as for 8 bits. Stereo samples are not
// separated: the channels are drawn as one interleaved series.
void TAudioFormatDlg::DrawWave16(const std::int16_t* Samples, int Count)
{
    const int W = WAVEPaintBox->width();
    const int H = WAVEPaintBox->height();
    const int half = H / 2;
    for (int x = 0; x < W; ++x) {
        const int last = std::min(shell::MulDiv(x + 1, Count, W), Count);
        int neg = 0;
        int pos = 0;
        for (int i = shell::MulDiv(x, Count, W); i < last; ++i) {
            const int v = Samples[i];
            if (v < 0)
                neg = std::min(neg, v);
            else
                pos = std::max(pos, v);
        }
        DrawColumn(x, shell::MulDiv(32768 - pos, half, 32768), shell::MulDiv(32768 - neg, half, 32768));
    }
}

// The pen's vertical line from Top to Bottom inclusive, clipped to the picture.
void TAudioFormatDlg::DrawColumn(int X, int Top, int Bottom)
{
    QImage& Canvas = WAVEPaintBox->Canvas();
    if (X < 0 || X >= Canvas.width())
        return;
    const int from = std::max(Top, 0);
    const int to = std::min(Bottom, Canvas.height() - 1);
    for (int y = from; y <= to; ++y)
        reinterpret_cast<QRgb*>(Canvas.scanLine(y))[X] = PenColor;
}

// ---- test buffers ----

wave::WAVEHDR* TAudioFormatDlg::NewBlock()
{
    TestBlock Block;
    try {
        Block.Memory = std::make_unique_for_overwrite<std::byte[]>(sizeof(wave::WAVEHDR) + BufferSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    auto* Header = new (Block.Memory.get()) wave::WAVEHDR{};
    Header->lpData = reinterpret_cast<char*>(Block.Memory.get() + sizeof(wave::WAVEHDR));
    Header->dwBufferLength = BufferSize;
    Header->dwBytesRecorded = 0;
    Header->dwUser = 0;
    Header->dwFlags = 0;
    Header->dwLoops = 0;
    Blocks.emplace(Header, std::move(Block));
    return Header;
}

// Prepares and queues a block on the recording device. A block that did not get there is freed.
bool TAudioFormatDlg::QueueForRecording(wave::WAVEHDR* Header)
{
    wave::MMRESULT Result = wave::waveInPrepareHeader(WaveIn, Header, HeaderSize);
    if (Result == wave::MMSYSERR_NOERROR)
        Result = wave::waveInAddBuffer(WaveIn, Header, HeaderSize);
    if (Result == wave::MMSYSERR_NOERROR) {
        Blocks.at(Header).Where = Holder::Input;
        return true;
    }
    FreeBlock(Header);
    ShowWaveInError(Result);
    return false;
}

// The block whose header a notification carries, found by address alone: the header of a block
// that is not ours is never read.
TAudioFormatDlg::TestBlock* TAudioFormatDlg::FindBlock(std::uintptr_t LParam)
{
    const auto it = Blocks.find(reinterpret_cast<wave::WAVEHDR*>(LParam));
    return it == Blocks.end() ? nullptr : &it->second;
}

void TAudioFormatDlg::FreeBlock(wave::WAVEHDR* Header)
{
    Blocks.erase(Header);
}

void TAudioFormatDlg::ShowWaveInError(wave::MMRESULT Result)
{
    char Text[wave::MAXERRORLENGTH] = {};
    wave::waveInGetErrorTextA(Result, Text, sizeof Text);
    shell::ShowMessage(QString::fromUtf8(Text));
}

void TAudioFormatDlg::ShowWaveOutError(wave::MMRESULT Result)
{
    char Text[wave::MAXERRORLENGTH] = {};
    wave::waveOutGetErrorTextA(Result, Text, sizeof Text);
    shell::ShowMessage(QString::fromUtf8(Text));
}

// ---- window ----

void TAudioFormatDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter presses the focused button and nothing else; Esc asks to close like the close box.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button != nullptr && button->isEnabled())
            button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TAudioFormatDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The frame is known only once the window is shown: make the outer size the form's size.
    if (OuterSizeFixed)
        return;
    OuterSizeFixed = true;
    const QSize frame = frameGeometry().size() - size();
    resize(OuterWidth - frame.width(), OuterHeight - frame.height());
    QRect outer(QPoint(0, 0), QSize(OuterWidth, OuterHeight));
    if (const QScreen* s = screen())
        outer.moveCenter(s->availableGeometry().center());
    else
        outer.moveTopLeft(frameGeometry().topLeft());
    move(outer.topLeft());
}
