#pragma once
// The preview window of a camera: a captionless window with a thin border that draws its own
// caption strip (the title in green on black), the live video of a capture camera or the last
// picture of a network camera, and the notices "No picture received !" and "Connect a video
// device to your PC !". The mouse acts as on the video itself (CamW). Main thread only: frames
// come from the back end's frame slot, taken up by the window's own timer.

#include <QImage>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <optional>

#include "platform/window_drag.h"
#include "video/camera_table.h"
#include "video/preview_holder.h"

namespace vigilaro {

class CVDialog : public QWidget, public PreviewWindow {
    Q_OBJECT
public:
    explicit CVDialog(PreviewHolder& holder);
    ~CVDialog() override;

    // PreviewWindow
    void SetCamera(VG_camera0* camera) override;
    void Show(bool show) override;
    bool IsShown() const override { return isVisible(); }
    PreviewRect WindowRect() const override;
    void SetWindowRect(const PreviewRect& rect) override;
    void SetVideoRect(const PreviewRect& rect) override;
    void SetTopMost(bool on) override;
    void PaintCaptionTitle(const std::string& text) override;
    void SetWindowTitle(const std::string& text) override;
    void Repaint() override { update(); }

    // Network cameras: the picture to show; false (and the old picture kept) when it cannot be
    // loaded.
    bool LoadImageForDisplay(const QImage& image);
    bool LoadPictureForDisplay(const uint8_t* pixels, int width, int height,
                               size_t rowBytes) override;
    bool PictureLoaded() const { return pictureLoaded_; }
    // Full screen or only preview: the mode Esc leaves.
    bool IsFullScreen() const { return holder_.IsFullScreen(); }
    // The newest frame shown, for tests: its sequence number in the back end's slot.
    uint64_t FrameSequence() const { return frameSequence_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void TakeNewFrame();
    void PaintCaptionStrip(QPainter& p, const QString& text);
    void PaintNotice(QPainter& p, int x, int y, const QString& text);
    void PaintVideo(QPainter& p);
    void PaintIpPicture(QPainter& p);
    bool CaptionStripDrawn() const;

    PreviewHolder& holder_;
    VG_camera0* camera_ = nullptr;
    QTimer frameTimer_;
    CaptureFrame frame_;
    uint64_t frameSequence_ = 0;
    PreviewRect video_;
    bool devicePresent_ = true;
    QImage picture_;
    bool pictureLoaded_ = false;
    WindowDrag drag_;
};

// The desktop program's preview windows.
class QtPreviewWindowFactory : public PreviewWindowFactory {
public:
    std::unique_ptr<PreviewWindow> CreatePreviewWindow(PreviewHolder& holder) override;
    ScreenMetrics Metrics() const override;
};

}  // namespace vigilaro
