#include "platform/capture/drivers/test_pattern.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vfw {

namespace {

using Clock = std::chrono::steady_clock;

// The frame number strip: two rows of 14 cells. Each row starts with a white cell, carries 12
// bits (white = 1, most significant first; the first row the high 12 bits) and ends with a parity
// cell that is white when the row's 12 bits hold an odd number of ones. The fixed start cell and
// the parity let the decoder tell a strip from any other picture.
constexpr int kStripRows = 2;
constexpr int kBitsPerRow = 12;
constexpr int kStripColumns = kBitsPerRow + 2;

// A cell is read from the mean brightness of its middle quarter; anything between these levels
// is too damaged to trust.
constexpr int kWhiteAtLeast = 160;
constexpr int kBlackAtMost = 95;

// 5x7 glyphs for the digits and the clock's separators; bit 4 is the leftmost column.
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr std::array<std::array<std::uint8_t, kGlyphHeight>, 12> kGlyphs{{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // :
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // .
}};

int GlyphIndex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return c == ':' ? 10 : 11;
}

// Copies a row of a frame that this thread will not read again: the writer, the encoder or the
// preview takes it on another thread, so the bytes go past the cache to memory instead of first
// being fetched from there and then pushing other data out. A caller ends its frame with
// FinishStreamedRows, before the frame is handed on.
void StreamRow(std::uint8_t* dst, const std::uint8_t* src, std::size_t n)
{
#if defined(__SSE2__)
    const std::size_t head = std::min(n, (16 - (reinterpret_cast<std::uintptr_t>(dst) & 15)) & 15);
    std::memcpy(dst, src, head);
    dst += head;
    src += head;
    n -= head;
    for (; n >= 64; n -= 64, dst += 64, src += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), d);
    }
#endif
    std::memcpy(dst, src, n);
}

// Streamed stores are not ordered with the ones after them: this puts them before anything the
// thread writes next, such as the lock or count that hands the frame to another thread.
void FinishStreamedRows()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Writes `value` as `digits` decimal digits (leading zeros, the highest digits dropped).
void PutDigits(char* out, std::uint32_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        out[i] = static_cast<char>('0' + value % 10);
}

// Fully saturated colour for a position 0 <= h < 6 around the colour circle, as B, G, R.
std::array<double, 3> HueBgr(double h)
{
    const int sector = static_cast<int>(h) % 6;
    const double f = h - static_cast<int>(h);
    switch (sector) {
    case 0: return {0, f, 1};
    case 1: return {0, 1, 1 - f};
    case 2: return {f, 1, 0};
    case 3: return {1, 1 - f, 0};
    case 4: return {1, 0, f};
    default: return {1 - f, 0, 1};
    }
}

// Fully saturated bars from white to black, as B, G, R.
constexpr std::array<std::array<std::uint8_t, 3>, 8> kBars{{
    {255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
    {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0},
}};

constexpr std::uint8_t kGreyLevel = 0x80;

// Frame buffers made when a size is chosen: enough for the driver, the preview and a recording's
// first frames.
constexpr std::size_t kReadyFrames = 4;

// Names of the source controls and of the pictures, as the source dialog shows them.
// Untranslated: the dialog translates them, and shows a camera's own names as they come.
const char* const kPictureNames[] = {QT_TRANSLATE_NOOP("vfw::DriverControl", "移動彩色圖樣"),
                                     QT_TRANSLATE_NOOP("vfw::DriverControl", "彩色條紋"),
                                     QT_TRANSLATE_NOOP("vfw::DriverControl", "灰色畫面")};
constexpr int kPictureCount = 3;
constexpr int kAdjustMin = -100;
constexpr int kAdjustMax = 100;

std::uint8_t Clamp255(long value)
{
    return static_cast<std::uint8_t>(std::clamp<long>(value, 0, 255));
}

}  // namespace

// ---- colour tables ----

