/*
 * Holds the program's cameras in two slot arrays, capture and ip, where stream cameras share the
 * ip slots. It also holds the capture drivers found on the system and a placeholder preview for
 * when there are none. Cameras are created in the first free slot and destroyed by Clear or
 * Release. Every scan visits the capture slots before the ip ones. CreateStartupCamera enumerates
 * drivers and creates and selects the first capture camera, and SelectDriverByName then binds that
 * camera to a driver and connects it. CamW turns mouse events on a preview into selecting a
 * camera, toggling the caption, leaving full screen or toggling the main window.
 */
#include "video/camera_table.h"

#include <new>

#include "base/log.h"
#include "base/main_thread.h"
#include "video/stream_camera.h"
#include "video/vg_camera.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {

namespace {
// Capture cameras always count as active; an IP camera counts only while its active flag is set.
bool IsActive(VG_camera0& c) {
    return !c.IsIpCamera() || c.ActiveFlag();
}
}  // namespace

// The position is ignored, so every position of a driver has the same name. A name search in
// SelectDriverByName therefore binds position 0 of the first matching driver.
std::string DriverEntry::DisplayName(int /*position*/) const {
    return driverName + " " + driverVersion;
}

CameraTable::CameraTable(CameraHost& host, Settings& settings, myjepg& currentPicture)
    : host_(host), settings_(settings), currentPicture_(currentPicture) {}

CameraTable::~CameraTable() {
    Release();
}

// Visits the capture slots and then the ip slots in slot order, skipping empty ones.
template <class F>
void CameraTable::ForEachCamera(F f) const {
    for (auto& c : capture) {
        if (c) {
            f(*c);
        }
    }
    for (auto& c : ip) {
        if (c) {
            f(*c);
        }
    }
}

// Without a window factory of its own, previews go to memory windows.
PreviewWindowFactory& CameraTable::Windows() const {
    return windows_ ? *windows_ : MemoryPreviewWindows();
}

// The chooser pointer is loaded atomically on every call. When none is set, a DefaultCodecChooser
// is used for this call only.
bool CameraTable::TableCodecChooser::Choose(AviOptionsBlock& options) {
    if (CodecChooser* chooser = chooser_.load()) {
        return chooser->Choose(options);
    }
    DefaultCodecChooser fallback;
    return fallback.Choose(options);
}

CodecChooser& CameraTable::ClipCodecChooser() {
    return tableChooser_;
}

void CameraTable::Clear() {
    AssertMainThread();
    for (auto& c : capture) {
        c.reset();
    }
    for (auto& c : ip) {
        c.reset();
    }
}

// Cameras go first, because SetDriver gives a camera a pointer into drivers; clearing drivers
// first would leave those pointers dangling. The destructor relies on this too.
void CameraTable::Release() {
    Clear();
    noDeviceHolder.reset();
    drivers.clear();
}

// A failed nothrow allocation leaves the slot empty, returns null and counts nothing. Null also
// means every slot is taken. captureCreated counts creations, not live cameras.
VG_camera* CameraTable::CreateCaptureCamera() {
    for (auto& slot : capture) {
        if (!slot) {
            slot.reset(new (std::nothrow) VG_camera(*this));
            if (slot) {
                ++captureCreated;
            }
            return slot.get();
        }
    }
    return nullptr;
}

VG_IPcamera* CameraTable::CreateIpCamera() {
    for (auto& slot : ip) {
        if (!slot) {
            auto* camera = new (std::nothrow) VG_IPcamera(*this);
            slot.reset(camera);
            if (camera) {
                ++ipCreated;
            }
            return camera;
        }
    }
    return nullptr;
}

// A stream camera takes an ip slot and is counted in ipCreated, just like an IP camera.
VG_StreamCamera* CameraTable::CreateStreamCamera() {
    for (auto& slot : ip) {
        if (!slot) {
            auto* camera = new (std::nothrow) VG_StreamCamera(*this);
            slot.reset(camera);
            if (camera) {
                ++ipCreated;
            }
            return camera;
        }
    }
    return nullptr;
}

// The selected flags are not kept exclusive here. The first selected camera wins, capture before
// ip.
VG_camera0* CameraTable::SelectedCamera() const {
    for (auto& c : capture) {
        if (c && c->selected) {
            return c.get();
        }
    }
    for (auto& c : ip) {
        if (c && c->selected) {
            return c.get();
        }
    }
    return nullptr;
}

VG_camera0* CameraTable::CameraNamed(const std::string& name) const {
    for (auto& c : capture) {
        if (c && c->GetName() == name) {
            return c.get();
        }
    }
    for (auto& c : ip) {
        if (c && c->GetName() == name) {
            return c.get();
        }
    }
    return nullptr;
}

bool CameraTable::HasSelectedCamera() const {
    return SelectedCamera() != nullptr;
}

bool CameraTable::SelectedIsActiveIpCamera() const {
    VG_camera0* c = SelectedCamera();
    return c && c->IsIpCamera() && c->ActiveFlag();
}

bool CameraTable::SelectedIsCaptureCamera() const {
    VG_camera0* c = SelectedCamera();
    return c && !c->IsIpCamera();
}

