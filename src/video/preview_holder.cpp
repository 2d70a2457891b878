/*
 * Drives one preview window through the PreviewWindow interface, keeping the mode flags and title
 * in the holder. Create asks the factory for the window; until then most methods do nothing, and
 * GetWindowPos reports 0,0. Every layout comes from PreviewSize and CaptionHeight: the window is
 * the picture plus the caption strip, and for capture cameras the video rectangle sits below the
 * strip. Entering full screen stores the window position in savedX/savedY, and leaving centres the
 * window in the work area and then moves it back there. The memory window records only its shown
 * flag and rectangle, so tests can read back what the holder set.
 */
#include "video/preview_holder.h"

#include "video/camera_table.h"

namespace vigilaro {

namespace {

// A window that exists only in memory: scripts and tests without a window system.
class MemoryWindow : public PreviewWindow {
public:
    void SetCamera(VG_camera0*) override {}
    void Show(bool show) override { shown_ = show; }
    bool IsShown() const override { return shown_; }
    PreviewRect WindowRect() const override { return rect_; }
    void SetWindowRect(const PreviewRect& rect) override { rect_ = rect; }
    void SetVideoRect(const PreviewRect&) override {}
    void SetTopMost(bool) override {}
    void PaintCaptionTitle(const std::string&) override {}
    void SetWindowTitle(const std::string&) override {}
    void Repaint() override {}

private:
    bool shown_ = false;
    PreviewRect rect_;
};

class MemoryWindowFactory : public PreviewWindowFactory {
public:
    std::unique_ptr<PreviewWindow> CreatePreviewWindow(PreviewHolder&) override {
        return std::make_unique<MemoryWindow>();
    }
    // Default metrics: caption 18, desktop 1024x768, work area 1024x740.
    ScreenMetrics Metrics() const override { return {}; }
};

}  // namespace

PreviewWindowFactory& MemoryPreviewWindows() {
    // Stateless, so one serves every program.
    static MemoryWindowFactory memory;
    return memory;
}

PreviewHolder::~PreviewHolder() = default;

void PreviewHolder::Create() {
    // Calling Create again replaces the window; the new one gets the current camera, but the title
    // and layout are not reapplied.
    window_ = windows_.CreatePreviewWindow(*this);
    window_->SetCamera(camera);
    // Only devices missing, or network cameras not created at startup, are shown here; any other
    // window keeps whatever shown state the factory gave it.
    if (noDevice || (camera && camera->IsIpCamera() && !camera->startupCreated)) {
        window_->Show(true);
        hidden = false;
    }
    // The live video of a capture camera (or of a holder still without camera) has its own
    // place inside the window, laid out by FitToPicture.
    hasCaptureWindow_ = !noDevice && (!camera || !camera->IsIpCamera());
    if (noDevice) {
        window_->Show(true);
        hidden = false;
        ShowTitle("No valid video device available !");
        // force is needed because fullScreen is false; with default metrics and the caption on,
        // the window becomes 320x258 at (352, 241).
        LeaveFullScreen(true);
    }
}

void PreviewHolder::PreviewSize(int& width, int& height) const {
    if (noDevice || !camera) {
        width = 320;
        height = 240;
        return;
    }
    camera->GetPreviewSize(width, height);
}

int PreviewHolder::CaptionHeight() const {
    return captionShown ? windows_.Metrics().captionHeight : 0;
}

std::string PreviewHolder::ShownTitle() const {
    // The star marks the selected camera only when the table holds two or more cameras.
    if (camera && camera->selected && camera->Table().CameraCount() >= 2) {
        return "* " + title;
    }
    return title;
}

void PreviewHolder::ShowTitle(const std::string& text) {
    title = text;
    if (window_) {
        const std::string shown = ShownTitle();
        window_->PaintCaptionTitle(shown);
        window_->SetWindowTitle(shown);
        window_->Repaint();
    }
}

void PreviewHolder::SetTitleSilently(const std::string& text) {
    title = text;
    if (window_) {
        // Unlike ShowTitle, this leaves the window title alone and does not repaint.
        window_->PaintCaptionTitle(ShownTitle());
    }
}

void PreviewHolder::SetCamera(VG_camera0* cam) {
    camera = cam;
    if (window_) {
        window_->SetCamera(cam);
    }
}

void PreviewHolder::Show(bool show) {
    hidden = !show;
    if (window_) {
        window_->Show(show);
    }
}

void PreviewHolder::GetWindowPos(int& x, int& y) const {
    const PreviewRect r = window_ ? window_->WindowRect() : PreviewRect{};
    x = r.x;
    y = r.y;
}

void PreviewHolder::MovePreviewTo(int x, int y) {
    if (!window_) {
        return;
    }
    PreviewRect r = window_->WindowRect();
    r.x = x;
    r.y = y;
    window_->SetWindowRect(r);
}

void PreviewHolder::SetTopMost() {
    if (window_) {
        window_->SetTopMost(true);
    }
}

void PreviewHolder::SetNotTopMost() {
    if (window_) {
        window_->SetTopMost(false);
    }
}

void PreviewHolder::FitToPicture() {
    if (!window_) {
        return;
    }
    int w = 0, h = 0;
    PreviewSize(w, h);
    const int c = CaptionHeight();
    // A 640x480 camera with an 18-pixel caption gets video {0,18,640,480} and a 640x498 window at
    // its current position.
    if (hasCaptureWindow_) {
        window_->SetVideoRect({0, c, w, h});
    }
    PreviewRect r = window_->WindowRect();
    r.width = w;
    r.height = h + c;
    window_->SetWindowRect(r);
}

void PreviewHolder::SetCaption(bool on) {
    captionShown = on;
    // Toggling the caption resizes the window first, then lets the camera reapply its scale and
    // title.
    FitToPicture();
    if (camera) {
        camera->ApplyScaleAndTitle();
    }
}

void PreviewHolder::EnterFullScreen() {
    if (!window_) {
        return;
    }
    // The position is kept for LeaveFullScreen, which moves the window back there.
    GetWindowPos(savedX, savedY);
    fullScreen = true;
    const ScreenMetrics m = windows_.Metrics();
    window_->SetWindowRect({0, 0, m.desktopWidth, m.desktopHeight});
    if (hasCaptureWindow_) {
        window_->SetVideoRect({0, 0, m.desktopWidth, m.desktopHeight});
    }
}

void PreviewHolder::EnterOnlyPreview() {
    if (!window_) {
        return;
    }
    GetWindowPos(savedX, savedY);
    fullScreen = true;
    onlyPreview = true;
    const ScreenMetrics m = windows_.Metrics();
    int w = 0, h = 0;
    PreviewSize(w, h);
    window_->SetWindowRect({0, 0, m.desktopWidth, m.desktopHeight});
    if (hasCaptureWindow_) {
        // The picture keeps its size, centred: 320x240 on 1024x768 gives {352,264,320,240}.
        window_->SetVideoRect({m.desktopWidth / 2 - w / 2, m.desktopHeight / 2 - h / 2, w, h});
    }
    window_->Repaint();
}

void PreviewHolder::LeaveFullScreen(bool force) {
    // force lets Create lay out a window that never entered full screen.
    if (!window_ || (!force && !fullScreen)) {
        return;
    }
    fullScreen = false;
    onlyPreview = false;
    int w = 0, h = 0;
    PreviewSize(w, h);
    const int c = CaptionHeight();
    const ScreenMetrics m = windows_.Metrics();
    window_->SetWindowRect(
        {m.fullScreenWidth / 2 - w / 2, m.fullScreenHeight / 2 - (h + c) / 2, w, h + c});
    if (hasCaptureWindow_) {
        window_->SetVideoRect({0, c, w, h});
    }
    // -1 means no position was ever saved; the saved values are never cleared, so later exits
    // return to the same spot.
    if (savedX != -1 && savedY != -1) {
        MovePreviewTo(savedX, savedY);
    }
    window_->Repaint();
}

}  // namespace vigilaro
