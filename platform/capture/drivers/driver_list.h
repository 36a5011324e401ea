// The list of installed capture drivers, in index order.
#pragma once

#include "platform/capture/drivers/driver.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vfw {

// The window offers at most this many drivers; indexes run from 0 to kMaxDrivers - 1.
constexpr int kMaxDrivers = 10;

struct DriverEntry {
    std::string name;
    std::string version;
    bool describable = true;  // false: asking for its description fails
    std::function<std::unique_ptr<CaptureDriver>()> create;
};

// Built afresh on every call, so a camera plugged in meanwhile (or a test changing the
// environment) shows up at once. VIDCAP_DRIVERS, when set and not empty, replaces the list with
// a comma-separated one of
//   testpattern[:noconnect][:nooverlay][:nodlgsource][:nodlgformat][:nodescription][*N]   (N copies)
//       [:motion=FROM-TO[,FROM-TO...]]   the still scene that moves only in these seconds of
//                                        streaming, e.g. testpattern:motion=3-5,20-22
//   none                                                       (adds nothing)
// Otherwise: the machine's cameras, then the test pattern.
std::vector<DriverEntry> InstalledDrivers();

// Parses a VIDCAP_DRIVERS value; entries it does not understand are skipped with a warning.
std::vector<DriverEntry> ParseDriverList(const std::string& listText);

// The machine's cameras as drivers, in device order.
std::vector<DriverEntry> CameraDrivers();

}  // namespace vfw
