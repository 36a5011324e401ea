// Switches that let tests reach failures a working machine does not produce.
#pragma once

namespace vfw::testhooks {

// While set, capCreateCaptureWindowA fails and answers null.
void SetWindowCreationFails(bool fails);

// Makes the recorder's writer wait this long before each frame it writes (0: no wait), to stand
// for a slow disk.
void SetRecorderWriteDelay(int milliseconds);

}  // namespace vfw::testhooks
