#include "ui/sel_ar.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "motion/relevant_mask.h"
#include "motion/watch_pool.h"
#include "ui/screen_loader.h"
#include "video/vg_camera0.h"

namespace vigilaro {

namespace {

constexpr int kPictureTop = 50;
constexpr int kMinimumWidth = 600;
constexpr int kBelowPicture = 30;
// A press this far left of or above the picture still paints its edge, so the edge can be
// reached without aiming at its very first pixel.
constexpr int kEdgeSlack = 3;
constexpr int kBrushSizes[3] = {4, 8, 16};

int brushSize = 8;
QColor maskColour(1, 1, 1);
bool selArOpen = false;

// The picture of a brush button: the brush's square, actual size, on a light tile.
QPixmap BrushPicture(int size) {
    constexpr int kTile = 22;
    QPixmap tile(kTile, kTile);
    tile.fill(QColor(236, 236, 236));
    QPainter p(&tile);
    p.setPen(QColor(150, 150, 150));
    p.drawRect(0, 0, kTile - 1, kTile - 1);
    const int corner = (kTile - size) / 2;
    p.fillRect(corner, corner, size, size, QColor(20, 20, 20));
    return tile;
}

}  // namespace

// The frame and its marks; the mouse on it paints.
class AreaSurface : public QWidget {
public:
    explicit AreaSurface(CSelAr* window) : QWidget(window), window_(window) {
        setAccessibleName(QStringLiteral("Picture"));
        setAccessibleDescription(window->accessibleDescription());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        window_->PaintSurface(p);
    }
    void mousePressEvent(QMouseEvent* event) override { window_->MousePress(event); }
    void mouseMoveEvent(QMouseEvent* event) override { window_->MouseMove(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { window_->MouseRelease(event); }

private:
    CSelAr* window_;
};

int SelArBrushSize() {
    return brushSize;
}

void SetSelArBrushSize(int pixels) {
    brushSize = pixels;
}

QColor SelArMaskColour() {
    return maskColour;
}

void SetSelArMaskColour(const QColor& colour) {
    maskColour = colour;
}

bool SelArIsOpen() {
    return selArOpen;
}

CSelAr::CSelAr(Mask& mask, VG_camera0* camera, QWidget* parent)
    : QDialog(parent), mask_(mask), camera_(camera) {
    setWindowTitle(QStringLiteral("Select Relevant Areas"));
    setAccessibleName(windowTitle());
    setAccessibleDescription(QStringLiteral(
        "Hold the left mouse button and paint over the parts the detector should watch; OK "
        "keeps them."));
    setModal(true);

    chooseColour = [](const QColor& current, QWidget* owner) -> std::optional<QColor> {
        const QColor chosen = QColorDialog::getColor(current, owner, QStringLiteral("Color"));
        if (!chosen.isValid()) {
            return std::nullopt;
        }
        return chosen;
    };
    warn = [](const QString& text, const QString& caption, QWidget* owner) {
        QMessageBox::warning(owner, caption, text);
    };

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("buttonBar"));
    auto* row = new QHBoxLayout(bar);
    auto button = [&](int id, const QString& text) {
        auto* b = new QPushButton(text, bar);
        b->setObjectName(QStringLiteral("ctl_%1").arg(id));
        b->setAccessibleName(text);
        b->setAutoDefault(false);
        return b;
    };
    QPushButton* selectAll = button(1026, QStringLiteral("Select All"));
    QPushButton* unselectAll = button(1027, QStringLiteral("Unselect All"));
    row->addWidget(selectAll);
    row->addWidget(unselectAll);
    row->addSpacing(12);
    auto* brushes = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        const int size = kBrushSizes[i];
        QPushButton* b = button(1028 + i, QString());
        const QPixmap picture = BrushPicture(size);
        b->setIcon(QIcon(picture));
        b->setIconSize(picture.size());
        b->setFixedSize(picture.width() + 5 + 6, picture.height() + 5 + 6);
        b->setAccessibleName(QStringLiteral("Brush %1 pixels").arg(size));
        b->setToolTip(b->accessibleName());
        b->setCheckable(true);
        b->setChecked(size == brushSize);
        brushes->addButton(b);
        connect(b, &QPushButton::clicked, this, [size] { brushSize = size; });
        brushButtons_[i] = b;
        row->addWidget(b);
    }
    row->addSpacing(12);
    QPushButton* colour = button(1031, QStringLiteral("Color"));
    row->addWidget(colour);
    row->addStretch(1);
    QPushButton* ok = button(1032, QStringLiteral("OK"));
    row->addWidget(ok);
    connect(selectAll, &QPushButton::clicked, this, &CSelAr::OnSelectAll);
    connect(unselectAll, &QPushButton::clicked, this, &CSelAr::OnUnselectAll);
    connect(colour, &QPushButton::clicked, this, &CSelAr::OnColour);
    connect(ok, &QPushButton::clicked, this, &CSelAr::OnOK);

