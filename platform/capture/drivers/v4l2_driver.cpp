#include "platform/capture/drivers/v4l2_driver.h"

#include "platform/capture/window/capture_api.h"
#include "platform/posix/error_text.h"
#include "platform/shell/failure.h"

#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <libv4l-plugin.h>
#include <libv4lconvert.h>
#include <linux/videodev2.h>
#include <numeric>
#include <mutex>
#include <optional>
#include <set>
#include <poll.h>
#include <sys/mman.h>
#include <thread>
#include <turbojpeg.h>

namespace vfw {

namespace {

using Clock = std::chrono::steady_clock;

// Formats this driver knows by name and layout; others the device offers are offered when
// libv4lconvert can turn them into BGR24, under their fourcc.
struct KnownFormat {
    std::uint32_t fourcc;
    const char* name;
    bool compressed;              // Motion JPEG or JPEG, read by TurboJPEG
    std::uint32_t bytesPerPixel;  // of the first plane
    bool planar420;               // two more planes of a quarter each follow
};
constexpr KnownFormat kKnownFormats[] = {
    {V4L2_PIX_FMT_RGB24, "RGB24", false, 3, false},  {V4L2_PIX_FMT_BGR24, "BGR24", false, 3, false},
    {V4L2_PIX_FMT_YUYV, "YUYV", false, 2, false},    {V4L2_PIX_FMT_YVYU, "YVYU", false, 2, false},
    {V4L2_PIX_FMT_UYVY, "UYVY", false, 2, false},    {V4L2_PIX_FMT_YUV420, "YU12", false, 1, true},
    {V4L2_PIX_FMT_YVU420, "YV12", false, 1, true},   {V4L2_PIX_FMT_GREY, "GREY", false, 1, false},
    {V4L2_PIX_FMT_MJPEG, "MJPG", true, 0, false},    {V4L2_PIX_FMT_JPEG, "JPEG", true, 0, false},
    {V4L2_PIX_FMT_NV12, "NV12", false, 1, true},     {V4L2_PIX_FMT_NV21, "NV21", false, 1, true},
};

const KnownFormat* FindFormat(std::uint32_t fourcc)
{
    for (const KnownFormat& format : kKnownFormats)
        if (format.fourcc == fourcc)
            return &format;
    return nullptr;
}

// Formats converted here without libv4lconvert: every known one but GREY, which libv4lconvert
// turns into BGR24.
bool OwnConversion(std::uint32_t fourcc)
{
    return FindFormat(fourcc) && fourcc != V4L2_PIX_FMT_GREY;
}

// The name the format dialog shows: the known name, or the fourcc's four characters.
std::string FormatName(std::uint32_t fourcc)
{
    if (const KnownFormat* format = FindFormat(fourcc))
        return format->name;
    std::string name;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((fourcc >> shift) & 0xff);
        name += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

// Asks libv4lconvert whether it turns fourcc into BGR24, by converting a small blank picture:
// its list of source formats is not public, and guessing from a table goes stale.
bool ConverterTakes(v4lconvert_data* converter, std::uint32_t fourcc)
{
    if (OwnConversion(fourcc))
        return true;
    if (!converter)
        return false;
    constexpr std::uint32_t kWidth = 32, kHeight = 16;
    static const std::vector<std::uint8_t> blank(kWidth * kHeight * 8, 0);
    std::vector<std::uint8_t> out(kWidth * kHeight * 3);
    v4l2_format source{};
    source.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    source.fmt.pix = {kWidth, kHeight, fourcc, V4L2_FIELD_NONE, kWidth * 4, static_cast<std::uint32_t>(blank.size()), 0, 0, 0, 0, 0, 0};
    v4l2_format bgr = source;
    bgr.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    bgr.fmt.pix.bytesperline = kWidth * 3;
    bgr.fmt.pix.sizeimage = static_cast<std::uint32_t>(out.size());
    // A format it does not know fails with EINVAL; a compressed one it knows may only fail to
    // decode the blank.
    errno = 0;
    return v4lconvert_convert(converter, &source, &bgr, const_cast<std::uint8_t*>(blank.data()),
                              static_cast<int>(blank.size()), out.data(), static_cast<int>(out.size())) >= 0 ||
           errno != EINVAL;
}

// A format as single- and multi-planar nodes describe it.
struct PixInfo {
    std::uint32_t width = 0, height = 0, fourcc = 0, bytesPerLine = 0, sizeImage = 0, planes = 1;
};

PixInfo ReadPix(const v4l2_format& format)
{
    PixInfo pix;
    if (format.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        const v4l2_pix_format_mplane& mp = format.fmt.pix_mp;
        pix = {mp.width, mp.height, mp.pixelformat, mp.plane_fmt[0].bytesperline, mp.plane_fmt[0].sizeimage, mp.num_planes};
    } else {
        const v4l2_pix_format& sp = format.fmt.pix;
        pix = {sp.width, sp.height, sp.pixelformat, sp.bytesperline, sp.sizeimage, 1};
    }
    return pix;
}

v4l2_format MakeFormat(std::uint32_t type, std::uint32_t fourcc, FrameSize size)
{
    v4l2_format format{};
    format.type = type;
    if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        format.fmt.pix_mp.width = static_cast<std::uint32_t>(size.width);
        format.fmt.pix_mp.height = static_cast<std::uint32_t>(size.height);
        format.fmt.pix_mp.pixelformat = fourcc;
        format.fmt.pix_mp.field = V4L2_FIELD_NONE;
        format.fmt.pix_mp.num_planes = 1;
    } else {
        format.fmt.pix.width = static_cast<std::uint32_t>(size.width);
        format.fmt.pix.height = static_cast<std::uint32_t>(size.height);
        format.fmt.pix.pixelformat = fourcc;
        format.fmt.pix.field = V4L2_FIELD_NONE;
    }
    return format;
}

// The buffer type a node captures with: single-plane where it offers it, else multi-plane; 0 for
// a node that does not capture pictures. Both capability fields count: the libv4l multi-plane
// plugin rewrites the node's capabilities, device_caps stays as the driver says.
std::uint32_t CaptureType(const V4l2Handle& device, const v4l2_capability& caps)
{
    std::uint32_t offered = caps.capabilities;
    if (caps.capabilities & V4L2_CAP_DEVICE_CAPS)
        offered |= caps.device_caps;
    if (!(offered & V4L2_CAP_STREAMING))
        return 0;
    if (offered & V4L2_CAP_VIDEO_CAPTURE) {
        v4l2_fmtdesc probe{};
        probe.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (!(offered & V4L2_CAP_VIDEO_CAPTURE_MPLANE) || device.Ioctl(VIDIOC_ENUM_FMT, &probe) == 0)
            return V4L2_BUF_TYPE_VIDEO_CAPTURE;
    }
    if (offered & V4L2_CAP_VIDEO_CAPTURE_MPLANE)
        return V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    return 0;
}

// The device's own formats that can be turned into the picture the drivers deliver; offered
// counts all it has.
std::vector<std::uint32_t> ConvertibleFormats(const V4l2Handle& device, std::uint32_t type, v4lconvert_data* converter,
                                              std::size_t& offered)
{
    std::vector<std::uint32_t> formats;
    offered = 0;
    v4l2_fmtdesc description{};
    description.type = type;
    for (description.index = 0; device.Ioctl(VIDIOC_ENUM_FMT, &description) == 0 && description.index < 256;
         ++description.index) {
        ++offered;
        const std::uint32_t fourcc = description.pixelformat;
        if ((description.flags & V4L2_FMT_FLAG_EMULATED) ||
            std::find(formats.begin(), formats.end(), fourcc) != formats.end())
            continue;
        if (ConverterTakes(converter, fourcc))
            formats.push_back(fourcc);
    }
    return formats;
}

// Rates offered from a device that takes any interval within limits, fastest first.
constexpr int kCommonRates[] = {60, 50, 30, 25, 24, 20, 15, 10, 5};

// Sizes offered from a device that takes any size within limits.
constexpr FrameSize kCommonSizes[] = {{160, 120}, {176, 144}, {320, 240}, {352, 288},  {640, 480},
                                      {800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}, {3840, 2160}};

// Fixed-size text fields of V4L2 records are not always terminated.
template <std::size_t N>
std::string FieldText(const std::uint8_t (&field)[N])
{
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, N));
}


