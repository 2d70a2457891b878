#include "app/vigilaro_dlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>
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
// Room above the controls for the program's name.
constexpr int kHeaderHeight = 56;

// Controls whose work comes with the detector, transfer and settings windows: shown, and
// disabled until then.
bool Available(int id) {
    switch (id) {
        case kDetectorStart:
        case kDetectorStop:
        case kDetectorAdjust:
        case kViewPicture:
        case kAbout:
        case kSettings:
            return false;
        default:
            return true;
    }
}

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
    BuildControls();
    setFixedSize(sizeHint());

    keys_ = new KeyMonitor(this);
    qApp->installEventFilter(keys_);
}

QPushButton* CVigilaroDlg::AddButton(int id, const QString& text,
                                     void (ProgramController::*handler)()) {
    auto* b = new QPushButton(text, this);
    b->setAutoDefault(false);
    b->setObjectName(QString("control%1").arg(id));
    // A screen reader, and a test, finds every control under its label.
    b->setAccessibleName(text == "_" ? "Hide main window" : text);
    if (handler) {
        connect(b, &QPushButton::clicked, this, [this, handler] {
            (controller_.*handler)();
            PanelChanged();
        });
    }
    controls_[id] = b;
    return b;
}

QLabel* CVigilaroDlg::AddLabel(int id) {
    auto* l = new QLabel(this);
    l->setObjectName(QString("control%1").arg(id));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    controls_[id] = l;
    return l;
}

