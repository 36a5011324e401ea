// Whether the live picture changes, judged as the change detector judges it: the difference value
// of a block is the mean over its pixels of |dR| + |dG| + |dB| between the picture and a
// reference picture, and a block whose value is above the threshold has changed. Here the blocks
// are a grid over the whole picture.
//
// The reference picture: the first picture seen. While the picture matches it, every comparison
// moves the reference an eighth of the way towards the picture, so slow changes (daylight, a
// cloud) never add up to a change. When the picture differs from the reference but has stood
// still for kStillSeconds (no block changed between one comparison and the next), the change has
// come to rest: the picture becomes the reference, and the change counts as over from the moment
// it stopped moving.
#pragma once

#include "platform/capture/drivers/frame.h"

#include <cstdint>
#include <vector>

namespace cli {

struct ChangeSettings {
    int columns = 8;
    int rows = 6;
    int threshold = 100;  // the change detector's own limit
    int minBlocks = 1;    // changed blocks that make a change
};

// Comparisons are made this often; frames in between are not looked at.
constexpr double kCompareSeconds = 0.2;
constexpr double kStillSeconds = 1.0;

// The difference value of every block (row by row, top row first) between two pictures of the
// same format in frame layout.
std::vector<int> BlockDifferences(const vfw::FrameFormat& format, const std::uint8_t* picture,
                                  const std::uint8_t* reference, int columns, int rows);

class ChangeWatch {
public:
    explicit ChangeWatch(ChangeSettings settings) : settings_(settings) {}

    // Looks at a frame captured `seconds` after streaming began, if a comparison is due. Answers
    // whether it compared.
    bool Look(const vfw::Frame& frame, double seconds);
    // As of the last comparison: the picture differs from the reference.
    bool Changed() const { return changed_; }
    // When the picture last changed: the last comparison that found it changed, or the moment a
    // change came to rest.
    double LastChange() const { return lastChange_; }

private:
    int ChangedBlocks(const vfw::FrameFormat& format, const std::uint8_t* picture, const std::uint8_t* other) const;

    const ChangeSettings settings_;
    vfw::FrameFormat format_;
    std::vector<std::uint8_t> reference_;
    std::vector<std::uint8_t> previous_;  // the picture of the last comparison
    bool started_ = false;
    double lastLook_ = 0;
    double stillSince_ = 0;  // the last comparison that saw movement
    bool changed_ = false;
    double lastChange_ = -1e9;
};

}  // namespace cli
