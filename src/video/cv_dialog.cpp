/*
 * Paints one camera's preview in a frameless Qt window and passes the user's mouse input on to the
 * camera. For a capture camera, a 10 ms timer takes the newest frame from the back end's frame
 * slot and repaints only the video rectangle. For a network camera, a picture loaded from outside
 * is kept and drawn. paintEvent picks the video, network-picture or no-camera path, then adds the
 * caption strip and the border. Presses, moves, releases and double-clicks go to CamW together
 * with the holder, and a WindowDrag moves the window only when OnLeftDown allows it. A close
 * request only hides the window through the holder.
 */
#include "video/cv_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include "video/vg_camera.h"

namespace vigilaro {

namespace {

// Frames are looked for more often than any preview rate, so none waits long; taking one
// that is not new costs a lock and a compare.
constexpr int kFramePollMs = 10;

// Bold, 16 pixels high, from the application font; the red and white notices use it.
QFont NoticeFont() {
    QFont f(QApplication::font());
    f.setPixelSize(16);
    f.setBold(true);
    return f;
}

// The caption text is three fifths of the strip's height, with 8 pixels as the floor: a strip of
// 18 gives 10 pixels, and one of 12 gives 7, which is raised to 8.
QFont CaptionFont(int captionHeight) {
    QFont f(QApplication::font());
    f.setPixelSize(std::max(8, captionHeight * 3 / 5));
    f.setBold(true);
    return f;
}

}  // namespace

// WA_OpaquePaintEvent tells Qt not to erase the background before paintEvent runs. The timer
// starts here, so it keeps firing while the window is hidden; TakeNewFrame returns at once in that
// case.
CVDialog::CVDialog(PreviewHolder& holder)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), holder_(holder) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    resize(320, 240);
    connect(&frameTimer_, &QTimer::timeout, this, &CVDialog::TakeNewFrame);
    frameTimer_.start(kFramePollMs);
}

CVDialog::~CVDialog() = default;

// frameSequence_ is the last sequence taken from a back end's frame slot, so it starts over at 0
// whenever the camera changes.
void CVDialog::SetCamera(VG_camera0* camera) {
    camera_ = camera;
    frameSequence_ = 0;
    update();
}

void CVDialog::Show(bool show) {
    if (show) {
        showNormal();
    } else {
        hide();
    }
}

PreviewRect CVDialog::WindowRect() const {
    const QRect r = geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void CVDialog::SetWindowRect(const PreviewRect& rect) {
    // Width and height are at least 1, so a zero or negative size from the holder never gives the
    // window an empty geometry.
    setGeometry(rect.x, rect.y, std::max(rect.width, 1), std::max(rect.height, 1));
    if (holder_.IsFullScreen() && isVisible()) {
        // Full screen and only preview are asked for from the panel: they come in front of it.
        raise();
        activateWindow();
    }
    update();
}

void CVDialog::SetVideoRect(const PreviewRect& rect) {
    video_ = rect;
    update();
}

void CVDialog::SetTopMost(bool on) {
    // Changing the flags hides a window; show it again if it was shown.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown) {
        show();
    }
}

// When the strip is drawn, only the caption band (full width, CaptionHeight tall) is repainted.
// Otherwise the title is left as it was.
void CVDialog::PaintCaptionTitle(const std::string& text) {
    if (CaptionStripDrawn()) {
        setWindowTitle(QString::fromStdString(text));
        update(0, 0, width(), holder_.CaptionHeight());
    }
}

void CVDialog::SetWindowTitle(const std::string& text) {
    setWindowTitle(QString::fromStdString(text));
}

bool CVDialog::LoadImageForDisplay(const QImage& image) {
    if (image.isNull()) {
        return false;
    }
    picture_ = image;
    pictureLoaded_ = true;
    update();
    return true;
}

bool CVDialog::LoadPictureForDisplay(const uint8_t* pixels, int width, int height,
                                     size_t rowBytes) {
    // The base class checks the arguments first; when it refuses them, picture_ and pictureLoaded_
    // stay as they were.
    if (!PreviewWindow::LoadPictureForDisplay(pixels, width, height, rowBytes)) {
        return false;
    }
    // The rows run bottom-up: the mirrored copy is the picture the window keeps.
    const QImage view(pixels, width, height, static_cast<qsizetype>(rowBytes),
                      QImage::Format_BGR888);
    return LoadImageForDisplay(view.mirrored(false, true));
}