QWidget* CVigilaroDlg::Control(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void CVigilaroDlg::BuildControls() {
    using C = ProgramController;
    setStyleSheet(
        "QGroupBox { color: #c8d2e0; font-weight: bold; border: 1px solid #4a5d7e;"
        "  border-radius: 4px; margin-top: 10px; padding: 6px 6px 4px 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; }"
        "QLabel { color: #c8d2e0; }"
        "QLabel#control1012, QLabel#control1016, QLabel#control2009 { color: #ffd87a; }"
        "QPushButton { min-height: 22px; padding: 2px 8px; }");

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(14, kHeaderHeight, 14, 12);
    root->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    root->addLayout(grid);

    auto group = [this](const QString& title) {
        auto* g = new QGroupBox(title, this);
        g->setAccessibleName(title);
        return g;
    };

    // Preview window.
    QGroupBox* preview = group("Preview Video Window");
    auto* pl = new QGridLayout(preview);
    pl->addWidget(AddButton(kRunVideo, "Run Video", &C::OnRunVideo), 0, 0);
    pl->addWidget(AddButton(kHaltVideo, "Halt Video", &C::OnHaltVideo), 0, 1);
    pl->addWidget(AddButton(kShowWindow, "Show Window", &C::OnShowWindow), 1, 0);
    pl->addWidget(AddButton(kHideWindow, "Hide Window", &C::OnHideWindow), 1, 1);
    pl->addWidget(AddButton(kFullscreen, "Fullscreen", &C::OnFullscreen), 2, 0);
    pl->addWidget(AddButton(kOnlyPreview, "Only Preview", &C::OnOnlyPreview), 2, 1);
    QPushButton* onTop = AddButton(kPreviewOnTop, "Preview On Top", &C::OnPreviewOnTop);
    onTop->setCheckable(true);
    pl->addWidget(onTop, 3, 0, 1, 2);
    grid->addWidget(preview, 0, 0, 2, 1);

    // Frames per second of the preview.
    QGroupBox* fps = group("Frames/Sec");
    auto* fl = new QHBoxLayout(fps);
    fl->addWidget(AddButton(kFpsDown, "--", &C::OnFpsDown));
    QLabel* rate = AddLabel(kFpsLabel);
    rate->setAlignment(Qt::AlignCenter);
    rate->setMinimumWidth(36);
    rate->setAccessibleName("Frames per second");
    fl->addWidget(rate);
    fl->addWidget(AddButton(kFpsUp, "+", &C::OnFpsUp));
    grid->addWidget(fps, 2, 0);

    // The device's own dialogs.
    QGroupBox* device = group("Adjust Video Device");
    auto* dl = new QVBoxLayout(device);
    dl->addWidget(AddButton(kVideoSource, "Video Source", &C::OnVideoSource));
    dl->addWidget(AddButton(kVideoFormat, "Video Format", &C::OnVideoFormat));
    dl->addWidget(AddButton(kVideoDisplay, "Video Display", &C::OnVideoDisplay));
    dl->addWidget(AddButton(kVideoCompression, "Video Compression", &C::OnVideoCompression));
    grid->addWidget(device, 0, 1, 2, 1);

    // Motion detector.
    QGroupBox* detector = group("Motion Detector");
    auto* ml = new QGridLayout(detector);
    ml->addWidget(AddButton(kDetectorStart, "Start", nullptr), 0, 0);
    ml->addWidget(AddButton(kDetectorStop, "Stop", nullptr), 0, 1);
    ml->addWidget(AddButton(kDetectorAdjust, "Adjust", nullptr), 0, 2);
    int row = 1;
    for (int id : {kDifferenceLabel, kDetectedLabel, kTestedLabel}) {
        ml->addWidget(AddLabel(id), row++, 0, 1, 3);
    }
    grid->addWidget(detector, 2, 1);

    // Clips.
    QGroupBox* avi = group("AVI Record");
    auto* al = new QGridLayout(avi);
    al->addWidget(AddButton(kStartAviRecord, "Start AVI Record", &C::OnStartAviRecord), 0, 0);
    al->addWidget(AddButton(kStopAviRecord, "Stop AVI Record", &C::OnStopAviRecord), 0, 1);
    al->addWidget(new QLabel("AVI Filename:", avi), 1, 0, 1, 2);
    QLabel* aviName = AddLabel(kAviNameLabel);
    aviName->setAccessibleName("AVI file name");
    al->addWidget(aviName, 2, 0, 1, 2);
    al->addWidget(AddButton(kSelectAviFile, "Select Filename", &C::OnSelectAviFile), 3, 1);
    controls_[kSelectAviFile]->setAccessibleName("Select AVI Filename");
    grid->addWidget(avi, 0, 2);

    // Pictures.
    QGroupBox* pictures = group("Picture Capture");
    auto* cl = new QGridLayout(pictures);
    cl->addWidget(AddButton(kTakePicture, "Take A Picture", &C::OnTakePicture), 0, 0);
    cl->addWidget(AddButton(kViewPicture, "View Picture", nullptr), 0, 1);
    cl->addWidget(new QLabel("Picture Filename:", pictures), 1, 0, 1, 2);
    QLabel* picName = AddLabel(kPictureNameLabel);
    picName->setAccessibleName("Picture file name");
    cl->addWidget(picName, 2, 0, 1, 2);
    cl->addWidget(AddButton(kSelectPictureFile, "Select Filename", &C::OnSelectPictureFile), 3, 1);
    controls_[kSelectPictureFile]->setAccessibleName("Select Picture Filename");
    grid->addWidget(pictures, 1, 2);

    // File transfer.
    QGroupBox* transfer = group("File Transfer");
    auto* tl = new QHBoxLayout(transfer);
    QPushButton* activate =
        AddButton(kActivateTransfer, "Activate File Transfer", &C::OnActivateTransfer);
    activate->setCheckable(true);
    tl->addWidget(activate, 1);
    tl->addWidget(AddButton(kTransferAdjust, "Adjust", &C::OnTransferAdjust));
    controls_[kTransferAdjust]->setAccessibleName("Adjust File Transfer");
    controls_[kDetectorAdjust]->setAccessibleName("Adjust Motion Detector");
    grid->addWidget(transfer, 2, 2);

    // The window's own buttons.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(AddButton(kAbout, "About", nullptr));
    bottom->addWidget(AddButton(kSettings, "Settings", nullptr));
    bottom->addStretch(1);
    QPushButton* hideMain = AddButton(kHideMain, "_", nullptr);
    connect(hideMain, &QPushButton::clicked, this, [this] { HideMainWindowToTray(); });
    bottom->addWidget(hideMain);
    quitButton_ = AddButton(kQuit, "Quit", nullptr);
    connect(quitButton_, &QPushButton::clicked, this, &CVigilaroDlg::OnOK);
    bottom->addWidget(quitButton_);
    root->addLayout(bottom);

    PanelChanged();
}

void CVigilaroDlg::PanelChanged() {
    const MainPanel& panel = controller_.Panel();
    for (const auto& [id, widget] : controls_) {
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            label->setText(QString::fromStdString(panel.Text(id)));
        } else {
            widget->setEnabled(Available(id) && panel.IsEnabled(id));
        }
    }
    qobject_cast<QPushButton*>(controls_[kPreviewOnTop])->setChecked(panel.previewOnTop);
    qobject_cast<QPushButton*>(controls_[kActivateTransfer])
        ->setChecked(controller_.state().transferOn);
}

void CVigilaroDlg::ShowTransferWarning(const std::string& text) {
    // Not modal: startup goes on (a headless start has nobody to answer it).
    auto* box = new QMessageBox(QMessageBox::Warning, "Warning !", QString::fromStdString(text),
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

std::optional<std::string> CVigilaroDlg::ChooseSaveFile(const std::string& initial,
                                                        const std::string& extension,
                                                        const std::string& filter) {
    QFileDialog dialog(this, QString(), QString::fromStdString(initial),
                       QString::fromStdString(filter + ";;All files (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QString::fromStdString(extension));
    dialog.selectFile(QString::fromStdString(initial));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // Inside the working folder the name stays relative, as the settings keep it.
    const QString chosen = QDir::current().relativeFilePath(dialog.selectedFiles().first());
    return (chosen.startsWith("..") ? dialog.selectedFiles().first() : chosen).toStdString();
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
    controller_.OnQuit();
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
    p.setPen(QColor(0x8a, 0xa4, 0xc8));
    const QString folder = fontMetrics().elidedText(QDir::currentPath(), Qt::ElideMiddle, 260);
    p.drawText(QRect(width() - 290, 12, 276, 36), Qt::AlignVCenter | Qt::AlignRight, folder);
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
