#pragma once
// The table of live cameras (10 capture slots, 30 network-camera slots), the selected camera,
// the driver list and the start-up creation of the first camera. Main thread only.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/event_bus.h"
#include "picture/avi_file.h"
#include "video/capture_backend.h"
#include "video/preview_holder.h"
#include "video/vg_camera0.h"

namespace vigilaro {

struct Settings;
class VG_camera;
class VG_IPcamera;
class VG_StreamCamera;
class myjepg;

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
inline constexpr int kCaptureSlots = 10;
inline constexpr int kIpSlots = 30;
inline constexpr int kMaxDrivers = 10;

// The cameras of one program: what the cameras share (the settings, the window that hosts them,
// the preview windows' factory, the clip codec dialog, the network cameras' storage mode and
// their current picture) is handed in here, and each camera reaches it through its table.
class CameraTable {
public:
    CameraTable(CameraHost& host, Settings& settings, myjepg& currentPicture);
    ~CameraTable();
    CameraTable(const CameraTable&) = delete;
    CameraTable& operator=(const CameraTable&) = delete;

    CameraHost& Host() const { return host_; }
    Settings& settings() const { return settings_; }
    // The picture a network camera showed last, which its clips append (main thread).
    myjepg& CurrentPicture() const { return currentPicture_; }
    // The factory every preview window is created with; without one, windows exist only in
    // memory (scripts and tests).
    void SetWindowFactory(PreviewWindowFactory* factory) { windows_ = factory; }
    PreviewWindowFactory& Windows() const;
    // Where the cameras tell of what the window may ask about (a refused certificate); set
    // before any camera runs, read from the cameras' worker threads. None: nobody is told.
    void SetEventBus(EventBus* bus) { bus_ = bus; }
    EventBus* Bus() const { return bus_; }
    // The codec dialog a network camera's clip asks with while no codec is chosen (null: the
    // default, Motion-JPEG without asking). Read when the clip needs it.
    void SetClipCodecChooser(CodecChooser* chooser) { codecChooser_ = chooser; }
    CodecChooser& ClipCodecChooser();
    // The network cameras' effective storage mode: pictures as files in ipcam_temp_dir (true)
    // or JPEGs in memory. Taken over from the settings when they are loaded or stored; read by
    // the download workers.
    void SetIpCamSaveToDisk(bool on) { saveToDisk_ = on; }
    bool IpCamSaveToDisk() const { return saveToDisk_; }

    void Clear();
    // Everything the table holds, the no-device window and the driver list too: at exit.
    void Release();
    VG_camera* CreateCaptureCamera();
    // The first free network-camera slot gets a new camera; null when none is free.
    VG_IPcamera* CreateIpCamera();
    // The same for a stream camera (an address FFmpeg reads), in the same slots.
    VG_StreamCamera* CreateStreamCamera();
    VG_camera0* SelectedCamera() const;
    // The first camera showing this name; null when none does.
    VG_camera0* CameraNamed(const std::string& name) const;
    bool HasSelectedCamera() const;
    bool SelectedIsActiveIpCamera() const;
    bool SelectedIsCaptureCamera() const;
    VG_camera* FirstCaptureCamera() const;
    int16_t CameraCount() const;
    void DeselectAllCameras();
    void SelectFirstCamera();
    void ShowUnselectedPreviews();
    void SetAllTopMost();
    void SetAllNotTopMost();
    void RefreshCameraTitles();
    void SelectDriverByName(const std::string& name);
    int16_t EnumerateDrivers();
    bool CreateStartupCamera();

    std::array<std::unique_ptr<VG_camera>, kCaptureSlots> capture;
    std::array<std::unique_ptr<VG_camera0>, kIpSlots> ip;
    int camerasCreated = 0;
    int captureCreated = 0;
    int ipCreated = 0;
    std::unique_ptr<PreviewHolder> noDeviceHolder;
    std::vector<DriverEntry> drivers;

private:
    // Capture slots first, then the network cameras: every live camera in table order.
    template <class F>
    void ForEachCamera(F f) const;

    // Asks the chooser set at the moment the clip needs it.
    class TableCodecChooser : public CodecChooser {
    public:
        explicit TableCodecChooser(const std::atomic<CodecChooser*>& chooser) : chooser_(chooser) {}
        bool Choose(AviOptionsBlock& options) override;

    private:
        const std::atomic<CodecChooser*>& chooser_;
    };

    CameraHost& host_;
    Settings& settings_;
    myjepg& currentPicture_;
    PreviewWindowFactory* windows_ = nullptr;
    EventBus* bus_ = nullptr;
    std::atomic<CodecChooser*> codecChooser_{nullptr};
    TableCodecChooser tableChooser_{codecChooser_};
    std::atomic<bool> saveToDisk_{false};
};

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