ColourTables::ColourTables(const PictureAdjustment& adjustment) : mix_(adjustment.saturation != 0)
{
    constexpr double kOne = 65536.0;
    // BT.601 luma weights of B, G and R.
    constexpr double kLuma[3] = {0.114, 0.587, 0.299};
    const double saturation = (100.0 + std::clamp(adjustment.saturation, kAdjustMin, kAdjustMax)) / 100.0;
    const double contrast = (100.0 + std::clamp(adjustment.contrast, kAdjustMin, kAdjustMax)) / 100.0;
    const double offset = std::clamp(adjustment.brightness, kAdjustMin, kAdjustMax) * 128.0 / 100.0;
    for (int v = 0; v < 256; ++v) {
        const auto i = static_cast<std::size_t>(v);
        keep_[i] = static_cast<std::int32_t>(std::lround(saturation * v * kOne));
        for (std::size_t c = 0; c < 3; ++c)
            grey_[c][i] = static_cast<std::int32_t>(std::lround((1.0 - saturation) * kLuma[c] * v * kOne));
        tone_[i] = Clamp255(std::lround((v - 128) * contrast + 128 + offset));
    }
}

void ColourTables::Apply(std::uint8_t* bgr, std::size_t pixels) const
{
    if (!mix_) {
        for (std::uint8_t* p = bgr, *end = bgr + pixels * 3; p != end; ++p)
            *p = tone_[*p];
        return;
    }
    // Each channel moves away from (or towards) the pixel's grey level: s * c + (1 - s) * luma.
    for (std::uint8_t* p = bgr, *end = bgr + pixels * 3; p != end; p += 3) {
        const std::int32_t grey = grey_[0][p[0]] + grey_[1][p[1]] + grey_[2][p[2]] + 32768;
        for (int c = 0; c < 3; ++c)
            p[c] = tone_[Clamp255((keep_[p[c]] + grey) >> 16)];
    }
}

// ---- geometry ----

PatternGeometry PatternGeometry::ForWidth(int width)
{
    PatternGeometry g;
    g.unit = std::max(1, width / 320);
    g.cell = 8 * g.unit;
    g.panelWidth = 16 * g.cell;
    g.panelHeight = 7 * g.cell;
    g.step = 2 * g.unit;
    return g;
}

// ---- motion scene ----

std::optional<MotionRange> ParseMotionRange(std::string_view text)
{
    const auto dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    MotionRange range;
    const auto number = [](std::string_view part, double& value) {
        if (part.empty())
            return false;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        return error == std::errc() && end == part.data() + part.size() && std::isfinite(value) && value >= 0;
    };
    if (!number(text.substr(0, dash), range.from) || !number(text.substr(dash + 1), range.to) || range.to <= range.from)
        return std::nullopt;
    return range;
}

std::uint64_t MotionFrames(const std::vector<MotionRange>& ranges, std::chrono::microseconds elapsed,
                           std::chrono::microseconds interval)
{
    if (interval.count() <= 0)
        return 0;
    const double at = static_cast<double>(elapsed.count()) / 1e6;
    double moving = 0;
    for (const MotionRange& range : ranges)
        moving += std::clamp(at, range.from, range.to) - range.from;
    // Half a frame of slack against rounding, so every frame inside a range moves.
    return static_cast<std::uint64_t>((moving * 1e6 + static_cast<double>(interval.count()) / 2) /
                                      static_cast<double>(interval.count()));
}

// ---- renderer ----

