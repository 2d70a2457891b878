/*
 * Emulates a V4L2 camera for capture code that goes through V4l2Ops, so no real device is needed.
 * Public fields set what the device offers before a run and record what it was asked. Ioctl
 * answers the requests of a capture path: format and rate first, then REQBUFS, whose buffers are
 * sized from the current format, then QUERYBUF and Mmap, then QBUF, STREAMON and rounds of
 * WaitReadable and DQBUF. Buffers live in memory_ and queued_ holds the indexes handed back by
 * QBUF. Every call but Close takes the mutex, and once gone_ is set, calls fail until PlugIn.
 */
#pragma once
// A V4L2 capture device in memory, behind the device-operations layer: the formats and sizes it
// offers, controls, mmap streaming, and faults (a format it refuses, unplugging mid-stream).

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/v4l2_device.h"

namespace vigilaro::test {

class FakeV4l2 : public V4l2Ops {
public:
    // A frame size offered through ENUM_FRAMESIZES and chosen from by Nearest on S_FMT.
    struct Size {
        uint32_t width, height;
    };

    std::string path = "/dev/video0";
    std::string card = "Fake Camera";
    uint32_t version = (6u << 16) | (1u << 8) | 7u;
    // False makes QUERYCAP report an output-only device without the streaming capability.
    bool canCapture = true;
    std::vector<Size> sizes = {{320, 240}, {640, 480}, {1280, 720}};
    bool refuseRgb = false;      // libv4l2 could not convert: S_FMT answers another format
    // Widens both bytesperline in G_FMT/S_FMT and each REQBUFS buffer; 640 wide with padding 4
    // gives 1924 bytes a row and 1924 * 480 = 923520 bytes a buffer.
    uint32_t padding = 0;        // bytes at the end of every row
    // At -1 the device never goes away. A positive n counts down by one for each delivered frame.
    // At 0 the next DQBUF sets gone_ and fails with ENODEV; with 2, two frames arrive and the
    // third dequeue fails.
    int unplugAfterFrames = -1;  // frames delivered before the device goes away
    // The only controls QUERYCTRL, G_CTRL and S_CTRL know; the map's id order drives the NEXT_CTRL
    // walk.
    std::map<uint32_t, int32_t> controlValues = {{V4L2_CID_BRIGHTNESS, 128}};

    // What the device was asked.
    uint32_t width = 640, height = 480;
    // Set by S_PARM from the denominator of timeperframe; G_PARM reports an interval of 1/fps.
    uint32_t fps = 30;
    // Counts successful Open calls only; Opens() reads it under the mutex.
    int opens = 0;
    // Up by one for each successful Mmap and down for each Munmap, so 0 after a run means every
    // mapping was released.
    int mapped = 0;

    // Only the configured path opens, and only while plugged in. Other methods ignore the fixed
    // descriptor 42, and the open flags are ignored.
    int Open(const std::string& p, int) override {
        std::lock_guard lock(mutex_);
        if (p != path || gone_) {
            errno = ENOENT;
            return -1;
        }
        ++opens;
        return 42;
    }
    int Close(int) override { return 0; }
    // QUERYBUF hands out offset index * 4096, so offset 8192 selects buffer 2. The length must
    // equal that buffer's size exactly, or the call answers MAP_FAILED. The pointer returned is
    // the buffer's own memory.
    void* Mmap(size_t length, int, int, int, off_t offset) override {
        std::lock_guard lock(mutex_);
        const size_t i = static_cast<size_t>(offset) / 4096;
        if (i >= memory_.size() || length != memory_[i].size()) {
            return MAP_FAILED;
        }
        ++mapped;
        return memory_[i].data();
    }
    // Keeps no record of mappings; it only counts them down.
    int Munmap(void*, size_t) override {
        std::lock_guard lock(mutex_);
        --mapped;
        return 0;
    }
    // Ignores the timeout and never blocks: 1 when a buffer is queued, 0 when none is, like a poll
    // that timed out, and -1 with ENODEV once gone.
    int WaitReadable(int, int) override {
        std::lock_guard lock(mutex_);
        if (gone_) {
            errno = ENODEV;
            return -1;
        }
        return queued_.empty() ? 0 : 1;
    }