    // The one line a first-time user needs; the picture alone does not say it can be painted.
    auto* instructions = new QLabel(accessibleDescription(), this);
    instructions->setObjectName(QStringLiteral("instructions"));
    instructions->setWordWrap(true);
    instructions->setContentsMargins(6, 2, 6, 4);

    surface_ = new AreaSurface(this);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidget(surface_);
    scroll_->setWidgetResizable(false);
}

CSelAr::~CSelAr() {
    std::remove(kAreaPictureFile);
    selArOpen = false;
}

void CSelAr::UseCameraMask(std::string camera) {
    // The name shown is the camera's title, its password masked.
    setWindowTitle(QStringLiteral("Select Relevant Areas: ") + QString::fromStdString(camera));
    cameraMask_ = std::move(camera);
}

bool CSelAr::Prepare() {
    painting_ = false;
    std::optional<FrameSize> size;
    // A picture left from an earlier run (a crash) must not stand in for a failed grab.
    std::remove(kAreaPictureFile);
    if (camera_ != nullptr) {
        // The areas are painted on the picture the detector compares.
        camera_->GrabForDetection(kAreaPictureFile);
        uint16_t w = 0;
        uint16_t h = 0;
        camera_->GetDetectionFrameSize(w, h);
        size = FrameSize{w, h};
    }
    if (!cameraMask_) {
        LoadMask(mask_, size);
    }
    selArOpen = true;

    int32_t width = 0;
    int32_t height = 0;
    if (!LoadBmpToScreen(kAreaPictureFile, frame_, width, height)) {
        warn(QStringLiteral("Can't create or load picture !"), QStringLiteral("Problems occured !"),
             parentWidget());
        return false;
    }
    if (cameraMask_) {
        // The watch pool names the mask after the size of the picture it is handed, which is
        // this one.
        mask_ = WatchedCameraMask({}, *cameraMask_, width, height);
    }
    const int windowWidth = std::max(width, kMinimumWidth) + 10;
    // The surface begins a little above the picture, so a stroke can start just above its
    // top edge.
    picture_ = QRect(windowWidth / 2 - width / 2, kEdgeSlack, width, height);
    surface_->setFixedSize(windowWidth, kEdgeSlack + height + kBelowPicture);
    const int barHeight = kPictureTop - kEdgeSlack;
    auto* instructions = findChild<QLabel*>(QStringLiteral("instructions"));
    const int instructionsHeight = instructions->heightForWidth(windowWidth);
    // A frame larger than the screen scrolls inside the window instead of reaching past the
    // screen's edge, where it could not be painted.
    QSize windowSize(windowWidth, barHeight + instructionsHeight + surface_->height());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        windowSize = windowSize.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
    }
    if (auto* bar = findChild<QWidget*>(QStringLiteral("buttonBar"))) {
        bar->setGeometry(0, 0, windowSize.width(), barHeight);
    }
    setFixedSize(windowSize);
    instructions->setGeometry(0, barHeight, windowSize.width(), instructionsHeight);
    const int scrollTop = barHeight + instructionsHeight;
    scroll_->setGeometry(0, scrollTop, windowSize.width(), windowSize.height() - scrollTop);
    move(0, 0);
    RebuildShown();
    return true;
}

QRgb CSelAr::MarkedPixel(QRgb picture, const QColor& colour) {
    return qRgb((qRed(picture) + colour.red() + 1) / 2, (qGreen(picture) + colour.green() + 1) / 2,
                (qBlue(picture) + colour.blue() + 1) / 2);
}

void CSelAr::RebuildShown() {
    base_ = frame_.convertToFormat(QImage::Format_RGB32);
    marks_ = QImage(base_.size(), QImage::Format_Grayscale8);
    marks_.fill(0);
    ShowAllMarks();
    shown_ = base_.copy();
    Compose(shown_.rect());
    surface_->update();
}

// The mask bytes walked in order, wrapping at the picture's width, as they are stored.
void CSelAr::ShowAllMarks() {
    const int w = marks_.width();
    if (w <= 0) {
        return;
    }
    const size_t count = mask_.bytes.size();
    for (int y = 0; y < marks_.height(); ++y) {
        uchar* line = marks_.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const size_t index = static_cast<size_t>(x) + static_cast<size_t>(y) * w;
            if (index < count && mask_.bytes[index] != 0) {
                line[x] = 1;
            }
        }
    }
}

