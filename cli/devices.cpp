// videocapture devices [--audio]
#include "cli/commands.h"

#include "cli/capture_source.h"
#include "platform/capture/drivers/driver_list.h"
#include "platform/wave/wave.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace cli {

namespace {

// Printed on --help, before any driver is looked at.
const char kUsage[] =
    "Usage: videocapture devices [--audio]\n"
    "\n"
    "Lists the capture drivers, one line each with its index (as --driver takes it, and in the\n"
    "order of the windows' driver list), its name and its version, and under each the pixel\n"
    "formats, sizes and frame rates it offers.\n"
    "\n"
    "  --audio   list the sound input devices instead, with the formats each accepts\n"
    "  --help    show this text\n";

std::string RateText(std::chrono::microseconds interval)
{
    char text[32];
    // The interval is turned into frames per second, and a rate within 0.005 of a whole number
    // shows without decimals: 33333 µs gives 30.0003, printed "30", while 33367 µs gives 29.97.
    const double fps = 1e6 / static_cast<double>(interval.count());
    if (std::fabs(fps - std::round(fps)) < 0.005)
        std::snprintf(text, sizeof text, "%.0f", fps);
    else
        std::snprintf(text, sizeof text, "%.2f", fps);
    return text;
}

void ListDrivers()
{
    const std::vector<vfw::DriverEntry> drivers = vfw::InstalledDrivers();
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        const vfw::DriverEntry& entry = drivers[i];
        // An entry that cannot be described still gets its line, so the printed indexes stay those
        // that --driver takes.
        if (!entry.describable) {
            std::printf("%zu  (no description)\n", i);
            continue;
        }
        std::printf("%zu  %s  %s\n", i, entry.name.c_str(), entry.version.c_str());
        // Each driver is opened only to read its modes and closed again before the next one is
        // opened.
        std::unique_ptr<vfw::CaptureDriver> driver = entry.create();
        if (!driver || !driver->Open()) {
            std::printf("     cannot be opened (busy or refused)\n");
            continue;
        }
        for (const vfw::DriverMode& mode : driver->Modes()) {
            std::string rates;
            for (const std::chrono::microseconds interval : mode.intervals)
                rates += (rates.empty() ? "" : ", ") + RateText(interval);
            // A mode that lists no intervals takes any rate, so the driver's default is shown
            // instead.
            if (rates.empty())
                rates = "any rate (default " + RateText(driver->DefaultInterval()) + ")";
            else
                rates += " fps";
            std::printf("     %-6s %-10s %s\n", mode.pixelFormat.c_str(), SizeText(mode.size).c_str(), rates.c_str());
        }
        driver->Close();
    }
}

void ListSoundInputs()
{
    struct Bit {
        vfw::DWORD bit;
        const char* text;
    };
    // Each capability bit of a sound input maps to one line; a device prints the lines of the bits
    // it sets, in this order.
    static const Bit kBits[] = {
        {wave::WAVE_FORMAT_1M08, "11025 Hz 8-bit mono"},  {wave::WAVE_FORMAT_1S08, "11025 Hz 8-bit stereo"},
        {wave::WAVE_FORMAT_1M16, "11025 Hz 16-bit mono"}, {wave::WAVE_FORMAT_1S16, "11025 Hz 16-bit stereo"},
        {wave::WAVE_FORMAT_2M08, "22050 Hz 8-bit mono"},  {wave::WAVE_FORMAT_2S08, "22050 Hz 8-bit stereo"},
        {wave::WAVE_FORMAT_2M16, "22050 Hz 16-bit mono"}, {wave::WAVE_FORMAT_2S16, "22050 Hz 16-bit stereo"},
        {wave::WAVE_FORMAT_4M08, "44100 Hz 8-bit mono"},  {wave::WAVE_FORMAT_4S08, "44100 Hz 8-bit stereo"},
        {wave::WAVE_FORMAT_4M16, "44100 Hz 16-bit mono"}, {wave::WAVE_FORMAT_4S16, "44100 Hz 16-bit stereo"},
    };
    const vfw::UINT count = wave::waveInGetNumDevs();
    for (vfw::UINT i = 0; i < count; ++i) {
        wave::WAVEINCAPS caps;
        // A device whose capabilities cannot be read keeps its index line, like a driver that
        // cannot be described.
        if (wave::waveInGetDevCapsA(i, &caps, sizeof caps) != wave::MMSYSERR_NOERROR) {
            std::printf("%u  (no description)\n", i);
            continue;
        }
        std::printf("%u  %s  %u channel%s\n", i, caps.szPname, caps.wChannels, caps.wChannels == 1 ? "" : "s");
        for (const Bit& b : kBits)
            if (caps.dwFormats & b.bit)
                std::printf("     %s\n", b.text);
    }
    // With no devices the loop prints nothing, so this line says so.
    if (count == 0)
        std::printf("no sound input device\n");
}

}  // namespace

int RunDevices(const std::vector<std::string>& arguments)
{
    bool audio = false;
    bool help = false;
    OptionTable table;
    // Both options take no value and only set flags, which are acted on once parsing is done.
    table.Add("audio", OptionTable::Value::None, [&](const std::string&) {
        audio = true;
        return std::string();
    });
    table.Add("help", OptionTable::Value::None, [&](const std::string&) {
        help = true;
        return std::string();
    });
    const std::vector<std::string> positional = table.Parse(arguments);
    // --help wins over everything else, even a stray positional argument.
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!positional.empty())
        throw UsageError{"unexpected argument " + positional.front()};
    // --audio lists sound inputs instead of the drivers, not as well as them.
    if (audio)
        ListSoundInputs();
    else
        ListDrivers();
    return 0;
}

}  // namespace cli
