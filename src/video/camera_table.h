#pragma once
// The table of live cameras (10 capture slots, 30 network-camera slots), the selected camera,
// the driver list and the start-up creation of the first camera. Main thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "video/capture_backend.h"
#include "video/preview_holder.h"
#include "video/vg_camera0.h"

namespace vigilaro {

class VG_camera;

// One usable capture driver.
struct DriverEntry {
    uint16_t entryCount = 1;
    int32_t driverIndex = -1;
    std::string driverName;
    std::string driverVersion;
    CaptureDeviceInfo device;  // what the back end opens

    // "name version", the name shown and stored for position i.
    std::string DisplayName(int position) const;
};

// What the camera code needs of the main window.
class CameraHost {
public:
    virtual ~CameraHost() = default;
    // No detection, transfer or recording in progress, and a selected camera.
    virtual bool CameraSwitchAllowed() = 0;
    virtual void ToggleMainWindow() = 0;
    // The selected camera or the titles changed: the window refreshes its camera display.
    virtual void CamerasChanged() = 0;
};
void SetCameraHost(CameraHost* host);
CameraHost* TheCameraHost();

inline constexpr int kCaptureSlots = 10;
inline constexpr int kIpSlots = 30;
inline constexpr int kMaxDrivers = 10;

struct CameraTable {
    std::array<std::unique_ptr<VG_camera>, kCaptureSlots> capture;
    std::array<std::unique_ptr<VG_camera0>, kIpSlots> ip;
    int camerasCreated = 0;
    int captureCreated = 0;
    int ipCreated = 0;
    std::unique_ptr<PreviewHolder> noDeviceHolder;
    std::vector<DriverEntry> drivers;
};

CameraTable& Cameras();

void ClearCameraTable();
// Everything the table holds, the no-device window and the driver list too: at exit.
void ReleaseCameraTable();
VG_camera* CreateCaptureCamera();
VG_camera0* SelectedCamera();
bool HasSelectedCamera();
bool SelectedIsActiveIpCamera();
bool SelectedIsCaptureCamera();
VG_camera* FirstCaptureCamera();
int16_t CameraCount();
void DeselectAllCameras();
void SelectFirstCamera();
void ShowUnselectedPreviews();
void SetAllTopMost();
void SetAllNotTopMost();
void RefreshCameraTitles();
void SelectDriverByName(const std::string& name);
int16_t EnumerateDrivers();
bool CreateStartupCamera();

// The mouse on a camera's live video: the same rules as on its preview window.
class CamW {
public:
    CamW(VG_camera0* camera, PreviewHolder* holder) : camera_(camera), holder_(holder) {}
    // Left button down: false in full screen; true when the window should be dragged.
    bool OnLeftDown() const;
    void OnLeftUp();
    void OnLeftDoubleClick();
    void OnRightDoubleClick();

private:
    VG_camera0* camera_;
    PreviewHolder* holder_;
};

}  // namespace vigilaro
