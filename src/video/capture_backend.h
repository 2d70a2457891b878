#pragma once
// What a capture-device camera needs of a capture back end: connect to a device, the newest
// frame with its format, saving the current frame as a DIB file, preview on and off at a rate,
// capture to a file with an optional time limit and audio, and the data the four driver
// dialogs show. Two back ends stand behind it, created by CreateCaptureBackend: V4L2 devices
// and the built-in test driver.
//
// A back end runs a capture thread of its own that keeps the newest frame; every function here
// is called on the main thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/fourcc.h"
#include "base/frame_slot.h"
#include "platform/v4l2_device.h"

namespace vigilaro {

// A frame as a capture driver delivers it: a DIB's pixel rows, bottom row first, packed (no row
// padding). Uncompressed frames are 16-bit 5-5-5, 24-bit or 32-bit blue-green-red; a
// compressed frame holds its coded bytes and compression names the code.
struct CaptureFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t compression = 0;  // 0 uncompressed, else a four-character code
    uint16_t bitsPerPixel = 24;
    std::vector<uint8_t> data;
};

struct CaptureStatus {
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    bool audioHardwarePresent = false;
    bool capturingNow = false;
};

// The capture set-up the camera reads, changes field by field and writes back.
struct CaptureSetup {
    uint32_t microSecPerFrame = 66667;
    bool yield = true;
    bool captureAudio = false;
    bool abortLeftMouse = false;
    bool abortRightMouse = false;
    bool limitEnabled = false;
    uint16_t timeLimit = 0;  // seconds
    // The clip codec, as the 44-byte block avi_codec_options stores it.
    std::array<uint8_t, 44> codec{};
};

// One entry of the driver list: the device's name and its driver's version.
struct CaptureDeviceInfo {
    std::string name;
    std::string version;
    std::string path;  // device node; empty for the test driver
    bool testDriver = false;
};

// A setting the Video Source dialog offers (brightness, contrast, exposure, ...).
using CaptureControl = DeviceControl;

// A frame size the Video Format dialog offers, with the pixel format the device sends it in.
struct CaptureFormatChoice {
    std::string format;  // "YUYV 4:2:2", "Motion-JPEG", "24-bit RGB", ...
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const CaptureFormatChoice&) const = default;
};

class CaptureBackend {
public:
    virtual ~CaptureBackend() = default;

    virtual bool Connect() = 0;
    virtual void Disconnect() = 0;
    virtual bool Connected() const = 0;
    // False while a connected device is away (unplugged); it comes back by itself.
    virtual bool DevicePresent() const { return Connected(); }
    // A frame can be grabbed now (a device just connected may have none yet).
    virtual bool HasFrame() const { return DevicePresent(); }

    virtual bool GetStatus(CaptureStatus& status) = 0;
    virtual bool HasOverlay() const { return false; }
    // Preview on or off; while on, frames arrive at the preview rate.
    virtual void SetPreview(bool on) = 0;
    virtual void SetPreviewRate(uint32_t millisecondsPerFrame) = 0;

    // The compression of the current video format (0: uncompressed).
    virtual uint32_t VideoCompression() = 0;
    // The current frame in the device's format; false when none can be had now.
    virtual bool GrabFrame(CaptureFrame& frame) = 0;
    // Writes the current frame as a DIB file (any bit depth the BMP reader accepts).
    virtual bool SaveDib(const std::string& path) = 0;
    // The current frame as a 24-bit DIB in memory, for readers that need no file.
    virtual bool GrabDib(CaptureFrame& /*frame*/) { return false; }

    virtual bool GetSetup(CaptureSetup& setup) = 0;
    virtual bool SetSetup(const CaptureSetup& setup) = 0;
    virtual bool SetCaptureFile(const std::string& path) = 0;
    // Captures to the capture file with the set-up; ends by StopCapture or the time limit.
    virtual bool StartCapture() = 0;
    virtual void StopCapture() = 0;
    // Keeps the last `seconds` of frames for the next capture to start with; 0 stops it.
    virtual void KeepPreEvent(double /*seconds*/) {}
    // Why the last capture ended early or failed (a full disk, a camera gone), empty when it
    // ran as asked.
    virtual std::string CaptureError() const { return ""; }

    // The newest frame for the preview window, always 24-bit (taken up on the main thread's
    // timer).
    virtual FrameSlot<CaptureFrame>& Frames() = 0;

    // Data of the driver dialogs.
    virtual std::vector<CaptureControl> Controls() { return {}; }
    virtual bool SetControl(uint32_t /*id*/, int32_t /*value*/) { return false; }
    virtual std::vector<CaptureFormatChoice> FormatChoices() { return {}; }
    virtual CaptureFormatChoice CurrentFormat() { return {}; }
    // The device takes the nearest it offers.
    virtual bool SetFormat(const CaptureFormatChoice& /*choice*/) { return false; }
    // Only back ends with a display of their own have a Video Display dialog.
    virtual bool HasDisplayDialog() const { return false; }
};

// The driver list: the V4L2 capture devices, then the test driver when it is enabled
// (--test-camera or VIGILARO_TEST_CAMERA).
std::vector<CaptureDeviceInfo> EnumerateCaptureDevices();
void EnableTestCaptureDriver(bool on);
bool TestCaptureDriverEnabled();

std::unique_ptr<CaptureBackend> CreateCaptureBackend(const CaptureDeviceInfo& device);

}  // namespace vigilaro
