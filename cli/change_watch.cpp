#include "cli/change_watch.h"

#include <cstdlib>
#include <cstring>

namespace cli {

std::vector<int> BlockDifferences(const vfw::FrameFormat& format, const std::uint8_t* picture,
                                  const std::uint8_t* reference, int columns, int rows)
{
    const int w = format.width, h = format.height;
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(columns) * rows, 0);
    std::vector<std::uint64_t> counts(sums.size(), 0);
    std::vector<int> columnOf(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x)
        columnOf[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<std::int64_t>(x) * columns / w);
    const std::size_t stride = format.Stride();
    for (int y = 0; y < h; ++y) {
        // Frames are stored bottom-up; the grid counts rows from the top.
        const int row = static_cast<int>(static_cast<std::int64_t>(h - 1 - y) * rows / h);
        const std::uint8_t* a = picture + static_cast<std::size_t>(y) * stride;
        const std::uint8_t* b = reference + static_cast<std::size_t>(y) * stride;
        std::uint64_t* rowSums = &sums[static_cast<std::size_t>(row) * columns];
        std::uint64_t* rowCounts = &counts[static_cast<std::size_t>(row) * columns];
        for (int x = 0; x < w; ++x, a += 3, b += 3) {
            const int c = columnOf[static_cast<std::size_t>(x)];
            rowSums[c] += static_cast<unsigned>(std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]));
            ++rowCounts[c];
        }
    }
    std::vector<int> values(sums.size(), 0);
    for (std::size_t i = 0; i < sums.size(); ++i)
        if (counts[i] > 0)
            values[i] = static_cast<int>((sums[i] + counts[i] / 2) / counts[i]);
    return values;
}

int ChangeWatch::ChangedBlocks(const vfw::FrameFormat& format, const std::uint8_t* picture,
                               const std::uint8_t* other) const
{
    int changed = 0;
    for (const int value : BlockDifferences(format, picture, other, settings_.columns, settings_.rows))
        if (value > settings_.threshold)
            ++changed;
    return changed;
}

bool ChangeWatch::Look(const vfw::Frame& frame, double seconds)
{
    if (!started_ || !(frame.format == format_)) {
        // The first picture, or a new picture size: start again from it.
        format_ = frame.format;
        const std::uint8_t* picture = frame.Data();
        reference_.assign(picture, picture + frame.Size());
        previous_ = reference_;
        started_ = true;
        lastLook_ = seconds;
        stillSince_ = seconds;
        changed_ = false;
        return true;
    }
    if (seconds < lastLook_ + kCompareSeconds - 1e-6)
        return false;
    lastLook_ = seconds;

    // Read the pixels only now: a camera's frame is decoded when they are first asked for, and
    // most frames come between comparisons.
    const std::uint8_t* picture = frame.Data();
    const std::size_t bytes = frame.Size();
    const bool moving = ChangedBlocks(format_, picture, previous_.data()) >= settings_.minBlocks;
    changed_ = ChangedBlocks(format_, picture, reference_.data()) >= settings_.minBlocks;
    if (moving)
        stillSince_ = seconds;
    if (changed_ && seconds - stillSince_ >= kStillSeconds - 1e-6) {
        // The change has come to rest: what the camera sees now is the new normal.
        reference_.assign(picture, picture + bytes);
        changed_ = false;
        lastChange_ = stillSince_;
    } else if (changed_) {
        lastChange_ = seconds;
    } else {
        // Follows slow changes an eighth of the way at each comparison.
        for (std::size_t i = 0; i < bytes; ++i)
            reference_[i] = static_cast<std::uint8_t>(reference_[i] + (picture[i] - reference_[i]) / 8);
    }
    std::memcpy(previous_.data(), picture, bytes);
    return true;
}

}  // namespace cli
