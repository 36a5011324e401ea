// Video frames as the capture drivers hand them out: pooled, reference-counted buffers holding the
// exact bytes of an uncompressed 24-bit DIB (bottom-up BGR rows, each padded to 4 bytes), so the
// preview, a grab and a recording can all share one buffer without a copy per consumer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vfw {

// Memory for a picture: a block of `bytes` whose pages already exist, so writing it the first
// time costs no page fault per 4 KB (a fault costs more than writing the page; a 1080p frame has
// 1500 of them). Blocks of several megabytes go in huge pages where the kernel has them.
// `populate` false leaves the pages to be made when first touched, for a block that may never be
// written at all.
struct BufferFree {
    void operator()(std::uint8_t* p) const;
};
using PictureBuffer = std::unique_ptr<std::uint8_t[], BufferFree>;
PictureBuffer AllocatePictureBuffer(std::size_t bytes, bool populate = true);

// The picture format every driver delivers: 24-bit BGR, bottom-up, rows padded to 4 bytes.
struct FrameFormat {
    int width = 0;
    int height = 0;

    std::uint32_t Stride() const { return (static_cast<std::uint32_t>(width) * 3u + 3u) & ~3u; }
    std::uint32_t ImageBytes() const { return Stride() * static_cast<std::uint32_t>(height); }
    bool Valid() const { return width > 0 && height > 0; }
    friend bool operator==(const FrameFormat&, const FrameFormat&) = default;
};

class Frame;

// Makes a frame's pixels from its compressed picture, for drivers that leave the decoding until
// someone looks at the pixels. Called at most once per frame, on whichever thread looks first.
class PixelDecoder {
public:
    virtual ~PixelDecoder() = default;
    // Fills frame's DIB from frame.jpeg; false when the picture cannot be read (the frame then
    // shows black).
    virtual bool Decode(Frame& frame) = 0;
};

class Frame {
public:
    FrameFormat format;
    std::uint32_t sequence = 0;  // counts from 0 when streaming starts; gaps mean dropped frames
    std::uint32_t timeMs = 0;    // capture time in milliseconds since streaming started
    // The capture time by the device's own clock, in microseconds since streaming started; -1
    // when the driver has no such clock (its frames are then placed by their sequence).
    std::int64_t deviceTimeUs = -1;
    // The JPEG picture as a Motion JPEG camera sent it, beside its decoded DIB; empty for other
    // drivers. A Motion JPEG recording stores it as it is instead of encoding the DIB again.
    std::vector<std::uint8_t> jpeg;

    // The producer's view: the bytes as they are, never decoded here.
    std::uint8_t* Data() { return bytes_.get(); }
    // A consumer's view: the pixels, decoded first when the driver left that for later.
    const std::uint8_t* Data() const
    {
        MakePixels();
        return bytes_.get();
    }
    std::size_t Size() const { return format.ImageBytes(); }
    // Start of the row that is `topDownRow` rows from the top of the picture.
    const std::uint8_t* TopDownRow(int topDownRow) const
    {
        MakePixels();
        return bytes_.get() + static_cast<std::size_t>(format.height - 1 - topDownRow) * format.Stride();
    }
    std::uint8_t* TopDownRow(int topDownRow)
    {
        return bytes_.get() + static_cast<std::size_t>(format.height - 1 - topDownRow) * format.Stride();
    }

    // Set by the producer before it hands the frame on: the pixels are made from `jpeg` by
    // decoder when a consumer first asks for them, so a recording that stores the JPEGs as they
    // came never pays for decoding.
    void DecodeLater(std::shared_ptr<PixelDecoder> decoder);
    bool PixelsPending() const { return pending_.load(std::memory_order_acquire); }

private:
    friend class FramePool;
    void MakePixels() const
    {
        if (pending_.load(std::memory_order_acquire))
            DecodeNow();
    }
    void DecodeNow() const;

    PictureBuffer bytes_;
    std::size_t capacity_ = 0;
    mutable std::mutex decodeMutex_;  // guards decoder_ while pending_ is set
    mutable std::atomic<bool> pending_{false};
    mutable std::shared_ptr<PixelDecoder> decoder_;
};

// What consumers hold: a frame nobody may change any more.
using FrameRef = std::shared_ptr<const Frame>;

// Receives frames on the producing driver's thread. Implementations must return quickly: the
// driver cannot make the next frame while a sink holds it up.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void OnFrame(const FrameRef& frame) = 0;
    // A device fault the driver cannot recover from, with one of the IDS_CAP_... error identifiers
    // and a text saying what happened. Called on the driver's thread when the fault ends the
    // stream (nothing follows until the driver is started again), or on the caller's thread from a
    // Start that is about to fail.
    virtual void OnDriverError(int /*id*/, const std::string& /*text*/) {}
};

// Recycles frame buffers. A frame goes back to its pool when its last reference is dropped, on
// whatever thread that happens, so the pool may be used from several threads at once.
//
// While a stream runs the pool keeps every buffer it has made: the most frames in use at once (a
// recorder's queue swelling around its once-a-second sync holds dozens at 1080p) are needed again
// at the next swell, and a buffer made anew costs its page faults on first touch. Trim, called
// when the stream stops, gives back what lies idle beyond `maxIdle`.
class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    static std::shared_ptr<FramePool> Create(std::size_t maxIdle = 8);

    // How soon a frame's pixels are written: by the producer before it hands the frame on, or
    // perhaps never (a camera's JPEG kept as it came, decoded only if someone looks).
    enum class Pixels { WrittenNow, MaybeNever };
    // A writable frame of the given format; its bytes are left as the last user left them (a new
    // buffer is not cleared either: every producer writes the whole picture). A new buffer for
    // pixels written now has its pages made at once.
    std::shared_ptr<Frame> Acquire(const FrameFormat& format, Pixels pixels = Pixels::WrittenNow);
    // Buffers that exist right now, in use or idle.
    std::size_t Allocated() const;
    // Frees the idle buffers beyond `maxIdle`.
    void Trim();
    // Makes sure `count` buffers of the format lie ready, so a stream's first frames are not
    // late for want of memory.
    void Reserve(const FrameFormat& format, std::size_t count);

private:
    explicit FramePool(std::size_t maxIdle) : maxIdle_(maxIdle) {}
    void Recycle(Frame* frame);

    const std::size_t maxIdle_;
    mutable std::mutex mutex_;  // guards idle_ and allocated_
    std::vector<std::unique_ptr<Frame>> idle_;
    std::size_t allocated_ = 0;
};

}  // namespace vfw
