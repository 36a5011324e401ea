// The built-in test pattern driver: a moving colour picture with the frame number and the capture
// time drawn in, for machines without a camera and for tests. Besides the readable digits every
// frame carries its number as a strip of black and white cells that DecodeFrameNumber reads back,
// also from a frame that went through a lossy codec.
#pragma once

#include "platform/capture/drivers/driver.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace vfw {

// Where the pattern puts things, for a picture of the given width (top-down pixel coordinates).
struct PatternGeometry {
    int unit = 1;         // scale of everything drawn: 1 up to 639 pixels wide, then width / 320
    int cell = 8;         // side of one strip cell
    int panelWidth = 0;   // the black panel at the top left holding the strip and the digits
    int panelHeight = 0;
    int step = 2;         // pixels the colour picture moves to the left from one frame to the next

    static PatternGeometry ForWidth(int width);
};

// The pictures the test pattern can show.
enum class PatternPicture { Moving = 0, ColourBars = 1, Grey = 2 };

// Brightness, contrast and saturation of the test pattern, each -100..100; 0 leaves the picture
// as it is drawn.
struct PictureAdjustment {
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    bool Neutral() const { return brightness == 0 && contrast == 0 && saturation == 0; }
    friend bool operator==(const PictureAdjustment&, const PictureAdjustment&) = default;
};

// An adjustment as lookup tables, built once when a control changes so that a frame costs a few
// table reads per pixel and no arithmetic in floating point.
class ColourTables {
public:
    explicit ColourTables(const PictureAdjustment& adjustment);
    // Adjusts `pixels` BGR pixels in place.
    void Apply(std::uint8_t* bgr, std::size_t pixels) const;

private:
    bool mix_ = false;                               // saturation changes: channels mix with the grey level
    std::array<std::int32_t, 256> keep_{};           // s * v, in 1/65536
    std::array<std::array<std::int32_t, 256>, 3> grey_{};  // (1 - s) * luma weight * v per B, G, R
    std::array<std::uint8_t, 256> tone_{};           // brightness and contrast
};

// Renders frames of one format. The colour picture is rendered once, twice as wide as the frame,
// and each frame copies its rows at a moving offset; only the small panel is drawn per frame, so
// a frame costs little more than a copy of its bytes.
class TestPatternRenderer {
public:
    explicit TestPatternRenderer(const FrameFormat& format, PatternPicture picture = PatternPicture::Moving);

    const FrameFormat& Format() const { return format_; }
    PatternPicture Picture() const { return picture_; }
    // Fills frame (which must have this renderer's format) with the picture of that frame number
    // and capture time, adjusted by `colours` when given; the panel with the frame number is drawn
    // after the adjustment and stays readable. Stamps neither number nor time on the frame record.
    void Render(Frame& frame, std::uint32_t sequence, std::uint32_t timeMs, const ColourTables* colours = nullptr) const;
    // Fills frame with the picture moved `steps` steps to the left and no panel: a scene that
    // stands perfectly still while `steps` does not change.
    void RenderScene(Frame& frame, std::uint64_t steps, const ColourTables* colours = nullptr) const;

private:
    // Copies the picture, moved `steps` steps, into frame; `skipPanel` leaves out the corner that
    // the panel covers.
    void CopyPicture(Frame& frame, std::uint64_t steps, const ColourTables* colours, bool skipPanel) const;
    void DrawPanel(Frame& frame, std::uint32_t sequence, std::uint32_t timeMs) const;

    FrameFormat format_;
    PatternPicture picture_;
    PatternGeometry geometry_;
    PictureBuffer wide_;  // top-down BGR rows of 2 * width pixels, one period repeated
};

// A picture in memory to read the frame number from: any 3-byte-per-pixel layout (BGR or RGB,
// rows top-down or bottom-up, any stride).
struct ImageView {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::ptrdiff_t stride = 0;
    bool bottomUp = true;
};

// The frame number (low 24 bits) drawn into a test pattern frame, or nothing when the picture does
// not carry a readable strip (not a test pattern, cut, or too damaged).
std::optional<std::uint32_t> DecodeFrameNumber(const ImageView& image);
std::optional<std::uint32_t> DecodeFrameNumber(const Frame& frame);

// A stretch of streaming time, in seconds after the stream started, during which the motion
// scene moves.
struct MotionRange {
    double from = 0;
    double to = 0;
    friend bool operator==(const MotionRange&, const MotionRange&) = default;
};

// Parses "3-5" (seconds, decimals allowed, from below to); nothing for anything else.
std::optional<MotionRange> ParseMotionRange(std::string_view text);

// How far the motion scene has moved by `elapsed` after the stream started: the time spent
// inside the ranges so far, in whole frame intervals.
std::uint64_t MotionFrames(const std::vector<MotionRange>& ranges, std::chrono::microseconds elapsed,
                           std::chrono::microseconds interval);

// The driver: frames come from its own thread at the requested interval, scheduled against the
// start time so the rate does not drift; frame numbers are slot numbers, so a slot missed because
// the machine stalled shows as a gap, as with a camera.
class TestPatternDriver final : public CaptureDriver {
public:
    struct Options {
        bool refuseOpen = false;
        bool overlay = true;
        bool sourceDialog = true;
        bool formatDialog = true;
        // Not empty: the motion scene. The colour picture stands still, without the frame number
        // panel, and moves only inside these ranges of streaming time, fast enough that any
        // change detector sees it from the first frame.
        std::vector<MotionRange> motion;
    };

    // Steps the motion scene's picture moves per frame while it moves.
    static constexpr int kMotionSteps = 4;

    // Identifiers of the source controls.
    enum ControlId : std::uint32_t { kPictureControl = 1, kBrightnessControl, kContrastControl, kSaturationControl };

    static constexpr FrameSize kDefaultSize{320, 240};
    static constexpr std::chrono::microseconds kDefaultInterval{33000};

    explicit TestPatternDriver(Options options);
    ~TestPatternDriver() override;

    bool Open() override;
    void Close() override;
    DriverCapabilities Capabilities() const override;
    FrameFormat Format() const override { return format_; }
    std::vector<FrameSize> SupportedSizes() const override;
    bool SetSize(FrameSize size) override;
    std::vector<DriverControl> Controls() const override;
    bool SetControl(std::uint32_t id, int value) override;
    std::chrono::microseconds DefaultInterval() const override { return kDefaultInterval; }
    bool Start(std::chrono::microseconds interval, FrameSink& sink) override;
    void Stop() override;
    bool Streaming() const override { return thread_.joinable(); }
    std::size_t FramesAllocated() const override { return pool_->Allocated(); }

private:
    void Run(std::chrono::microseconds interval, FrameSink* sink, FrameFormat format);
    std::shared_ptr<const TestPatternRenderer> RendererFor(const FrameFormat& format, PatternPicture picture);

    const Options options_;
    bool open_ = false;
    FrameFormat format_;
    std::shared_ptr<FramePool> pool_ = FramePool::Create();
    std::thread thread_;

    // Guards stopRequested_, renderer_ and the source settings below (shared with the streaming
    // thread, which reads the settings before each frame).
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::shared_ptr<const TestPatternRenderer> renderer_;  // kept across starts of the same size
    PatternPicture picture_ = PatternPicture::Moving;
    PictureAdjustment adjustment_;
    std::shared_ptr<const ColourTables> colours_;  // null while the adjustment is neutral
};

}  // namespace vfw
