/*
 * Simulates V4L2 capture devices in memory so capture code can run without hardware. Tests
 * describe nodes by path with AddNode; Open, Ioctl, Mmap, Munmap, Poll and Close then act on those
 * descriptions like the system calls they are named after, failing with -1 and errno. All node and
 * descriptor state sits behind one mutex, and Ioctl and Vanish notify a condition variable
 * afterwards so that a waiting Poll can see a frame or an unplug. Each successful dequeue hands
 * out the next frame of the node's script, with sequence numbers and timestamps from a simulated
 * clock, and State lets a test inspect counters and current settings.
 */
#include "tests/platform/v4l2_fake.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>

namespace v4l2test {

namespace {

// Each buffer's mmap offset is its index times 65536, so Mmap recovers the index by division and
// refuses offsets that are not a whole multiple.
constexpr std::uint32_t kOffsetStep = 1u << 16;

// Sets errno and returns -1, as system calls report failure, so a handler can write return
// Fail(code).
int Fail(int error)
{
    errno = error;
    return -1;
}

// Copies text into a fixed byte field, truncated to N - 1 bytes so the field always ends in a zero
// byte; the rest of the field is zero-filled.
template <std::size_t N>
void CopyName(std::uint8_t (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Bytes per pixel on a line, used for bytesperline; the planar 4:2:0 formats give 1 for their
// first plane and have their chroma added in SetFormat, and any format not listed counts as 2.
std::uint32_t BytesPerPixel(std::uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
        return 3;
    case V4L2_PIX_FMT_GREY:
    case V4L2_PIX_FMT_YUV420:
    case V4L2_PIX_FMT_YVU420:
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_SGRBG8:
    case V4L2_PIX_FMT_SRGGB12P:
        return 1;
    default:
        return 2;
    }
}

}  // namespace

void FakeV4l2::AddNode(const std::string& path, FakeNode node)
{
    std::lock_guard lock(mutex_);
    // operator[] creates the node when the path is new.
    Node& added = nodes_[path];
    added.described = std::move(node);
    // Sequence numbers on dequeued buffers start at the described firstSequence.
    added.deviceSequence = added.described.firstSequence;
    added.state.interval = added.described.interval;
    // The first listed standard starts as current, and each control starts at its described value.
    if (!added.described.standards.empty())
        added.state.standard = added.described.standards.front().id;
    for (const FakeControl& control : added.described.controls)
        added.state.controlValues[control.id] = control.value;
    // The starting format is the first listed format at its largest stepwise size or its first
    // discrete size, passed through SetFormat like any request; a node with no formats keeps a
    // zeroed format.
    if (!added.described.formats.empty()) {
        const FakeFormat& first = added.described.formats.front();
        v4l2_pix_format pix{};
        pix.pixelformat = first.fourcc;
        pix.width = first.stepwise ? first.maxWidth : first.sizes.front().first;
        pix.height = first.stepwise ? first.maxHeight : first.sizes.front().second;
        SetFormat(added, pix);
    }
}

FakeState FakeV4l2::State(const std::string& path)
{
    std::lock_guard lock(mutex_);
    // at() throws std::out_of_range for a path never added; the state is returned by value.
    return nodes_.at(path).state;
}

void FakeV4l2::Vanish(const std::string& path)
{
    {
        std::lock_guard lock(mutex_);
        // Only marks the node; from then on its ioctls and maps fail with ENODEV, and the notify
        // wakes a waiting Poll so it can report the hang-up.
        nodes_.at(path).vanished = true;
    }
    changed_.notify_all();
}

int FakeV4l2::Open(const std::string& path)
{
    std::lock_guard lock(mutex_);
    const auto found = nodes_.find(path);
    if (found == nodes_.end())
        return Fail(ENOENT);
    // A described openError makes every open of this node fail with that errno, and opens is then
    // not counted.
    if (found->second.described.openError != 0)
        return Fail(found->second.described.openError);
    ++found->second.state.opens;
    // Descriptors count upward from nextFd_ and are not handed out again after Close.
    fds_[nextFd_] = path;
    return nextFd_++;
}

int FakeV4l2::Close(int fd)
{
    std::lock_guard lock(mutex_);
    // A descriptor that was closed or never opened gives EBADF.
    Node* node = NodeFor(fd);
    if (!node)
        return Fail(EBADF);
    ++node->state.closes;
    // Buffers, mappings and queues belong to the node, not to the descriptor, so closing leaves
    // them in place.
    fds_.erase(fd);
    return 0;
}

FakeV4l2::Node* FakeV4l2::NodeFor(int fd)
{
    const auto found = fds_.find(fd);
    // fds_ maps a descriptor to a path, and the node is then looked up by that path; callers must
    // hold mutex_.
    return found == fds_.end() ? nullptr : &nodes_.at(found->second);
}

int FakeV4l2::Ioctl(int fd, unsigned long request, void* argument)
{
    int result;
    {
        std::lock_guard lock(mutex_);
        Node* node = NodeFor(fd);
        if (!node)
            return Fail(EBADF);
        // Every request is handled under the lock; the notify comes after the lock is released, so
        // a woken Poll can take the lock at once.
        result = IoctlLocked(*node, request, argument);
    }
    // Notifies after every ioctl, failed ones included, since a QBUF or STREAMON can make a frame
    // ready.
    changed_.notify_all();
    return result;
}

// Rounds a requested format to what the device can do, as real drivers do.
void FakeV4l2::SetFormat(Node& node, v4l2_pix_format& pix)
{
    // A fourcc the node does not offer falls back to its first format, so formats must not be
    // empty; a format with becomes set is swapped for the format it names, which must also be
    // among the node's formats.
    const auto& formats = node.described.formats;
    auto format = std::find_if(formats.begin(), formats.end(),
                               [&](const FakeFormat& f) { return f.fourcc == pix.pixelformat; });
    if (format == formats.end())
        format = formats.begin();
    if (format->becomes != 0) {
        const std::uint32_t instead = format->becomes;
        format = std::find_if(formats.begin(), formats.end(), [&](const FakeFormat& f) { return f.fourcc == instead; });
    }
    // The plane count follows the chosen format.
    node.state.planes = format->planes;
    std::uint32_t width = pix.width, height = pix.height;
    if (format->stepwise) {
        width = std::clamp(width, format->minWidth, format->maxWidth);
        height = std::clamp(height, format->minHeight, format->maxHeight);
        // Stepwise sizes are clamped, then rounded down to the minimum plus whole steps: with
        // minimum 16 and step 8, a width of 1003 becomes 1003 - (987 % 8) = 1000.
        width -= (width - format->minWidth) % format->stepWidth;
        height -= (height - format->minHeight) % format->stepHeight;
    } else {
        // Discrete sizes take the one nearest by summed width and height difference, ties going to
        // the first listed; asking 700x500 of 640x480 and 800x600 gives distances 80 and 200, so
        // 640x480.
        const auto nearest = std::min_element(format->sizes.begin(), format->sizes.end(), [&](auto a, auto b) {
            const auto distance = [&](std::pair<std::uint32_t, std::uint32_t> s) {
                return std::abs(static_cast<long>(s.first) - static_cast<long>(pix.width)) +
                       std::abs(static_cast<long>(s.second) - static_cast<long>(pix.height));
            };
            return distance(a) < distance(b);
        });
        width = nearest->first;
        height = nearest->second;
    }
    pix.pixelformat = format->fourcc;
    pix.width = width;
    pix.height = height;
    pix.field = V4L2_FIELD_NONE;
    if (format->fourcc == V4L2_PIX_FMT_MJPEG) {
        pix.bytesperline = 0;
        // MJPEG has no line pitch, so bytesperline is 0 and sizeimage reserves three bytes a pixel
        // plus 4096.
        pix.sizeimage = width * height * 3 + 4096;  // room for any compressed frame
    } else {
        // rowPadding adds bytes to every line: RGB24 at width 640 without padding gives 1920.
        pix.bytesperline = width * BytesPerPixel(format->fourcc) + format->rowPadding;
        pix.sizeimage = pix.bytesperline * height;
        if (format->fourcc == V4L2_PIX_FMT_YUV420 || format->fourcc == V4L2_PIX_FMT_YVU420 ||
            format->fourcc == V4L2_PIX_FMT_NV12)
            pix.sizeimage += 2 * (pix.bytesperline / 2) * ((height + 1) / 2);
        pix.sizeimage += format->sizeImagePadding;
    }
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    // The result lands both in the caller's pix and in the node's current format; TRY_FMT puts the
    // old one back afterwards.
    node.state.format = pix;
}

int FakeV4l2::IoctlLocked(Node& node, unsigned long request, void* argument)
{
    // Once the node has vanished every request fails with ENODEV before any other check.
    if (node.vanished)
        return Fail(ENODEV);
    FakeNode& described = node.described;
    // A node captures with one buffer type only; the other is refused like any unknown type.
    const std::uint32_t captureType = (described.deviceCaps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) &&
                                              !(described.deviceCaps & V4L2_CAP_VIDEO_CAPTURE)
                                          ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE
                                          : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // planes is true only for a node that offers multi-plane capture without single-plane capture.
    const bool planes = captureType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    // A buffer record of the node's type; a multi-plane one must bring room for its plane.
    const auto recordFits = [&](const v4l2_buffer& buffer) {
        return buffer.type == captureType && (!planes || (buffer.length >= 1 && buffer.m.planes));
    };
    // failingRequest makes that one request fail with EIO, except REQBUFS with count 0, so buffers
    // can still be freed.
    if (request == described.failingRequest &&
        !(request == VIDIOC_REQBUFS && static_cast<v4l2_requestbuffers*>(argument)->count == 0))
        return Fail(EIO);
    FakeState& state = node.state;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(argument);
        *caps = {};
        CopyName(caps->driver, "fakecam");
        CopyName(caps->card, described.card);
        CopyName(caps->bus_info, "platform:fake");
        caps->version = described.version;
        caps->device_caps = described.deviceCaps;
        // capabilities is the described value or, when that is zero, deviceCaps, and
        // V4L2_CAP_DEVICE_CAPS is always set in it.
        caps->capabilities = (described.capabilities ? described.capabilities : described.deviceCaps) | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* description = static_cast<v4l2_fmtdesc*>(argument);
        // Enumeration ends with EINVAL at the first index past the list, which is how callers find
        // the count.
        if (description->type != captureType || description->index >= described.formats.size())
            return Fail(EINVAL);
        // The index is saved because the whole record is zeroed before it is filled.
        const std::uint32_t index = description->index;
        *description = {};
        description->index = index;
        description->type = captureType;
        description->pixelformat = described.formats[index].fourcc;
        CopyName(description->description, "fake format");
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(argument);
        // Sizes are looked up by the fourcc in the caller's record, not by the current format.
        const auto format = std::find_if(described.formats.begin(), described.formats.end(),
                                         [&](const FakeFormat& f) { return f.fourcc == size->pixel_format; });
        if (format == described.formats.end())
            return Fail(EINVAL);
        // A stepwise format answers only index 0, with its whole range.
        if (format->stepwise) {
            if (size->index != 0)
                return Fail(EINVAL);
            size->type = V4L2_FRMSIZE_TYPE_STEPWISE;
            size->stepwise = {format->minWidth, format->maxWidth, format->stepWidth,
                              format->minHeight, format->maxHeight, format->stepHeight};
            return 0;
        }
        if (size->index >= format->sizes.size())
            return Fail(EINVAL);
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete = {format->sizes[size->index].first, format->sizes[size->index].second};
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(argument);
        const auto format = std::find_if(described.formats.begin(), described.formats.end(),
                                         [&](const FakeFormat& f) { return f.fourcc == interval->pixel_format; });
        // A format with intervalRange reports intervals[0] and intervals[1] as a continuous
        // minimum and maximum with step 1/1, at index 0 only; other formats list their intervals
        // as discrete entries.
        if (format != described.formats.end() && format->intervalRange) {
            if (interval->index != 0)
                return Fail(EINVAL);
            interval->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
            interval->stepwise = {format->intervals[0], format->intervals[1], {1, 1}};
            return 0;
        }
        if (format == described.formats.end() || interval->index >= format->intervals.size())
            return Fail(EINVAL);
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = format->intervals[interval->index];
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(argument);
        if (format->type != captureType)
            return Fail(EINVAL);
        // A node without tryFormat treats TRY_FMT as unsupported and answers ENOTTY.
        if (request == VIDIOC_TRY_FMT && !described.tryFormat)
            return Fail(ENOTTY);
        // Multi-plane records carry the same fields in other places.
        const auto answer = [&](const v4l2_pix_format& pix) {
            if (!planes) {
                format->fmt.pix = pix;
                return;
            }
            v4l2_pix_format_mplane& mp = format->fmt.pix_mp;
            mp = {};
            mp.width = pix.width;
            mp.height = pix.height;
            mp.pixelformat = pix.pixelformat;
            mp.field = pix.field;
            mp.colorspace = pix.colorspace;
            // sizeimage is split evenly between the planes, so 460800 over 3 planes gives 153600
            // each, and no plane entry past VIDEO_MAX_PLANES is written.
            mp.num_planes = static_cast<std::uint8_t>(node.state.planes);
            for (std::uint32_t plane = 0; plane < mp.num_planes && plane < VIDEO_MAX_PLANES; ++plane) {
                mp.plane_fmt[plane].bytesperline = pix.bytesperline;
                mp.plane_fmt[plane].sizeimage = pix.sizeimage / mp.num_planes;
            }
        };
        if (request == VIDIOC_G_FMT) {
            answer(state.format);
            return 0;
        }
        // S_FMT is refused while the node is busy or has buffers allocated; TRY_FMT is not.
        if (request == VIDIOC_S_FMT && (described.busy || !node.buffers.empty()))
            return Fail(EBUSY);
        const v4l2_pix_format previous = state.format;
        const std::uint32_t previousPlanes = state.planes;
        v4l2_pix_format pix{};
        // From a multi-plane record only size and fourcc are read; everything else is derived.
        if (planes) {
            pix.width = format->fmt.pix_mp.width;
            pix.height = format->fmt.pix_mp.height;
            pix.pixelformat = format->fmt.pix_mp.pixelformat;
        } else {
            pix = format->fmt.pix;
        }
        SetFormat(node, pix);
        answer(pix);
        // TRY_FMT goes through the same rounding, then restores the format and plane count, so
        // only the caller's record shows the result.
        if (request == VIDIOC_TRY_FMT) {
            state.format = previous;
            state.planes = previousPlanes;
        }
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto* parm = static_cast<v4l2_streamparm*>(argument);
        if (parm->type != captureType)
            return Fail(EINVAL);
        if (request == VIDIOC_S_PARM) {
            // A node without timePerFrame cannot set a rate and answers ENOTTY.
            if (!described.timePerFrame)
                return Fail(ENOTTY);
            v4l2_fract asked = parm->parm.capture.timeperframe;
            const auto format = std::find_if(described.formats.begin(), described.formats.end(),
                                             [&](const FakeFormat& f) { return f.fourcc == state.format.pixelformat; });
            // A zero denominator counts as an interval of 1e9 seconds, so it is never chosen as
            // nearest while a real interval is offered.
            const auto seconds = [](v4l2_fract f) { return f.denominator ? double(f.numerator) / f.denominator : 1e9; };
            if (format != described.formats.end() && !format->intervals.empty()) {
                // Like a UVC camera: the nearest of the intervals it offers.
                asked = *std::min_element(format->intervals.begin(), format->intervals.end(), [&](v4l2_fract a, v4l2_fract b) {
                    return std::abs(seconds(a) - seconds(asked)) < std::abs(seconds(b) - seconds(asked));
                });
            } else if (asked.denominator == 0 ||
                       static_cast<std::uint64_t>(asked.numerator) * described.maxRate.denominator <
                           static_cast<std::uint64_t>(described.maxRate.numerator) * asked.denominator) {
                asked = described.maxRate;  // faster than it can go: it runs at its fastest
            }
            state.interval = asked;
        }
        // The capture part is rewritten whole; timeperframe is reported only for nodes with
        // timePerFrame or statesRate, otherwise it stays zero.
        parm->parm.capture = {};
        parm->parm.capture.capability = described.timePerFrame ? V4L2_CAP_TIMEPERFRAME : 0;
        if (described.timePerFrame || described.statesRate)
            parm->parm.capture.timeperframe = state.interval;
        return 0;
    }
    case VIDIOC_QUERYCTRL: {
        auto* query = static_cast<v4l2_queryctrl*>(argument);
        // With NEXT_CTRL set, the lowest id above the given one is found whatever the list order;
        // without it, only an exact match.
        const bool next = query->id & V4L2_CTRL_FLAG_NEXT_CTRL;
        const std::uint32_t id = query->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
        const FakeControl* found = nullptr;
        for (const FakeControl& control : described.controls)
            if (next ? control.id > id && (!found || control.id < found->id) : control.id == id)
                found = &control;
        if (!found)
            return Fail(EINVAL);
        *query = {};
        query->id = found->id;
        query->type = found->type;
        CopyName(query->name, found->name);
        query->minimum = found->minimum;
        query->maximum = found->maximum;
        query->step = found->step;
        query->default_value = found->defaultValue;
        query->flags = found->flags;
        // A control held by an automatic mode that is on is reported as inactive.
        if (Governed(node, found->id))
            query->flags |= V4L2_CTRL_FLAG_INACTIVE;
        return 0;
    }
    case VIDIOC_QUERYMENU: {
        auto* item = static_cast<v4l2_querymenu*>(argument);
        for (const FakeControl& control : described.controls) {
            if (control.id != item->id)
                continue;
            const auto entry = control.menu.find(static_cast<int>(item->index));
            if (entry == control.menu.end())
                return Fail(EINVAL);
            if (control.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
                // Integer menu entries hold decimal text; std::stoll throws if the text is not a
                // number.
                const std::int64_t number = std::stoll(entry->second);
                // The 64-bit value is copied to its offset byte by byte, as the record is packed.
                std::memcpy(reinterpret_cast<char*>(item) + offsetof(v4l2_querymenu, value), &number, sizeof number);
                return 0;
            }
            std::uint8_t name[sizeof item->name];
            CopyName(name, entry->second);
            std::memcpy(item->name, name, sizeof name);  // the record is packed
            return 0;
        }
        return Fail(EINVAL);
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
        auto* value = static_cast<v4l2_control*>(argument);
        const auto control = std::find_if(described.controls.begin(), described.controls.end(),
                                          [&](const FakeControl& c) { return c.id == value->id; });
        if (control == described.controls.end())
            return Fail(EINVAL);
        if (request == VIDIOC_G_CTRL) {
            // A write-only control cannot be read and answers EACCES.
            if (control->flags & V4L2_CTRL_FLAG_WRITE_ONLY)
                return Fail(EACCES);
            // Every described control got a stored value in AddNode, so this read finds one.
            value->value = state.controlValues[value->id];
            return 0;
        }
        // Setting a control while its automatic mode is on fails with EACCES, checked before the
        // range.
        if (Governed(node, control->id))
            return Fail(EACCES);
        if (value->value < control->minimum || value->value > control->maximum)
            return Fail(ERANGE);
        // Menu controls accept only values that have a menu entry, even within minimum and
        // maximum.
        if ((control->type == V4L2_CTRL_TYPE_MENU || control->type == V4L2_CTRL_TYPE_INTEGER_MENU) &&
            !control->menu.count(value->value))
            return Fail(EINVAL);
        state.controlValues[value->id] = value->value;
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        auto* input = static_cast<v4l2_input*>(argument);
        if (input->index >= described.inputs.size())
            return Fail(EINVAL);
        const std::uint32_t index = input->index;
        *input = {};
        input->index = index;
        input->type = V4L2_INPUT_TYPE_CAMERA;
        CopyName(input->name, described.inputs[index]);
        return 0;
    }
    case VIDIOC_ENUMSTD: {
        auto* standard = static_cast<v4l2_standard*>(argument);
        if (standard->index >= described.standards.size())
            return Fail(described.standards.empty() ? ENODATA : EINVAL);
        const FakeStandard& offered = described.standards[standard->index];
        const std::uint32_t index = standard->index;
        *standard = {};
        standard->index = index;
        standard->id = offered.id;
        CopyName(standard->name, offered.name);
        return 0;
    }
    case VIDIOC_G_STD:
        if (described.standards.empty())
            return Fail(ENODATA);
        *static_cast<v4l2_std_id*>(argument) = state.standard;
        return 0;
    case VIDIOC_S_STD: {
        const v4l2_std_id wanted = *static_cast<v4l2_std_id*>(argument);
        const auto found = std::find_if(described.standards.begin(), described.standards.end(),
                                        [&](const FakeStandard& s) { return s.id == wanted; });
        if (found == described.standards.end())
            return Fail(EINVAL);
        if (!node.buffers.empty())
            return Fail(EBUSY);
        // Changing the standard also resizes the format to the standard's frame size through
        // SetFormat.
        state.standard = wanted;
        v4l2_pix_format pix = state.format;
        pix.width = found->width;
        pix.height = found->height;
        SetFormat(node, pix);
        return 0;
    }
    case VIDIOC_G_INPUT:
        *static_cast<int*>(argument) = state.input;
        return 0;
    case VIDIOC_S_INPUT: {
        const int index = *static_cast<int*>(argument);
        if (index < 0 || static_cast<std::size_t>(index) >= described.inputs.size())
            return Fail(EINVAL);
        state.input = index;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* request = static_cast<v4l2_requestbuffers*>(argument);
        if (request->memory != V4L2_MEMORY_MMAP || request->type != captureType)
            return Fail(EINVAL);
        // Count 0 frees all buffers and empties the queue, refused with EBUSY while any buffer is
        // still mapped.
        if (request->count == 0) {
            if (state.mapped > 0)
                return Fail(EBUSY);  // buffers still mapped cannot be freed
            node.buffers.clear();
            node.bufferMapped.clear();
            node.queued.clear();
            ++state.freed;
            return 0;
        }
        if (described.busy || state.streaming || !node.buffers.empty())
            return Fail(EBUSY);
        // At most three buffers are allocated, each of the current sizeimage, and the granted
        // count is written back to the caller.
        request->count = std::min<std::uint32_t>(request->count, 3);  // it hands out fewer than asked
        node.buffers.assign(request->count, std::vector<std::uint8_t>(state.format.sizeimage));
        node.bufferMapped.assign(request->count, false);
        state.buffersRequested = static_cast<int>(request->count);
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (!recordFits(*buffer) || buffer->index >= node.buffers.size())
            return Fail(EINVAL);
        if (planes) {
            buffer->m.planes[0].length = static_cast<std::uint32_t>(node.buffers[buffer->index].size());
            // The offset is index times kOffsetStep, the form Mmap accepts.
            buffer->m.planes[0].m.mem_offset = buffer->index * kOffsetStep;
            return 0;
        }
        buffer->length = static_cast<std::uint32_t>(node.buffers[buffer->index].size());
        buffer->m.offset = buffer->index * kOffsetStep;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (!recordFits(*buffer))
            return Fail(EINVAL);
        // An index past the allocated buffers, or one already queued, is refused.
        if (buffer->index >= node.buffers.size() ||
            std::find(node.queued.begin(), node.queued.end(), buffer->index) != node.queued.end())
            return Fail(EINVAL);
        node.queued.push_back(buffer->index);
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (!state.streaming || !recordFits(*buffer))
            return Fail(EINVAL);
        // When a script that is not real-time runs out and after is Vanish, this dequeue unplugs
        // the node for good.
        if (ScriptOver(node) && described.after == FakeNode::AfterScript::Vanish) {
            node.vanished = true;
            return Fail(ENODEV);
        }
        // No frame ready gives EAGAIN, as on a non-blocking descriptor.
        if (!FrameReady(node))
            return Fail(EAGAIN);
        // A frame can be preceded by ioErrorsBefore failed dequeues; the counter resets when the
        // frame is delivered.
        if (node.ioErrorsGiven < described.frames[node.nextFrame].ioErrorsBefore) {
            ++node.ioErrorsGiven;
            return Fail(EIO);
        }
        node.ioErrorsGiven = 0;
        const FakeFrame& frame = described.frames[node.nextFrame++];
        // A real-time node loops its script from the start.
        if (described.realTime && node.nextFrame >= described.frames.size())
            node.nextFrame = 0;
        ++node.dequeued;
        // Buffers are filled in the order they were queued.
        const std::uint32_t index = node.queued.front();
        node.queued.pop_front();
        std::vector<std::uint8_t>& storage = node.buffers[index];
        // Frame bytes past the buffer's size are dropped, and bytesused reports only what fit.
        const std::size_t used = std::min(frame.bytes.size(), storage.size());
        std::copy_n(frame.bytes.begin(), used, storage.begin());
        // skippedBefore leaves a gap in the sequence numbers, as dropped frames do.
        node.deviceSequence += frame.skippedBefore;
        // The device's clock: its rate, or the time the script gives.
        const std::int64_t intervalUs =
            state.interval.denominator ? std::int64_t{state.interval.numerator} * 1000000 / state.interval.denominator : 33333;
        // The first frame after STREAMON is stamped at 7200 seconds; later ones advance by
        // sinceLastUs or by the interval times one plus the skipped frames, so at 1/30, two
        // skipped frames add 3 * 33333 = 99999 microseconds.
        if (node.clockUs == 0)
            node.clockUs = std::int64_t{7200} * 1000000;  // the machine has been up for a while
        else
            node.clockUs += frame.sinceLastUs ? frame.sinceLastUs : intervalUs * (1 + frame.skippedBefore);
        buffer->index = index;
        buffer->bytesused = static_cast<std::uint32_t>(used);
        if (planes)
            buffer->m.planes[0].bytesused = static_cast<std::uint32_t>(used);
        buffer->flags = frame.flags;
        if (described.timestamps) {
            buffer->flags |= V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
            buffer->timestamp.tv_sec = node.clockUs / 1000000;
            buffer->timestamp.tv_usec = node.clockUs % 1000000;
        }
        // The frame gets the current sequence number, and the next frame gets one more.
        buffer->sequence = node.deviceSequence++;
        buffer->field = V4L2_FIELD_NONE;
        return 0;
    }
    case VIDIOC_STREAMON:
        // STREAMON needs allocated buffers and the node's own buffer type.
        if (node.buffers.empty() || *static_cast<int*>(argument) != static_cast<int>(captureType))
            return Fail(EINVAL);
        state.streaming = true;
        // Resets the simulated clock and the real-time schedule, which counts from now.
        node.clockUs = 0;
        node.started = std::chrono::steady_clock::now();
        node.dequeued = 0;
        ++state.streamOns;
        return 0;
    case VIDIOC_STREAMOFF:
        // STREAMOFF always succeeds and drops queued buffers, but keeps the script position, so
        // streaming again continues the script.
        state.streaming = false;
        node.queued.clear();
        ++state.streamOffs;
        return 0;
    default:
        // Any other request is unsupported and answers ENOTTY.
        return Fail(ENOTTY);
    }
}