VG_camera* CameraTable::FirstCaptureCamera() const {
    for (auto& c : capture) {
        if (c) {
            return c.get();
        }
    }
    return nullptr;
}

// Counts only active cameras, so an IP camera whose active flag is clear is left out.
int16_t CameraTable::CameraCount() const {
    int16_t n = 0;
    ForEachCamera([&](VG_camera0& c) { n = static_cast<int16_t>(n + (IsActive(c) ? 1 : 0)); });
    return n;
}

void CameraTable::DeselectAllCameras() {
    ForEachCamera([](VG_camera0& c) { c.selected = false; });
}

// Only the first camera found is marked, and the others keep their flags, so callers deselect
// first.
void CameraTable::SelectFirstCamera() {
    for (auto& c : capture) {
        if (c) {
            c->selected = true;
            return;
        }
    }
    for (auto& c : ip) {
        if (c) {
            c->selected = true;
            return;
        }
    }
}

void CameraTable::ShowUnselectedPreviews() {
    ForEachCamera([](VG_camera0& c) {
        if (IsActive(c) && !c.selected && c.holder) {
            c.holder->Show(true);
        }
    });
}

void CameraTable::SetAllTopMost() {
    ForEachCamera([](VG_camera0& c) {
        if (IsActive(c)) {
            c.SetTopMost();
        }
    });
}

void CameraTable::SetAllNotTopMost() {
    ForEachCamera([](VG_camera0& c) {
        if (IsActive(c)) {
            c.SetNotTopMost();
        }
    });
}

void CameraTable::RefreshCameraTitles() {
    ForEachCamera([](VG_camera0& c) {
        if (c.holder) {
            c.holder->ShowTitle(c.GetName());
        }
    });
    host_.CamerasChanged();
}

// Keeps at most kMaxDrivers devices, indexed in enumeration order. Names are cut to 100 characters
// and versions to 80. Returns the number kept.
int16_t CameraTable::EnumerateDrivers() {
    drivers.clear();
    int index = 0;
    for (const CaptureDeviceInfo& device : EnumerateCaptureDevices()) {
        if (static_cast<int>(drivers.size()) >= kMaxDrivers) {
            break;
        }
        DriverEntry e;
        e.driverIndex = index++;
        e.driverName = device.name.substr(0, 100);
        e.driverVersion = device.version.substr(0, 80);
        e.device = device;
        drivers.push_back(std::move(e));
    }
    return static_cast<int16_t>(drivers.size());
}

// With devices, one capture camera is created and made the only selected one; false means no free
// slot or no memory. Without devices, a no-device preview is shown and false is returned.
bool CameraTable::CreateStartupCamera() {
    if (EnumerateDrivers() > 0) {
        if (!CreateCaptureCamera()) {
            return false;
        }
        DeselectAllCameras();
        FirstCaptureCamera()->selected = true;
        return true;
    }
    LogDebug(LogCategory::Video, "no video device found");
    noDeviceHolder = std::make_unique<PreviewHolder>(Windows(), &host_);
    noDeviceHolder->SetNoDevice();
    noDeviceHolder->Create();
    return false;
}

// A camera already bound under this name is not reconnected. An unknown name falls back to the
// first driver at position 0. A failed connect marks the preview as having no device.
void CameraTable::SelectDriverByName(const std::string& name) {
    VG_camera0* cam = SelectedCamera();
    if (!cam || drivers.empty()) {
        return;
    }
    if (DriverEntry* current = cam->GetDriverEntry();
        current && current->DisplayName(cam->GetDriverPosition()) == name) {
        return;
    }
    bool bound = false;
    for (DriverEntry& e : drivers) {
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
        cam->SetDriver(&drivers.front(), 0);
    }
    if (!cam->Connect() && cam->holder) {
        cam->holder->SetNoDevice();
    }
}

bool CamW::OnLeftDown() const {
    // Returns true unless the preview is in full screen.
    return !holder_->IsFullScreen();
}

// Full screen is left through the camera when the window belongs to one, else through the holder
// alone.
void CamW::OnLeftUp() {
    if (camera_) {
        camera_->LeaveFullScreen();
    } else {
        holder_->LeaveFullScreen(false);
    }
}

// Does nothing in full screen. An unselected camera becomes the only selected one when the host
// allows switching; otherwise the caption is toggled. The window is repainted either way.
void CamW::OnLeftDoubleClick() {
    if (holder_->IsFullScreen()) {
        return;
    }
    CameraHost* host = holder_->Host();
    if (camera_ && !camera_->selected && host && host->CameraSwitchAllowed()) {
        camera_->Table().DeselectAllCameras();
        camera_->selected = true;
        camera_->Table().RefreshCameraTitles();
    } else {
        holder_->SetCaption(!holder_->IsCaptionShown());
    }
    if (holder_->Window()) {
        holder_->Window()->Repaint();
    }
}

// Toggles the main window only outside full screen and only when the holder has a host.
void CamW::OnRightDoubleClick() {
    if (!holder_->IsFullScreen() && holder_->Host()) {
        holder_->Host()->ToggleMainWindow();
    }
}

}  // namespace vigilaro