void CSelAr::Compose(const QRect& area) {
    const QRect r = area.intersected(shown_.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* picture = reinterpret_cast<const QRgb*>(base_.constScanLine(y));
        const uchar* marked = marks_.constScanLine(y);
        auto* line = reinterpret_cast<QRgb*>(shown_.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            line[x] = marked[x] != 0 ? MarkedPixel(picture[x], maskColour) : picture[x];
        }
    }
}

void CSelAr::PaintSurface(QPainter& painter) {
    if (!shown_.isNull()) {
        painter.drawImage(picture_.topLeft(), shown_);
    }
}

void CSelAr::MousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    painting_ = true;
    last_ = event->position().toPoint();
    BrushLine(last_, last_);
}

void CSelAr::MouseMove(QMouseEvent* event) {
    if (painting_) {
        const QPoint point = event->position().toPoint();
        BrushLine(last_, point);
        last_ = point;
    }
}

void CSelAr::MouseRelease(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        painting_ = false;
    }
}

void CSelAr::BrushLine(QPoint from, QPoint to) {
    // The mouse reports a fast stroke every few dozen pixels: the brush is set down at every
    // pixel between two reports.
    const QPoint d = to - from;
    const int steps = std::max(std::abs(d.x()), std::abs(d.y()));
    QRect marked;
    for (int i = 0; i <= steps; ++i) {
        const double t = steps == 0 ? 0.0 : static_cast<double>(i) / steps;
        const QPoint at = (QPointF(from) + QPointF(d) * t).toPoint();
        marked |= BrushAt(at);
    }
    if (marked.isEmpty()) {
        return;
    }
    Compose(marked);
    surface_->update(marked.translated(picture_.topLeft()));
}

QRect CSelAr::BrushAt(QPoint point) {
    const int left = picture_.left();
    const int top = picture_.top();
    const int w = picture_.width();
    const int h = picture_.height();
    if (shown_.isNull() || point.x() < left - kEdgeSlack || point.y() < top - kEdgeSlack ||
        point.x() >= left + w || point.y() >= top + h) {
        return {};
    }
    const int x0 = std::max(point.x() - left, 0);
    const int y0 = std::max(point.y() - top, 0);
    // The square is cut at the picture's right and bottom edges, so it never spills into the
    // next row of the mask.
    const int x1 = std::min(x0 + brushSize, w);
    const int y1 = std::min(y0 + brushSize, h);
    const size_t count = mask_.bytes.size();
    for (int y = y0; y < y1; ++y) {
        // The square shows even where the mask is smaller than the picture, as the user
        // painted it.
        uchar* shownMarks = marks_.scanLine(y);
        for (int x = x0; x < x1; ++x) {
            shownMarks[x] = 1;
            const size_t index = static_cast<size_t>(x) + static_cast<size_t>(y) * w;
            if (index < count) {
                mask_.bytes[index] = 1;
            }
        }
    }
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

void CSelAr::OnSelectAll() {
    std::fill(mask_.bytes.begin(), mask_.bytes.end(), uint8_t{1});
    RebuildShown();
}

void CSelAr::OnUnselectAll() {
    std::fill(mask_.bytes.begin(), mask_.bytes.end(), uint8_t{0});
    RebuildShown();
}

void CSelAr::OnColour() {
    if (std::optional<QColor> chosen = chooseColour(maskColour, this)) {
        maskColour = *chosen;
        Compose(shown_.rect());
        surface_->update();
    }
}

void CSelAr::OnOK() {
    if (cameraMask_) {
        SaveMaskTo(mask_, CameraMaskFileName(*cameraMask_, mask_.width, mask_.height));
    } else {
        SaveMask(mask_);
    }
    std::remove(kAreaPictureFile);
    accept();
}

int RunSelAr(QWidget* parent, Mask& mask, VG_camera0* camera) {
    CSelAr window(mask, camera, parent);
    if (!window.Prepare()) {
        return QDialog::Rejected;
    }
    return window.exec();
}

int RunSelArForCamera(QWidget* parent, VG_camera0* camera, const std::string& name) {
    Mask mask;
    CSelAr window(mask, camera, parent);
    window.UseCameraMask(name);
    if (!window.Prepare()) {
        return QDialog::Rejected;
    }
    return window.exec();
}

}  // namespace vigilaro
