/*
 * Parses a sub-command's arguments against a table of named options and turns the capture settings
 * shared by record and watch into options and into a PCM sound format. Parse walks the arguments
 * once, looks each "--name" up in the table, gets its value according to the option's kind and
 * passes it to that option's handler. The handlers check and store the values, and any error text
 * they answer becomes a UsageError. The Parse* helpers turn text into numbers and sizes for those
 * handlers.
 */
#include "cli/options.h"

#include <charconv>
#include <cmath>

namespace cli {

void OptionTable::Add(const std::string& name, Value value, Handler handler)
{
    // A second Add with the same name replaces the first entry.
    entries_[name] = Entry{value, std::move(handler)};
}

// Handlers run in argument order, once per occurrence, so a repeated option keeps its last value;
// a throw leaves earlier handlers' stores in place.
std::vector<std::string> OptionTable::Parse(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            // Everything after "--" is positional as written, even text that looks like an option.
            positional.insert(positional.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        }
        // A single "-" is positional, while "-x" or any other dash-led text that is not "--name"
        // is refused.
        if (!argument.starts_with("--") || argument.size() == 2) {
            if (argument.size() > 1 && argument[0] == '-')
                throw UsageError{"unknown option " + argument};
            positional.push_back(argument);
            continue;
        }
        const auto equals = argument.find('=');
        // For "--size=640x480" equals is 6, so the name is substr(2, 4), "size", and the value is
        // "640x480".
        const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const auto entry = entries_.find(name);
        if (entry == entries_.end())
            throw UsageError{"unknown option --" + name};
        std::string value;
        if (equals != std::string::npos) {
            if (entry->second.value == Value::None)
                throw UsageError{"--" + name + " takes no value"};
            value = argument.substr(equals + 1);
        } else if (entry->second.value == Value::Required) {
            if (i + 1 >= arguments.size())
                throw UsageError{"--" + name + " needs a value"};
            // The next argument is taken whatever it looks like, so "--driver --size" makes
            // "--size" the driver.
            value = arguments[++i];
        }
        if (const std::string error = entry->second.handler(value); !error.empty())
            throw UsageError{"--" + name + ": " + error};
    }
    return positional;
}

std::optional<std::int64_t> ParseInteger(const std::string& text)
{
    std::int64_t value = 0;
    // from_chars takes no leading '+' or whitespace, and it fails on values outside int64.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text such as "12abc" is refused by the end check.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<double> ParseNumber(const std::string& text)
{
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // isfinite refuses the "inf" and "nan" that from_chars reads.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<vfw::FrameSize> ParseSize(const std::string& text)
{
    // Splits at the first 'x': "640x480x2" leaves "480x2", which ParseInteger refuses.
    const auto x = text.find('x');
    if (x == std::string::npos)
        return std::nullopt;
    const auto width = ParseInteger(text.substr(0, x));
    const auto height = ParseInteger(text.substr(x + 1));
    // The upper bound keeps both sides within int for the cast below.
    if (!width || !height || *width <= 0 || *height <= 0 || *width > 16384 || *height > 16384)
        return std::nullopt;
    return vfw::FrameSize{static_cast<int>(*width), static_cast<int>(*height)};
}

vfw::WAVEFORMATEX CaptureOptions::AudioFormat() const
{
    vfw::WAVEFORMATEX format;
    format.wFormatTag = vfw::WAVE_FORMAT_PCM;
    format.nChannels = static_cast<vfw::WORD>(audioChannels);
    format.nSamplesPerSec = static_cast<vfw::DWORD>(audioRate);
    format.wBitsPerSample = static_cast<vfw::WORD>(audioBits);
    // 2 channels of 16 bits make 4 bytes a sample frame; at 22050 Hz that is 88200 bytes a second.
    format.nBlockAlign = static_cast<vfw::WORD>(audioChannels * audioBits / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

// The handlers keep a reference to options, so options must outlive every Parse call on this
// table.
void AddCaptureOptions(OptionTable& table, CaptureOptions& options)
{
    using Value = OptionTable::Value;
    table.Add("driver", Value::Required, [&options](const std::string& value) -> std::string {
        if (value.empty())
            return "give an index or part of a driver's name";
        options.driver = value;
        return {};
    });
    table.Add("size", Value::Required, [&options](const std::string& value) -> std::string {
        // A bad value clears an earlier --size, but Parse then throws anyway.
        options.size = ParseSize(value);
        return options.size ? "" : "expected WIDTHxHEIGHT, e.g. 640x480";
    });
    table.Add("rate", Value::Required, [&options](const std::string& value) -> std::string {
        const auto rate = ParseNumber(value);
        if (!rate || *rate < 0.01 || *rate > 1000)
            return "expected frames per second between 0.01 and 1000";
        options.rate = rate;
        return {};
    });
    table.Add("mjpeg", Value::Optional, [&options](const std::string& value) -> std::string {
        // MJPEG is switched on before the quality is checked; with no value the quality is left as
        // it was.
        options.compression.mjpeg = true;
        if (value.empty())
            return {};
        const auto quality = ParseInteger(value);
        if (!quality || *quality < 1 || *quality > 100)
            return "the quality is 1 to 100";
        options.compression.quality = static_cast<int>(*quality);
        return {};
    });
    table.Add("audio", Value::None, [&options](const std::string&) -> std::string {
        options.audio = true;
        return {};
    });
    table.Add("audio-rate", Value::Required, [&options](const std::string& value) -> std::string {
        const auto rate = ParseInteger(value);
        if (!rate || *rate < 1000 || *rate > 192000)
            return "expected samples per second between 1000 and 192000";
        options.audioRate = static_cast<int>(*rate);
        return {};
    });
    table.Add("audio-bits", Value::Required, [&options](const std::string& value) -> std::string {
        const auto bits = ParseInteger(value);
        if (!bits || (*bits != 8 && *bits != 16))
            return "expected 8 or 16";
        options.audioBits = static_cast<int>(*bits);
        return {};
    });
    table.Add("audio-channels", Value::Required, [&options](const std::string& value) -> std::string {
        const auto channels = ParseInteger(value);
        if (!channels || (*channels != 1 && *channels != 2))
            return "expected 1 or 2";
        options.audioChannels = static_cast<int>(*channels);
        return {};
    });
}

// Begins with the option lines only, so each sub-command can put it into its own usage text.
const char* const kCaptureOptionsUsage =
    "  --driver N|TEXT     the capture driver: its index in 'videocapture devices' (default 0),\n"
    "                      or the first driver whose name contains TEXT (any case)\n"
    "  --size WxH          picture size, one the driver offers (default: its current size)\n"
    "  --rate FPS          frames per second (default: the driver's current rate)\n"
    "  --mjpeg[=QUALITY]   store Motion JPEG of quality 1-100 (default 85); a Motion JPEG\n"
    "                      camera's own frames are kept as they are. Default: uncompressed\n"
    "  --audio             record sound too, from the sound input the windows use\n"
    "  --audio-rate HZ     samples per second (default 22050)\n"
    "  --audio-bits 8|16   bits per sample (default 16)\n"
    "  --audio-channels 1|2  mono or stereo (default mono)\n";

}  // namespace cli
