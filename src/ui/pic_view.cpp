/*
 * Shows one picture in a modal dialog and counts the viewers alive through a file-wide counter.
 * The constructor makes a small window with a centred OK button; the picture is loaded on the
 * first show through a zero-delay timer. Load picks the decoder by extension and fixes the window
 * to the picture plus margins. PlaceOk recentres the button after each resize. ShowRecordedFile
 * chooses between the AVI player and this viewer.
 */
#include "ui/pic_view.h"

#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include "base/path.h"
#include "picture/conversions.h"
#include "ui/avi_player.h"
#include "ui/screen_loader.h"

namespace vigilaro {

namespace {
// Raised in each constructor and lowered in each destructor; a plain int, since viewers live on
// the main thread only.
int g_viewersOpen = 0;
}  // namespace

PicView::PicView(const std::string& path, QWidget* parent) : QDialog(parent), path_(path) {
    ++g_viewersOpen;
    setWindowTitle(QStringLiteral("Picture Viewer"));
    setAccessibleName(QStringLiteral("Picture Viewer"));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setAccessibleName(QStringLiteral("OK"));
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    resize(240, 120);
    PlaceOk();
}

PicView::~PicView() {
    --g_viewersOpen;
}

bool PicView::IsOpen() {
    return g_viewersOpen > 0;
}

void PicView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Later shows, such as after a minimise, do not load again.
    if (firstShow_) {
        firstShow_ = false;
        // After the window is up, so a failure is reported over the (empty) viewer.
        QTimer::singleShot(0, this, &PicView::Load);
    }
}

// A 640×480 picture fixes the window at 664×530 and is drawn at (4, 9).
void PicView::Load() {
    // Only "jpg" and "JPG" are JPEG; everything else is read as a BMP.
    const std::string extension = FileExtension(path_);
    int32_t width = 0;
    int32_t height = 0;
    const bool jpeg = extension == "jpg" || extension == "JPG";
    loaded_ = jpeg ? LoadJpegFileToScreen(path_, picture_, width, height)
                   : LoadBmpToScreen(path_, picture_, width, height);
    // The image is cleared and loaded_ stays false, so paintEvent draws nothing and the window
    // keeps its first size.
    if (!loaded_) {
        picture_ = QImage();
        QMessageBox::warning(
            this, QStringLiteral("Problems occured !"),
            QStringLiteral("Can't load picture: %1 !").arg(QString::fromStdString(path_)));
        return;
    }
    setWindowTitle(
        QStringLiteral("Picture Viewer --> %1").arg(QString::fromStdString(FileNamePart(path_))));
    setFixedSize(width + kExtraWidth, height + kExtraHeight);
    PlaceOk();
    update();
}

// Centres the button and keeps it 8 px above the bottom edge: in the 240×120 window, an 80×30
// button goes to (80, 82).
void PicView::PlaceOk() {
    const QSize b = ok_->sizeHint();
    ok_->setGeometry(width() / 2 - b.width() / 2, height() - b.height() - 8, b.width(), b.height());
}

void PicView::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceOk();
}

void PicView::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (loaded_) {
        QPainter p(this);
        p.drawImage(kLeft, kTop, picture_);
    }
}

void ShowRecordedFile(const std::string& path, QWidget* owner) {
    const std::string extension = FileExtension(path);
    // The comparison is exact, so "Avi" goes to the picture viewer, where Load then reads it as a
    // BMP.
    if (extension == "avi" || extension == "AVI" || extension == "mp4" || extension == "MP4") {
        ShowAviPlayer(path, owner);
        return;
    }
    // exec blocks until the dialog closes; the viewer is destroyed on return, which lowers the
    // open count.
    PicView view(path, owner);
    view.exec();
}

}  // namespace vigilaro
