/*
 * Drives V4L2 capture devices through V4l2Ops. Probing opens a node, checks that it can capture
 * and stream, and closes it again. A V4l2Device goes through Open, which asks for RGB24 at the
 * device's current size; then optional size, rate and control calls; then StartStreaming, which
 * maps and queues the driver's buffers. After that, each ReadFrame takes one filled buffer, hands
 * packed RGB rows to the sink and queues the buffer back. The size is fixed while streaming;
 * StopStreaming or Close releases the buffers, and every failure is kept in LastError and logged.
 */
#include "platform/v4l2_device.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/log.h"

namespace vigilaro {

namespace {

// Enough buffers that the device never waits for us, few enough to keep latency low.
constexpr uint32_t kBufferCount = 4;
// Sizes beyond this are refused rather than trusted (a broken driver's answer).
constexpr uint32_t kMaxSide = 16384;

// Passes each call to libv4l2, which converts the camera's own pixel formats; only WaitReadable
// uses plain poll.
class SystemOps : public V4l2Ops {
public:
    int Open(const std::string& path, int flags) override { return v4l2_open(path.c_str(), flags); }
    int Close(int fd) override { return v4l2_close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        return v4l2_ioctl(fd, request, arg);
    }
    void* Mmap(size_t length, int prot, int flags, int fd, off_t offset) override {
        return v4l2_mmap(nullptr, length, prot, flags, fd, offset);
    }
    int Munmap(void* address, size_t length) override { return v4l2_munmap(address, length); }
    int WaitReadable(int fd, int timeoutMs) override {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        // A descriptor that reports an error or a hang-up with no data means the device went away;
        // ENODEV lets ReadFrame answer Gone instead of trying to take a buffer.
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN)) {
            errno = ENODEV;
            return -1;
        }
        return r;
    }
};

// The device's name fields are fixed arrays that may be filled to the last byte with no
// terminator, so strnlen caps the length at size.
std::string Text(const uint8_t* bytes, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes),
                       strnlen(reinterpret_cast<const char*>(bytes), size));
}

// The kernel packs the version as one byte each for major, minor and patch: 0x060100 gives
// "6.1.0".
std::string VersionText(uint32_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    return text;
}

// These errors are read as an unplugged device rather than a passing failure; ReadFrame turns them
// into Gone.
bool IsGone(int error) {
    return error == ENODEV || error == ENXIO || error == EIO;
}

}  // namespace

V4l2Ops& SystemV4l2Ops() {
    static SystemOps ops;
    return ops;
}