TestPatternRenderer::TestPatternRenderer(const FrameFormat& format, PatternPicture picture)
    : format_(format), picture_(picture), geometry_(PatternGeometry::ForWidth(format.width))
{
    const int w = format.width, h = format.height;
    if (w <= 0 || h <= 0)
        return;
    // One period of the picture is `w` pixels wide; it is stored twice side by side so that a
    // frame is a plain copy of `w` pixels from any offset below `w`.
    const std::size_t wideRow = static_cast<std::size_t>(w) * 2 * 3;
    wide_ = AllocatePictureBuffer(wideRow * static_cast<std::size_t>(h));
    if (picture != PatternPicture::Moving) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3, kGreyLevel);
        if (picture == PatternPicture::ColourBars)
            for (int x = 0; x < w; ++x)
                std::memcpy(&row[static_cast<std::size_t>(x) * 3], kBars[static_cast<std::size_t>(x * 8 / w)].data(), 3);
        for (int y = 0; y < h; ++y) {
            std::uint8_t* line = wide_.get() + wideRow * static_cast<std::size_t>(y);
            std::memcpy(line, row.data(), row.size());
            std::memcpy(line + row.size(), row.data(), row.size());
        }
        return;
    }
    std::vector<std::array<double, 3>> columns(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        columns[static_cast<std::size_t>(x)] = HueBgr(6.0 * x / w);
    const int line = 2 * geometry_.unit;
    const int columnGrid = std::max(1, w / 8), rowGrid = std::max(1, h / 6);
    for (int y = 0; y < h; ++y) {
        const double brightness = 0.3 + 0.7 * (h > 1 ? 1.0 - static_cast<double>(y) / (h - 1) : 1.0);
        const bool rowLine = y % rowGrid < line;
        std::uint8_t* row = wide_.get() + wideRow * static_cast<std::size_t>(y);
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = row + static_cast<std::size_t>(x) * 3;
            if (rowLine || x % columnGrid < line) {
                px[0] = px[1] = px[2] = 0xF0;
                continue;
            }
            const auto& c = columns[static_cast<std::size_t>(x)];
            for (int i = 0; i < 3; ++i)
                px[i] = static_cast<std::uint8_t>(255.0 * brightness * c[static_cast<std::size_t>(i)] + 0.5);
        }
        std::memcpy(row + static_cast<std::size_t>(w) * 3, row, static_cast<std::size_t>(w) * 3);
    }
}

void TestPatternRenderer::Render(Frame& frame, std::uint32_t sequence, std::uint32_t timeMs,
                                 const ColourTables* colours) const
{
    if (format_.width <= 0 || format_.height <= 0 || !(frame.format == format_))
        return;
    CopyPicture(frame, sequence, colours, true);
    DrawPanel(frame, sequence, timeMs);
    FinishStreamedRows();
}

void TestPatternRenderer::RenderScene(Frame& frame, std::uint64_t steps, const ColourTables* colours) const
{
    if (format_.width <= 0 || format_.height <= 0 || !(frame.format == format_))
        return;
    CopyPicture(frame, steps, colours, false);
    FinishStreamedRows();
}

void TestPatternRenderer::CopyPicture(Frame& frame, std::uint64_t steps, const ColourTables* colours,
                                      bool skipPanel) const
{
    const int w = format_.width, h = format_.height;
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 3;
    const std::size_t stride = format_.Stride();
    const std::size_t wideRow = rowBytes * 2;
    // Only the colour picture moves; bars and grey stand still.
    const std::uint64_t step = picture_ == PatternPicture::Moving ? static_cast<std::uint64_t>(geometry_.step) : 0;
    const std::size_t offset = static_cast<std::size_t>((steps * step) % static_cast<std::uint64_t>(w));
    // The panel is drawn over its corner next, so the picture is not copied there first.
    const int panelRows = skipPanel ? std::min(geometry_.panelHeight, h) : 0;
    const std::size_t panelBytes = skipPanel ? static_cast<std::size_t>(std::min(geometry_.panelWidth, w)) * 3 : 0;
    for (int y = 0; y < h; ++y) {
        const std::size_t skip = y < panelRows ? panelBytes : 0;
        std::uint8_t* const row = frame.Data() + static_cast<std::size_t>(h - 1 - y) * stride;
        std::uint8_t* const dst = row + skip;
        const std::uint8_t* src = wide_.get() + wideRow * static_cast<std::size_t>(y) + offset * 3 + skip;
        if (colours != nullptr) {
            // The adjustment reads the row back at once: it is copied into the cache.
            std::memcpy(dst, src, rowBytes - skip);
            colours->Apply(dst, (rowBytes - skip) / 3);
        } else {
            StreamRow(dst, src, rowBytes - skip);
        }
        if (stride > rowBytes)
            std::memset(row + rowBytes, 0, stride - rowBytes);
    }
}

