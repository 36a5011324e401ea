#include "platform/capture/record/mjpeg_encoder.h"

#include "platform/capture/record/ycbcr420.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <jpeglib.h>
// The compressor's entropy coder is reached below, to do a little of the next rows' fetching
// beside each MCU it codes.
#include <jpegint.h>
#include <sys/resource.h>
#include <unistd.h>
#include <turbojpeg.h>

namespace vfw {

// The libjpeg compressor, with an error handler that returns to Encode instead of ending the
// process.
struct MjpegEncoder::Codec {
    struct Errors {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
        char text[JMSG_LENGTH_MAX];
    };
    jpeg_compress_struct cinfo{};
    Errors errors{};
    std::vector<JSAMPROW> rows;
    std::vector<std::uint8_t> planes;  // one MCU row of luma, Cb and Cr samples

    // A recording's frames come from memory, not the cache, and without help the conversion
    // would wait for every cache line of its rows in turn. The picture goes an MCU row (16 rows)
    // at a time: its rows are converted, then the compressor transforms and codes the MCU row's
    // blocks without reading the rows again. While it codes one MCU row, the next one's rows are
    // asked into the second-level cache a few lines beside each MCU. Asked all at once, the
    // thousand or so lines of an MCU row kept the core waiting for the few requests memory takes
    // at a time.
    struct Fetch {
        const JSAMPROW* rows = nullptr;  // the rows still to ask for
        int count = 0;
        int row = 0;
        std::size_t at = 0;  // byte offset within rows[row]
        std::size_t rowBytes = 0;
        int linesPerMcu = 0;

        void Start(const JSAMPROW* first, int rowCount)
        {
            rows = first;
            count = rowCount;
            row = 0;
            at = 0;
        }
        // Asks for up to `lines` more cache lines.
        void Ask(int lines)
        {
            while (lines > 0 && row < count) {
                const JSAMPROW r = rows[row];
                for (; lines > 0 && at < rowBytes; at += 64, --lines)
                    __builtin_prefetch(r + at, 0, 2);
                if (at >= rowBytes) {
                    at = 0;
                    ++row;
                }
            }
        }
        void AskAll() { Ask(std::numeric_limits<int>::max()); }
    };
    Fetch fetch;
    boolean (*encodeMcu)(j_compress_ptr, JBLOCKROW*) = nullptr;  // the library's own

    static boolean EncodeMcu(j_compress_ptr cinfo, JBLOCKROW* blocks)
    {
        auto* self = static_cast<Codec*>(cinfo->client_data);
        self->fetch.Ask(self->fetch.linesPerMcu);
        return self->encodeMcu(cinfo, blocks);
    }

    static void Fail(j_common_ptr common)
    {
        auto* e = reinterpret_cast<Errors*>(common->err);
        (*common->err->format_message)(common, e->text);
        std::longjmp(e->jump, 1);
    }
    static void Quiet(j_common_ptr, int) {}

