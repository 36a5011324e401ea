// Switches that let tests reach failures a working machine does not produce.
#pragma once

namespace vfw::testhooks {

// While set, capCreateCaptureWindowA fails and answers null.
void SetWindowCreationFails(bool fails);

// Makes a save of the capture file wait this long before each step of its copy (0: no wait), to
// stand for a slow disk.
void SetSaveCopyDelay(int milliseconds);

// While false, the save copy is written as a hidden named file, as on a file system without
// unnamed files (O_TMPFILE); true by default.
void SetSaveCopyUnnamed(bool allowed);

}  // namespace vfw::testhooks