std::chrono::microseconds ToInterval(const v4l2_fract& fraction)
{
    if (fraction.numerator == 0 || fraction.denominator == 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(static_cast<std::int64_t>(fraction.numerator) * 1000000 / fraction.denominator);
}

// libv4lconvert asks the device about its formats; its questions go through the same io as ours,
// so a scripted device answers them too.
int ConverterIoctl(void* io, int fd, unsigned long request, void* argument)
{
    return static_cast<V4l2Io*>(io)->Ioctl(fd, request, argument);
}
ssize_t ConverterRead(void*, int, void*, std::size_t)
{
    errno = ENOSYS;
    return -1;
}
ssize_t ConverterWrite(void*, int, const void*, std::size_t)
{
    errno = ENOSYS;
    return -1;
}
void ConverterClose(void*) {}
const libv4l_dev_ops kConverterOps = {nullptr,       ConverterClose, ConverterIoctl, ConverterRead, ConverterWrite,
                                      nullptr,       nullptr,        nullptr,        nullptr,       nullptr,
                                      nullptr,       nullptr};

std::optional<int> NodeNumber(const std::string& name)
{
    if (name.size() <= 5 || name.compare(0, 5, "video") != 0)
        return std::nullopt;
    int number = 0;
    const char* begin = name.data() + 5;
    const char* end = name.data() + name.size();
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return number;
}

// This thread's TurboJPEG decompressor, made on first use and freed when the thread ends;
// null if TurboJPEG could not make one.
tjhandle ThreadDecoder()
{
    struct Handle {
        tjhandle handle = tjInitDecompress();
        ~Handle()
        {
            if (handle)
                tjDestroy(handle);
        }
    };
    thread_local Handle decoder;
    return decoder.handle;
}

// Decodes a Motion JPEG frame straight into its bottom-up DIB, in one pass. Frames without
// Huffman tables (usual for UVC cameras) decode with the standard tables.
class JpegPixelsImpl {
public:
    static bool Decode(Frame& frame)
    {
        const tjhandle decoder = ThreadDecoder();
        if (!decoder || frame.jpeg.empty())
            return false;
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        if (tjDecompressHeader3(decoder, frame.jpeg.data(), static_cast<unsigned long>(frame.jpeg.size()), &width,
                                &height, &subsampling, &colorspace) != 0 ||
            width != frame.format.width || height != frame.format.height)
            return false;
        const std::uint32_t stride = frame.format.Stride();
        const int result = tjDecompress2(decoder, frame.jpeg.data(), static_cast<unsigned long>(frame.jpeg.size()),
                                         frame.Data(), width, static_cast<int>(stride), height, TJPF_BGR,
                                         TJFLAG_BOTTOMUP | TJFLAG_FASTDCT);
        // A picture cut short still decodes what it has (a warning): keep it rather than go black.
        if (result != 0 && tjGetErrorCode(decoder) != TJERR_WARNING)
            return false;
        const std::uint32_t rowBytes = static_cast<std::uint32_t>(width) * 3;
        if (stride > rowBytes)
            for (int row = 0; row < height; ++row)
                std::memset(frame.TopDownRow(row) + rowBytes, 0, stride - rowBytes);
        return true;
    }
};

inline std::uint8_t Clip(int value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// One pixel of packed 4:2:2 into BGR, with the full-range luma the converter library also uses.
inline void YuvToBgr(int y, int u, int v, std::uint8_t* out)
{
    const int d = u - 128;
    const int e = v - 128;
    out[0] = Clip(y + ((454 * d + 128) >> 8));
    out[1] = Clip(y - ((88 * d + 183 * e + 128) >> 8));
    out[2] = Clip(y + ((359 * e + 128) >> 8));
}

// Where Y, U and V sit in a four-byte group of the packed 4:2:2 formats.
struct PackedYuv {
    std::uint32_t fourcc;
    int y0, u, y1, v;
};
constexpr PackedYuv kPackedYuv[] = {
    {V4L2_PIX_FMT_YUYV, 0, 1, 2, 3},
    {V4L2_PIX_FMT_YVYU, 0, 3, 2, 1},
    {V4L2_PIX_FMT_UYVY, 1, 0, 3, 2},
};

}  // namespace

namespace {
std::atomic<std::uint64_t> decodedInProcess{0};
}

std::uint64_t MotionJpegPicturesDecoded()
{
    return decodedInProcess.load(std::memory_order_relaxed);
}

class JpegPixels final : public PixelDecoder {
public:
    bool Decode(Frame& frame) override
    {
        decoded.fetch_add(1, std::memory_order_relaxed);
        decodedInProcess.fetch_add(1, std::memory_order_relaxed);
        return JpegPixelsImpl::Decode(frame);
    }
    std::atomic<std::uint64_t> decoded{0};
};

// ---- listing ----

namespace {

// A camera that is there but left out of the list: the user must be able to find out why. The
// list is made again for every description asked for, so each node and reason is told once per
// run.
void NoteLeftOut(const std::string& path, int key, const QString& reason)
{
    static std::mutex toldMutex;
    static std::set<std::pair<std::string, int>> told;  // guarded by toldMutex
    {
        std::lock_guard lock(toldMutex);
        if (!told.emplace(path, key).second)
            return;
    }
    shell::NoteFailure(QStringLiteral("camera %1 is not listed: %2").arg(QString::fromStdString(path), reason));
}

void NoteUnopenedNode(const std::string& path, int error)
{
    QString reason = QStringLiteral("it cannot be opened: %1").arg(shell::SystemErrorText(error));
    if (error == EACCES || error == EPERM)
        reason += QStringLiteral(" (the user lacks permission: cameras usually belong to the \"video\" group: add the "
                                 "user to it, then log in again)");
    NoteLeftOut(path, error, reason);
}

constexpr int kNothingYet = -1;
constexpr int kNothingConvertible = -2;

// Why a capture node offers nothing this program can show.
QString NoPictureReason(std::size_t offered)
{
    return offered == 0 ? QStringLiteral("it offers no picture format yet (a virtual camera whose source has not "
                                         "started delivers none until it does)")
                        : QStringLiteral("none of its %1 picture formats can be converted").arg(offered);
}

}  // namespace

std::vector<DriverEntry> V4l2CameraDrivers(const std::shared_ptr<V4l2Io>& io, const std::string& folder)
{
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = item.path().filename().string();
        if (const auto number = NodeNumber(name))
            nodes.emplace_back(*number, item.path().string());
    }
    std::sort(nodes.begin(), nodes.end());

    std::vector<DriverEntry> drivers;
    for (const auto& [number, path] : nodes) {
        if (drivers.size() >= static_cast<std::size_t>(kMaxDrivers))
            break;
        const int fd = io->Open(path);
        if (fd < 0) {
            NoteUnopenedNode(path, errno);
            continue;
        }
        V4l2Handle device(io, fd);
        v4l2_capability caps{};
        if (device.Ioctl(VIDIOC_QUERYCAP, &caps) < 0)
            continue;
        // Metadata and output nodes share the videoN names; only picture capture is a camera here.
        const std::uint32_t type = CaptureType(device, caps);
        if (type == 0)
            continue;
        // A node with nothing to show is left out before it takes one of the ten places.
        const std::unique_ptr<v4lconvert_data, void (*)(v4lconvert_data*)> converter{
            v4lconvert_create_with_dev_ops(device.Fd(), io.get(), &kConverterOps), v4lconvert_destroy};
        std::size_t offered = 0;
        if (ConvertibleFormats(device, type, converter.get(), offered).empty()) {
            NoteLeftOut(path, offered == 0 ? kNothingYet : kNothingConvertible, NoPictureReason(offered));
            continue;
        }
        DriverEntry entry;
        entry.name = FieldText(caps.card);
        entry.version = std::to_string((caps.version >> 16) & 0xff) + "." + std::to_string((caps.version >> 8) & 0xff) +
                        "." + std::to_string(caps.version & 0xff);
        entry.create = [io, path] { return std::make_unique<V4l2Driver>(io, path); };
        drivers.push_back(std::move(entry));
    }
    return drivers;
}

