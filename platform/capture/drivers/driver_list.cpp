/*
 * Builds the list of capture drivers the window offers. By default that is the machine's cameras
 * followed by one test pattern, capped at `kMaxDrivers`. When the `VIDCAP_DRIVERS` environment
 * variable holds text, that text replaces the list. It is parsed into entries, with bare motion
 * ranges joined back onto the entry before them, and each entry is turned by `AddEntry` into zero
 * or more test-pattern entries, whose `create` builds a driver with the parsed options.
 */
#include "platform/capture/drivers/driver_list.h"

#include "platform/capture/drivers/test_pattern.h"
#include "platform/capture/drivers/v4l2_driver.h"
#include "platform/posix/list_setting.h"

#include <QByteArray>
#include <QtGlobal>
#include <charconv>
#include <mutex>
#include <optional>

namespace vfw {

namespace {

// The options are captured by value, so every driver created from this entry starts with the same
// settings.
DriverEntry TestPatternEntry(TestPatternDriver::Options options, bool describable)
{
    DriverEntry entry;
    entry.name = "Test Pattern";
    entry.version = "1.0";
    entry.describable = describable;
    entry.create = [options] { return std::make_unique<TestPatternDriver>(options); };
    return entry;
}

// Adds the drivers one entry stands for; false when the entry is not understood.
bool AddEntry(const std::string& entry, std::vector<DriverEntry>& drivers)
{
    // A `*N` suffix is parsed off first, so "testpattern:nooverlay*3" adds three entries with
    // overlay off. `*0` is accepted and adds none.
    std::string body = entry;
    int copies = 1;
    if (const auto star = body.find('*'); star != std::string::npos) {
        const std::string count = body.substr(star + 1);
        const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), copies);
        // The count must be a whole non-negative number with nothing after it; "*2x" and "*-1"
        // reject the entry.
        if (error != std::errc() || end != count.data() + count.size() || copies < 0)
            return false;
        body.resize(star);
    }
    const std::vector<std::string> parts = posix::SplitFields(body, ':');
    // "none" is valid only with no options after it.
    if (parts[0] == "none")
        return parts.size() == 1;
    if (parts[0] != "testpattern")
        return false;
    TestPatternDriver::Options options;
    bool describable = true;
    // Options may come in any order; an unknown option rejects the whole entry.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "noconnect")
            options.refuseOpen = true;
        else if (parts[i] == "nooverlay")
            options.overlay = false;
        else if (parts[i] == "nodlgsource")
            options.sourceDialog = false;
        else if (parts[i] == "nodlgformat")
            options.formatDialog = false;
        else if (parts[i] == "nodescription")
            describable = false;
        else if (parts[i].starts_with("motion=")) {
            for (const std::string& text : posix::SplitFields(parts[i].substr(7), ',')) {
                const std::optional<MotionRange> range = ParseMotionRange(text);
                if (!range)
                    return false;
                options.motion.push_back(*range);
            }
        } else
            return false;
    }
    // The cap counts entries already in the list, so copies stop at `kMaxDrivers` drivers in
    // total.
    for (int i = 0; i < copies && drivers.size() < static_cast<std::size_t>(kMaxDrivers); ++i)
        drivers.push_back(TestPatternEntry(options, describable));
    return true;
}

}  // namespace

std::vector<DriverEntry> InstalledDrivers()
{
    const QByteArray listText = qgetenv("VIDCAP_DRIVERS");
    // A value made only of whitespace counts as unset.
    if (!listText.trimmed().isEmpty())
        return ParseDriverList(listText.toStdString());

    // The test pattern comes after the cameras, so a machine without a camera still has driver 0.
    std::vector<DriverEntry> drivers = CameraDrivers();
    drivers.push_back(TestPatternEntry({}, true));
    // The test pattern is last, so it is the one dropped when there are `kMaxDrivers` or more
    // cameras.
    if (drivers.size() > static_cast<std::size_t>(kMaxDrivers))
        drivers.resize(kMaxDrivers);
    return drivers;
}

std::vector<DriverEntry> ParseDriverList(const std::string& listText)
{
    // The list is built for every description asked for; one warning per value is enough.
    static std::mutex warnedMutex;
    static std::string warnedList;  // guarded by warnedMutex
    bool warn = false;
    {
        std::lock_guard lock(warnedMutex);
        // Warnings are only enabled when the text differs from the last value parsed.
        warn = warnedList != listText;
        warnedList = listText;
    }
    // The ranges of a motion scene are comma-separated too: "testpattern:motion=3-5,20-22" is one
    // entry, so a bare range continues the entry before it.
    std::vector<std::string> entries;
    for (const std::string& item : posix::ListItems(listText)) {
        // An item is joined only when it parses as a range and the entry before it has a motion
        // option and no copy count. For example, "testpattern:motion=3-5,20-22,none" gives two
        // entries.
        if (!entries.empty() && entries.back().find("motion=") != std::string::npos &&
            entries.back().find('*') == std::string::npos && ParseMotionRange(item))
            entries.back() += "," + item;
        else
            entries.push_back(item);
    }
    std::vector<DriverEntry> drivers;
    for (const std::string& entry : entries) {
        if (!AddEntry(entry, drivers) && warn)
            qWarning("VIDCAP_DRIVERS: ignoring \"%s\" (expected testpattern[:noconnect][:nooverlay][:nodlgsource][:nodlgformat][:nodescription][:motion=FROM-TO,...][*N] or none)",
                     entry.c_str());
    }
    return drivers;
}

std::vector<DriverEntry> CameraDrivers()
{
    const V4l2Setup setup = CurrentV4l2Setup();
    return V4l2CameraDrivers(setup.io, setup.folder);
}

}  // namespace vfw