// The panel is made of bands of like scanlines, top to bottom: black, the strip's rows (one line
// each), black, the rows of the frame number's glyphs (`unit` lines each), black, those of the
// capture time, black. Each band's line is built once and streamed into the rows it covers, so
// every byte of the panel is written once.
void TestPatternRenderer::DrawPanel(Frame& frame, std::uint32_t sequence, std::uint32_t timeMs) const
{
    const PatternGeometry& g = geometry_;
    const int width = std::min(g.panelWidth, format_.width), rows = std::min(g.panelHeight, format_.height);
    if (width <= 0 || rows <= 0)
        return;

    // The frame number, and the capture time as hh:mm:ss.mmm.
    char counter[9] = {};
    PutDigits(counter, sequence, 8);
    char clock[13] = "00:00:00.000";
    PutDigits(clock, timeMs / 3600000u, 2);
    PutDigits(clock + 3, timeMs / 60000u % 60u, 2);
    PutDigits(clock + 6, timeMs / 1000u % 60u, 2);
    PutDigits(clock + 9, timeMs % 1000u, 3);

    std::vector<std::uint8_t> line(static_cast<std::size_t>(width) * 3);
    const auto fill = [&](int x, int w, std::uint8_t level) {
        const int x0 = std::max(0, x), x1 = std::min(width, x + w);
        if (x0 < x1)
            std::memset(line.data() + static_cast<std::size_t>(x0) * 3, level, static_cast<std::size_t>(x1 - x0) * 3);
    };
    int y = 0;
    // Streams `line` into the rows from y up to `end`, after clearing it when `black`.
    const auto rowsUpTo = [&](int end, bool black = false) {
        if (black)
            std::fill(line.begin(), line.end(), std::uint8_t{0});
        for (; y < std::min(end, rows); ++y)
            StreamRow(frame.TopDownRow(y), line.data(), line.size());
    };

    rowsUpTo(g.cell, true);
    const std::uint32_t number = sequence & 0xFFFFFFu;
    for (int row = 0; row < kStripRows; ++row) {
        fill(g.cell, g.cell, 0xFF);  // start cell
        int ones = 0;
        for (int bit = 0; bit < kBitsPerRow; ++bit) {
            const int index = (kStripRows - row) * kBitsPerRow - 1 - bit;
            const bool set = (number >> index) & 1u;
            ones += set ? 1 : 0;
            fill(g.cell * (2 + bit), g.cell, set ? 0xFF : 0x00);
        }
        fill(g.cell * kStripColumns, g.cell, (ones & 1) ? 0xFF : 0x00);
        rowsUpTo(g.cell * (2 + row));
    }
    int top = 4 * g.cell;
    for (const char* text : {counter, clock}) {
        rowsUpTo(top, true);
        for (int gy = 0; gy < kGlyphHeight; ++gy) {
            std::fill(line.begin(), line.end(), std::uint8_t{0});
            int x = g.cell;
            for (const char* c = text; *c != '\0'; ++c, x += (kGlyphWidth + 1) * g.unit) {
                const std::uint8_t bits = kGlyphs[static_cast<std::size_t>(GlyphIndex(*c))][static_cast<std::size_t>(gy)];
                for (int gx = 0; gx < kGlyphWidth; ++gx)
                    if (bits & (0x10 >> gx))
                        fill(x + gx * g.unit, g.unit, 0xFF);
            }
            rowsUpTo(top + (gy + 1) * g.unit);
        }
        top += 10 * g.unit;
    }
    rowsUpTo(rows, true);
}

// ---- decoding ----