// ---- driver ----

V4l2Driver::V4l2Driver(std::shared_ptr<V4l2Io> io, std::string path, Options options)
    : io_(std::move(io)), path_(std::move(path)), options_(options), jpegPixels_(std::make_shared<JpegPixels>())
{
}

V4l2Driver::~V4l2Driver()
{
    Close();
}

bool V4l2Driver::Open()
{
    if (device_.Valid())
        return true;
    const int fd = io_->Open(path_);
    if (fd < 0) {
        qWarning("Camera %s cannot be opened: %s", path_.c_str(), posix::ErrorText(errno).c_str());
        return false;
    }
    device_ = V4l2Handle(io_, fd);
    v4l2_capability caps{};
    if (device_.Ioctl(VIDIOC_QUERYCAP, &caps) < 0) {
        device_.Reset();
        return false;
    }
    bufType_ = CaptureType(device_, caps);
    if (bufType_ == 0) {
        device_.Reset();
        return false;
    }
    converter_ = {v4lconvert_create_with_dev_ops(device_.Fd(), io_.get(), &kConverterOps), v4lconvert_destroy};
    if (!converter_) {
        qWarning("Camera %s: the picture converter cannot be set up", path_.c_str());
        device_.Reset();
        return false;
    }
    std::size_t offered = 0;
    EnumerateModes(offered);
    if (modeInfo_.empty()) {
        qWarning("Camera %s is not used: %s", path_.c_str(), NoPictureReason(offered).toLocal8Bit().constData());
        converter_.reset();
        device_.Reset();
        return false;
    }

    // Setting a format claims the device: one that another program streams from answers EBUSY.
    v4l2_format current{};
    current.type = bufType_;
    std::uint32_t fourcc = modeInfo_.front().fourcc;
    FrameSize size = modes_.empty() ? FrameSize{640, 480} : modes_.front().size;
    if (device_.Ioctl(VIDIOC_G_FMT, &current) == 0) {
        const PixInfo pix = ReadPix(current);
        if (std::any_of(modeInfo_.begin(), modeInfo_.end(), [&](const ModeInfo& info) { return info.fourcc == pix.fourcc; })) {
            fourcc = pix.fourcc;
            size = {static_cast<int>(pix.width), static_cast<int>(pix.height)};
        }
    }
    if (!ApplyFormat(fourcc, size)) {
        qWarning("Camera %s is busy or refuses its format: %s", path_.c_str(), posix::ErrorText(errno).c_str());
        converter_.reset();
        device_.Reset();
        return false;
    }
    return true;
}

void V4l2Driver::Close()
{
    Stop();
    converter_.reset();
    device_.Reset();
}

DriverCapabilities V4l2Driver::Capabilities() const
{
    DriverCapabilities caps;
    caps.dlgVideoSource = !Controls().empty();
    caps.dlgVideoFormat = modes_.size() > 1;
    return caps;
}

std::vector<FrameSize> V4l2Driver::SupportedSizes() const
{
    std::vector<FrameSize> sizes;
    const std::string name = PixelFormat();
    for (const DriverMode& mode : modes_)
        if (mode.pixelFormat == name && std::find(sizes.begin(), sizes.end(), mode.size) == sizes.end())
            sizes.push_back(mode.size);
    return sizes;
}

bool V4l2Driver::SetSize(FrameSize size)
{
    return SetMode(PixelFormat(), size);
}

std::string V4l2Driver::PixelFormat() const
{
    return fourcc_ != 0 ? FormatName(fourcc_) : std::string();
}

bool V4l2Driver::SetMode(const std::string& pixelFormat, FrameSize size)
{
    if (!device_.Valid())
        return false;
    JoinFinished();
    if (Streaming())
        return false;
    const auto info = std::find_if(modeInfo_.begin(), modeInfo_.end(),
                                   [&](const ModeInfo& mode) { return FormatName(mode.fourcc) == pixelFormat; });
    if (info == modeInfo_.end() || !Fits(*info, size))
        return false;
    return ApplyFormat(info->fourcc, size);
}

