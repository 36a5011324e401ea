// Switches that let tests reach failures a working machine does not produce.
#pragma once

#include "platform/capture/drivers/driver_list.h"

#include <optional>
#include <vector>

namespace vfw::testhooks {

// While set, capCreateCaptureWindowA fails and answers null.
void SetWindowCreationFails(bool fails);

}  // namespace vfw::testhooks