// Whether an automatic mode that is on holds this control.
bool FakeV4l2::Governed(Node& node, std::uint32_t id) const
{
    // A control governs another when its governs field names it, and its automatic mode counts as
    // on whenever its value differs from manualValue.
    for (const FakeControl& control : node.described.controls)
        if (control.governs == id && node.state.controlValues[control.id] != control.manualValue)
            return true;
    return false;
}

// Gone already, or about to be: the next dequeue finds the device unplugged.
bool FakeV4l2::Unplugged(const Node& node) const
{
    // Lets Poll report the hang-up before the dequeue that would unplug the node.
    return node.vanished || (ScriptOver(node) && node.described.after == FakeNode::AfterScript::Vanish);
}

bool FakeV4l2::ScriptOver(const Node& node) const
{
    // A script can only run out while streaming, and never on a real-time node, which loops.
    return node.state.streaming && !node.described.realTime && node.nextFrame >= node.described.frames.size();
}

bool FakeV4l2::FrameReady(const Node& node) const
{
    // A frame needs streaming, a queued buffer and a frame left in the script; a real-time node
    // also waits until the frame is due.
    if (!node.state.streaming || node.queued.empty() || node.nextFrame >= node.described.frames.size())
        return false;
    return !node.described.realTime || std::chrono::steady_clock::now() >= NextDue(node);
}

