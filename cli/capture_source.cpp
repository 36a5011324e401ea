/*
 * Picks one installed capture driver by index or by part of its name, opens it, checks that it
 * offers the wanted picture size, sets that size (through the camera's own Motion JPEG mode when
 * Motion JPEG is asked for and offered), and settles the frame interval. Every refusal throws
 * Failure with one line of text. The returned CaptureSource owns the open driver and closes it
 * when destroyed.
 */
#include "cli/capture_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace cli {

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

std::string SizeText(vfw::FrameSize size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::size_t SelectDriver(const std::vector<vfw::DriverEntry>& drivers, const std::string& selection)
{
    if (drivers.empty())
        throw Failure{"no capture driver is installed"};
    // A selection that reads as a number is only ever taken as an index, never as name text: with
    // three drivers "1" answers 1 and "5" throws.
    if (const auto index = ParseInteger(selection)) {
        if (*index < 0 || static_cast<std::size_t>(*index) >= drivers.size())
            throw Failure{"there is no capture driver " + selection + " (drivers 0 to " +
                          std::to_string(drivers.size() - 1) + " are installed)"};
        return static_cast<std::size_t>(*index);
    }
    // Otherwise the match ignores case and the first entry wins, so "cam" picks "USB Camera" over
    // any later driver that also matches.
    const std::string wanted = Lower(selection);
    for (std::size_t i = 0; i < drivers.size(); ++i)
        if (Lower(drivers[i].name).find(wanted) != std::string::npos)
            return i;
    throw Failure{"no capture driver's name contains \"" + selection + "\""};
}

CaptureSource::~CaptureSource()
{
    if (driver)
        driver->Close();
}

CaptureSource OpenCaptureSource(const CaptureOptions& options)
{
    const std::vector<vfw::DriverEntry> drivers = vfw::InstalledDrivers();
    const std::size_t index = SelectDriver(drivers, options.driver);
    CaptureSource source;
    source.name = drivers[index].name;
    source.driver = drivers[index].create();
    if (!source.driver || !source.driver->Open()) {
        // Dropping the driver here keeps the destructor from closing a driver whose Open failed.
        source.driver.reset();
        throw Failure{"capture driver " + std::to_string(index) + " (" + source.name + ") cannot be opened"};
    }
    vfw::CaptureDriver& driver = *source.driver;
    const vfw::FrameFormat current = driver.Format();
    // Without a requested size, the driver's current size is kept.
    const vfw::FrameSize size = options.size.value_or(vfw::FrameSize{current.width, current.height});
    const std::vector<vfw::DriverMode> modes = driver.Modes();
    const auto offers = [&](const std::string& pixelFormat) {
        return std::any_of(modes.begin(), modes.end(), [&](const vfw::DriverMode& m) {
            // An empty pixel format accepts a mode of any format at this size.
            return m.size == size && (pixelFormat.empty() || m.pixelFormat == pixelFormat);
        });
    };
    if (!offers({})) {
        std::string sizes;
        for (const vfw::FrameSize& s : driver.SupportedSizes())
            sizes += (sizes.empty() ? "" : ", ") + SizeText(s);
        throw Failure{source.name + " does not offer " + SizeText(size) + " (it offers " + sizes + ")"};
    }
    // A Motion JPEG recording from a camera that sends Motion JPEG keeps the camera's pictures.
    bool set = false;
    if (options.compression.mjpeg && driver.PixelFormat() != "MJPG" && offers("MJPG"))
        set = driver.SetMode("MJPG", size);
    // A successful Motion JPEG switch has already set the size, and an unchanged size needs no
    // call.
    if (!set && !(size == vfw::FrameSize{current.width, current.height})) {
        if (!driver.SetSize(size))
            throw Failure{source.name + " cannot be set to " + SizeText(size)};
    }
    if (options.rate)
        source.interval = std::chrono::microseconds(std::llround(1e6 / *options.rate));
    else
        source.interval = driver.DefaultInterval();
    // A rate so high that the interval rounds to 0 µs, a negative rate or a zero driver default
    // falls back to 33333 µs.
    if (source.interval.count() <= 0)
        source.interval = std::chrono::microseconds(33333);
    return source;
}

}  // namespace cli
