#pragma once
// A V4L2 video capture device through libv4l2, which hands out every camera's frames as RGB24
// whatever the camera sends. The device calls go through V4l2Ops, a thin layer that tests
// replace with a fake device (formats it refuses, a device unplugged in the middle of a stream).
//
// One V4l2Device is used by one thread at a time: the camera's capture thread while it streams,
// the main thread otherwise.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vigilaro {

class V4l2Ops {
public:
    virtual ~V4l2Ops() = default;
    virtual int Open(const std::string& path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void* Mmap(size_t length, int prot, int flags, int fd, off_t offset) = 0;
    virtual int Munmap(void* address, size_t length) = 0;
    // Waits until a frame can be taken: >0 ready, 0 time-out, <0 error (errno set).
    virtual int WaitReadable(int fd, int timeoutMs) = 0;
};

// The real devices, through libv4l2.
V4l2Ops& SystemV4l2Ops();

struct V4l2Info {
    std::string path;     // "/dev/video0"
    std::string card;     // the device's name
    std::string driver;   // the kernel driver's name
    std::string version;  // the driver version, "6.1.0"
};

// One size a pixel format offers (discrete sizes; a stepwise range is given by its ends).
struct V4l2FormatSize {
    uint32_t fourcc = 0;
    std::string description;
    uint32_t width = 0;
    uint32_t height = 0;
};

// A control a capture device offers (brightness, contrast, exposure, white balance, ...).
struct DeviceControl {
    enum class Kind { Integer, Boolean, Menu, Button };
    uint32_t id = 0;
    std::string name;
    Kind kind = Kind::Integer;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t step = 1;
    int32_t defaultValue = 0;
    int32_t value = 0;
    std::vector<std::pair<int32_t, std::string>> menu;  // index and name of each entry
};

// Reads the device's identity; false when it is no video capture device that can stream.
bool ProbeV4l2Device(V4l2Ops& ops, const std::string& path, V4l2Info& info);

// The capture devices among /dev/video0 to /dev/video9, in number order.
std::vector<V4l2Info> ListV4l2Devices(V4l2Ops& ops = SystemV4l2Ops());

class V4l2Device {
public:
    enum class ReadResult { Frame, TimedOut, Gone, Failed };
    // Called with each frame: top row first, red, green, blue, width x 3 bytes per row.
    using FrameSink = std::function<void(const uint8_t* rgb, uint32_t width, uint32_t height)>;

    explicit V4l2Device(V4l2Ops& ops = SystemV4l2Ops()) : ops_(ops) {}
    ~V4l2Device();
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // Asks for RGB24 at this size; the device answers with the nearest it offers, which
    // Width() and Height() then tell.
    bool SetSize(uint32_t width, uint32_t height);
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    // Frames per second the device is asked for; false when it cannot be set.
    bool SetFrameRate(uint32_t fps);

    std::vector<V4l2FormatSize> FormatSizes();
    std::vector<DeviceControl> Controls();
    bool SetControl(uint32_t id, int32_t value);

    bool StartStreaming();
    void StopStreaming();
    bool Streaming() const { return streaming_; }
    // Waits up to timeoutMs for the next frame and hands it to sink.
    ReadResult ReadFrame(int timeoutMs, const FrameSink& sink);

    const std::string& LastError() const { return lastError_; }

private:
    int Xioctl(unsigned long request, void* arg);
    bool Fail(const std::string& what);
    void UnmapBuffers();

    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };

    V4l2Ops& ops_;
    int fd_ = -1;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t bytesPerLine_ = 0;
    std::vector<Buffer> buffers_;
    std::vector<uint8_t> packed_;
    bool streaming_ = false;
    std::string lastError_;
};

}  // namespace vigilaro