// When a real-time device has its next frame.
std::chrono::steady_clock::time_point FakeV4l2::NextDue(const Node& node) const
{
    const v4l2_fract interval = node.state.interval;
    const std::int64_t intervalUs = interval.denominator ? std::int64_t{interval.numerator} * 1000000 / interval.denominator : 33333;
    // Frame n is due n intervals after STREAMON: at 1/30 with three frames dequeued, 99999
    // microseconds after it.
    return node.started + std::chrono::microseconds(intervalUs * static_cast<std::int64_t>(node.dequeued));
}

void* FakeV4l2::Mmap(int fd, std::size_t length, off_t offset)
{
    std::lock_guard lock(mutex_);
    Node* node = NodeFor(fd);
    if (!node || node->vanished || node->described.mmapFails) {
        // The errno follows the first failed check: EBADF for an unknown descriptor, then ENODEV
        // for a vanished node, then ENOMEM for a node described with mmapFails.
        errno = !node ? EBADF : node->vanished ? ENODEV : ENOMEM;
        return MAP_FAILED;
    }
    const auto index = static_cast<std::size_t>(offset) / kOffsetStep;
    // The length must equal the buffer's size exactly, and each buffer can be mapped only once at
    // a time.
    if (static_cast<std::size_t>(offset) % kOffsetStep != 0 || index >= node->buffers.size() ||
        length != node->buffers[index].size() || node->bufferMapped[index]) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    node->bufferMapped[index] = true;
    ++node->state.mapped;
    ++node->state.mmaps;
    // The address is the buffer's own storage, so dequeued frames appear directly in the mapping.
    return node->buffers[index].data();
}