bool V4l2Driver::Fits(const ModeInfo& info, FrameSize size) const
{
    if (size.width <= 0 || size.height <= 0)
        return false;
    if (info.discrete) {
        const std::string name = FormatName(info.fourcc);
        return std::any_of(modes_.begin(), modes_.end(),
                           [&](const DriverMode& mode) { return mode.pixelFormat == name && mode.size == size; });
    }
    const auto width = static_cast<std::uint32_t>(size.width);
    const auto height = static_cast<std::uint32_t>(size.height);
    return width >= info.minWidth && width <= info.maxWidth && height >= info.minHeight && height <= info.maxHeight;
}

bool V4l2Driver::Acceptable(const v4l2_format& format) const
{
    const PixInfo pix = ReadPix(format);
    const bool known = std::any_of(modeInfo_.begin(), modeInfo_.end(),
                                   [&](const ModeInfo& info) { return info.fourcc == pix.fourcc; });
    return known && pix.planes == 1 && pix.width != 0 && pix.height != 0 && pix.width <= 16384 && pix.height <= 16384;
}

bool V4l2Driver::Take(const v4l2_format& format)
{
    if (!Acceptable(format))
        return false;
    const PixInfo pix = ReadPix(format);
    fourcc_ = pix.fourcc;
    width_ = static_cast<int>(pix.width);
    height_ = static_cast<int>(pix.height);
    bytesPerLine_ = pix.bytesPerLine;
    sizeImage_ = pix.sizeImage;
    converted_.reset();
    return true;
}

// Asks for the format and takes what the device makes of it: devices round sizes to their own.
// A format the device would turn into one this driver cannot use (another pixel format, several
// planes) is refused with the device left as it was: tried first, and put back should the device
// change its mind when it is set.
bool V4l2Driver::ApplyFormat(std::uint32_t fourcc, FrameSize size)
{
    v4l2_format format = MakeFormat(bufType_, fourcc, size);
    v4l2_format tried = format;
    if (device_.Ioctl(VIDIOC_TRY_FMT, &tried) == 0 && !Acceptable(tried)) {
        errno = EINVAL;
        return false;
    }
    v4l2_format before{};
    before.type = bufType_;
    const bool haveBefore = device_.Ioctl(VIDIOC_G_FMT, &before) == 0;
    if (device_.Ioctl(VIDIOC_S_FMT, &format) < 0)
        return false;
    if (!Take(format)) {
        if (haveBefore)
            device_.Ioctl(VIDIOC_S_FMT, &before);
        errno = EINVAL;
        return false;
    }
    return true;
}

void V4l2Driver::EnumerateModes(std::size_t& offered)
{
    modes_.clear();
    modeInfo_.clear();
    for (const std::uint32_t fourcc : ConvertibleFormats(device_, bufType_, converter_.get(), offered)) {
        const std::string name = FormatName(fourcc);
        ModeInfo info;
        info.fourcc = fourcc;
        v4l2_frmsizeenum frameSize{};
        frameSize.pixel_format = fourcc;
        for (frameSize.index = 0; device_.Ioctl(VIDIOC_ENUM_FRAMESIZES, &frameSize) == 0; ++frameSize.index) {
            if (frameSize.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
                info.discrete = false;
                info.minWidth = frameSize.stepwise.min_width;
                info.maxWidth = frameSize.stepwise.max_width;
                info.stepWidth = std::max(1u, frameSize.stepwise.step_width);
                info.minHeight = frameSize.stepwise.min_height;
                info.maxHeight = frameSize.stepwise.max_height;
                info.stepHeight = std::max(1u, frameSize.stepwise.step_height);
                break;
            }
            DriverMode mode{name,
                            {static_cast<int>(frameSize.discrete.width), static_cast<int>(frameSize.discrete.height)},
                            {}};
            v4l2_frmivalenum interval{};
            interval.pixel_format = fourcc;
            interval.width = frameSize.discrete.width;
            interval.height = frameSize.discrete.height;
            for (interval.index = 0; device_.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
                if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) {
                    // A range (virtual cameras give one): the common rates that lie inside it.
                    const auto shortest = ToInterval(interval.stepwise.min);
                    const auto longest = ToInterval(interval.stepwise.max);
                    for (const int rate : kCommonRates) {
                        const std::chrono::microseconds each(1000000 / rate);
                        if (each >= shortest && each <= longest)
                            mode.intervals.push_back(each);
                    }
                    break;
                }
                mode.intervals.push_back(ToInterval(interval.discrete));
            }
            modes_.push_back(std::move(mode));
        }
        if (frameSize.index == 0 && info.discrete) {
            // The device does not list its sizes: offer the common ones and let it round them.
            info.discrete = false;
            info.minWidth = info.minHeight = 1;
            info.maxWidth = info.maxHeight = 16384;
        }
        if (!info.discrete) {
            for (const FrameSize& size : kCommonSizes) {
                const auto width = static_cast<std::uint32_t>(size.width);
                const auto height = static_cast<std::uint32_t>(size.height);
                if (width >= info.minWidth && width <= info.maxWidth && height >= info.minHeight &&
                    height <= info.maxHeight && (width - info.minWidth) % info.stepWidth == 0 &&
                    (height - info.minHeight) % info.stepHeight == 0)
                    modes_.push_back({name, size, {}});
            }
        }
        modeInfo_.push_back(info);
    }
}

namespace {

// The text of one menu item: its name, or the number an integer menu offers.
std::optional<std::string> MenuItemText(const V4l2Handle& device, std::uint32_t id, std::uint32_t type, int index)
{
    v4l2_querymenu item{};
    item.id = id;
    item.index = static_cast<std::uint32_t>(index);
    if (device.Ioctl(VIDIOC_QUERYMENU, &item) < 0)
        return std::nullopt;
    if (type == V4L2_CTRL_TYPE_INTEGER_MENU) {
        std::int64_t value = 0;
        std::memcpy(&value, reinterpret_cast<const char*>(&item) + offsetof(v4l2_querymenu, value), sizeof value);
        return std::to_string(value);
    }
    return FieldText(item.name);
}

}  // namespace

namespace {

// A menu of the driver's own making (the input, the analog standard) with `current` chosen.
DriverControl ChoiceControl(std::uint32_t id, const char* name, std::vector<std::string> items, int current)
{
    DriverControl control;
    control.id = id;
    control.name = name;
    control.kind = DriverControl::Kind::Menu;
    control.maximum = static_cast<int>(items.size()) - 1;
    control.value = current;
    control.menuItems = std::move(items);
    return control;
}

}  // namespace

