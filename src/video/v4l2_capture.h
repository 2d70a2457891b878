#pragma once
// The capture back end for a V4L2 device. A capture thread streams from the device, keeps the
// newest frame for grabs and hands frames to the preview at the preview rate. When the device
// goes away (unplugged), the thread closes it and opens it again once it is back, with the
// size it had.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/v4l2_device.h"
#include "video/capture_backend.h"
#include "video/clip_recorder.h"

namespace vigilaro {

class V4l2Capture : public CaptureBackend {
public:
    explicit V4l2Capture(std::string path, V4l2Ops& ops = SystemV4l2Ops());
    ~V4l2Capture() override;

    bool Connect() override;
    void Disconnect() override;
    bool Connected() const override { return connected_; }

    bool GetStatus(CaptureStatus& status) override;
    void SetPreview(bool on) override;
    void SetPreviewRate(uint32_t millisecondsPerFrame) override;

    uint32_t VideoCompression() override { return 0; }
    bool GrabFrame(CaptureFrame& frame) override;
    bool SaveDib(const std::string& path) override;
    bool GrabDib(CaptureFrame& frame) override;

    bool GetSetup(CaptureSetup& setup) override;
    bool SetSetup(const CaptureSetup& setup) override;
    bool SetCaptureFile(const std::string& path) override;
    bool StartCapture() override;
    void StopCapture() override { recorder_.Stop(); }
    std::string CaptureError() const override { return recorder_.Error(); }
    void KeepPreEvent(double seconds) override;

    FrameSlot<CaptureFrame>& Frames() override { return frames_; }

    std::vector<CaptureControl> Controls() override;
    bool SetControl(uint32_t id, int32_t value) override;
    std::vector<CaptureFormatChoice> FormatChoices() override;
    CaptureFormatChoice CurrentFormat() override;
    bool SetFormat(const CaptureFormatChoice& choice) override;

    bool DevicePresent() const override { return connected_ && present_; }
    bool HasFrame() const override;

private:
    // Runs on the capture thread.
    void Run();
    // Opens the device at the wanted size and streams.
    bool OpenAndStream() REQUIRES(deviceMutex_) EXCLUDES(mutex_);
    // A 24-bit DIB frame of the newest frame; false when there is none. Any thread (the clip
    // recorder's too).
    bool NewestAsDib(CaptureFrame& frame) EXCLUDES(mutex_);

    std::string path_;
    // The device is used by the capture thread one frame at a time and by the main thread
    // (controls, formats) in between. Taken before mutex_ when both are needed.
    Mutex deviceMutex_ ACQUIRED_BEFORE(mutex_);
    V4l2Device device_ GUARDED_BY(deviceMutex_);

    mutable Mutex mutex_;  // the fields below, to the frame slot
    CondVar wake_;
    std::thread thread_;
    bool stop_ GUARDED_BY(mutex_) = false;
    bool preview_ GUARDED_BY(mutex_) = false;
    uint32_t previewMs_ GUARDED_BY(mutex_) = 66;
    uint32_t wantWidth_ GUARDED_BY(mutex_) = 640;
    uint32_t wantHeight_ GUARDED_BY(mutex_) = 480;
    uint32_t width_ GUARDED_BY(mutex_) = 0;
    uint32_t height_ GUARDED_BY(mutex_) = 0;
    std::vector<uint8_t> newest_ GUARDED_BY(mutex_);  // top-down RGB of the newest frame
    uint64_t newestNumber_ GUARDED_BY(mutex_) = 0;
    CaptureSetup setup_ GUARDED_BY(mutex_);
    std::string captureFile_ GUARDED_BY(mutex_);
    std::atomic<bool> connected_{false};
    std::atomic<bool> present_{false};

    FrameSlot<CaptureFrame> frames_;
    ClipRecorder recorder_;  // last: it stops before the rest goes
};

}  // namespace vigilaro