int FakeV4l2::Munmap(void* address, std::size_t length)
{
    std::lock_guard lock(mutex_);
    // With no descriptor to go by, every node is searched for a mapped buffer starting at this
    // address.
    for (auto& [path, node] : nodes_) {
        for (std::size_t index = 0; index < node.buffers.size(); ++index) {
            if (node.buffers[index].data() != address || !node.bufferMapped[index])
                continue;
            if (length != node.buffers[index].size())
                return Fail(EINVAL);
            node.bufferMapped[index] = false;
            --node.state.mapped;
            ++node.state.munmaps;
            return 0;
        }
    }
    return Fail(EINVAL);
}

int FakeV4l2::Poll(int fd, short events, int timeoutMs)
{
    std::unique_lock lock(mutex_);
    Node* node = NodeFor(fd);
    if (!node)
        return Fail(EBADF);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool woken = false;
    // Waits until the node is unplugged or a frame is ready; a real-time stream also wakes at its
    // next due time, since no notify announces that.
    while (!(woken = Unplugged(*node) || FrameReady(*node))) {
        auto until = deadline;
        if (node->described.realTime && node->state.streaming)
            until = std::min(until, NextDue(*node));
        // A zero or negative timeout leaves after one check without waiting.
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        changed_.wait_until(lock, until);
    }
    if (!woken)
        return 0;
    if (Unplugged(*node))
        return POLLERR | POLLHUP;
    // A ready frame reports POLLIN only if the caller asked for it; otherwise the result is 0.
    return events & POLLIN;
}

}  // namespace v4l2test
