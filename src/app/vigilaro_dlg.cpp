#include "app/vigilaro_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWindow>

#include "app/key_monitor.h"
#include "app/program_state.h"
#include "base/log.h"

// The icons are in a static library, whose resource initialiser the linker would drop.
static void InitResources() {
    Q_INIT_RESOURCE(resources);
}

namespace vigilaro {

namespace {
constexpr int kTimerPeriodMs = 100;
constexpr int kCornerCut = 5;
constexpr int kWindowWidth = 460;
constexpr int kWindowHeight = 300;

QPolygon Outline(int width, int height) {
    const int w = width - 1;
    const int h = height - 1;
    const int c = kCornerCut;
    return QPolygon({QPoint(0, c), QPoint(c, 0), QPoint(w - c, 0), QPoint(w, c), QPoint(w, h - c),
                     QPoint(w - c, h), QPoint(c, h), QPoint(0, h - c)});
}
}  // namespace

CVigilaroDlg::CVigilaroDlg(QWidget* owner)
    : QDialog(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      controller_(*this, QDir::currentPath().toStdString()) {
    InitResources();
    setWindowTitle(kProgramTitle);
    setWindowIcon(QIcon(":/vigilaro.png"));
    setFixedSize(kWindowWidth, kWindowHeight);

    quitButton_ = new QPushButton("Quit", this);
    quitButton_->setAutoDefault(false);
    quitButton_->setGeometry(kWindowWidth - 96, kWindowHeight - 44, 80, 28);
    connect(quitButton_, &QPushButton::clicked, this, &CVigilaroDlg::OnOK);

    keys_ = new KeyMonitor(this);
    qApp->installEventFilter(keys_);
}

CVigilaroDlg::~CVigilaroDlg() {
    OnDestroy();
    qApp->removeEventFilter(keys_);
}

void CVigilaroDlg::OnInitDialog() {
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { controller_.OnTimer(); });
    timer_.start(kTimerPeriodMs);

    ApplyOutline();

    ReadStartupFlags(controller_.settings());
    if (controller_.settings().start_systray_icon) {
        AddTrayIcon();
    }
    // The window stays on top until the first tick has finished startup.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    move(screen.center() - rect().center());
}

void CVigilaroDlg::AddTrayIcon() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        LogDebug(LogCategory::App, "no notification area; the program icon is not shown there");
        return;
    }
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setToolTip(QString(kProgramTitle).left(127));
    trayMenu_ = new QMenu(this);
    trayMenu_->addAction("QUIT", this, &CVigilaroDlg::OnOK);
    tray_->setContextMenu(trayMenu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick) {
            ToggleMainWindow();
        }
    });
    tray_->show();
}

void CVigilaroDlg::RemoveTrayIcon() {
    if (tray_) {
        tray_->hide();
        delete tray_;
        tray_ = nullptr;
    }
}

bool CVigilaroDlg::HasTrayIcon() const {
    return tray_ && tray_->isVisible();
}

void CVigilaroDlg::LeaveStartupTopmost() {
    // Changing the flags hides a window, so show it again.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    if (visible) {
        show();
    }
    setWindowTitle(kProgramTitle);
}

bool CVigilaroDlg::EscDown() {
    return keys_->TakeEscDown();
}
bool CVigilaroDlg::ShiftAndCtrlDown() {
    return KeyMonitor::ShiftAndCtrlDown();
}
bool CVigilaroDlg::HideMainWindow() {
    // Without a tray icon (or later a preview window) nothing could bring the window back.
    if (!HasTrayIcon()) {
        return false;
    }
    hide();
    return true;
}

void CVigilaroDlg::ShowMainWindow() {
    showNormal();
    raise();
    activateWindow();
}

WindowRect CVigilaroDlg::MainWindowRect() const {
    const QRect r = frameGeometry();
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

void CVigilaroDlg::MoveMainWindow(const WindowRect& rect) {
    // A position saved on a screen that is no longer there would put the window out of reach.
    const QPoint topLeft(rect.left, rect.top);
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(QRect(topLeft, size()))) {
            move(topLeft);
            update();
            return;
        }
    }
}

void CVigilaroDlg::OnOK() {
    // Seam for the camera issue: stop a running recording, keep the preview position in
    // view_preview_x and view_preview_y, write ipcam.dat.
    done(QDialog::Accepted);
}

void CVigilaroDlg::WriteSettingsNow() {
    controller_.SaveNow();
}

void CVigilaroDlg::OnDestroy() {
    if (destroyed_) {
        return;
    }
    destroyed_ = true;
    timer_.stop();
    RemoveTrayIcon();
    WriteSettingsNow();
    // Seam for the sound issue: stop any sound that is playing.
}

void CVigilaroDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x2b, 0x3a, 0x55));
    g.setColorAt(1, QColor(0x10, 0x16, 0x24));
    p.fillRect(rect(), g);
    p.setPen(QColor(0x8a, 0xa4, 0xc8));
    p.drawPolygon(Outline(width(), height()));
    p.drawPixmap(16, 14, windowIcon().pixmap(32, 32));
    QFont title = font();
    title.setPointSize(title.pointSize() + 5);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRect(58, 12, width() - 70, 36), Qt::AlignVCenter | Qt::AlignLeft, kProgramTitle);
    p.setFont(font());
    p.setPen(QColor(0xc8, 0xd2, 0xe0));
    p.drawText(QRect(20, 64, width() - 40, height() - 120),
               Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap,
               tr("Working folder: %1\n\nNo camera is connected.").arg(QDir::currentPath()));
}

void CVigilaroDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ApplyOutline();
}

void CVigilaroDlg::ApplyOutline() {
    // The offscreen platform of --headless has no window shapes.
    if (QGuiApplication::platformName() != "offscreen") {
        setMask(OutlineRegion());
    }
}

QRegion CVigilaroDlg::OutlineRegion() const {
    return QRegion(Outline(width(), height()), Qt::WindingFill);
}

void CVigilaroDlg::keyPressEvent(QKeyEvent* event) {
    // Enter would press a default button and Esc would reject the dialog: neither may close it.
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        case Qt::Key_F1:
            event->accept();
            OnHelp();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

QString CVigilaroDlg::ManualAddress() {
    // VIGILARO_MANUAL lets a site point F1 at its own copy or web page.
    if (const QString own = qEnvironmentVariable("VIGILARO_MANUAL"); !own.isEmpty()) {
        return own;
    }
    for (const char* path : {VIGILARO_MANUAL_INSTALLED, VIGILARO_MANUAL_SOURCE}) {
        if (QFileInfo::exists(path)) {
            return QUrl::fromLocalFile(path).toString();
        }
    }
    return {};
}

void CVigilaroDlg::OnHelp() {
    const QString address = ManualAddress();
    if (address.isEmpty() || !QDesktopServices::openUrl(QUrl::fromUserInput(address))) {
        LogWarning(LogCategory::App, "cannot open the manual " + address.toStdString());
    }
}

void CVigilaroDlg::mousePressEvent(QMouseEvent* event) {
    // The window has no caption: a left press anywhere moves it.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void CVigilaroDlg::closeEvent(QCloseEvent* event) {
    // Closing from the window manager is treated like Esc: only Quit ends the program.
    if (result() == QDialog::Accepted) {
        QDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

}  // namespace vigilaro
