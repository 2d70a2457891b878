#include "video/camera_table.h"

#include <new>

#include "base/log.h"
#include "base/main_thread.h"
#include "video/vg_camera.h"

namespace vigilaro {

namespace {
CameraHost* cameraHost = nullptr;

// Capture slots first, then the network cameras: every live camera in table order.
template <class F>
void ForEachCamera(F f) {
    for (auto& c : Cameras().capture) {
        if (c) {
            f(*c);
        }
    }
    for (auto& c : Cameras().ip) {
        if (c) {
            f(*c);
        }
    }
}

bool IsActive(VG_camera0& c) {
    return !c.IsIpCamera() || c.ActiveFlag();
}
}  // namespace

std::string DriverEntry::DisplayName(int /*position*/) const {
    return driverName + " " + driverVersion;
}

void SetCameraHost(CameraHost* host) {
    cameraHost = host;
}

CameraHost* TheCameraHost() {
    return cameraHost;
}

CameraTable& Cameras() {
    AssertMainThread();
    static CameraTable table;
    return table;
}

void ClearCameraTable() {
    CameraTable& t = Cameras();
    for (auto& c : t.capture) {
        c.reset();
    }
    for (auto& c : t.ip) {
        c.reset();
    }
}

void ReleaseCameraTable() {
    ClearCameraTable();
    Cameras().noDeviceHolder.reset();
    Cameras().drivers.clear();
}

VG_camera* CreateCaptureCamera() {
    for (auto& slot : Cameras().capture) {
        if (!slot) {
            slot.reset(new (std::nothrow) VG_camera());
            if (slot) {
                ++Cameras().captureCreated;
            }
            return slot.get();
        }
    }
    return nullptr;
}

VG_camera0* SelectedCamera() {
    for (auto& c : Cameras().capture) {
        if (c && c->selected) {
            return c.get();
        }
    }
    for (auto& c : Cameras().ip) {
        if (c && c->selected) {
            return c.get();
        }
    }
    return nullptr;
}

bool HasSelectedCamera() {
    return SelectedCamera() != nullptr;
}

bool SelectedIsActiveIpCamera() {
    VG_camera0* c = SelectedCamera();
    return c && c->IsIpCamera() && c->ActiveFlag();
}

bool SelectedIsCaptureCamera() {
    VG_camera0* c = SelectedCamera();
    return c && !c->IsIpCamera();
}

VG_camera* FirstCaptureCamera() {
    for (auto& c : Cameras().capture) {
        if (c) {
            return c.get();
        }
    }
    return nullptr;
}

int16_t CameraCount() {
    int16_t n = 0;
    ForEachCamera([&](VG_camera0& c) { n = static_cast<int16_t>(n + (IsActive(c) ? 1 : 0)); });
    return n;
}

void DeselectAllCameras() {
    ForEachCamera([](VG_camera0& c) { c.selected = false; });
}

void SelectFirstCamera() {
    for (auto& c : Cameras().capture) {
        if (c) {
            c->selected = true;
            return;
        }
    }
    for (auto& c : Cameras().ip) {
        if (c) {
            c->selected = true;
            return;
        }
    }
}

void ShowUnselectedPreviews() {
    ForEachCamera([](VG_camera0& c) {
        if (IsActive(c) && !c.selected && c.holder) {
            c.holder->Show(true);
        }
    });
}

void SetAllTopMost() {
    ForEachCamera([](VG_camera0& c) {
        if (IsActive(c)) {
            c.SetTopMost();
        }
    });
}

void SetAllNotTopMost() {
    ForEachCamera([](VG_camera0& c) {
        if (IsActive(c)) {
            c.SetNotTopMost();
        }
    });
}

void RefreshCameraTitles() {
    ForEachCamera([](VG_camera0& c) {
        if (c.holder) {
            c.holder->ShowTitle(c.GetName());
        }
    });
    if (cameraHost) {
        cameraHost->CamerasChanged();
    }
}

int16_t EnumerateDrivers() {
    CameraTable& t = Cameras();
    t.drivers.clear();
    int index = 0;
    for (const CaptureDeviceInfo& device : EnumerateCaptureDevices()) {
        if (static_cast<int>(t.drivers.size()) >= kMaxDrivers) {
            break;
        }
        DriverEntry e;
        e.driverIndex = index++;
        e.driverName = device.name.substr(0, 100);
        e.driverVersion = device.version.substr(0, 80);
        e.device = device;
        t.drivers.push_back(std::move(e));
    }
    return static_cast<int16_t>(t.drivers.size());
}

bool CreateStartupCamera() {
    CameraTable& t = Cameras();
    if (EnumerateDrivers() > 0) {
        if (!CreateCaptureCamera()) {
            return false;
        }
        DeselectAllCameras();
        FirstCaptureCamera()->selected = true;
        return true;
    }
    LogDebug(LogCategory::Video, "no video device found");
    t.noDeviceHolder = std::make_unique<PreviewHolder>();
    t.noDeviceHolder->SetNoDevice();
    t.noDeviceHolder->Create();
    return false;
}

void SelectDriverByName(const std::string& name) {
    VG_camera0* cam = SelectedCamera();
    if (!cam || Cameras().drivers.empty()) {
        return;
    }
    if (DriverEntry* current = cam->GetDriverEntry();
        current && current->DisplayName(cam->GetDriverPosition()) == name) {
        return;
    }
    bool bound = false;
    for (DriverEntry& e : Cameras().drivers) {
        for (int position = 0; position < e.entryCount && !bound; ++position) {
            if (e.DisplayName(position) == name) {
                cam->SetDriver(&e, position);
                bound = true;
            }
        }
        if (bound) {
            break;
        }
    }
    if (!bound) {
        cam->SetDriver(&Cameras().drivers.front(), 0);
    }
    if (!cam->Connect() && cam->holder) {
        cam->holder->SetNoDevice();
    }
}

bool CamW::OnLeftDown() const {
    return !holder_->IsFullScreen();
}

void CamW::OnLeftUp() {
    if (camera_) {
        camera_->LeaveFullScreen();
    } else {
        holder_->LeaveFullScreen(false);
    }
}

void CamW::OnLeftDoubleClick() {
    if (holder_->IsFullScreen()) {
        return;
    }
    if (camera_ && !camera_->selected && cameraHost && cameraHost->CameraSwitchAllowed()) {
        DeselectAllCameras();
        camera_->selected = true;
        RefreshCameraTitles();
    } else {
        holder_->SetCaption(!holder_->IsCaptionShown());
    }
    if (holder_->Window()) {
        holder_->Window()->Repaint();
    }
}

void CamW::OnRightDoubleClick() {
    if (!holder_->IsFullScreen() && cameraHost) {
        cameraHost->ToggleMainWindow();
    }
}

}  // namespace vigilaro
