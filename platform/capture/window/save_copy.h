// Saving a recording out of a capture file, as the user sees it: the copy runs on a worker thread
// while the GUI thread keeps running; after a moment a modal progress dialog shows how far it has
// got, and its cancel button or Escape stops it. The capture window's save and the recovery of a
// recording left by an ended run both go through here.
#pragma once

#include "platform/capture/avi/avi_copy.h"

#include <chrono>
#include <string>

class QWidget;

namespace vfw {

// Copies the recording in src to dst with CopyAviOut (dst is the complete copy or as it was).
// parent owns the progress dialog. False with *error on failure or cancel (kind Cancelled).
// stepDelay makes each step of the copy wait that long first (cut short by a cancel), to stand for
// a slow disk.
bool SaveRecordingCopy(const std::string& src, const std::string& dst, QWidget* parent, AviError* error,
                       std::chrono::milliseconds stepDelay = std::chrono::milliseconds(0));

// The capture message a failed save reports; 0 for a cancelled one, which the user asked for.
int SaveErrorId(const AviError& error);

}  // namespace vfw
