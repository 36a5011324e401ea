// Reading a sub-command's arguments, and what record and watch share: the driver, its picture,
// the compression and the sound.
#pragma once

#include "platform/capture/drivers/driver.h"
#include "platform/capture/record/mjpeg_encoder.h"
#include "platform/capture/window/capture_api.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// A usage error: the one line that says what is wrong with the command line.
struct UsageError {
    std::string text;
};

// The options one sub-command understands. A handler gets the option's value (empty for a flag)
// and answers an error text, or an empty one when the value is fine.
class OptionTable {
public:
    using Handler = std::function<std::string(const std::string& value)>;
    enum class Value { None, Required, Optional };

    void Add(const std::string& name, Value value, Handler handler);
    // Reads "--name", "--name=value" and "--name value" (for a required value); everything else is
    // a positional argument, and everything after "--" too. Throws UsageError.
    std::vector<std::string> Parse(const std::vector<std::string>& arguments) const;

private:
    struct Entry {
        Value value;
        Handler handler;
    };
    std::map<std::string, Entry> entries_;
};

// Values as the command line spells them; nothing when the text is not one.
std::optional<std::int64_t> ParseInteger(const std::string& text);
std::optional<double> ParseNumber(const std::string& text);  // finite decimal number
std::optional<vfw::FrameSize> ParseSize(const std::string& text);  // "640x480"

// What record and watch share.
struct CaptureOptions {
    std::string driver = "0";  // an index, or text the driver's name contains
    std::optional<vfw::FrameSize> size;
    std::optional<double> rate;  // frames per second; none: the driver's current rate
    vfw::VideoCompression compression;
    bool audio = false;
    int audioRate = 22050;
    int audioBits = 16;
    int audioChannels = 1;

    vfw::WAVEFORMATEX AudioFormat() const;
};

void AddCaptureOptions(OptionTable& table, CaptureOptions& options);

// The usage lines of the shared options.
extern const char* const kCaptureOptionsUsage;

}  // namespace cli