// The strip is drawn only outside full screen, and only when the holder shows captions.
bool CVDialog::CaptionStripDrawn() const {
    return !holder_.IsFullScreen() && holder_.IsCaptionShown();
}

void CVDialog::TakeNewFrame() {
    // Network cameras get their pictures through LoadPictureForDisplay, so they are skipped here,
    // as is a hidden window. Any other camera is taken to be a VG_camera.
    if (!camera_ || camera_->IsIpCamera() || !isVisible()) {
        return;
    }
    auto* cam = static_cast<VG_camera*>(camera_);
    CaptureBackend* backend = cam->Backend();
    if (!backend) {
        return;
    }
    // A plug or unplug repaints the whole window even when the preview is off, so the "Connect a
    // video device" notice appears or goes away.
    if (backend->DevicePresent() != devicePresent_) {
        devicePresent_ = !devicePresent_;
        update();
    }
    if (!cam->IsPreviewOn()) {
        return;
    }
    // TakeNewer fills frame_ and moves frameSequence_ on only when the slot holds a newer frame.
    // Until a video rectangle is set (width 0), the whole window is repainted.
    if (backend->Frames().TakeNewer(&frameSequence_, frame_)) {
        update(video_.width > 0 ? QRect(video_.x, video_.y, video_.width, video_.height) : rect());
    }
}