std::optional<std::uint32_t> DecodeFrameNumber(const ImageView& image)
{
    if (image.data == nullptr || image.width <= 0 || image.height <= 0)
        return std::nullopt;
    const PatternGeometry g = PatternGeometry::ForWidth(image.width);
    const int c = g.cell;
    if (image.width < (kStripColumns + 1) * c || image.height < (kStripRows + 1) * c)
        return std::nullopt;

    auto row = [&](int topDownRow) {
        const int memoryRow = image.bottomUp ? image.height - 1 - topDownRow : topDownRow;
        return image.data + static_cast<std::ptrdiff_t>(memoryRow) * image.stride;
    };
    // 1 white, 0 black, -1 neither.
    auto level = [&](int column, int stripRow) {
        const int x0 = c * (1 + column) + c / 4, y0 = c * (1 + stripRow) + c / 4, n = c / 2;
        long sum = 0;
        for (int y = y0; y < y0 + n; ++y) {
            const std::uint8_t* px = row(y) + static_cast<std::ptrdiff_t>(x0) * 3;
            for (int i = 0; i < n * 3; ++i)
                sum += px[i];
        }
        const long mean = sum / (static_cast<long>(n) * n * 3);
        return mean >= kWhiteAtLeast ? 1 : (mean <= kBlackAtMost ? 0 : -1);
    };

    std::uint32_t value = 0;
    for (int stripRow = 0; stripRow < kStripRows; ++stripRow) {
        if (level(0, stripRow) != 1)
            return std::nullopt;
        int ones = 0;
        for (int bit = 0; bit < kBitsPerRow; ++bit) {
            const int l = level(1 + bit, stripRow);
            if (l < 0)
                return std::nullopt;
            value = (value << 1) | static_cast<std::uint32_t>(l);
            ones += l;
        }
        if (level(kStripColumns - 1, stripRow) != (ones & 1))
            return std::nullopt;
    }
    return value;
}

std::optional<std::uint32_t> DecodeFrameNumber(const Frame& frame)
{
    return DecodeFrameNumber(ImageView{frame.Data(), frame.format.width, frame.format.height,
                                       static_cast<std::ptrdiff_t>(frame.format.Stride()), true});
}

// ---- driver ----

TestPatternDriver::TestPatternDriver(Options options) : options_(options)
{
    format_.width = kDefaultSize.width;
    format_.height = kDefaultSize.height;
}

TestPatternDriver::~TestPatternDriver()
{
    Stop();
}

bool TestPatternDriver::Open()
{
    if (options_.refuseOpen)
        return false;
    open_ = true;
    return true;
}

void TestPatternDriver::Close()
{
    Stop();
    open_ = false;
}

DriverCapabilities TestPatternDriver::Capabilities() const
{
    DriverCapabilities caps;
    caps.overlay = options_.overlay;
    caps.dlgVideoSource = options_.sourceDialog;
    caps.dlgVideoFormat = options_.formatDialog;
    return caps;
}

std::vector<DriverControl> TestPatternDriver::Controls() const
{
    std::lock_guard lock(mutex_);
    std::vector<DriverControl> controls;
    DriverControl picture;
    picture.id = kPictureControl;
    picture.name = QT_TRANSLATE_NOOP("vfw::DriverControl", "畫面");
    picture.kind = DriverControl::Kind::Menu;
    picture.maximum = kPictureCount - 1;
    picture.value = static_cast<int>(picture_);
    picture.menuItems.assign(std::begin(kPictureNames), std::end(kPictureNames));
    controls.push_back(picture);
    auto integer = [&](ControlId id, const char* name, int value) {
        DriverControl c;
        c.id = id;
        c.name = name;
        c.minimum = kAdjustMin;
        c.maximum = kAdjustMax;
        c.value = value;
        controls.push_back(c);
    };
    integer(kBrightnessControl, QT_TRANSLATE_NOOP("vfw::DriverControl", "亮度"), adjustment_.brightness);
    integer(kContrastControl, QT_TRANSLATE_NOOP("vfw::DriverControl", "對比"), adjustment_.contrast);
    integer(kSaturationControl, QT_TRANSLATE_NOOP("vfw::DriverControl", "飽和度"), adjustment_.saturation);
    return controls;
}

bool TestPatternDriver::SetControl(std::uint32_t id, int value)
{
    if (id == kPictureControl) {
        if (value < 0 || value >= kPictureCount)
            return false;
        std::lock_guard lock(mutex_);
        picture_ = static_cast<PatternPicture>(value);
        return true;
    }
    if (value < kAdjustMin || value > kAdjustMax)
        return false;
    PictureAdjustment adjustment;
    {
        std::lock_guard lock(mutex_);
        adjustment = adjustment_;
    }
    switch (id) {
    case kBrightnessControl: adjustment.brightness = value; break;
    case kContrastControl: adjustment.contrast = value; break;
    case kSaturationControl: adjustment.saturation = value; break;
    default: return false;
    }
    // The tables are built here, once per change; the streaming thread only reads them.
    auto colours = adjustment.Neutral() ? nullptr : std::make_shared<const ColourTables>(adjustment);
    std::lock_guard lock(mutex_);
    adjustment_ = adjustment;
    colours_ = std::move(colours);
    return true;
}