    Codec()
    {
        cinfo.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = &Fail;
        errors.manager.emit_message = &Quiet;
        jpeg_create_compress(&cinfo);
        cinfo.client_data = this;
    }
    ~Codec() { jpeg_destroy_compress(&cinfo); }
};

namespace {

// Rows handed to the compressor at a time: one MCU row of 4:2:0.
constexpr int kRowsPerStep = 16;

}  // namespace

MjpegEncoder::MjpegEncoder(int quality) : quality_(std::clamp(quality, 1, 100)), codec_(std::make_unique<Codec>()) {}

MjpegEncoder::~MjpegEncoder()
{
    std::free(buffer_);
}

bool MjpegEncoder::Encode(const Frame& frame)
{
    return Encode(frame.Data(), frame.format.width, frame.format.height, static_cast<int>(frame.format.Stride()));
}

// libjpeg-turbo's tjCompress2 settings for a BGR picture in 4:2:0 (its tables, its fast DCT below
// quality 96), with the colour conversion done here (see ycbcr420.h): libjpeg converts every
// pixel's chroma at full size and then averages it, four times the work for the same chroma.
// The samples go to the compressor one MCU row at a time, so that the next rows can be fetched
// while it works.
bool MjpegEncoder::Encode(const std::uint8_t* bgr, int width, int height, int stride)
{
    size_ = 0;
    if (bgr == nullptr || width <= 0 || height <= 0 || stride < width * 3 || width > JPEG_MAX_DIMENSION ||
        height > JPEG_MAX_DIMENSION) {
        error_ = "not a picture that can be encoded";
        return false;
    }
    if (!Reserve(width, height))
        return false;
    jpeg_compress_struct& cinfo = codec_->cinfo;
    if (setjmp(codec_->errors.jump) != 0) {
        jpeg_abort_compress(&cinfo);
        error_ = codec_->errors.text;
        return false;
    }
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality_, TRUE);
    cinfo.dct_method = quality_ >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.raw_data_in = TRUE;
    unsigned char* destination = buffer_;
    auto destinationSize = static_cast<unsigned long>(capacity_);
    jpeg_mem_dest(&cinfo, &destination, &destinationSize);
    jpeg_start_compress(&cinfo, TRUE);

    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const auto rowStride = static_cast<std::size_t>(stride);
    std::vector<JSAMPROW>& rows = codec_->rows;
    rows.resize(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[static_cast<std::size_t>(y)] =
            const_cast<JSAMPROW>(bgr + static_cast<std::size_t>(height - 1 - y) * rowStride);

    // The compressor reads whole 8x8 blocks: rows padded to a multiple of 16 samples, and an MCU
    // row of 16 luma and 8 chroma rows, the missing ones repeating the last (as libjpeg pads).
    const int mcusPerRow = (width + 15) / 16;
    const auto padded = static_cast<std::size_t>(mcusPerRow) * 16;
    const std::size_t half = padded / 2;  // a chroma row
    constexpr int kChromaRows = kRowsPerStep / 2;
    std::vector<std::uint8_t>& planes = codec_->planes;
    planes.resize(padded * kRowsPerStep + 2 * half * kChromaRows);
    std::uint8_t* const lumaPlane = planes.data();
    std::uint8_t* const cbPlane = lumaPlane + padded * kRowsPerStep;
    std::uint8_t* const crPlane = cbPlane + half * kChromaRows;
    JSAMPROW luma[kRowsPerStep], cb[kChromaRows], cr[kChromaRows];
    JSAMPARRAY components[3] = {luma, cb, cr};

    Codec::Fetch& fetch = codec_->fetch;
    fetch.rowBytes = rowBytes;
    const int linesPerStep = kRowsPerStep * static_cast<int>((rowBytes + 63) / 64);
    fetch.linesPerMcu = (linesPerStep + mcusPerRow - 1) / mcusPerRow;
    // The first rows have nothing to hide behind.
    fetch.Start(rows.data(), std::min(kRowsPerStep, height));
    fetch.AskAll();
    codec_->encodeMcu = cinfo.entropy->encode_mcu;
    cinfo.entropy->encode_mcu = &Codec::EncodeMcu;
    for (int at = 0; at < height; at += kRowsPerStep) {
        const int step = std::min(kRowsPerStep, height - at);
        const int pairs = (step + 1) / 2;
        for (int p = 0; p < pairs; ++p) {
            const int y = at + 2 * p;
            const JSAMPROW top = rows[static_cast<std::size_t>(y)];
            const JSAMPROW bottom = y + 1 < height ? rows[static_cast<std::size_t>(y + 1)] : top;
            const auto pair = static_cast<std::size_t>(p);
            BgrToYCbCr420(top, bottom, width, static_cast<int>(padded), lumaPlane + padded * 2 * pair,
                          lumaPlane + padded * (2 * pair + 1), cbPlane + half * pair, crPlane + half * pair);
        }
        for (int r = 0; r < kRowsPerStep; ++r)
            luma[r] = lumaPlane + padded * static_cast<std::size_t>(std::min(r, 2 * pairs - 1));
        for (int r = 0; r < kChromaRows; ++r) {
            cb[r] = cbPlane + half * static_cast<std::size_t>(std::min(r, pairs - 1));
            cr[r] = crPlane + half * static_cast<std::size_t>(std::min(r, pairs - 1));
        }
        const int ahead = at + step;
        fetch.AskAll();  // what the last MCU row's MCUs left
        fetch.Start(rows.data() + ahead, std::min(kRowsPerStep, height - ahead));
        jpeg_write_raw_data(&cinfo, components, kRowsPerStep);
    }
    jpeg_finish_compress(&cinfo);
    if (destination != buffer_) {
        // The picture did not fit the worst case the buffer was sized for: keep the library's.
        std::free(buffer_);
        buffer_ = destination;
        capacity_ = destinationSize;
    }
    size_ = destinationSize;
    return true;
}

bool MjpegEncoder::Reserve(int width, int height)
{
    if (buffer_ != nullptr && width <= bufferWidth_ && height <= bufferHeight_)
        return true;
    const unsigned long bytes = tjBufSize(std::max(width, bufferWidth_), std::max(height, bufferHeight_), TJSAMP_420);
    if (bytes == static_cast<unsigned long>(-1)) {
        error_ = "the picture is too large to encode";
        return false;
    }
    std::free(buffer_);
    buffer_ = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (buffer_ == nullptr) {
        capacity_ = 0;
        bufferWidth_ = bufferHeight_ = 0;
        error_ = "out of memory for the JPEG buffer";
        return false;
    }
    capacity_ = bytes;
    bufferWidth_ = std::max(width, bufferWidth_);
    bufferHeight_ = std::max(height, bufferHeight_);
    return true;
}

// ---- several threads ----

namespace {
constexpr int kEncoderNiceness = 5;
}  // namespace

MjpegPipeline::MjpegPipeline(int quality, unsigned threads, std::function<void()> onDone)
    : onDone_(std::move(onDone))
{
    threads = std::max(threads, 1u);
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
        workers_.emplace_back(&MjpegPipeline::Work, this, quality);
}

MjpegPipeline::~MjpegPipeline()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

std::size_t MjpegPipeline::InFlight() const
{
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void MjpegPipeline::Submit(FrameRef frame, std::uint32_t index)
{
    const bool own = !frame->jpeg.empty();
    {
        std::lock_guard lock(mutex_);
        std::unique_ptr<Job> job;
        if (spare_.empty()) {
            job = std::make_unique<Job>();
        } else {
            job = std::move(spare_.back());
            spare_.pop_back();
        }
        job->result.frame = std::move(frame);
        job->result.index = index;
        job->result.error.clear();
        job->result.ok = own;
        job->claimed = own;
        job->done = own;
        jobs_.push_back(std::move(job));
    }
    if (!own)
        work_.notify_one();
}

bool MjpegPipeline::OldestReady() const
{
    std::lock_guard lock(mutex_);
    return !jobs_.empty() && jobs_.front()->done;
}

bool MjpegPipeline::TakeOldest(Result& result)
{
    std::unique_ptr<Job> job;
    {
        std::unique_lock lock(mutex_);
        if (jobs_.empty())
            return false;
        done_.wait(lock, [this] { return jobs_.front()->done; });
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    // The caller's result and the job trade places, buffers and all.
    std::swap(result, job->result);
    job->result.frame.reset();
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(job));
    return true;
}

void MjpegPipeline::Work(int quality)
{
    // The encoders have a queue to catch up from; the driver's thread, which must take every
    // frame in its slot, and the sound input's have none. On a machine with no core to spare the
    // encoders give way to them.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kEncoderNiceness);
    MjpegEncoder encoder(quality);
    std::unique_lock lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        work_.wait(lock, [&] {
            if (stopping_)
                return true;
            for (const auto& j : jobs_)
                if (!j->claimed) {
                    job = j.get();
                    return true;
                }
            return false;
        });
        if (stopping_)
            return;
        job->claimed = true;
        lock.unlock();
        // Only this thread touches a claimed job until it is marked done.
        Result& r = job->result;
        r.ok = encoder.Encode(*r.frame);
        if (r.ok)
            r.jpeg.assign(encoder.Data(), encoder.Data() + encoder.Size());
        else
            r.error = encoder.Error();
        lock.lock();
        job->done = true;
        done_.notify_all();
        if (onDone_) {
            lock.unlock();
            onDone_();
            lock.lock();
        }
    }
}

}  // namespace vfw