void CVDialog::PaintCaptionStrip(QPainter& p, const QString& text) {
    if (!CaptionStripDrawn()) {
        return;
    }
    // The text is drawn twice: dark green shifted by (2,1) as a shadow, then bright green shifted
    // by (1,0) on top of it.
    const int c = holder_.CaptionHeight();
    p.fillRect(0, 0, width(), c, Qt::black);
    p.setFont(CaptionFont(c));
    const QRect band(0, 0, width(), c);
    p.setPen(QColor(0, 140, 0));
    p.drawText(band.translated(2, 1), Qt::AlignVCenter | Qt::AlignLeft, text);
    p.setPen(QColor(0, 255, 0));
    p.drawText(band.translated(1, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
}

void CVDialog::PaintNotice(QPainter& p, int x, int y, const QString& text) {
    // Red at (x,y), then white one pixel up and to the left, so the red shows as a shadow at the
    // lower right.
    p.setFont(NoticeFont());
    p.setPen(QColor(255, 0, 0));
    p.drawText(x, y, text);
    p.setPen(Qt::white);
    p.drawText(x - 1, y - 1, text);
}

void CVDialog::PaintVideo(QPainter& p) {
    const QRect target(video_.x, video_.y, video_.width, video_.height);
    // Outside the video: black (the only-preview screen, or the space of an unscaled picture).
    p.fillRect(rect(), Qt::black);
    const CaptureBackend* backend = static_cast<const VG_camera*>(camera_)->Backend();
    if (!backend || !backend->DevicePresent()) {
        // Unplugged: say so rather than freeze on the last frame.
        frame_.data.clear();
        PaintNotice(p, 20, holder_.CaptionHeight() + 50, "Connect a video device to your PC !");
        return;
    }
    if (frame_.data.empty() || frame_.width == 0 || frame_.height == 0 || target.isEmpty()) {
        return;
    }
    // The stride is width * 3, so the frame's data is taken as packed BGR rows with no padding.
    const QImage image(frame_.data.data(), static_cast<int>(frame_.width),
                       static_cast<int>(frame_.height), static_cast<qsizetype>(frame_.width) * 3,
                       QImage::Format_BGR888);
    // The frame's rows run bottom-up: draw it mirrored top to bottom instead of copying it.
    const auto* cam = static_cast<const VG_camera*>(camera_);
    // A scaled video fills the target. An unscaled one keeps the frame's own size at the target's
    // top left, and the clip cuts off whatever goes past the target.
    const QRect drawn = cam->VideoScaled()
                            ? target
                            : QRect(target.topLeft(), QSize(static_cast<int>(frame_.width),
                                                            static_cast<int>(frame_.height)));
    p.save();
    p.setClipRect(target);
    // QRect::bottom() is top + height - 1, so the origin moves to the line just below the
    // rectangle. With y flipped, image row 0 lands at the bottom. Example: top 20, height 240
    // gives an origin at 260, and the image covers 260 up to 20.
    p.translate(drawn.left(), drawn.bottom() + 1);
    p.scale(1.0, -1.0);
    p.drawImage(QRect(0, 0, drawn.width(), drawn.height()), image);
    p.restore();
}

void CVDialog::PaintIpPicture(QPainter& p) {
    // With no picture yet, the window is blacked out and given the notice. The caption strip
    // follows.
    if (!pictureLoaded_) {
        p.fillRect(rect(), Qt::black);
        PaintNotice(p, 10, 50, "No picture received !");
    }
    PaintCaptionStrip(p, windowTitle());
    if (holder_.onlyPreview) {
        int w = 0, h = 0;
        // In only-preview mode, the picture is centred at the camera's preview size. Example: an
        // 800x600 window with a 320x240 preview puts it at (240,180).
        camera_->GetPreviewSize(w, h);
        p.fillRect(rect(), Qt::black);
        if (pictureLoaded_) {
            p.drawImage(QRect(width() / 2 - w / 2, height() / 2 - h / 2, w, h), picture_);
        }
    } else if (pictureLoaded_) {
        // Otherwise the picture is stretched over the window below the caption strip, or over the
        // whole window when no strip is drawn.
        const int c = CaptionStripDrawn() ? holder_.CaptionHeight() : 0;
        p.drawImage(QRect(0, c, width(), height() - c), picture_);
    }
}

void CVDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (camera_ && camera_->IsIpCamera()) {
        PaintIpPicture(p);
    } else if (camera_) {
        PaintVideo(p);
        PaintCaptionStrip(p, windowTitle());
    } else {
        p.fillRect(rect(), Qt::black);
        PaintCaptionStrip(p, windowTitle());
        if (holder_.noDevice) {
            PaintNotice(p, 20, 50, "Connect a video device to your PC !");
        }
    }
    // The rectangle is shrunk by one pixel at the right and bottom, so a one-pixel pen stays
    // inside the widget.
    if (!holder_.IsFullScreen()) {
        // The thin border of the window.
        p.setPen(QColor(90, 90, 90));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void CVDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Any drag left over is ended first. A new drag starts only when CamW's OnLeftDown returns
        // true, and the press is accepted either way.
        drag_.Release();
        if (CamW(camera_, &holder_).OnLeftDown()) {
            drag_.Press(event->globalPosition().toPoint());
        }
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CVDialog::mouseMoveEvent(QMouseEvent* event) {
    // Move reports whether a drag is under way and handles it. Other moves go to QWidget.
    if (drag_.Move(*this, *event)) {
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void CVDialog::mouseReleaseEvent(QMouseEvent* event) {
    drag_.Release();
    const bool left = event->button() == Qt::LeftButton;
    const bool right = event->button() == Qt::RightButton;
    // A left release reaches OnLeftUp only in full screen; a right release always reaches
    // OnLeftUp.
    if ((left && holder_.IsFullScreen()) || right) {
        CamW(camera_, &holder_).OnLeftUp();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CVDialog::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        CamW(camera_, &holder_).OnLeftDoubleClick();
    } else if (event->button() == Qt::RightButton) {
        CamW(camera_, &holder_).OnRightDoubleClick();
    }
    // Double-clicks of any button are accepted, even those that go to neither handler.
    event->accept();
}

void CVDialog::keyPressEvent(QKeyEvent* event) {
    // Escape, Return and Enter are accepted here and not passed on to QWidget.
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void CVDialog::closeEvent(QCloseEvent* event) {
    // The window belongs to its camera: the window manager hides it, never destroys it.
    event->ignore();
    holder_.Show(false);
}

std::unique_ptr<PreviewWindow> QtPreviewWindowFactory::CreatePreviewWindow(PreviewHolder& holder) {
    return std::make_unique<CVDialog>(holder);
}

ScreenMetrics QtPreviewWindowFactory::Metrics() const {
    ScreenMetrics m;
    // The caption height follows the style's title-bar height, with 18 pixels when the style
    // reports none.
    m.captionHeight = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    if (m.captionHeight <= 0) {
        m.captionHeight = 18;
    }
    // With no primary screen, the desktop and full-screen sizes keep ScreenMetrics' defaults. The
    // full-screen size is the screen's available area, and the desktop size is the whole screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        m.desktopWidth = screen->geometry().width();
        m.desktopHeight = screen->geometry().height();
        m.fullScreenWidth = screen->availableGeometry().width();
        m.fullScreenHeight = screen->availableGeometry().height();
    }
    return m;
}

}  // namespace vigilaro