std::vector<DriverControl> V4l2Driver::Controls() const
{
    std::vector<DriverControl> controls;
    if (!device_.Valid())
        return controls;
    v4l2_queryctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (device_.Ioctl(VIDIOC_QUERYCTRL, &query) == 0) {
        const std::uint32_t id = query.id;
        const bool menu = query.type == V4L2_CTRL_TYPE_MENU || query.type == V4L2_CTRL_TYPE_INTEGER_MENU;
        // Inactive controls (a manual setting while its automatic mode is on) are shown greyed,
        // so the user sees what switching the mode off would offer.
        const bool usable = !(query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) &&
                            (query.type == V4L2_CTRL_TYPE_INTEGER || query.type == V4L2_CTRL_TYPE_BOOLEAN || menu);
        if (usable) {
            DriverControl control;
            control.id = id;
            control.name = FieldText(query.name);
            control.minimum = query.minimum;
            control.maximum = query.maximum;
            control.step = std::max(1, query.step);
            control.defaultValue = query.default_value;
            control.active = !(query.flags & V4L2_CTRL_FLAG_INACTIVE);
            control.writeOnly = (query.flags & V4L2_CTRL_FLAG_WRITE_ONLY) != 0;
            v4l2_control value{id, 0};
            if (!control.writeOnly && device_.Ioctl(VIDIOC_G_CTRL, &value) == 0)
                control.value = value.value;
            else
                control.value = query.default_value;
            if (query.type == V4L2_CTRL_TYPE_BOOLEAN) {
                control.kind = DriverControl::Kind::Boolean;
            } else if (menu) {
                // Menus may have holes; the dialog sees the items that exist, by position.
                control.kind = DriverControl::Kind::Menu;
                int current = 0;
                int fallback = 0;
                for (int index = query.minimum; index <= query.maximum; ++index) {
                    const std::optional<std::string> text = MenuItemText(device_, id, query.type, index);
                    if (!text)
                        continue;
                    if (index == control.value)
                        current = static_cast<int>(control.menuItems.size());
                    if (index == query.default_value)
                        fallback = static_cast<int>(control.menuItems.size());
                    control.menuItems.push_back(*text);
                }
                control.minimum = 0;
                control.maximum = static_cast<int>(control.menuItems.size()) - 1;
                control.step = 1;
                control.value = current;
                control.defaultValue = fallback;
                if (control.menuItems.empty())
                    continue;
            }
            controls.push_back(std::move(control));
        }
        query = {};
        query.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    }

    std::vector<std::string> inputs;
    v4l2_input input{};
    for (input.index = 0; device_.Ioctl(VIDIOC_ENUMINPUT, &input) == 0 && input.index < 64; ++input.index)
        inputs.push_back(FieldText(input.name));
    if (inputs.size() > 1) {
        int current = 0;
        if (device_.Ioctl(VIDIOC_G_INPUT, &current) != 0)
            current = 0;
        controls.push_back(ChoiceControl(kInputControlId, "Input", std::move(inputs), current));
    }

    // The analog standard of a capture card (PAL, NTSC...), for the input chosen now.
    const std::vector<std::pair<std::uint64_t, std::string>> standards = Standards();
    if (!standards.empty()) {
        v4l2_std_id current = 0;
        int chosen = 0;
        if (device_.Ioctl(VIDIOC_G_STD, &current) == 0)
            for (std::size_t k = 0; k < standards.size(); ++k)
                if (standards[k].first == current) {
                    chosen = static_cast<int>(k);
                    break;
                }
        std::vector<std::string> names;
        for (const auto& standard : standards)
            names.push_back(standard.second);
        controls.push_back(ChoiceControl(kStandardControlId, "Video Standard", std::move(names), chosen));
    }
    return controls;
}

std::vector<std::pair<std::uint64_t, std::string>> V4l2Driver::Standards() const
{
    std::vector<std::pair<std::uint64_t, std::string>> standards;
    v4l2_standard standard{};
    for (standard.index = 0; device_.Ioctl(VIDIOC_ENUMSTD, &standard) == 0 && standard.index < 64; ++standard.index)
        standards.emplace_back(standard.id, FieldText(standard.name));
    return standards;
}

// A new input or standard may bring another picture size (NTSC has 480 lines, PAL 576): the
// driver takes the format the device has now.
void V4l2Driver::ReadFormatBack()
{
    v4l2_format format{};
    format.type = bufType_;
    if (device_.Ioctl(VIDIOC_G_FMT, &format) == 0)
        Take(format);
}

bool V4l2Driver::SetControl(std::uint32_t id, int value)
{
    if (!device_.Valid())
        return false;
    if (id == kInputControlId || id == kStandardControlId) {
        JoinFinished();
        bool set = false;
        if (id == kInputControlId) {
            int index = value;
            set = device_.Ioctl(VIDIOC_S_INPUT, &index) == 0;
        } else {
            const auto standards = Standards();
            if (value < 0 || static_cast<std::size_t>(value) >= standards.size())
                return false;
            v4l2_std_id standard = standards[static_cast<std::size_t>(value)].first;
            set = device_.Ioctl(VIDIOC_S_STD, &standard) == 0;
        }
        // While streaming the device keeps the format of its buffers (most refuse the change
        // then); stopped, the driver takes the format the new input or standard brings.
        if (set && !Streaming())
            ReadFormatBack();
        return set;
    }
    v4l2_queryctrl query{};
    query.id = id;
    if (device_.Ioctl(VIDIOC_QUERYCTRL, &query) < 0 || query.id != id)
        return false;
    v4l2_control control{id, value};
    if (query.type == V4L2_CTRL_TYPE_MENU || query.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
        // The dialog counts the items that exist; the device counts its own indexes.
        int position = 0;
        bool found = false;
        for (int index = query.minimum; index <= query.maximum && !found; ++index) {
            if (!MenuItemText(device_, id, query.type, index))
                continue;
            if (position++ == value) {
                control.value = index;
                found = true;
            }
        }
        if (!found)
            return false;
    }
    return device_.Ioctl(VIDIOC_S_CTRL, &control) == 0;
}