    // Every request fails with ENODEV while gone; unknown requests fail with ENOTTY.
    int Ioctl(int, unsigned long request, void* arg) override {
        std::lock_guard lock(mutex_);
        if (gone_) {
            errno = ENODEV;
            return -1;
        }
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* cap = static_cast<v4l2_capability*>(arg);
                // snprintf cuts the card name to the field and keeps it terminated.
                std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "%s",
                              card.c_str());
                std::strncpy(reinterpret_cast<char*>(cap->driver), "fake", sizeof cap->driver);
                cap->version = version;
                cap->capabilities = canCapture ? V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING
                                               : V4L2_CAP_VIDEO_OUTPUT;
                return 0;
            }
            case VIDIOC_G_FMT:
            // On S_FMT the requested size is first snapped to a listed size. Both requests then
            // report the current format: RGB24, or YUYV when refuseRgb is set. sizeimage is
            // bytesperline * height, so 320x240 without padding gives 960 * 240 = 230400.
            case VIDIOC_S_FMT: {
                auto* f = static_cast<v4l2_format*>(arg);
                if (request == VIDIOC_S_FMT) {
                    // A request for 800x600 has squared distance 160² + 120² = 40000 to 640x480,
                    // 244800 to 1280x720 and 360000 to 320x240, so 640x480 is chosen.
                    const Size s = Nearest(f->fmt.pix.width, f->fmt.pix.height);
                    width = s.width;
                    height = s.height;
                }
                f->fmt.pix.width = width;
                f->fmt.pix.height = height;
                f->fmt.pix.pixelformat = refuseRgb ? V4L2_PIX_FMT_YUYV : V4L2_PIX_FMT_RGB24;
                f->fmt.pix.bytesperline = width * 3 + padding;
                f->fmt.pix.sizeimage = f->fmt.pix.bytesperline * height;
                return 0;
            }
            case VIDIOC_G_PARM:
            case VIDIOC_S_PARM: {
                auto* p = static_cast<v4l2_streamparm*>(arg);
                if (request == VIDIOC_S_PARM) {
                    // Only the denominator is kept; the numerator of the request is ignored.
                    fps = p->parm.capture.timeperframe.denominator;
                }
                p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
                p->parm.capture.timeperframe = {1, fps};
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* d = static_cast<v4l2_fmtdesc*>(arg);
                // Only index 0 exists, so the caller's enumeration stops after one YUYV entry.
                if (d->index > 0) {
                    errno = EINVAL;
                    return -1;
                }
                d->pixelformat = V4L2_PIX_FMT_YUYV;
                std::strcpy(reinterpret_cast<char*>(d->description), "YUYV 4:2:2");
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* s = static_cast<v4l2_frmsizeenum*>(arg);
                // An index past the list ends the enumeration with EINVAL.
                if (s->index >= sizes.size()) {
                    errno = EINVAL;
                    return -1;
                }
                s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                s->discrete = {sizes[s->index].width, sizes[s->index].height};
                return 0;
            }
            case VIDIOC_QUERYCTRL: {
                auto* q = static_cast<v4l2_queryctrl*>(arg);
                // With NEXT_CTRL the flag is masked off and the control with the next higher id is
                // returned; id 0 with the flag yields the first control. Without the flag, only an
                // exact id matches.
                const uint32_t after = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
                auto it = (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) ? controlValues.upper_bound(after)
                                                             : controlValues.find(after);
                if (it == controlValues.end()) {
                    errno = EINVAL;
                    return -1;
                }
                *q = {};
                q->id = it->first;
                q->type = V4L2_CTRL_TYPE_INTEGER;
                std::strcpy(reinterpret_cast<char*>(q->name),
                            it->first == V4L2_CID_BRIGHTNESS ? "Brightness" : "Other");
                q->maximum = 255;
                q->step = 1;
                q->default_value = 128;
                return 0;
            }
            case VIDIOC_G_CTRL:
            case VIDIOC_S_CTRL: {
                auto* c = static_cast<v4l2_control*>(arg);
                auto it = controlValues.find(c->id);
                // An unknown id, or an S_CTRL value above 255, fails with EINVAL.
                if (it == controlValues.end() || (request == VIDIOC_S_CTRL && c->value > 255)) {
                    errno = EINVAL;
                    return -1;
                }
                if (request == VIDIOC_S_CTRL) {
                    it->second = c->value;
                }
                // Both requests answer with the stored value, after any change.
                c->value = it->second;
                return 0;
            }
            case VIDIOC_REQBUFS: {
                auto* r = static_cast<v4l2_requestbuffers*>(arg);
                // Allocates exactly count buffers sized from the current width, height and
                // padding, dropping earlier buffers and the queue. S_FMT must therefore come
                // before REQBUFS.
                memory_.assign(r->count, std::vector<uint8_t>((width * 3 + padding) * height));
                queued_.clear();
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                b->length = static_cast<uint32_t>(memory_[b->index].size());
                // Mmap divides this offset back into the index.
                b->m.offset = b->index * 4096;
                return 0;
            }
            case VIDIOC_QBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                queued_.push_back(b->index);
                return 0;
            }
            case VIDIOC_DQBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                // The unplug countdown has run out: this dequeue is the fault.
                if (unplugAfterFrames == 0) {
                    gone_ = true;
                    errno = ENODEV;
                    return -1;
                }
                if (queued_.empty()) {
                    // Nothing is queued: EAGAIN, as from a non-blocking device.
                    errno = EAGAIN;
                    return -1;
                }
                b->index = queued_.front();
                queued_.pop_front();
                // delivered is incremented first, so the first frame paints number 1.
                Paint(memory_[b->index], ++delivered);
                // Always the full buffer, row padding included.
                b->bytesused = static_cast<uint32_t>(memory_[b->index].size());
                if (unplugAfterFrames > 0) {
                    --unplugAfterFrames;
                }
                return 0;
            }
            case VIDIOC_STREAMON:
                // Only the flag changes; DQBUF does not look at it.
                streaming = true;
                return 0;
            case VIDIOC_STREAMOFF:
                streaming = false;
                return 0;
            default:
                errno = ENOTTY;
                return -1;
        }
    }

    // The device goes away at once, or comes back after an unplug. Any thread.
    void Unplug() {
        std::lock_guard lock(mutex_);
        // Any call from another thread finishes first, since it holds the mutex. Every later call
        // sees the device gone.
        gone_ = true;
    }
    bool Gone() {
        std::lock_guard lock(mutex_);
        return gone_;
    }
    int Opens() {
        std::lock_guard lock(mutex_);
        return opens;
    }
    void PlugIn() {
        std::lock_guard lock(mutex_);
        // Also clears the countdown so streaming can resume without a further unplug; buffers and
        // queue are kept.
        gone_ = false;
        unplugAfterFrames = -1;
    }

    bool streaming = false;
    // Frames handed out over the object's life; neither REQBUFS nor PlugIn resets it.
    uint32_t delivered = 0;

