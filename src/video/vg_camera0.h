#pragma once
// Every video source is a camera behind this one class: the capture-device camera (VG_camera)
// and the network camera. The main window, the timer, the detector, the mask window and the
// settings pages ask the selected camera to preview, grab a frame into a file, record a clip,
// show a driver dialog or tell its frame size; none of them talks to a device or an address.
// Main thread only, except Download (a network camera's worker).

#include <cstdint>
#include <memory>
#include <string>

#include "picture/pixel_buffer.h"

namespace vigilaro {

class CameraTable;
class PreviewHolder;
struct DriverEntry;

// What the capture driver says it can do.
struct CaptureCaps {
    bool hasOverlay = false;
    bool hasVideoSourceDialog = false;
    bool hasVideoFormatDialog = false;
    bool hasVideoDisplayDialog = false;
};

class VG_camera0 {
public:
    // The camera belongs to table, which outlives it.
    explicit VG_camera0(CameraTable& table);
    virtual ~VG_camera0();
    VG_camera0(const VG_camera0&) = delete;
    VG_camera0& operator=(const VG_camera0&) = delete;

    // The virtual operations, in their fixed order.
    virtual void CreatePreview();
    virtual void GetWindowPos(int& x, int& y);
    virtual void MovePreviewTo(int x, int y);
    virtual void SetTopMost();
    virtual void SetNotTopMost();
    virtual void SetPreviewSize(bool useUserSize, int width, int height);
    virtual bool Connect() = 0;
    virtual void SetDriver(DriverEntry* /*entry*/, int /*position*/) {}
    virtual void InstallFrameCallback() {}
    virtual bool IsPreviewOn() { return previewOn; }
    virtual bool IsIpCamera() { return isIpCamera; }
    virtual bool QueryStatus() { return false; }
    virtual bool QueryCaps() { return false; }
    virtual CaptureCaps GetCaps() { return {}; }
    virtual bool QuerySetup() { return false; }
    virtual bool IsRecording() { return false; }
    virtual void SetPreviewRate(int /*fps*/) {}
    virtual void PreviewOn() = 0;
    virtual void PreviewOff() = 0;
    virtual void GetPreviewSize(int& width, int& height) = 0;
    virtual void ApplyScaleAndTitle() = 0;
    virtual void FullScreen() = 0;
    virtual void OnlyPreview() = 0;
    virtual bool LeaveFullScreen() = 0;
    virtual void GetFrameSize(uint16_t& width, uint16_t& height) = 0;
    virtual void VideoFormatDialog() {}
    virtual void VideoSourceDialog() {}
    virtual void VideoDisplayDialog() {}
    virtual void VideoCompressionDialog() {}
    virtual void RefreshAudioFlag() = 0;
    virtual void SetCaptureDefaults() {}
    virtual bool StartRecording(const std::string& /*file*/) { return false; }
    virtual bool StartRecordingFor(const std::string& /*file*/, int /*seconds*/) { return false; }
    // Keeps the last `seconds` of pictures for the next clip to start with (0: none).
    virtual void KeepPreEvent(double /*seconds*/) {}
    virtual void SetRecordingRate(int /*fps*/) {}
    virtual void AudioOn() {}
    virtual void AudioOff() {}
    virtual void StopRecording() {}
    virtual void SetPreviewTitle(const std::string& text) = 0;
    virtual void ShowNameAsTitle() = 0;
    virtual void GrabToFile(const std::string& file) { GrabToFileNamed(file); }
    virtual bool GrabToFileNamed(const std::string& /*file*/) { return true; }
    virtual void GrabBySaveDib(const std::string& /*file*/) {}
    virtual void GrabByFrameCallback(const std::string& /*file*/) {}
    // What a grab would write, in memory: BMP order (bottom-up, blue-green-red), rows rowBytes
    // apart. For readers that want every picture (the web view), so no file is written for each.
    // False when the camera has no picture now.
    virtual bool GrabToMemory(PixelBuffer& /*pixels*/, int32_t& /*width*/, int32_t& /*height*/,
                              size_t& /*rowBytes*/) {
        return false;
    }
    // A grab would find a frame now. A camera without one yet is asked again on later ticks:
    // the window thread never waits for a frame.
    virtual bool FrameReady() { return true; }
    virtual std::string GetName() { return {}; }
    virtual void Configure(const std::string& /*url*/, const std::string& /*extension*/,
                           bool /*useUserSize*/, int /*width*/, int /*height*/, int /*interval*/) {}
    virtual DriverEntry* GetDriverEntry() { return nullptr; }
    virtual int16_t GetDriverPosition() { return -1; }
    virtual void ShowLastPicture() {}
    virtual void Tick() {}
    virtual bool Download() { return true; }
    virtual std::string GetUrl() { return {}; }
    virtual std::string GetTempName() { return {}; }
    virtual void Deactivate() {}
    virtual bool IsRecordingFlag() { return false; }
    virtual void BeginRecording(const std::string& /*file*/) {}
    virtual void EndRecording() {}
    virtual void RecordTick() {}

    // A network camera's active flag (capture cameras are always active).
    virtual bool ActiveFlag() const { return !isIpCamera; }
    // True while a network camera has not shown its first picture yet: the detector waits for
    // it before it takes its reference picture. Capture cameras never wait.
    virtual bool WaitingForFirstPicture() { return false; }
    // What the detector compares: the frame size and a grab of it. A camera may hand it a
    // smaller picture than it shows (a stream camera's 4K picture costs too much to compare).
    virtual void GetDetectionFrameSize(uint16_t& width, uint16_t& height) {
        GetFrameSize(width, height);
    }
    virtual bool GrabForDetection(const std::string& file) { return GrabToFileNamed(file); }

    CameraTable& Table() const { return table_; }

    // Fields, in their order.
    PreviewHolder* holder = nullptr;  // owned: released with the camera
    int16_t number = 0;
    bool useUserSize = false;
    int32_t userWidth = 320;
    int32_t userHeight = 240;
    bool audioFlag = false;
    bool previewOn = true;
    bool isIpCamera = false;
    bool selected = false;
    bool startupCreated = false;

protected:
    CameraTable& table_;
    std::unique_ptr<PreviewHolder> ownedHolder_;
};

}  // namespace vigilaro
