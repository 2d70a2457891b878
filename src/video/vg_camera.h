#pragma once
// The capture-device camera: a V4L2 device or the test driver behind a CaptureBackend. It
// keeps the driver's status, capabilities and capture set-up, switches the preview, grabs
// single frames into 24-bit BMP files, records clips and opens the driver dialogs. Main thread
// only; the back end's own thread only delivers frames.

#include <memory>
#include <string>

#include "video/capture_backend.h"
#include "video/vg_camera0.h"

namespace vigilaro {

struct Settings;
class VG_camera;

// The driver dialogs, given by the desktop program (tests and scripts have none).
class CameraDialogs {
public:
    virtual ~CameraDialogs() = default;
    virtual void VideoSource(VG_camera& camera) = 0;
    virtual void VideoFormat(VG_camera& camera) = 0;
    virtual void VideoDisplay(VG_camera& camera) = 0;
    virtual void VideoCompression(VG_camera& camera) = 0;
    // "Preview Window Size": edits view_user_size, view_user_width and view_user_height,
    // starting from the camera's preview size when none is stored.
    virtual void PreviewWindowSize(VG_camera& camera, Settings& settings) = 0;
};
void SetCameraDialogs(CameraDialogs* dialogs);

class VG_camera : public VG_camera0 {
public:
    explicit VG_camera(CameraTable& table);
    ~VG_camera() override;

    bool Connect() override;
    void SetDriver(DriverEntry* entry, int position) override;
    void InstallFrameCallback() override;
    bool QueryStatus() override;
    bool QueryCaps() override;
    CaptureCaps GetCaps() override;
    bool QuerySetup() override;
    bool IsRecording() override;
    void SetPreviewRate(int fps) override;
    void PreviewOn() override;
    void PreviewOff() override;
    void GetPreviewSize(int& width, int& height) override;
    void ApplyScaleAndTitle() override;
    void FullScreen() override;
    void OnlyPreview() override;
    bool LeaveFullScreen() override;
    void GetFrameSize(uint16_t& width, uint16_t& height) override;
    void VideoFormatDialog() override;
    void VideoSourceDialog() override;
    void VideoDisplayDialog() override;
    void VideoCompressionDialog() override;
    void RefreshAudioFlag() override;
    void SetCaptureDefaults() override;
    bool StartRecording(const std::string& file) override;
    bool StartRecordingFor(const std::string& file, int seconds) override;
    void KeepPreEvent(double seconds) override;
    void SetRecordingRate(int fps) override;
    void AudioOn() override;
    void AudioOff() override;
    void StopRecording() override;
    void SetPreviewTitle(const std::string& text) override;
    void ShowNameAsTitle() override;
    bool GrabToFileNamed(const std::string& file) override;
    void GrabBySaveDib(const std::string& file) override;
    void GrabByFrameCallback(const std::string& file) override;
    bool GrabToMemory(PixelBuffer& pixels, int32_t& width, int32_t& height,
                      size_t& rowBytes) override;
    bool FrameReady() override;
    std::string GetName() override;
    DriverEntry* GetDriverEntry() override { return driverEntry; }
    int16_t GetDriverPosition() override { return driverPosition; }

    // The back end, for the preview window (frames) and the driver dialogs; null before
    // Connect.
    CaptureBackend* Backend() const { return backend_.get(); }
    // The video is scaled to the window (WM_CAP_SET_SCALE), else shown at its own size.
    bool VideoScaled() const { return scale_; }
    // Tests: the back end to connect instead of the driver entry's device.
    void UseBackendForTests(std::unique_ptr<CaptureBackend> backend);

    // Fields, in their order.
    DriverEntry* driverEntry = nullptr;
    int16_t driverPosition = -1;
    int16_t previewRate = 0;
    CaptureStatus status;
    CaptureCaps caps;
    CaptureSetup setup;
    int32_t frameCallbackInstalled = 0;

private:
    // The capture window exists: the back end is connected.
    bool Live() const;
    // A grabbed frame of any depth as packed 24-bit rows at the status size, in place; false
    // for a frame that does not fit it.
    bool To24Bit(CaptureFrame& frame) const;
    void SetScale(bool on);

    std::unique_ptr<CaptureBackend> backend_;
    std::unique_ptr<CaptureBackend> testBackend_;
    bool scale_ = false;
};

}  // namespace vigilaro