private:
    // Picks the smallest squared distance; strict < keeps the earlier listed size on a tie. sizes
    // must not be empty.
    Size Nearest(uint32_t w, uint32_t h) const {
        Size best = sizes.front();
        uint64_t bestDistance = UINT64_MAX;
        for (const Size& s : sizes) {
            const int64_t dw = int64_t{s.width} - w;
            const int64_t dh = int64_t{s.height} - h;
            const uint64_t d = static_cast<uint64_t>(dw * dw + dh * dh);
            if (d < bestDistance) {
                bestDistance = d;
                best = s;
            }
        }
        return best;
    }
    // Each frame: every pixel's red byte is the frame's number, green the row, blue the column.
    void Paint(std::vector<uint8_t>& memory, uint32_t number) const {
        // Rows are written at the padded stride, so padding bytes keep their zeros from REQBUFS.
        // Row and column are cut to 8 bits, so rows 256 apart paint alike.
        const uint32_t stride = width * 3 + padding;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t* p = &memory[y * stride + x * 3];
                p[0] = static_cast<uint8_t>(number);
                p[1] = static_cast<uint8_t>(y);
                p[2] = static_cast<uint8_t>(x);
            }
        }
    }

    // One byte vector per buffer index.
    std::vector<std::vector<uint8_t>> memory_;
    // Indexes handed back by QBUF; DQBUF takes the oldest first.
    std::deque<uint32_t> queued_;
    std::mutex mutex_;  // the capture thread and the test use the device
    // Set by Unplug or the countdown, cleared only by PlugIn.
    bool gone_ = false;
};

}  // namespace vigilaro::test
