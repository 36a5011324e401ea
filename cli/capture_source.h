// The driver a sub-command captures from, chosen and set up from the shared options.
#pragma once

#include "cli/options.h"
#include "platform/capture/drivers/driver.h"
#include "platform/capture/drivers/driver_list.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// The work failed: the one line that says why.
struct Failure {
    std::string text;
};

// Which entry of the driver list `selection` names: an index, or the first whose name contains
// the text (any case). Throws Failure when none does.
std::size_t SelectDriver(const std::vector<vfw::DriverEntry>& drivers, const std::string& selection);

struct CaptureSource {
    std::string name;  // the driver's name, as the driver list gives it
    std::unique_ptr<vfw::CaptureDriver> driver;
    std::chrono::microseconds interval{0};  // the frame interval to stream at
    CaptureSource() = default;
    CaptureSource(CaptureSource&&) = default;
    CaptureSource& operator=(CaptureSource&&) = delete;
    ~CaptureSource();  // closes the driver
};

// Opens the chosen driver and sets its picture size (and, for Motion JPEG, the camera's own
// Motion JPEG where it offers it at that size) and the frame interval. Throws Failure.
CaptureSource OpenCaptureSource(const CaptureOptions& options);

std::string SizeText(vfw::FrameSize size);

}  // namespace cli
