// Frames as device-independent bitmaps: the header that describes a frame, and BMP files.
#pragma once

#include "platform/capture/drivers/frame.h"
#include "platform/capture/window/capture_api.h"

#include <QString>

namespace vfw {

// The BITMAPINFOHEADER of a 24-bit bottom-up frame of this format.
BITMAPINFOHEADER DibHeader(const FrameFormat& format);

// Writes the frame as a 24-bit BMP file (file header, info header, the frame's rows). The bytes go
// to a temporary file beside the target that replaces it only when complete, so a failed save
// never leaves a damaged picture under the name. On failure `error` says why.
bool WriteDibFile(const QString& path, const Frame& frame, QString* error);

}  // namespace vfw