std::chrono::microseconds V4l2Driver::DefaultInterval() const
{
    v4l2_streamparm parm{};
    parm.type = bufType_;
    if (device_.Valid() && device_.Ioctl(VIDIOC_G_PARM, &parm) == 0 &&
        (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        const auto interval = ToInterval(parm.parm.capture.timeperframe);
        if (interval.count() > 0)
            return interval;
    }
    return std::chrono::microseconds(33333);
}

std::chrono::microseconds V4l2Driver::GrantedInterval(std::chrono::microseconds asked)
{
    if (!device_.Valid() || asked.count() <= 0)
        return asked;
    JoinFinished();
    if (Streaming())
        return negotiatedInterval_.count() > 0 ? negotiatedInterval_ : asked;
    SetInterval(asked);
    return negotiatedInterval_.count() > 0 ? negotiatedInterval_ : asked;
}

// Settles the frame interval with the device. What it grants is what the frames will come at: a
// device rounds to its own intervals, and one without a rate setting runs at its own rate, which
// it may still state (G_PARM) or list (a single interval for the mode). 0 when nothing is known;
// the frames' own timestamps still place them.
void V4l2Driver::SetInterval(std::chrono::microseconds interval)
{
    const bool again = interval == negotiatedInterval_ && negotiatedFraction_.denominator != 0;
    const v4l2_fract_value previous = negotiatedFraction_;
    negotiatedInterval_ = std::chrono::microseconds(0);
    negotiatedFraction_ = {};
    v4l2_streamparm parm{};
    parm.type = bufType_;
    if (device_.Ioctl(VIDIOC_G_PARM, &parm) < 0) {
        NoteOwnRate();
        return;
    }
    if (!(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        if (ToInterval(parm.parm.capture.timeperframe).count() > 0) {
            negotiatedFraction_ = {parm.parm.capture.timeperframe.numerator, parm.parm.capture.timeperframe.denominator};
            negotiatedInterval_ = ToInterval(parm.parm.capture.timeperframe);
        } else {
            NoteOwnRate();
        }
        return;
    }
    if (again) {
        // The interval granted before, asked for again in the device's own terms: 1001/30000
        // rather than 33366/1000000, which a device might round differently.
        parm.parm.capture.timeperframe.numerator = previous.numerator;
        parm.parm.capture.timeperframe.denominator = previous.denominator;
    } else {
        const auto micros = static_cast<std::uint64_t>(interval.count());
        const std::uint64_t divisor = std::gcd(micros, std::uint64_t{1000000});
        parm.parm.capture.timeperframe.numerator = static_cast<std::uint32_t>(micros / divisor);
        parm.parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(1000000 / divisor);
    }
    if (device_.Ioctl(VIDIOC_S_PARM, &parm) < 0) {
        qWarning("Camera %s keeps its frame rate: %s", path_.c_str(), posix::ErrorText(errno).c_str());
        parm = {};
        parm.type = bufType_;
        if (device_.Ioctl(VIDIOC_G_PARM, &parm) < 0)
            return;
    }
    if (ToInterval(parm.parm.capture.timeperframe).count() <= 0)
        return;
    negotiatedFraction_ = {parm.parm.capture.timeperframe.numerator, parm.parm.capture.timeperframe.denominator};
    negotiatedInterval_ = ToInterval(parm.parm.capture.timeperframe);
}

// A device that neither sets nor states its rate may still list a single interval for the mode.
void V4l2Driver::NoteOwnRate()
{
    const std::string name = FormatName(fourcc_);
    std::vector<std::chrono::microseconds> intervals;
    for (const DriverMode& mode : modes_)
        if (mode.pixelFormat == name && mode.size == FrameSize{width_, height_})
            intervals = mode.intervals;
    if (intervals.size() == 1)
        negotiatedInterval_ = intervals.front();
}

bool V4l2Driver::Start(std::chrono::microseconds interval, FrameSink& sink)
{
    if (!device_.Valid() || interval.count() <= 0)
        return false;
    JoinFinished();
    if (Streaming())
        return false;
    SetInterval(interval);
    if (!MapBuffers(sink))
        return false;
    int type = static_cast<int>(bufType_);
    if (device_.Ioctl(VIDIOC_STREAMON, &type) < 0) {
        sink.OnDriverError(IDS_CAP_DRIVER_ERROR,
                           "The camera " + path_ + " does not start streaming: " + posix::ErrorText(errno));
        ReleaseBuffers();
        return false;
    }
    converted_.reset();
    haveFirst_ = false;
    nextSequence_ = 0;
    stopRequested_ = false;
    streaming_ = true;
    thread_ = std::thread(&V4l2Driver::Run, this, &sink);
    return true;
}

void V4l2Driver::Stop()
{
    if (!thread_.joinable())
        return;
    stopRequested_ = true;
    thread_.join();
    pool_->Trim();
}

// A stream that a fault ended has handed its buffers back already; only the thread is left.
void V4l2Driver::JoinFinished()
{
    if (thread_.joinable() && !streaming_)
        thread_.join();
}

bool V4l2Driver::MapBuffers(FrameSink& sink)
{
    v4l2_requestbuffers request{};
    request.count = options_.bufferCount;
    request.type = bufType_;
    request.memory = V4L2_MEMORY_MMAP;
    if (device_.Ioctl(VIDIOC_REQBUFS, &request) < 0 || request.count < 2) {
        const std::string reason = request.count < 2 ? std::string("too few buffers") : posix::ErrorText(errno);
        sink.OnDriverError(IDS_CAP_VIDEO_ALLOC_ERROR, "The camera " + path_ + " has no video buffers: " + reason);
        ReleaseBuffers();
        return false;
    }
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_plane plane{};
        v4l2_buffer buffer = BufferRecord(index, plane);
        void* address = MAP_FAILED;
        std::size_t length = 0;
        if (device_.Ioctl(VIDIOC_QUERYBUF, &buffer) == 0) {
            const bool planes = bufType_ == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
            length = planes ? plane.length : buffer.length;
            address = io_->Mmap(device_.Fd(), length, static_cast<off_t>(planes ? plane.m.mem_offset : buffer.m.offset));
        }
        if (address == MAP_FAILED) {
            sink.OnDriverError(IDS_CAP_VIDEO_PREPARE_ERROR, "The camera's video buffer " + std::to_string(index) +
                                                                " cannot be mapped: " + posix::ErrorText(errno));
            ReleaseBuffers();
            return false;
        }
        buffers_.push_back({address, length});
    }
    for (std::uint32_t index = 0; index < buffers_.size(); ++index) {
        v4l2_plane plane{};
        v4l2_buffer buffer = BufferRecord(index, plane);
        if (device_.Ioctl(VIDIOC_QBUF, &buffer) < 0) {
            sink.OnDriverError(IDS_CAP_VIDEO_ADD_ERROR, "The camera's video buffer " + std::to_string(index) +
                                                            " cannot be queued: " + posix::ErrorText(errno));
            ReleaseBuffers();
            return false;
        }
    }
    return true;
}

// Hands every buffer back to the device, also one that has gone away (the calls then fail, the
// mappings still go).
void V4l2Driver::ReleaseBuffers()
{
    int type = static_cast<int>(bufType_);
    device_.Ioctl(VIDIOC_STREAMOFF, &type);
    for (const Buffer& buffer : buffers_)
        io_->Munmap(buffer.address, buffer.length);
    buffers_.clear();
    v4l2_requestbuffers request{};
    request.count = 0;
    request.type = bufType_;
    request.memory = V4L2_MEMORY_MMAP;
    device_.Ioctl(VIDIOC_REQBUFS, &request);
}

// A buffer record of the node's type; a multi-plane one describes its single plane in `plane`.
v4l2_buffer V4l2Driver::BufferRecord(std::uint32_t index, v4l2_plane& plane) const
{
    v4l2_buffer buffer{};
    buffer.type = bufType_;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (bufType_ == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        buffer.m.planes = &plane;
        buffer.length = 1;
    }
    return buffer;
}

void V4l2Driver::Run(FrameSink* sink)
{
    // Short waits so a Stop is seen quickly without a second descriptor to wake the poll.
    constexpr int kPollSliceMs = 50;
    // A capture card that loses its signal answers EIO for a while; so many in a row, with no
    // frame between them, is a device that has failed.
    constexpr int kMostPassingErrors = 50;
    const auto start = Clock::now();
    // A slow camera (long exposure in dim light) is not a stalled one: it gets at least three of
    // its own frame intervals.
    const auto stallTimeout = std::max<std::chrono::microseconds>(options_.stallTimeout, 3 * negotiatedInterval_);
    auto lastBuffer = start;
    int passingErrors = 0;
    bool haveDeviceClock = false;
    std::int64_t firstStampUs = 0;    // the device's timestamp of the first frame
    std::int64_t firstArrivalUs = 0;  // and when it arrived, since streaming started
    std::int64_t lastTimeUs = 0;
    std::string fault;
    while (!stopRequested_) {
        if (Clock::now() - lastBuffer >= stallTimeout) {
            fault = "The camera " + path_ + " sent no frame for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(stallTimeout).count()) + " ms";
            break;
        }
        const int events = io_->Poll(device_.Fd(), POLLIN, kPollSliceMs);
        if (events < 0) {
            if (errno == EINTR)
                continue;
            fault = "The camera " + path_ + " cannot be waited for: " + posix::ErrorText(errno);
            break;
        }
        if (events == 0)
            continue;
        v4l2_plane plane{};
        v4l2_buffer buffer = BufferRecord(0, plane);
        if (device_.Ioctl(VIDIOC_DQBUF, &buffer) < 0) {
            const int error = errno;
            if (error == EAGAIN && !(events & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
            if (error == EIO && ++passingErrors < kMostPassingErrors) {
                // Signal loss on a capture card: the frames it costs show as dropped ones.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            fault = "The camera " + path_ + " stopped delivering frames: " + posix::ErrorText(error);
            break;
        }
        passingErrors = 0;
        lastBuffer = Clock::now();
        if (buffer.index >= buffers_.size()) {
            fault = "The camera " + path_ + " returned an unknown buffer";
            break;
        }

        const Buffer& mapped = buffers_[buffer.index];
        // A buffer the device flags as broken counts as empty: it is dropped like a short one.
        const bool planes = bufType_ == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        const std::size_t offset = planes ? std::min<std::size_t>(plane.data_offset, mapped.length) : 0;
        const std::size_t filled = planes ? (plane.bytesused > offset ? plane.bytesused - offset : 0) : buffer.bytesused;
        const std::size_t used =
            (buffer.flags & V4L2_BUF_FLAG_ERROR) ? 0 : std::min<std::size_t>(filled, mapped.length - offset);
        const std::int64_t arrivalUs =
            std::chrono::duration_cast<std::chrono::microseconds>(lastBuffer - start).count();
        // The device's timestamp says when the picture was taken; the time it is dequeued only
        // says when this thread got to it. A copied timestamp is the application's own, not one.
        std::int64_t timeUs = arrivalUs;
        const std::int64_t stampUs =
            static_cast<std::int64_t>(buffer.timestamp.tv_sec) * 1000000 + buffer.timestamp.tv_usec;
        if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_COPY && stampUs > 0) {
            if (!haveDeviceClock) {
                haveDeviceClock = true;
                firstStampUs = stampUs;
                firstArrivalUs = arrivalUs;
            }
            timeUs = firstArrivalUs + (stampUs - firstStampUs);
        }
        timeUs = std::max(timeUs, lastTimeUs);  // never back in time
        lastTimeUs = timeUs;
        DeliverFrame(*sink, static_cast<const std::uint8_t*>(mapped.address) + offset, used, buffer.sequence, timeUs);

        v4l2_plane againPlane{};
        v4l2_buffer again = BufferRecord(buffer.index, againPlane);
        if (device_.Ioctl(VIDIOC_QBUF, &again) < 0) {
            fault = "The camera " + path_ + " does not take its buffer back: " + posix::ErrorText(errno);
            break;
        }
    }
    ReleaseBuffers();
    streaming_ = false;
    if (!fault.empty())
        sink->OnDriverError(IDS_CAP_DRIVER_ERROR, fault);
}

std::uint64_t V4l2Driver::PicturesDecoded() const
{
    return jpegPixels_->decoded.load(std::memory_order_relaxed);
}

// The bytes a frame of the current format must hold: every row of every plane, up to its stride.
// A device may state a larger sizeimage (room for alignment) and fill less of it.
std::size_t V4l2Driver::LeastPayload() const
{
    const KnownFormat* format = FindFormat(fourcc_);
    if (format && format->compressed)
        return 1;
    if (!format)  // a layout this driver does not know: its rows, if it has any; the converter judges
        return bytesPerLine_ != 0 ? static_cast<std::size_t>(bytesPerLine_) * static_cast<std::size_t>(height_) : 1;
    const std::size_t stride = bytesPerLine_ != 0 ? bytesPerLine_ : static_cast<std::size_t>(width_) * format->bytesPerPixel;
    const std::size_t plane = stride * static_cast<std::size_t>(height_);
    return format && format->planar420 ? plane + 2 * ((stride / 2) * ((static_cast<std::size_t>(height_) + 1) / 2))
                                       : plane;
}

// Converts one buffer into a pooled frame and hands it on. A frame the device marked bad, cut
// short or the converter could not read is dropped: its number stays unused, so the gap shows.
V4l2Driver::Delivery V4l2Driver::DeliverFrame(FrameSink& sink, const std::uint8_t* data, std::size_t bytes,
                                              std::uint32_t deviceSequence, std::int64_t timeUs)
{
    if (!haveFirst_) {
        haveFirst_ = true;
        firstSequence_ = deviceSequence;
    }
    // Devices that do not count frames leave the field at 0: count them here instead.
    const std::uint32_t counted = deviceSequence >= firstSequence_ ? deviceSequence - firstSequence_ : 0;
    const std::uint32_t sequence = std::max(nextSequence_, counted);
    nextSequence_ = sequence + 1;

    if (bytes == 0 || bytes < LeastPayload())
        return Delivery::Dropped;

    const KnownFormat* format = FindFormat(fourcc_);
    const bool jpeg = format && format->compressed;
    std::shared_ptr<Frame> frame =
        pool_->Acquire({width_, height_}, jpeg ? FramePool::Pixels::MaybeNever : FramePool::Pixels::WrittenNow);
    if (jpeg) {
        // Only the header is read now; the picture is decoded when someone looks at its pixels.
        const tjhandle reader = ThreadDecoder();
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        if (!reader ||
            tjDecompressHeader3(reader, data, static_cast<unsigned long>(bytes), &width, &height, &subsampling,
                                &colorspace) != 0 ||
            width != width_ || height != height_)
            return Delivery::Dropped;
        frame->jpeg.assign(data, data + bytes);  // the buffer goes back to the device next
        frame->DecodeLater(jpegPixels_);
    } else if (!ConvertInto(*frame, data, bytes)) {
        return Delivery::Dropped;
    }
    frame->sequence = sequence;
    frame->deviceTimeUs = timeUs;
    frame->timeMs = static_cast<std::uint32_t>(timeUs / 1000);
    sink.OnFrame(std::move(frame));
    return Delivery::Delivered;
}

// Writes the picture straight into the frame's bottom-up rows where that is a plain loop over
// the device's rows (with their padding); other formats go through libv4lconvert.
bool V4l2Driver::ConvertInto(Frame& frame, const std::uint8_t* data, std::size_t bytes)
{
    const std::uint32_t rowBytes = static_cast<std::uint32_t>(width_) * 3;
    const std::uint32_t padding = frame.format.Stride() - rowBytes;
    const KnownFormat* format = FindFormat(fourcc_);
    const std::size_t sourceStride =
        bytesPerLine_ != 0 ? bytesPerLine_ : static_cast<std::size_t>(width_) * (format ? format->bytesPerPixel : 0);
    const auto packed = std::find_if(std::begin(kPackedYuv), std::end(kPackedYuv),
                                     [&](const PackedYuv& p) { return p.fourcc == fourcc_; });
    if (packed != std::end(kPackedYuv)) {
        for (int row = 0; row < height_; ++row) {
            const std::uint8_t* in = data + static_cast<std::size_t>(row) * sourceStride;
            std::uint8_t* out = frame.TopDownRow(row);
            for (int x = 0; x + 1 < width_; x += 2, in += 4, out += 6) {
                YuvToBgr(in[packed->y0], in[packed->u], in[packed->v], out);
                YuvToBgr(in[packed->y1], in[packed->u], in[packed->v], out + 3);
            }
            if (width_ % 2 == 1)
                YuvToBgr(in[packed->y0], in[packed->u], in[packed->v], out);
            std::memset(frame.TopDownRow(row) + rowBytes, 0, padding);
        }
        return true;
    }
    if (format && format->planar420) {
        // 4:2:0: a luma plane of sourceStride rows, then either two quarter planes of half the
        // stride (YU12: U first, YV12: V first) or one plane of interleaved pairs (NV12: U first,
        // NV21: V first) of the full stride.
        const std::size_t lumaBytes = sourceStride * static_cast<std::size_t>(height_);
        const std::size_t chromaRows = (static_cast<std::size_t>(height_) + 1) / 2;
        const bool interleaved = fourcc_ == V4L2_PIX_FMT_NV12 || fourcc_ == V4L2_PIX_FMT_NV21;
        const bool vFirst = fourcc_ == V4L2_PIX_FMT_YVU420 || fourcc_ == V4L2_PIX_FMT_NV21;
        const std::size_t chromaStride = interleaved ? sourceStride : sourceStride / 2;
        const std::uint8_t* first = data + lumaBytes;
        const std::uint8_t* second = interleaved ? first + 1 : first + chromaStride * chromaRows;
        const std::uint8_t* uPlane = vFirst ? second : first;
        const std::uint8_t* vPlane = vFirst ? first : second;
        const std::size_t step = interleaved ? 2 : 1;
        for (int row = 0; row < height_; ++row) {
            const std::uint8_t* luma = data + static_cast<std::size_t>(row) * sourceStride;
            const std::size_t chromaAt = static_cast<std::size_t>(row / 2) * chromaStride;
            std::uint8_t* out = frame.TopDownRow(row);
            for (int x = 0; x < width_; ++x, out += 3) {
                const std::size_t pair = static_cast<std::size_t>(x / 2) * step;
                YuvToBgr(luma[x], uPlane[chromaAt + pair], vPlane[chromaAt + pair], out);
            }
            std::memset(frame.TopDownRow(row) + rowBytes, 0, padding);
        }
        return true;
    }
    if (fourcc_ == V4L2_PIX_FMT_BGR24 || fourcc_ == V4L2_PIX_FMT_RGB24) {
        for (int row = 0; row < height_; ++row) {
            const std::uint8_t* in = data + static_cast<std::size_t>(row) * sourceStride;
            std::uint8_t* out = frame.TopDownRow(row);
            if (fourcc_ == V4L2_PIX_FMT_BGR24) {
                std::memcpy(out, in, rowBytes);
            } else {
                for (int x = 0; x < width_; ++x, in += 3, out += 3) {
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                }
            }
            std::memset(frame.TopDownRow(row) + rowBytes, 0, padding);
        }
        return true;
    }

    v4l2_format source{};
    source.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    source.fmt.pix.width = static_cast<std::uint32_t>(width_);
    source.fmt.pix.height = static_cast<std::uint32_t>(height_);
    source.fmt.pix.pixelformat = fourcc_;
    source.fmt.pix.field = V4L2_FIELD_NONE;
    // libv4lconvert needs the row length; a device that leaves it out fills its rows evenly.
    source.fmt.pix.bytesperline = static_cast<std::uint32_t>(
        sourceStride != 0 ? sourceStride : sizeImage_ / static_cast<std::uint32_t>(std::max(height_, 1)));
    source.fmt.pix.sizeimage = static_cast<std::uint32_t>(std::max<std::size_t>(bytes, LeastPayload()));
    v4l2_format bgr = source;
    bgr.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    bgr.fmt.pix.bytesperline = rowBytes;
    bgr.fmt.pix.sizeimage = rowBytes * static_cast<std::uint32_t>(height_);
    if (!converted_)
        converted_ = std::make_unique<std::uint8_t[]>(bgr.fmt.pix.sizeimage);
    const int written = v4lconvert_convert(converter_.get(), &source, &bgr, const_cast<std::uint8_t*>(data),
                                           static_cast<int>(bytes), converted_.get(), static_cast<int>(bgr.fmt.pix.sizeimage));
    if (written < static_cast<int>(bgr.fmt.pix.sizeimage))
        return false;
    // libv4lconvert writes top-down rows; the DIB is bottom-up with rows padded to 4 bytes.
    for (int row = 0; row < height_; ++row) {
        std::uint8_t* target = frame.TopDownRow(row);
        std::memcpy(target, converted_.get() + static_cast<std::size_t>(row) * rowBytes, rowBytes);
        std::memset(target + rowBytes, 0, padding);
    }
    return true;
}

}  // namespace vfw