std::vector<FrameSize> TestPatternDriver::SupportedSizes() const
{
    return {{160, 120}, {320, 240}, {640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
}

bool TestPatternDriver::SetSize(FrameSize size)
{
    if (Streaming())
        return false;
    const auto sizes = SupportedSizes();
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
        return false;
    format_.width = size.width;
    format_.height = size.height;
    // The picture of the new size is drawn, and its first frame buffers made, now rather than
    // when the stream starts: at the largest sizes that takes a moment, which a recording led by
    // its sound would count as frames missed at its start.
    PatternPicture picture;
    {
        std::lock_guard lock(mutex_);
        picture = picture_;
    }
    RendererFor(format_, picture);
    pool_->Reserve(format_, kReadyFrames);
    return true;
}

bool TestPatternDriver::Start(std::chrono::microseconds interval, FrameSink& sink)
{
    if (!open_ || Streaming() || interval.count() <= 0)
        return false;
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = false;
    }
    thread_ = std::thread(&TestPatternDriver::Run, this, interval, &sink, format_);
    return true;
}

void TestPatternDriver::Stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    thread_.join();
    pool_->Trim();
}

std::shared_ptr<const TestPatternRenderer> TestPatternDriver::RendererFor(const FrameFormat& format,
                                                                           PatternPicture picture)
{
    {
        std::lock_guard lock(mutex_);
        if (renderer_ && renderer_->Format() == format && renderer_->Picture() == picture)
            return renderer_;
    }
    // Rendering the wide picture takes a moment at large sizes; do it outside the lock.
    auto renderer = std::make_shared<const TestPatternRenderer>(format, picture);
    std::lock_guard lock(mutex_);
    renderer_ = renderer;
    return renderer;
}

void TestPatternDriver::Run(std::chrono::microseconds interval, FrameSink* sink, FrameFormat format)
{
    PatternPicture firstPicture;
    {
        std::lock_guard lock(mutex_);
        firstPicture = picture_;
    }
    std::shared_ptr<const TestPatternRenderer> renderer = RendererFor(format, firstPicture);
    const auto start = Clock::now();
    std::uint64_t slot = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Every slot is due at a fixed time after the start, so late wake-ups do not add up.
        const auto due = start + interval * static_cast<std::int64_t>(slot);
        if (wake_.wait_until(lock, due, [this] { return stopRequested_; }))
            return;
        // The source settings as they are now: a change shows from the next frame on.
        const PatternPicture picture = picture_;
        const std::shared_ptr<const ColourTables> colours = colours_;
        lock.unlock();
        if (!renderer || renderer->Picture() != picture)
            renderer = RendererFor(format, picture);

        const auto micros = static_cast<std::uint64_t>(interval.count()) * slot;
        std::shared_ptr<Frame> frame = pool_->Acquire(format);
        if (options_.motion.empty()) {
            renderer->Render(*frame, static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(micros / 1000),
                             colours.get());
        } else {
            const std::uint64_t moved =
                MotionFrames(options_.motion, std::chrono::microseconds(static_cast<std::int64_t>(micros)), interval);
            renderer->RenderScene(*frame, moved * kMotionSteps, colours.get());
        }
        frame->sequence = static_cast<std::uint32_t>(slot);
        frame->timeMs = static_cast<std::uint32_t>(micros / 1000);
        sink->OnFrame(std::move(frame));

        // After a stall, skip the slots that were missed instead of sending a burst of frames.
        const auto elapsed = Clock::now() - start;
        const auto current = static_cast<std::uint64_t>(elapsed / interval);
        slot = std::max(slot + 1, current);
        lock.lock();
    }
}

}  // namespace vfw
