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

namespace vfw {

namespace {

using Clock = std::chrono::steady_clock;

// Formats libv4lconvert turns into BGR24, with the names the format dialog shows.
struct KnownFormat {
    std::uint32_t fourcc;
    const char* name;
    bool compressed;
};
constexpr KnownFormat kKnownFormats[] = {
    {V4L2_PIX_FMT_RGB24, "RGB24", false},  {V4L2_PIX_FMT_BGR24, "BGR24", false},
    {V4L2_PIX_FMT_YUYV, "YUYV", false},    {V4L2_PIX_FMT_YVYU, "YVYU", false},
    {V4L2_PIX_FMT_UYVY, "UYVY", false},    {V4L2_PIX_FMT_YUV420, "YU12", false},
    {V4L2_PIX_FMT_YVU420, "YV12", false},  {V4L2_PIX_FMT_GREY, "GREY", false},
    {V4L2_PIX_FMT_MJPEG, "MJPG", true},    {V4L2_PIX_FMT_JPEG, "JPEG", true},
};

const KnownFormat* FindFormat(std::uint32_t fourcc)
{
    for (const KnownFormat& format : kKnownFormats)
        if (format.fourcc == fourcc)
            return &format;
    return nullptr;
}

const KnownFormat* FindFormat(const std::string& name)
{
    for (const KnownFormat& format : kKnownFormats)
        if (name == format.name)
            return &format;
    return nullptr;
}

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

std::uint32_t NodeCapabilities(const v4l2_capability& caps)
{
    return (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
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

}  // namespace

// ---- listing ----

namespace {

// A camera that is there but cannot be opened is left out of the list; the user must be able to
// find out why. The list is made again for every description asked for, so each node and reason
// is told once per run.
void NoteUnopenedNode(const std::string& path, int error)
{
    static std::mutex toldMutex;
    static std::set<std::pair<std::string, int>> told;  // guarded by toldMutex
    {
        std::lock_guard lock(toldMutex);
        if (!told.emplace(path, error).second)
            return;
    }
    QString reason = QStringLiteral("camera %1 is not listed: it cannot be opened: %2")
                         .arg(QString::fromStdString(path), shell::SystemErrorText(error));
    if (error == EACCES || error == EPERM)
        reason += QStringLiteral(" (cameras usually belong to the \"video\" group: add the user to it, then log in again)");
    shell::NoteFailure(reason);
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
        const std::uint32_t nodeCaps = NodeCapabilities(caps);
        if (!(nodeCaps & V4L2_CAP_VIDEO_CAPTURE) || !(nodeCaps & V4L2_CAP_STREAMING))
            continue;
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
    : io_(std::move(io)), path_(std::move(path)), options_(options)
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
    capabilities_ = NodeCapabilities(caps);
    if (!(capabilities_ & V4L2_CAP_VIDEO_CAPTURE) || !(capabilities_ & V4L2_CAP_STREAMING)) {
        device_.Reset();
        return false;
    }
    EnumerateModes();
    if (modeInfo_.empty()) {
        qWarning("Camera %s offers no picture format this program can convert", path_.c_str());
        device_.Reset();
        return false;
    }

    // Setting a format claims the device: one that another program streams from answers EBUSY.
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    std::uint32_t fourcc = modeInfo_.front().fourcc;
    FrameSize size = modes_.empty() ? FrameSize{640, 480} : modes_.front().size;
    if (device_.Ioctl(VIDIOC_G_FMT, &current) == 0 && FindFormat(current.fmt.pix.pixelformat) &&
        std::any_of(modeInfo_.begin(), modeInfo_.end(),
                    [&](const ModeInfo& info) { return info.fourcc == current.fmt.pix.pixelformat; })) {
        fourcc = current.fmt.pix.pixelformat;
        size = {static_cast<int>(current.fmt.pix.width), static_cast<int>(current.fmt.pix.height)};
    }
    if (!ApplyFormat(fourcc, size)) {
        qWarning("Camera %s is busy or refuses its format: %s", path_.c_str(), posix::ErrorText(errno).c_str());
        device_.Reset();
        return false;
    }

    converter_ = {v4lconvert_create_with_dev_ops(device_.Fd(), io_.get(), &kConverterOps), v4lconvert_destroy};
    if (!converter_) {
        qWarning("Camera %s: the picture converter cannot be set up", path_.c_str());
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
    const KnownFormat* format = FindFormat(fourcc_);
    return format ? format->name : std::string();
}

bool V4l2Driver::SetMode(const std::string& pixelFormat, FrameSize size)
{
    if (!device_.Valid())
        return false;
    JoinFinished();
    if (Streaming())
        return false;
    const KnownFormat* format = FindFormat(pixelFormat);
    if (!format)
        return false;
    const auto info = std::find_if(modeInfo_.begin(), modeInfo_.end(),
                                   [&](const ModeInfo& mode) { return mode.fourcc == format->fourcc; });
    if (info == modeInfo_.end() || !Fits(*info, size))
        return false;
    return ApplyFormat(format->fourcc, size);
}

bool V4l2Driver::Fits(const ModeInfo& info, FrameSize size) const
{
    if (size.width <= 0 || size.height <= 0)
        return false;
    if (info.discrete) {
        const KnownFormat* format = FindFormat(info.fourcc);
        return std::any_of(modes_.begin(), modes_.end(), [&](const DriverMode& mode) {
            return mode.pixelFormat == format->name && mode.size == size;
        });
    }
    const auto width = static_cast<std::uint32_t>(size.width);
    const auto height = static_cast<std::uint32_t>(size.height);
    return width >= info.minWidth && width <= info.maxWidth && height >= info.minHeight && height <= info.maxHeight;
}

// Asks for the format and takes what the device makes of it: devices round sizes to their own.
bool V4l2Driver::ApplyFormat(std::uint32_t fourcc, FrameSize size)
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<std::uint32_t>(size.width);
    format.fmt.pix.height = static_cast<std::uint32_t>(size.height);
    format.fmt.pix.pixelformat = fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (device_.Ioctl(VIDIOC_S_FMT, &format) < 0)
        return false;
    const v4l2_pix_format& pix = format.fmt.pix;
    const bool known = std::any_of(modeInfo_.begin(), modeInfo_.end(),
                                   [&](const ModeInfo& info) { return info.fourcc == pix.pixelformat; });
    if (!known || pix.width == 0 || pix.height == 0 || pix.width > 16384 || pix.height > 16384) {
        errno = EINVAL;
        return false;
    }
    fourcc_ = pix.pixelformat;
    width_ = static_cast<int>(pix.width);
    height_ = static_cast<int>(pix.height);
    bytesPerLine_ = pix.bytesperline;
    sizeImage_ = pix.sizeimage;
    converted_.reset();
    return true;
}

void V4l2Driver::EnumerateModes()
{
    modes_.clear();
    modeInfo_.clear();
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (description.index = 0; device_.Ioctl(VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
        const KnownFormat* format = FindFormat(description.pixelformat);
        if (!format || (description.flags & V4L2_FMT_FLAG_EMULATED))
            continue;
        if (std::any_of(modeInfo_.begin(), modeInfo_.end(),
                        [&](const ModeInfo& info) { return info.fourcc == format->fourcc; }))
            continue;
        ModeInfo info;
        info.fourcc = format->fourcc;
        v4l2_frmsizeenum frameSize{};
        frameSize.pixel_format = format->fourcc;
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
            DriverMode mode{format->name,
                            {static_cast<int>(frameSize.discrete.width), static_cast<int>(frameSize.discrete.height)},
                            {}};
            v4l2_frmivalenum interval{};
            interval.pixel_format = format->fourcc;
            interval.width = frameSize.discrete.width;
            interval.height = frameSize.discrete.height;
            for (interval.index = 0; device_.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
                if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE)
                    break;  // a range: any interval goes, the device rounds it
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
                    modes_.push_back({format->name, size, {}});
            }
        }
        modeInfo_.push_back(info);
    }
}

std::vector<DriverControl> V4l2Driver::Controls() const
{
    std::vector<DriverControl> controls;
    if (!device_.Valid())
        return controls;
    v4l2_queryctrl query{};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (device_.Ioctl(VIDIOC_QUERYCTRL, &query) == 0) {
        const std::uint32_t id = query.id;
        const bool usable = !(query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_INACTIVE |
                                             V4L2_CTRL_FLAG_READ_ONLY)) &&
                            (query.type == V4L2_CTRL_TYPE_INTEGER || query.type == V4L2_CTRL_TYPE_BOOLEAN ||
                             query.type == V4L2_CTRL_TYPE_MENU);
        if (usable) {
            DriverControl control;
            control.id = id;
            control.name = FieldText(query.name);
            control.minimum = query.minimum;
            control.maximum = query.maximum;
            control.step = std::max(1, query.step);
            control.defaultValue = query.default_value;
            v4l2_control value{id, 0};
            if (device_.Ioctl(VIDIOC_G_CTRL, &value) == 0)
                control.value = value.value;
            if (query.type == V4L2_CTRL_TYPE_BOOLEAN) {
                control.kind = DriverControl::Kind::Boolean;
            } else if (query.type == V4L2_CTRL_TYPE_MENU) {
                // Menus may have holes; the dialog sees the items that exist, by position.
                control.kind = DriverControl::Kind::Menu;
                int current = 0;
                int fallback = 0;
                for (int index = query.minimum; index <= query.maximum; ++index) {
                    v4l2_querymenu item{};
                    item.id = id;
                    item.index = static_cast<std::uint32_t>(index);
                    if (device_.Ioctl(VIDIOC_QUERYMENU, &item) < 0)
                        continue;
                    if (index == control.value)
                        current = static_cast<int>(control.menuItems.size());
                    if (index == query.default_value)
                        fallback = static_cast<int>(control.menuItems.size());
                    control.menuItems.push_back(FieldText(item.name));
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
    for (input.index = 0; device_.Ioctl(VIDIOC_ENUMINPUT, &input) == 0; ++input.index)
        inputs.push_back(FieldText(input.name));
    if (inputs.size() > 1) {
        DriverControl control;
        control.id = kInputControlId;
        control.name = "Input";
        control.kind = DriverControl::Kind::Menu;
        control.maximum = static_cast<int>(inputs.size()) - 1;
        int current = 0;
        if (device_.Ioctl(VIDIOC_G_INPUT, &current) == 0)
            control.value = current;
        control.menuItems = std::move(inputs);
        controls.push_back(std::move(control));
    }
    return controls;
}

bool V4l2Driver::SetControl(std::uint32_t id, int value)
{
    if (!device_.Valid())
        return false;
    if (id == kInputControlId) {
        int index = value;
        return device_.Ioctl(VIDIOC_S_INPUT, &index) == 0;
    }
    v4l2_queryctrl query{};
    query.id = id;
    if (device_.Ioctl(VIDIOC_QUERYCTRL, &query) < 0 || query.id != id)
        return false;
    v4l2_control control{id, value};
    if (query.type == V4L2_CTRL_TYPE_MENU) {
        // The dialog counts the items that exist; the device counts its own indexes.
        int position = 0;
        bool found = false;
        for (int index = query.minimum; index <= query.maximum && !found; ++index) {
            v4l2_querymenu item{};
            item.id = id;
            item.index = static_cast<std::uint32_t>(index);
            if (device_.Ioctl(VIDIOC_QUERYMENU, &item) < 0)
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
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device_.Valid() && device_.Ioctl(VIDIOC_G_PARM, &parm) == 0 &&
        (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        const auto interval = ToInterval(parm.parm.capture.timeperframe);
        if (interval.count() > 0)
            return interval;
    }
    return std::chrono::microseconds(33333);
}

void V4l2Driver::SetInterval(std::chrono::microseconds interval)
{
    negotiatedInterval_ = std::chrono::microseconds(0);
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device_.Ioctl(VIDIOC_G_PARM, &parm) < 0 || !(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
        return;  // the device runs at its own rate
    const auto micros = static_cast<std::uint64_t>(interval.count());
    const std::uint64_t divisor = std::gcd(micros, std::uint64_t{1000000});
    parm.parm.capture.timeperframe.numerator = static_cast<std::uint32_t>(micros / divisor);
    parm.parm.capture.timeperframe.denominator = static_cast<std::uint32_t>(1000000 / divisor);
    if (device_.Ioctl(VIDIOC_S_PARM, &parm) < 0) {
        qWarning("Camera %s keeps its frame rate: %s", path_.c_str(), posix::ErrorText(errno).c_str());
        return;
    }
    negotiatedInterval_ = ToInterval(parm.parm.capture.timeperframe);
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
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device_.Ioctl(VIDIOC_STREAMON, &type) < 0) {
        sink.OnDriverError(IDS_CAP_DRIVER_ERROR,
                           "The camera " + path_ + " does not start streaming: " + posix::ErrorText(errno));
        ReleaseBuffers();
        return false;
    }
    converted_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(width_) * height_ * 3);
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
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (device_.Ioctl(VIDIOC_REQBUFS, &request) < 0 || request.count < 2) {
        const std::string reason = request.count < 2 ? std::string("too few buffers") : posix::ErrorText(errno);
        sink.OnDriverError(IDS_CAP_VIDEO_ALLOC_ERROR, "The camera " + path_ + " has no video buffers: " + reason);
        ReleaseBuffers();
        return false;
    }
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        void* address = MAP_FAILED;
        if (device_.Ioctl(VIDIOC_QUERYBUF, &buffer) == 0)
            address = io_->Mmap(device_.Fd(), buffer.length, static_cast<off_t>(buffer.m.offset));
        if (address == MAP_FAILED) {
            sink.OnDriverError(IDS_CAP_VIDEO_PREPARE_ERROR, "The camera's video buffer " + std::to_string(index) +
                                                                " cannot be mapped: " + posix::ErrorText(errno));
            ReleaseBuffers();
            return false;
        }
        buffers_.push_back({address, buffer.length});
    }
    for (std::uint32_t index = 0; index < buffers_.size(); ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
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
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    device_.Ioctl(VIDIOC_STREAMOFF, &type);
    for (const Buffer& buffer : buffers_)
        io_->Munmap(buffer.address, buffer.length);
    buffers_.clear();
    v4l2_requestbuffers request{};
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    device_.Ioctl(VIDIOC_REQBUFS, &request);
}

void V4l2Driver::Run(FrameSink* sink)
{
    // Short waits so a Stop is seen quickly without a second descriptor to wake the poll.
    constexpr int kPollSliceMs = 50;
    const auto start = Clock::now();
    auto lastFrame = start;
    std::string fault;
    while (!stopRequested_) {
        if (Clock::now() - lastFrame >= options_.stallTimeout) {
            fault = "The camera " + path_ + " sent no frame for " + std::to_string(options_.stallTimeout.count()) + " ms";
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
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (device_.Ioctl(VIDIOC_DQBUF, &buffer) < 0) {
            const int error = errno;
            if (error == EAGAIN && !(events & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
            fault = "The camera " + path_ + " stopped delivering frames: " + posix::ErrorText(error);
            break;
        }
        if (buffer.index >= buffers_.size()) {
            fault = "The camera " + path_ + " returned an unknown buffer";
            break;
        }

        const Buffer& mapped = buffers_[buffer.index];
        // A buffer the device flags as broken counts as empty: it is dropped like a short one.
        const std::size_t used =
            (buffer.flags & V4L2_BUF_FLAG_ERROR) ? 0 : std::min<std::size_t>(buffer.bytesused, mapped.length);
        const auto time = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        const Delivery delivery =
            DeliverFrame(*sink, static_cast<std::uint8_t*>(mapped.address), used, buffer.sequence, time);
        if (delivery == Delivery::Delivered)
            lastFrame = Clock::now();

        v4l2_buffer again{};
        again.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        again.memory = V4L2_MEMORY_MMAP;
        again.index = buffer.index;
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

// Converts one buffer into a pooled frame and hands it on. A frame the device marked bad, cut
// short or the converter could not read is dropped: its number stays unused, so the gap shows.
V4l2Driver::Delivery V4l2Driver::DeliverFrame(FrameSink& sink, std::uint8_t* data, std::size_t bytes,
                                              std::uint32_t deviceSequence, std::chrono::milliseconds time)
{
    if (!haveFirst_) {
        haveFirst_ = true;
        firstSequence_ = deviceSequence;
    }
    // Devices that do not count frames leave the field at 0: count them here instead.
    const std::uint32_t counted = deviceSequence >= firstSequence_ ? deviceSequence - firstSequence_ : 0;
    const std::uint32_t sequence = std::max(nextSequence_, counted);
    nextSequence_ = sequence + 1;

    const KnownFormat* format = FindFormat(fourcc_);
    const std::size_t expected = format->compressed ? 1 : sizeImage_;
    if (bytes == 0 || bytes < expected)
        return Delivery::Dropped;

    v4l2_format source{};
    source.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    source.fmt.pix.width = static_cast<std::uint32_t>(width_);
    source.fmt.pix.height = static_cast<std::uint32_t>(height_);
    source.fmt.pix.pixelformat = fourcc_;
    source.fmt.pix.field = V4L2_FIELD_NONE;
    source.fmt.pix.bytesperline = bytesPerLine_;
    source.fmt.pix.sizeimage = sizeImage_;
    v4l2_format bgr = source;
    const std::uint32_t rowBytes = static_cast<std::uint32_t>(width_) * 3;
    bgr.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    bgr.fmt.pix.bytesperline = rowBytes;
    bgr.fmt.pix.sizeimage = rowBytes * static_cast<std::uint32_t>(height_);
    const int written = v4lconvert_convert(converter_.get(), &source, &bgr, data, static_cast<int>(bytes),
                                           converted_.get(), static_cast<int>(bgr.fmt.pix.sizeimage));
    if (written < static_cast<int>(bgr.fmt.pix.sizeimage))
        return Delivery::Dropped;

    // libv4lconvert writes top-down rows; the DIB is bottom-up with rows padded to 4 bytes.
    std::shared_ptr<Frame> frame = pool_->Acquire({width_, height_});
    const std::uint32_t padding = frame->format.Stride() - rowBytes;
    for (int row = 0; row < height_; ++row) {
        std::uint8_t* target = frame->TopDownRow(row);
        std::memcpy(target, converted_.get() + static_cast<std::size_t>(row) * rowBytes, rowBytes);
        std::memset(target + rowBytes, 0, padding);
    }
    if (format->compressed)
        frame->jpeg.assign(data, data + bytes);  // the buffer goes back to the device next
    frame->sequence = sequence;
    frame->timeMs = static_cast<std::uint32_t>(time.count());
    sink.OnFrame(std::move(frame));
    return Delivery::Delivered;
}

}  // namespace vfw
