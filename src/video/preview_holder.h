#pragma once
// The preview holder binds a camera to its preview window: the window's modes (full screen,
// only preview, caption strip), its layout around the picture, and the title rule. The window
// itself is reached through PreviewWindow, so the holder's rules run and are tested without a
// window system; the desktop program gives the real windows through a PreviewWindowFactory.
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vigilaro {

class CameraHost;
class VG_camera0;
class PreviewHolder;

struct PreviewRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PreviewRect&) const = default;
};

// Sizes of the screen the holder lays windows out on.
struct ScreenMetrics {
    int captionHeight = 18;  // height of the caption strip the window draws
    int desktopWidth = 1024;
    int desktopHeight = 768;
    int fullScreenWidth = 1024;  // the work area a window is centred in
    int fullScreenHeight = 740;
};

class PreviewWindow {
public:
    virtual ~PreviewWindow() = default;
    virtual void SetCamera(VG_camera0* camera) = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsShown() const = 0;
    // Position and size on the screen, and where the video is drawn inside (the capture
    // window's place; empty when there is none).
    virtual PreviewRect WindowRect() const = 0;
    virtual void SetWindowRect(const PreviewRect& rect) = 0;
    virtual void SetVideoRect(const PreviewRect& rect) = 0;
    virtual void SetTopMost(bool on) = 0;
    // Draws the caption strip with the text and makes it the window title (when the strip is
    // drawn).
    virtual void PaintCaptionTitle(const std::string& text) = 0;
    virtual void SetWindowTitle(const std::string& text) = 0;
    virtual void Repaint() = 0;
    // Network cameras: the picture to show, in BMP order (bottom row first, blue-green-red,
    // rows rowBytes apart). False, and the old picture kept, when it cannot be shown.
    virtual bool LoadPictureForDisplay(const uint8_t* pixels, int width, int height,
                                       size_t rowBytes) {
        return pixels && width > 0 && height > 0 && rowBytes >= static_cast<size_t>(width) * 3;
    }
};

class PreviewWindowFactory {
public:
    virtual ~PreviewWindowFactory() = default;
    virtual std::unique_ptr<PreviewWindow> CreatePreviewWindow(PreviewHolder& holder) = 0;
    virtual ScreenMetrics Metrics() const = 0;
};

// Windows that exist only in memory: scripts and tests without a window system.
PreviewWindowFactory& MemoryPreviewWindows();

class PreviewHolder {
public:
    // The holder creates its window with windows; host, when given, is the window the mouse
    // on the preview reaches (camera switch, main window toggle).
    explicit PreviewHolder(PreviewWindowFactory& windows = MemoryPreviewWindows(),
                           CameraHost* host = nullptr)
        : windows_(windows), host_(host) {}
    ~PreviewHolder();

    void Create();
    void ShowTitle(const std::string& text);
    void SetTitleSilently(const std::string& text);
    void SetCamera(VG_camera0* cam);
    void SetNoDevice() { noDevice = true; }
    bool IsFullScreen() const { return fullScreen; }
    bool IsCaptionShown() const { return captionShown; }
    bool IsHidden() const { return hidden; }
    void Show(bool show);
    void GetWindowPos(int& x, int& y) const;
    void MovePreviewTo(int x, int y);
    void SetTopMost();
    void SetNotTopMost();
    void FitToPicture();
    void SetCaption(bool on);
    void EnterFullScreen();
    void EnterOnlyPreview();
    void LeaveFullScreen(bool force);
    bool HasCaptureWindow() const { return hasCaptureWindow_; }

    // The preview size used for the layout (320 x 240 without a camera or device).
    void PreviewSize(int& width, int& height) const;
    // The caption strip's height: the screen's caption height while it is shown, else 0.
    int CaptionHeight() const;
    // The text the title rule shows.
    std::string ShownTitle() const;

    PreviewWindow* Window() const { return window_.get(); }
    CameraHost* Host() const { return host_; }
    VG_camera0* Camera() const { return camera; }

    // Fields, in their order.
    VG_camera0* camera = nullptr;
    std::string title;
    bool fullScreen = false;
    bool onlyPreview = false;
    bool captionShown = true;
    bool noDevice = false;
    bool hidden = false;
    int savedX = -1;
    int savedY = -1;

private:
    PreviewWindowFactory& windows_;
    CameraHost* host_;
    std::unique_ptr<PreviewWindow> window_;
    bool hasCaptureWindow_ = false;
};

}  // namespace vigilaro
