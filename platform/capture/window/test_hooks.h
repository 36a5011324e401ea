// Switches that let tests reach failures a working machine does not produce.
#pragma once

#include "platform/capture/drivers/driver_list.h"

#include <optional>
#include <vector>

namespace vfw::testhooks {

// While set, the installed driver list is this one, for drivers no environment value can make.
void SetDriverList(std::optional<std::vector<DriverEntry>> drivers);

// While set, capCreateCaptureWindowA fails and answers null.
void SetWindowCreationFails(bool fails);

// Makes the recorder's writer wait this long before each frame it writes (0: no wait), to stand
// for a slow disk.
void SetRecorderWriteDelay(int milliseconds);

// Makes a save of the capture file wait this long before each step of its copy (0: no wait), to
// stand for a slow disk.
void SetSaveCopyDelay(int milliseconds);

}  // namespace vfw::testhooks
