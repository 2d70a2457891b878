#pragma once
// The built-in test driver: a capture back end without hardware. It shows a synthetic scene (a
// lit wall over a tiled floor with a little sensor noise, and a box that moves for four seconds
// and rests for four), or replays the pictures of a folder, and delivers its frames in the
// format chosen in its Video Format dialog: 24-bit, 32-bit or 16-bit 5-5-5 RGB, or YUYV 4:2:2
// (a compressed format, so grabs go through the DIB save). Tests and demonstrations on machines
// without a camera use it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video/capture_backend.h"
#include "video/clip_recorder.h"

namespace vigilaro {

inline constexpr const char* kTestDriverName = "Vigilaro Test Camera";
inline constexpr const char* kFormatRgb24 = "24-bit RGB";
inline constexpr const char* kFormatRgb32 = "32-bit RGB";
inline constexpr const char* kFormatRgb555 = "16-bit RGB 5-5-5";
inline constexpr const char* kFormatYuyv = "YUYV 4:2:2";
inline constexpr uint32_t kFourCcYuy2 = FourCc('Y', 'U', 'Y', '2');

// The synthetic scene. Any thread, one at a time.
class TestScene {
public:
    // Renders the scene at timeMs into a packed 24-bit DIB (bottom row first, blue, green, red).
    void Render(uint32_t timeMs, uint32_t width, uint32_t height, int32_t brightness,
                std::vector<uint8_t>& dib);

private:
    std::vector<uint8_t> background_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t noise_ = 0x9E3779B9u;
};

class TestCapture : public CaptureBackend {
public:
    // replayFolder: pictures (BMP, JPEG) shown one per frame in name order; empty for the scene.
    explicit TestCapture(std::string replayFolder = {});
    ~TestCapture() override;

    bool Connect() override;
    void Disconnect() override;
    bool Connected() const override { return connected_; }
    bool DevicePresent() const override;

    bool GetStatus(CaptureStatus& status) override;
    void SetPreview(bool on) override;
    void SetPreviewRate(uint32_t millisecondsPerFrame) override;

    uint32_t VideoCompression() override;
    bool GrabFrame(CaptureFrame& frame) override;
    bool SaveDib(const std::string& path) override;
    bool GrabDib(CaptureFrame& frame) override;

    bool GetSetup(CaptureSetup& setup) override;
    bool SetSetup(const CaptureSetup& setup) override;
    bool SetCaptureFile(const std::string& path) override;
    bool StartCapture() override;
    void StopCapture() override;
    std::string CaptureError() const override { return recorder_.Error(); }
    void KeepPreEvent(double seconds) override;

    FrameSlot<CaptureFrame>& Frames() override { return frames_; }

    std::vector<CaptureControl> Controls() override;
    bool SetControl(uint32_t id, int32_t value) override;
    std::vector<CaptureFormatChoice> FormatChoices() override;
    CaptureFormatChoice CurrentFormat() override;
    bool SetFormat(const CaptureFormatChoice& choice) override;

    // The scene moves with the program clock, so a test clock (SetClockForTests) holds it
    // still. SimulateUnplug makes the device vanish until SimulatePlugIn.
    void SimulateUnplug();
    // A clip is being written (also while unplugged, when the status cannot be asked).
    bool ClipRunning() const { return recorder_.Running(); }
    void SimulatePlugIn();

private:
    // Runs on the test driver's thread.
    void Run();
    // Any thread: the 24-bit frame of this moment.
    bool RenderLocked(uint32_t timeMs, CaptureFrame& frame) REQUIRES(mutex_);
    bool LoadReplayPicture(size_t index, CaptureFrame& frame) REQUIRES(mutex_);
    uint32_t NowMs() const REQUIRES(mutex_);

    mutable Mutex mutex_;  // the fields below, to the frame slot
    CondVar wake_;
    std::string replayFolder_ GUARDED_BY(mutex_);
    std::vector<std::string> replayFiles_ GUARDED_BY(mutex_);
    size_t replayNext_ GUARDED_BY(mutex_) = 0;
    std::thread thread_;
    bool stop_ GUARDED_BY(mutex_) = false;
    bool preview_ GUARDED_BY(mutex_) = false;
    uint32_t previewMs_ GUARDED_BY(mutex_) = 66;
    uint32_t width_ GUARDED_BY(mutex_) = 640;
    uint32_t height_ GUARDED_BY(mutex_) = 480;
    std::string format_ GUARDED_BY(mutex_) = kFormatRgb24;
    CaptureSetup setup_ GUARDED_BY(mutex_);
    std::string captureFile_ GUARDED_BY(mutex_);
    int32_t brightness_ GUARDED_BY(mutex_) = 0;
    bool unplugged_ GUARDED_BY(mutex_) = false;
    std::atomic<bool> connected_{false};
    uint64_t startMs_ GUARDED_BY(mutex_) = 0;
    TestScene scene_ GUARDED_BY(mutex_);
    std::vector<uint8_t> render_ GUARDED_BY(mutex_);

    FrameSlot<CaptureFrame> frames_;
    ClipRecorder recorder_;  // last: it stops before the rest goes
};

}  // namespace vigilaro