bool ProbeV4l2Device(V4l2Ops& ops, const std::string& path, V4l2Info& info) {
    const int fd = ops.Open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    v4l2_capability cap{};
    bool ok = ops.Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    if (ok) {
        // When V4L2_CAP_DEVICE_CAPS is set, capabilities describes the whole hardware and
        // device_caps describes this node, so the node is judged by what it can do itself.
        const uint32_t caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        ok = (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
    }
    // info is written only when the probe succeeds; a refused device leaves it as it was.
    if (ok) {
        info.path = path;
        info.card = Text(cap.card, sizeof cap.card);
        info.driver = Text(cap.driver, sizeof cap.driver);
        info.version = VersionText(cap.version);
    }
    ops.Close(fd);
    return ok;
}

std::vector<V4l2Info> ListV4l2Devices(V4l2Ops& ops) {
    std::vector<V4l2Info> found;
    // Only the ten nodes /dev/video0 to /dev/video9 are tried; a node that does not exist simply
    // fails to open and is skipped.
    for (int n = 0; n <= 9; ++n) {
        V4l2Info info;
        if (ProbeV4l2Device(ops, "/dev/video" + std::to_string(n), info)) {
            found.push_back(std::move(info));
        }
    }
    return found;
}

V4l2Device::~V4l2Device() {
    Close();
}

// Retries a call that a signal interrupted, so EINTR never reaches the callers as a failure.
int V4l2Device::Xioctl(unsigned long request, void* arg) {
    int r;
    do {
        r = ops_.Ioctl(fd_, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool V4l2Device::Fail(const std::string& what) {
    // The message uses the current errno, so where no system call failed, the caller sets errno
    // before calling Fail, as SetSize and StartStreaming do.
    lastError_ = what + ": " + std::strerror(errno);
    LogWarning(LogCategory::Video, lastError_);
    return false;
}

bool V4l2Device::Open(const std::string& path) {
    // Reopening first releases the stream and the descriptor of the previous device.
    Close();
    fd_ = ops_.Open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        return Fail("cannot open " + path);
    }
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // When the device tells its current size, that size is asked for again; a side still at zero
    // becomes 640 or 480.
    if (Xioctl(VIDIOC_G_FMT, &fmt) == 0) {
        width_ = fmt.fmt.pix.width;
        height_ = fmt.fmt.pix.height;
    }
    // Every frame is asked for as RGB24; libv4l2 converts what the camera sends.
    return SetSize(width_ ? width_ : 640, height_ ? height_ : 480);
}

void V4l2Device::Close() {
    StopStreaming();
    if (fd_ >= 0) {
        ops_.Close(fd_);
        fd_ = -1;
    }
}

bool V4l2Device::SetSize(uint32_t width, uint32_t height) {
    // The size cannot change while buffers are mapped, because they were sized for the old format.
    if (fd_ < 0 || streaming_) {
        return false;
    }
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = width;
    fmt.fmt.pix.height = height;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    if (Xioctl(VIDIOC_S_FMT, &fmt) < 0) {
        return Fail("the device refuses RGB24 frames");
    }
    // The device may answer with another size (the nearest it has); a pixel format other than
    // RGB24 means libv4l2 could not convert, and the frames would be misread.
    if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24 || fmt.fmt.pix.width == 0 ||
        fmt.fmt.pix.height == 0 || fmt.fmt.pix.width > kMaxSide || fmt.fmt.pix.height > kMaxSide) {
        errno = EINVAL;
        return Fail("the device offers no usable RGB24 format");
    }
    width_ = fmt.fmt.pix.width;
    height_ = fmt.fmt.pix.height;
    // Rows may carry padding, and the stride is never less than a packed row: width 640 with
    // bytesperline 2048 keeps 2048; with bytesperline 0 it becomes 1920.
    bytesPerLine_ = fmt.fmt.pix.bytesperline >= width_ * 3 ? fmt.fmt.pix.bytesperline : width_ * 3;
    return true;
}

bool V4l2Device::SetFrameRate(uint32_t fps) {
    if (fd_ < 0 || fps == 0) {
        return false;
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(VIDIOC_G_PARM, &parm) < 0 ||
        !(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
        return false;
    }
    // The frame time is 1/fps seconds: fps 30 asks for 1/30.
    parm.parm.capture.timeperframe.numerator = 1;
    parm.parm.capture.timeperframe.denominator = fps;
    return Xioctl(VIDIOC_S_PARM, &parm) == 0;
}

std::vector<V4l2FormatSize> V4l2Device::FormatSizes() {
    std::vector<V4l2FormatSize> sizes;
    if (fd_ < 0) {
        return sizes;
    }
    // Both enumerations end at the first index the driver refuses; 64 formats and 256 sizes per
    // format bound a driver that never refuses.
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_fmtdesc desc{};
        desc.index = i;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(VIDIOC_ENUM_FMT, &desc) < 0) {
            break;
        }
        const std::string name = Text(desc.description, sizeof desc.description);
        for (uint32_t j = 0; j < 256; ++j) {
            v4l2_frmsizeenum fs{};
            fs.index = j;
            fs.pixel_format = desc.pixelformat;
            if (Xioctl(VIDIOC_ENUM_FRAMESIZES, &fs) < 0) {
                break;
            }
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.push_back({desc.pixelformat, name, fs.discrete.width, fs.discrete.height});
            } else {
                sizes.push_back(
                    {desc.pixelformat, name, fs.stepwise.min_width, fs.stepwise.min_height});
                sizes.push_back(
                    {desc.pixelformat, name, fs.stepwise.max_width, fs.stepwise.max_height});
                break;
            }
        }
    }
    return sizes;
}

std::vector<DeviceControl> V4l2Device::Controls() {
    std::vector<DeviceControl> controls;
    if (fd_ < 0) {
        return controls;
    }
    v4l2_queryctrl q{};
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    // The loop ends when the device has no next control; the count guards a device that
    // keeps answering.
    for (int guard = 0; guard < 1024 && Xioctl(VIDIOC_QUERYCTRL, &q) == 0; ++guard) {
        const uint32_t id = q.id;
        if (!(q.flags & V4L2_CTRL_FLAG_DISABLED) && q.type != V4L2_CTRL_TYPE_CTRL_CLASS) {
            DeviceControl c;
            c.id = id;
            c.name = Text(q.name, sizeof q.name);
            c.minimum = q.minimum;
            c.maximum = q.maximum;
            // A step of zero or below is stored as 1.
            c.step = q.step > 0 ? q.step : 1;
            c.defaultValue = q.default_value;
            bool known = true;
            switch (q.type) {
                case V4L2_CTRL_TYPE_INTEGER:
                    c.kind = DeviceControl::Kind::Integer;
                    break;
                case V4L2_CTRL_TYPE_BOOLEAN:
                    c.kind = DeviceControl::Kind::Boolean;
                    break;
                case V4L2_CTRL_TYPE_MENU:
                    c.kind = DeviceControl::Kind::Menu;
                    // Each index from minimum to maximum is queried, at most 256 of them; indexes
                    // the driver refuses are holes in the menu and are skipped.
                    for (int32_t m = q.minimum; m <= q.maximum && m - q.minimum < 256; ++m) {
                        v4l2_querymenu qm{};
                        qm.id = id;
                        qm.index = static_cast<uint32_t>(m);
                        if (Xioctl(VIDIOC_QUERYMENU, &qm) == 0) {
                            c.menu.emplace_back(m, Text(qm.name, sizeof qm.name));
                        }
                    }
                    break;
                case V4L2_CTRL_TYPE_BUTTON:
                    c.kind = DeviceControl::Kind::Button;
                    break;
                // Controls of any other type are left out of the list.
                default:
                    known = false;
                    break;
            }
            if (known) {
                v4l2_control value{};
                value.id = id;
                // If the current value cannot be read, the control's default is reported as its
                // value.
                c.value = Xioctl(VIDIOC_G_CTRL, &value) == 0 ? value.value : c.defaultValue;
                controls.push_back(std::move(c));
            }
        }
        q = {};
        // With the flag bit set, the driver answers with the first control after id, not id
        // itself; the query is cleared first so no field of the last answer is sent back.
        q.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    return controls;
}

bool V4l2Device::SetControl(uint32_t id, int32_t value) {
    if (fd_ < 0) {
        return false;
    }
    v4l2_control c{};
    c.id = id;
    c.value = value;
    // Fail returns false, so the result is true only when the driver takes the value, and a
    // refusal is logged.
    return Xioctl(VIDIOC_S_CTRL, &c) == 0 || Fail("the device refuses the control value");
}

bool V4l2Device::StartStreaming() {
    if (fd_ < 0) {
        return false;
    }
    if (streaming_) {
        return true;
    }
    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver may grant a count other than the four asked for; a count outside 1 to 32 is
    // refused.
    if (Xioctl(VIDIOC_REQBUFS, &req) < 0) {
        return Fail("the device has no streaming buffers");
    }
    if (req.count < 1 || req.count > 32) {
        errno = ENOMEM;
        return Fail("the device gives no usable number of buffers");
    }
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (Xioctl(VIDIOC_QUERYBUF, &buf) < 0) {
            // Each failure from here on unmaps what was mapped and frees the driver's buffers,
            // which leaves the device open but not streaming.
            UnmapBuffers();
            return Fail("cannot query a streaming buffer");
        }
        void* start = ops_.Mmap(buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
        if (start == MAP_FAILED) {
            UnmapBuffers();
            return Fail("cannot map a streaming buffer");
        }
        buffers_.push_back({start, buf.length});
        // Each buffer is queued as soon as it is mapped, so the driver can fill it once streaming
        // starts.
        if (Xioctl(VIDIOC_QBUF, &buf) < 0) {
            UnmapBuffers();
            return Fail("cannot queue a streaming buffer");
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Xioctl(VIDIOC_STREAMON, &type) < 0) {
        UnmapBuffers();
        return Fail("the device does not start streaming");
    }
    streaming_ = true;
    return true;
}

void V4l2Device::UnmapBuffers() {
    for (const Buffer& b : buffers_) {
        ops_.Munmap(b.start, b.length);
    }
    buffers_.clear();
    if (fd_ >= 0) {
        // Frees the driver's buffers, so the size can change afterwards.
        v4l2_requestbuffers req{};
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        Xioctl(VIDIOC_REQBUFS, &req);
    }
}

void V4l2Device::StopStreaming() {
    // With no stream and no buffers there is nothing to release, so Close after a failed start
    // makes no device calls.
    if (!streaming_ && buffers_.empty()) {
        return;
    }
    if (streaming_ && fd_ >= 0) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Xioctl(VIDIOC_STREAMOFF, &type);
    }
    streaming_ = false;
    UnmapBuffers();
}

V4l2Device::ReadResult V4l2Device::ReadFrame(int timeoutMs, const FrameSink& sink) {
    if (!streaming_) {
        return ReadResult::Failed;
    }
    const int ready = ops_.WaitReadable(fd_, timeoutMs);
    if (ready == 0) {
        return ReadResult::TimedOut;
    }
    if (ready < 0) {
        // A signal during the wait counts as a time-out, so the caller simply tries again.
        if (errno == EINTR) {
            return ReadResult::TimedOut;
        }
        const bool gone = IsGone(errno);
        Fail("waiting for a frame");
        return gone ? ReadResult::Gone : ReadResult::Failed;
    }
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(VIDIOC_DQBUF, &buf) < 0) {
        // The descriptor is non-blocking, so EAGAIN only means that no filled buffer is ready yet.
        if (errno == EAGAIN) {
            return ReadResult::TimedOut;
        }
        const bool gone = IsGone(errno);
        Fail("taking a frame");
        return gone ? ReadResult::Gone : ReadResult::Failed;
    }
    ReadResult result = ReadResult::Frame;
    // The last row need not be padded, so the frame needs height-1 full strides plus one packed
    // row: 640x480 with a stride of 2048 needs 2048*479 + 1920 = 982912 bytes.
    const size_t needed = static_cast<size_t>(bytesPerLine_) * (height_ - 1) + width_ * 3u;
    if (buf.index >= buffers_.size() || buf.bytesused < needed ||
        buffers_[buf.index].length < needed) {
        // A short frame (the device was unplugged while sending it) is dropped.
        result = ReadResult::TimedOut;
    } else if (bytesPerLine_ == width_ * 3) {
        // Packed rows go straight from the mapped buffer to the sink, without a copy.
        sink(static_cast<const uint8_t*>(buffers_[buf.index].start), width_, height_);
    } else {
        // Rows with padding: hand over packed rows, as the sink expects.
        packed_.resize(static_cast<size_t>(width_) * 3 * height_);
        const auto* src = static_cast<const uint8_t*>(buffers_[buf.index].start);
        // Copies width*3 bytes from each stride-long row; packed_ is kept between frames, so it is
        // reallocated only when a frame needs more room.
        for (uint32_t y = 0; y < height_; ++y) {
            std::memcpy(&packed_[static_cast<size_t>(y) * width_ * 3],
                        src + static_cast<size_t>(y) * bytesPerLine_, width_ * 3u);
        }
        sink(packed_.data(), width_, height_);
    }
    // The buffer goes back even after a dropped short frame; without this the driver would run out
    // of buffers to fill.
    if (Xioctl(VIDIOC_QBUF, &buf) < 0) {
        const bool gone = IsGone(errno);
        Fail("giving a buffer back");
        return gone ? ReadResult::Gone : ReadResult::Failed;
    }
    return result;
}

}  // namespace vigilaro
