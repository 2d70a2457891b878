/*
 * Builds and runs the frameless main panel. Its buttons and labels are kept by id in controls_; a
 * click calls a ProgramController handler, and PanelChanged then copies the controller's MainPanel
 * texts, enabled states and check marks back into the widgets. A 100 ms coarse timer first runs
 * controller_.OnTimer and then drains a polled event subscription, so transfer status lines and
 * certificate refusals reach the window on the main thread. The class also answers the
 * controller's requests for message boxes, sheets, file choosers, the tray icon and the placing of
 * preview windows. OnDestroy acts only once, whether the application or the destructor calls it.
 */
#include "app/vigilaro_dlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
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

#include <algorithm>

#include "app/about_box.h"
#include "app/key_monitor.h"
#include "app/program_state.h"
#include "base/log.h"
#include "net/net_commands.h"
#include "picture/conversions.h"
#include "platform/sound_player.h"
#include "ui/avi_player.h"
#include "ui/certificate_dialog.h"
#include "ui/detector_sheet.h"
#include "ui/file_chooser.h"
#include "ui/list_dialogs.h"
#include "ui/page_events.h"
#include "ui/page_ipcam.h"
#include "ui/page_web.h"
#include "ui/pic_view.h"
#include "ui/sel_ar.h"
#include "ui/settings_sheet.h"
#include "ui/transfer_sheet.h"
#include "video/camera_table.h"
#include "video/cv_dialog.h"
#include "video/vg_camera.h"
#include "video/vg_camera0.h"

// The icons are in a static library, whose resource initialiser the linker would drop.
static void InitResources() {
    // Called from the constructor before setWindowIcon and BuildControls load ":/vigilaro.png" and
    // ":/panel_background.png".
    Q_INIT_RESOURCE(resources);
}

namespace vigilaro {

namespace {
// Period of the main timer; every controller tick and every drain of the event queue happens at
// this rate.
constexpr int kTimerPeriodMs = 100;
// Pixels cut off each corner of the outline: with 5, the top edge runs from x=5 to x=width-6.
constexpr int kCornerCut = 5;
// Room above the controls for the program's name.
constexpr int kHeaderHeight = 56;

// The File-transfer sheet's test and stop buttons, as the controller runs them: a test runs
// with what the sheet has stored in its copy so far.
class ControllerTransferActions : public TransferSheetActions {
public:
    // Keeps references to the sheet's edited copy and its extra settings; ShowTransferSheet keeps
    // this object on its stack while the sheet runs.
    ControllerTransferActions(ProgramController& controller, const Settings& edited,
                              const ExtraSettings& extra)
        : c_(controller), edited_(edited), extra_(extra) {}
    bool FtpJobRunning() const override { return c_.Jobs().FtpRunning(); }
    // The edits and the transfer security are stored first, so the test uses what the sheet holds
    // now, not what was last saved. TransferNowForTesting's result (false while an FTP job is
    // already running) is dropped.
    void TransferNow() override {
        c_.ApplySheetEdit(edited_);
        c_.StoreTransferSecurity(extra_);
        c_.TransferNowForTesting();
    }
    void StopTransfer() override { c_.StopTransfer(); }
    bool MailJobRunning() const override { return c_.Jobs().MailRunning(); }
    // Same order as TransferNow, for the mail job.
    void SendMailNow() override {
        c_.ApplySheetEdit(edited_);
        c_.StoreTransferSecurity(extra_);
        c_.SendMailNowForTesting();
    }

private:
    ProgramController& c_;
    const Settings& edited_;
    const ExtraSettings& extra_;
};

// Eight points that cut each corner diagonally on the inclusive box. For 100 x 50: w=99, h=49,
// giving (0,5), (5,0), (94,0), (99,5), (99,44), (94,49), (5,49), (0,44).
QPolygon Outline(int width, int height) {
    const int w = width - 1;
    const int h = height - 1;
    const int c = kCornerCut;
    return QPolygon({QPoint(0, c), QPoint(c, 0), QPoint(w - c, 0), QPoint(w, c), QPoint(w, h - c),
                     QPoint(w - c, h), QPoint(c, h), QPoint(0, h - c)});
}
}  // namespace

// The window starts frameless and on top; LeaveStartupTopmost and PanelChanged later set on-top
// from the Preview On Top setting. The controller gets the current folder as its working folder.
CVigilaroDlg::CVigilaroDlg(QWidget* owner)
    : CBitmapDialog(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      controller_(*this, QDir::currentPath().toStdString()) {
    // The resources must be registered before the icon and the background bitmap are loaded from
    // ":/".
    InitResources();
    setWindowTitle(kProgramTitle);
    setWindowIcon(QIcon(":/vigilaro.png"));
    BuildControls();
    // The size is fixed at the layout's hint once every control exists, so the user cannot resize
    // the panel.
    setFixedSize(sizeHint());

    // Parented to the dialog; the destructor removes it from the application's filters.
    keys_ = new KeyMonitor(this);
    // Esc in a dialog, the About box or the tray menu belongs to that window.
    keys_->SetEscWindows([this](const QWidget* window) {
        // Esc counts only in the main window or in a full-screen preview, so that the timer's Esc
        // handling can leave full screen or hide the panel.
        if (window == this) {
            return true;
        }
        const auto* preview = qobject_cast<const CVDialog*>(window);
        return preview && preview->IsFullScreen();
    });
    // Installed on the application so keys are seen whatever window has the focus.
    qApp->installEventFilter(keys_);
}

QPushButton* CVigilaroDlg::AddButton(int id, const QString& text,
                                     void (ProgramController::*handler)()) {
    // Only these two ids become check boxes; PanelChanged casts exactly these two controls to
    // MyCheckbox.
    QPushButton* b = id == kPreviewOnTop || id == kActivateTransfer
                         ? static_cast<QPushButton*>(new MyCheckbox(text, this))
                         : new MyButton(text, this);
    // The object name is "control" followed by the id, e.g. "control7" for id 7.
    b->setObjectName(QString("control%1").arg(id));
    // A screen reader, and a test, finds every control under its label.
    b->setAccessibleName(text == "_" ? "Hide main window" : text);
    // With a null handler (Quit), the button calls nothing here; its click is connected by the
    // caller.
    if (handler) {
        // Every handled click refreshes the whole panel afterwards, so a handler only has to
        // change the controller's model.
        connect(b, &QPushButton::clicked, this, [this, handler] {
            (controller_.*handler)();
            PanelChanged();
        });
    }
    // controls_ is the map PanelChanged walks; buttons and labels share it, keyed by id.
    controls_[id] = b;
    return b;
}

QLabel* CVigilaroDlg::AddLabel(int id) {
    auto* l = new MyStaticClr(QString(), this);
    l->setObjectName(QString("control%1").arg(id));
    controls_[id] = l;
    return l;
}

// find, not operator[], so an unknown id gives nullptr without adding an entry.
QWidget* CVigilaroDlg::Control(int id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void CVigilaroDlg::BuildControls() {
    using C = ProgramController;
    SetBitmap(QStringLiteral(":/panel_background.png"), kStretch);
    setFont(LookFont());

    auto* root = new QVBoxLayout(this);
    // The top margin leaves the band in which paintEvent draws the icon, the name and the folder
    // (y from 10 to 46).
    root->setContentsMargins(14, kHeaderHeight, 14, 12);
    root->setSpacing(8);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    root->addLayout(grid);

    // Every group box gets its title as accessible name, so it can be found under that title.
    auto group = [this](const QString& title) {
        auto* g = new MyGroupbox(title, this);
        g->setAccessibleName(title);
        return g;
    };
    // Room for the frame's title at the top and its lines at the sides.
    auto frameLayout = [](QLayout* l) {
        l->setContentsMargins(9, 22, 10, 9);
        l->setSpacing(5);
    };

    // Three columns: the preview and its frame rate; the device and the detector; clips,
    // pictures and below them the file transfer.
    QGroupBox* preview = group("Preview Video Window");
    auto* pl = new QVBoxLayout(preview);
    frameLayout(pl);
    pl->addWidget(AddButton(kRunVideo, "Run Video", &C::OnRunVideo));
    pl->addWidget(AddButton(kHaltVideo, "Halt Video", &C::OnHaltVideo));
    pl->addWidget(AddButton(kShowWindow, "Show Window", &C::OnShowWindow));
    pl->addWidget(AddButton(kHideWindow, "Hide Window", &C::OnHideWindow));
    pl->addWidget(AddButton(kFullscreen, "Fullscreen", &C::OnFullscreen));
    pl->addWidget(AddButton(kOnlyPreview, "Only Preview", &C::OnOnlyPreview));
    pl->addSpacing(4);
    pl->addWidget(AddButton(kPreviewOnTop, "Preview On Top", &C::OnPreviewOnTop));
    pl->addStretch(1);
    // Grid positions: the preview spans rows 0 and 1 of column 0, the frame rate sits below it,
    // columns 1 and 2 hold the device and detector, then clips and pictures, and the transfer box
    // spans both at row 2.
    grid->addWidget(preview, 0, 0, 2, 1);

    QGroupBox* fps = group("Frames/Sec");
    auto* fl = new QHBoxLayout(fps);
    frameLayout(fl);
    fl->addWidget(AddButton(kFpsDown, "--", &C::OnFpsDown));
    QLabel* rate = AddLabel(kFpsLabel);
    rate->setMinimumWidth(22);
    rate->setAccessibleName("Frames per second");
    fl->addStretch(1);
    fl->addWidget(rate);
    fl->addStretch(1);
    fl->addWidget(AddButton(kFpsUp, "+", &C::OnFpsUp));
    grid->addWidget(fps, 2, 0);

    // The device's own dialogs.
    QGroupBox* device = group("Adjust Video Device");
    auto* dl = new QVBoxLayout(device);
    frameLayout(dl);
    dl->addWidget(AddButton(kVideoSource, "Video Source", &C::OnVideoSource));
    dl->addWidget(AddButton(kVideoFormat, "Video Format", &C::OnVideoFormat));
    dl->addWidget(AddButton(kVideoDisplay, "Video Display", &C::OnVideoDisplay));
    dl->addWidget(AddButton(kVideoCompression, "Video Compression", &C::OnVideoCompression));
    dl->addStretch(1);
    grid->addWidget(device, 0, 1);

    // Motion detector.
    QGroupBox* detector = group("Motion Detector");
    auto* ml = new QGridLayout(detector);
    frameLayout(ml);
    ml->addWidget(AddButton(kDetectorStart, "Start", &C::OnDetectorStart), 0, 0);
    ml->addWidget(AddButton(kDetectorStop, "Stop", &C::OnDetectorStop), 0, 1);
    ml->addWidget(AddButton(kDetectorAdjust, "Adjust", &C::OnDetectorAdjust), 0, 2);
    // Two buttons read "Adjust" and two "Select Filename"; their accessible names are overridden
    // so each stays distinct.
    controls_[kDetectorAdjust]->setAccessibleName("Adjust Motion Detector");
    int row = 1;
    // The four labels take rows 1 to 4 across all three columns; row then ends at 5, which takes
    // the spare height.
    for (int id : {kDifferenceLabel, kDetectedLabel, kTestedLabel, kWatchLabel}) {
        ml->addWidget(AddLabel(id), row++, 0, 1, 3);
    }
    ml->setRowStretch(row, 1);
    controls_[kDifferenceLabel]->setAccessibleName("Difference");
    controls_[kDetectedLabel]->setAccessibleName("Detected");
    controls_[kTestedLabel]->setAccessibleName("Tested");
    controls_[kWatchLabel]->setAccessibleName("Watched cameras");
    // The widget came from AddLabel, a QLabel, so the cast matches; word wrap lets the list of
    // watched cameras take several lines.
    static_cast<QLabel*>(controls_[kWatchLabel])->setWordWrap(true);
    grid->addWidget(detector, 1, 1);

    // Clips.
    QGroupBox* avi = group("AVI Record");
    auto* al = new QGridLayout(avi);
    frameLayout(al);
    al->addWidget(AddButton(kStartAviRecord, "Start AVI Record", &C::OnStartAviRecord), 0, 0);
    al->addWidget(AddButton(kStopAviRecord, "Stop AVI Record", &C::OnStopAviRecord), 0, 1);
    al->addWidget(new MyStatic("AVI Filename:", avi), 1, 0, 1, 2);
    QLabel* aviName = AddLabel(kAviNameLabel);
    aviName->setAccessibleName("AVI file name");
    al->addWidget(aviName, 2, 0, 1, 2);
    al->addWidget(AddButton(kSelectAviFile, "Select Filename", &C::OnSelectAviFile), 3, 1);
    controls_[kSelectAviFile]->setAccessibleName("Select AVI Filename");
    al->addWidget(AddButton(kViewAvi, "View AVI", &C::OnViewAvi), 3, 0);
    al->setRowStretch(4, 1);
    grid->addWidget(avi, 0, 2);

    // Pictures.
    QGroupBox* pictures = group("Picture Capture");
    auto* cl = new QGridLayout(pictures);
    frameLayout(cl);
    cl->addWidget(AddButton(kTakePicture, "Take A Picture", &C::OnTakePicture), 0, 0);
    cl->addWidget(AddButton(kViewPicture, "View Picture", &C::OnViewPicture), 0, 1);
    cl->addWidget(new MyStatic("Picture Filename:", pictures), 1, 0, 1, 2);
    QLabel* picName = AddLabel(kPictureNameLabel);
    picName->setAccessibleName("Picture file name");
    cl->addWidget(picName, 2, 0, 1, 2);
    cl->addWidget(AddButton(kSelectPictureFile, "Select Filename", &C::OnSelectPictureFile), 3, 1);
    controls_[kSelectPictureFile]->setAccessibleName("Select Picture Filename");
    cl->setRowStretch(4, 1);
    grid->addWidget(pictures, 1, 2);

    // File transfer.
    QGroupBox* transfer = group("File Transfer");
    auto* tl = new QHBoxLayout(transfer);
    frameLayout(tl);
    // Stretch factor 1 gives the check box the row's spare width, leaving Adjust at its own size.
    tl->addWidget(AddButton(kActivateTransfer, "Activate File Transfer", &C::OnActivateTransfer),
                  1);
    tl->addWidget(AddButton(kTransferAdjust, "Adjust", &C::OnTransferAdjust));
    controls_[kTransferAdjust]->setAccessibleName("Adjust File Transfer");
    grid->addWidget(transfer, 2, 1, 1, 2);

    // The window's own buttons.
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(AddButton(kAbout, "About", &C::OnAbout));
    bottom->addWidget(AddButton(kSettings, "Settings", &C::OnSettings));
    bottom->addStretch(1);
    bottom->addWidget(AddButton(kHideMain, "_", &C::OnHideMain));
    // Quit has no controller handler: it goes through OnOK, which tells the controller and then
    // ends the dialog.
    quitButton_ = AddButton(kQuit, "Quit", nullptr);
    connect(quitButton_, &QPushButton::clicked, this, &CVigilaroDlg::OnOK);
    bottom->addWidget(quitButton_);
    root->addLayout(bottom);

    // Fills the labels and enabled states before the window is first shown; StartupDone is still
    // false, so the on-top flag is left alone.
    PanelChanged();
}

// Labels get their text, tooltip and description from the panel; every other control only gets its
// enabled state.
void CVigilaroDlg::PanelChanged() {
    const MainPanel& panel = controller_.Panel();
    for (const auto& [id, widget] : controls_) {
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const QString text = QString::fromStdString(panel.Text(id));
            label->setText(text);
            // A long file name is shortened in the middle; the whole one is a hover away.
            if (id == kAviNameLabel || id == kPictureNameLabel) {
                label->setToolTip(text);
            }
            // The label is named after what it shows; a screen reader reads the value here.
            label->setAccessibleDescription(text);
        } else {
            widget->setEnabled(panel.IsEnabled(id));
        }
    }
    // The check marks come from the panel and the controller's state, not from the clicks, so a
    // handler that refuses a change shows the old mark.
    static_cast<MyCheckbox*>(controls_[kPreviewOnTop])->SetOn(panel.previewOnTop);
    static_cast<MyCheckbox*>(controls_[kActivateTransfer])->SetOn(controller_.state().transferOn);
    // During startup the window keeps the on-top flag the constructor set; only after the first
    // tick does Preview On Top decide.
    if (controller_.StartupDone()) {
        ApplyOnTop(panel.previewOnTop);
    }
}

void CVigilaroDlg::ApplyOnTop(bool on) {
    // Nothing happens when the flag already matches, which avoids the hide and show below.
    if (on == bool(windowFlags() & Qt::WindowStaysOnTopHint)) {
        return;
    }
    // Changing the flags hides a window, so show it again.
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) {
        show();
    }
}

void CVigilaroDlg::ShowAbout() {
    AboutBox about(this);
    about.exec();
}

void CVigilaroDlg::ShowSettingsSheet(Settings& edited) {
    RunSettingsSheet(this, edited, &controller_.SheetActions(),
                     new page_ipcam(edited, controller_.Model().ipCams),
                     new page_events(controller_.EventsEdit()),
                     new page_web(controller_.WebEdit(), controller_.WebUsersPath(),
                                  controller_.WebCertificateShown(), controller_.WebAddress()));
}

void CVigilaroDlg::ShowDetectorSheet(Settings& edited) {
    DetectorSheetTools tools;
    // These lambdas capture edited by reference, so they are only valid while RunDetectorSheet
    // runs.
    tools.chooseTransferFiles = [&edited](QWidget* parent, const std::string& listFile) {
        RunChooseFile(parent, edited, listFile, true);
    };
    tools.chooseAttachments = [&edited](QWidget* parent, const std::string& listFile) {
        RunAttFiles(parent, edited, listFile, true);
    };
    tools.selectAreas = [this](QWidget* owner) { SelectAreas(owner); };
    tools.selectCameraAreas = [this](QWidget* owner, const std::string& camera) {
        // The camera is looked up by name each time the tool is used.
        RunSelArForCamera(owner, controller_.Cameras().CameraNamed(camera), camera);
    };
    RunDetectorSheet(this, edited, std::move(tools), &controller_.WatchEdit());
}

void CVigilaroDlg::SelectAreas(QWidget* owner) {
    RunSelAr(owner, controller_.Model().mask, controller_.Cameras().SelectedCamera());
}

void CVigilaroDlg::ShowAreaSelection() {
    SelectAreas(this);
}

// Only an explicit Yes gives true; No, or closing the box, gives false.
bool CVigilaroDlg::AskYesNo(const std::string& text, const std::string& caption) {
    // Without a display nobody could answer: No, as the caller's default.
    if (QGuiApplication::platformName() == "offscreen") {
        return false;
    }
    return QMessageBox::question(this, QString::fromStdString(caption),
                                 QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

void CVigilaroDlg::ShowPicture(const std::string& path) {
    ShowRecordedFile(path, this);
}

bool CVigilaroDlg::ShowClip(const std::string& path) {
    return ShowAviPlayer(path, this);
}

// The clip player signals its closing with this custom event; the controller updates and the panel
// is redrawn. Every other event type goes to the base class.
void CVigilaroDlg::customEvent(QEvent* event) {
    if (event->type() == kAviPlayerClosed) {
        controller_.OnAviPlayerClosed();
        PanelChanged();
        return;
    }
    CBitmapDialog::customEvent(event);
}

void CVigilaroDlg::ShowTransferSheet(Settings& edited, ExtraSettings& extra) {
    ControllerTransferActions actions(controller_, edited, extra);
    ProgramController& c = controller_;
    // Whether dial-up can be used, the text shown when it cannot, and the peer names to choose
    // from.
    DialUpChoices dialUp{c.DialUpAvailable(), kDialUpNotAvailable, DialUpPeerNames()};
    RunTransferSheet(this, edited, extra, actions, dialUp);
}

void CVigilaroDlg::ShowTransferWarning(const std::string& text) {
    // Not modal: startup goes on (a headless start has nobody to answer it).
    auto* box = new QMessageBox(QMessageBox::Warning, "Warning !", QString::fromStdString(text),
                                QMessageBox::Ok, this);
    // The box deletes itself when it is closed; as a child of the dialog it also goes when the
    // dialog does.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

std::optional<std::string> CVigilaroDlg::ChooseSaveFile(const std::string& initial,
                                                        const std::string& extension,
                                                        const std::string& filter) {
    return PlatformFileChooser().SaveFileName(this, initial, extension, filter);
}

// InitInstance already ran OnDestroy after the event loop; destroyed_ makes this call do nothing
// then.
CVigilaroDlg::~CVigilaroDlg() {
    OnDestroy();
    qApp->removeEventFilter(keys_);
}

void CVigilaroDlg::OnInitDialog() {
    // A coarse timer may fire a little early or late; the tick does not depend on exact 100 ms
    // spacing.
    timer_.setTimerType(Qt::CoarseTimer);
    // Transfer status lines come many to a tick while a file list is read out.
    events_ = controller_.Bus().Subscribe(
        "main window", 1024, [this](const Event& event) { OnEvent(event); }, Delivery::Poll);
    // Drain follows OnTimer, so what the tick published is shown in the same tick.
    connect(&timer_, &QTimer::timeout, this, [this] {
        controller_.OnTimer();
        events_.Drain();
    });
    timer_.start(kTimerPeriodMs);

    // The corner cut is applied before the window is first shown.
    ApplyOutline();

    // The startup flags are read first, because they decide whether the tray icon is added.
    ReadStartupFlags(controller_.settings());
    if (controller_.settings().start_systray_icon) {
        AddTrayIcon();
    }
    // The window stays on top until the first tick has finished startup.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centres the window on the primary screen: on a 1920 x 1040 area at the origin and a 600 x
    // 400 window, the centres (959,519) and (299,199) put it at (660,320).
    move(screen.center() - rect().center());
}

void CVigilaroDlg::AddTrayIcon() {
    // Without a notification area tray_ stays null, so HasTrayIcon is false and HideMainWindow
    // refuses to hide.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        LogDebug(LogCategory::App, "no notification area; the program icon is not shown there");
        return;
    }
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    // The tooltip is cut to at most 127 characters.
    tray_->setToolTip(QString(kProgramTitle).left(127));
    trayMenu_ = new QMenu(this);
    // QUIT from the tray goes through OnOK, the same path as the Quit button.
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
        // tray_ is reset to null, so HasTrayIcon and a second call see no icon.
        delete tray_;
        tray_ = nullptr;
    }
}

bool CVigilaroDlg::HasTrayIcon() const {
    // The icon must exist and be visible; hiding the panel depends on it.
    return tray_ && tray_->isVisible();
}

void CVigilaroDlg::LeaveStartupTopmost() {
    ApplyOnTop(controller_.Panel().previewOnTop);
    setWindowTitle(kProgramTitle);
}

bool CVigilaroDlg::EscDown() {
    return keys_->TakeEscDown();
}
bool CVigilaroDlg::ShiftAndCtrlDown() {
    return KeyMonitor::ShiftAndCtrlDown();
}
// Returns false and leaves the panel shown when there is no tray icon.
bool CVigilaroDlg::HideMainWindow() {
    // Without a tray icon (or later a preview window) nothing could bring the window back.
    if (!HasTrayIcon()) {
        return false;
    }
    hide();
    return true;
}

void CVigilaroDlg::ShowMainWindow() {
    // showNormal also restores a minimised window; raise and activateWindow bring it in front and
    // give it the focus.
    showNormal();
    raise();
    activateWindow();
}

WindowRect CVigilaroDlg::MainWindowRect() const {
    const QRect r = frameGeometry();
    // Right and bottom are x+width and y+height: a frame at (10,20) of 300 x 200 gives {10, 20,
    // 310, 220}.
    return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

// If no screen's available area meets the saved rectangle at the current size, the window stays
// where it is.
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

// Panel (100,100) 400 wide, window 640 x 480, area 1920 x 1040 at the origin: the right side
// starts at 499+1+8=508, and 508+640 fits within 1920, so x=508; y=max(0, min(100, 1040-480))=100.
QPoint CVigilaroDlg::BesidePanel(const QRect& panel, const QSize& window, const QRect& area) {
    constexpr int kGap = 8;
    const int right = panel.right() + 1 + kGap;
    const int left = panel.left() - kGap - window.width();
    // No room on either side: at the edge of the screen on the side with more room, so that
    // as much of the panel as can be stays in sight.
    const bool moreRoomRight = area.right() - panel.right() >= panel.left() - area.left();
    // Used only when neither the right nor the left side has room.
    int x = moreRoomRight ? area.right() + 1 - window.width() : area.left();
    if (right + window.width() <= area.right() + 1) {
        x = right;
    } else if (left >= area.left()) {
        x = left;
    }
    // A window wider than the area is kept from starting left of it.
    x = std::max(x, area.left());
    // y follows the panel's top but is pulled up so the bottom fits, and never goes above the
    // area.
    const int y = std::max(area.top(), std::min(panel.top(), area.bottom() + 1 - window.height()));
    return {x, y};
}

// Returns a new panel position only when the window fits on neither side but panel, gap and window
// fit the area's width together; the pair is then centred. Area 1920, panel 1000 at x=460, window
// 640: neither side fits, both=1648, so the panel goes to x=136, and BesidePanel then finds room
// on the right at 1144.
std::optional<QPoint> CVigilaroDlg::PanelMadeRoom(const QRect& panel, const QSize& window,
                                                  const QRect& area) {
    constexpr int kGap = 8;
    const bool fits = panel.right() + 1 + kGap + window.width() <= area.right() + 1 ||
                      panel.left() - kGap - window.width() >= area.left();
    const int both = panel.width() + kGap + window.width();
    if (fits || both > area.width()) {
        return std::nullopt;
    }
    return QPoint(area.left() + (area.width() - both) / 2, panel.top());
}

// A camera without a preview window never covers the panel.
bool CVigilaroDlg::CoversMainWindow(const PreviewHolder& holder) const {
    const PreviewWindow* window = holder.Window();
    if (!window) {
        return false;
    }
    const PreviewRect r = window->WindowRect();
    return QRect(r.x, r.y, r.width, r.height).intersects(frameGeometry());
}

void CVigilaroDlg::PlaceBesideMainWindow(PreviewHolder& holder, bool panelMayMove) {
    const PreviewWindow* window = holder.Window();
    if (!window) {
        return;
    }
    const PreviewRect r = window->WindowRect();
    const QSize size(r.width, r.height);
    // screen() can be null before the window is placed; the primary screen stands in then.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    // The panel moves first, so BesidePanel below works from its new frame.
    if (panelMayMove) {
        if (const std::optional<QPoint> panel = PanelMadeRoom(frameGeometry(), size, area)) {
            move(*panel);
        }
    }
    QPoint at = BesidePanel(frameGeometry(), size, area);
    // A window placed there before stays in sight: the new one goes a step lower.
    auto taken = [&](QPoint p) {
        auto sitsThere = [&](const VG_camera0* c) {
            if (!c || !c->holder || c->holder == &holder || !c->holder->Window()) {
                return false;
            }
            const PreviewRect o = c->holder->Window()->WindowRect();
            return o.x == p.x() && o.y == p.y();
        };
        const CameraTable& t = controller_.Cameras();
        return std::any_of(t.capture.begin(), t.capture.end(),
                           [&](auto& c) { return sitsThere(c.get()); }) ||
               std::any_of(t.ip.begin(), t.ip.end(), [&](auto& c) { return sitsThere(c.get()); });
    };
    // At most eight steps of 24 pixels right and down, so at most 192 pixels; the last spot is
    // used even if it is still taken.
    for (int step = 0; step < 8 && taken(at); ++step) {
        at += QPoint(24, 24);
    }
    holder.MovePreviewTo(at.x(), at.y());
}

void CVigilaroDlg::OnEvent(const Event& event) {
    // Other event types are ignored here.
    if (const auto* refused = std::get_if<CertificateRefused>(&event)) {
        AskAboutCertificate(*refused);
        return;
    }
    if (const auto* status = std::get_if<TransferStatus>(&event)) {
        switch (status->kind) {
            case TransferStatus::Kind::Show:
                statusWindow_.ShowForRun();
                break;
            case TransferStatus::Kind::Line:
                statusWindow_.AddStatusLine(status->line);
                break;
            case TransferStatus::Kind::Hide:
                statusWindow_.Hide();
                break;
        }
    }
}

void CVigilaroDlg::AskAboutCertificate(const CertificateRefused& refused) {
    // A job tries again and a camera every second: the user is asked once, and not again while
    // the question is open or after an answer.
    const std::string key =
        refused.section + " " + refused.host + " " + CanonicalFingerprint(refused.fingerprint);
    // The key is stored before the dialog opens and is not removed here, so a declined certificate
    // is not asked about again either.
    if (!certificatesAsked_.insert(key).second) {
        return;
    }
    PeerCertificate certificate;
    certificate.fingerprint = refused.fingerprint;
    certificate.subject = refused.subject;
    certificate.issuer = refused.issuer;
    // The dialog deletes itself when closed; certificateQuestion_ points at the open one.
    auto* dialog = new CertificateDialog(refused.host, certificate, refused.changed, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    certificateQuestion_ = dialog;
    // refused is captured by value because the dialog outlives this call.
    connect(dialog, &QDialog::accepted, this, [this, refused] {
        // The next send, upload or picture reads the table and trusts it.
        std::string why;
        if (!TrustFingerprint(kExtraSettingsFileName, refused.section, refused.fingerprint, why)) {
            ShowMessage("The certificate could not be trusted: " + why, "Certificate Not Trusted");
        }
    });
    // open returns at once, so the timer and the jobs go on while the question is shown.
    dialog->open();
}

// The controller is told first; done(Accepted) then emits finished, which ends the application's
// event loop, and makes closeEvent let the close through.
void CVigilaroDlg::OnOK() {
    controller_.OnQuit();
    done(QDialog::Accepted);
}

void CVigilaroDlg::WriteSettingsNow() {
    controller_.SaveNow();
}

void CVigilaroDlg::OnDestroy() {
    // A second call, e.g. from the destructor, returns here.
    if (destroyed_) {
        return;
    }
    destroyed_ = true;
    // The timer stops first, so no tick runs while the tray icon goes and the settings are
    // written.
    timer_.stop();
    RemoveTrayIcon();
    WriteSettingsNow();
    StopSound();
}

void CVigilaroDlg::ShowMessage(const std::string& text, const std::string& caption) {
    // Without a display nobody could close the box: the message goes to the log instead.
    if (QGuiApplication::platformName() == "offscreen") {
        ControllerView::ShowMessage(text, caption);
        return;
    }
    QMessageBox::information(this, QString::fromStdString(caption), QString::fromStdString(text));
}

void CVigilaroDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    EraseBackground(p);
    p.setPen(QColor(129, 210, 200));
    p.drawPolygon(Outline(width(), height()));
    p.drawPixmap(16, 12, windowIcon().pixmap(32, 32));

    // The program's name in the look's light blue with a black shadow.
    QFont title = LookFont();
    title.setPointSize(15);
    p.setFont(title);
    const QRect name(58, 10, width() - 70, 36);
    p.setPen(Qt::black);
    // The black shadow is drawn 2 pixels down and right, then the name in light blue over it.
    p.drawText(name.translated(2, 2), Qt::AlignVCenter | Qt::AlignLeft, kProgramTitle);
    p.setPen(QColor(129, 210, 255));
    p.drawText(name, Qt::AlignVCenter | Qt::AlignLeft, kProgramTitle);

    // The working folder: where pictures, clips and vglr.dat go.
    p.setFont(LookFont());
    const QString folder =
        p.fontMetrics().elidedText(QDir::currentPath(), Qt::ElideMiddle, width() / 2);
    const QRect place(width() / 2 - 14, 10, width() / 2, 36);
    p.setPen(Qt::black);
    p.drawText(place.translated(1, 1), Qt::AlignVCenter | Qt::AlignRight, folder);
    p.setPen(QColor(0, 255, 0));
    p.drawText(place, Qt::AlignVCenter | Qt::AlignRight, folder);
}

void CVigilaroDlg::resizeEvent(QResizeEvent* event) {
    CBitmapDialog::resizeEvent(event);
    ApplyOutline();
}

void CVigilaroDlg::ApplyOutline() {
    // The offscreen platform of --headless has no window shapes.
    if (QGuiApplication::platformName() != "offscreen") {
        // The mask cuts the corners off the window, so they are neither drawn nor clickable.
        setMask(OutlineRegion());
    }
}

QRegion CVigilaroDlg::OutlineRegion() const {
    // Winding fill so the whole inside of the outline belongs to the region.
    return QRegion(Outline(width(), height()), Qt::WindingFill);
}

void CVigilaroDlg::keyPressEvent(QKeyEvent* event) {
    // Enter would press a default button and Esc would reject the dialog: neither may close it.
    switch (event->key()) {
        // Esc is swallowed so the dialog is not rejected; the timer reads Esc through the key
        // monitor instead.
        case Qt::Key_Escape:
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter presses the button that has the focus, as Space does.
            if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
                button && button->isEnabled() && button->isVisible() && !event->isAutoRepeat()) {
                button->click();
            }
            event->accept();
            return;
        case Qt::Key_F1:
            event->accept();
            OnHelp();
            return;
        default:
            CBitmapDialog::keyPressEvent(event);
    }
}

QString CVigilaroDlg::ManualAddress() {
    return ::vigilaro::ManualAddress();
}

void CVigilaroDlg::OnHelp() {
    const QString address = ManualAddress();
    // An empty address, or one that cannot be opened, only logs a warning.
    if (address.isEmpty() || !QDesktopServices::openUrl(QUrl::fromUserInput(address))) {
        LogWarning(LogCategory::App, "cannot open the manual " + address.toStdString());
    }
}

void CVigilaroDlg::mousePressEvent(QMouseEvent* event) {
    // The window has no caption: a left press anywhere moves it.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        drag_.Press(event->globalPosition().toPoint());
        return;
    }
    CBitmapDialog::mousePressEvent(event);
}

void CVigilaroDlg::mouseMoveEvent(QMouseEvent* event) {
    // Move reports true while a drag is in progress; other moves go to the base class.
    if (drag_.Move(*this, *event)) {
        event->accept();
        return;
    }
    CBitmapDialog::mouseMoveEvent(event);
}

void CVigilaroDlg::mouseReleaseEvent(QMouseEvent* event) {
    // The drag ends on any button's release, before the base class sees it.
    drag_.Release();
    CBitmapDialog::mouseReleaseEvent(event);
}

void CVigilaroDlg::closeEvent(QCloseEvent* event) {
    // Closing from the window manager is treated like Esc: only Quit ends the program.
    if (result() == QDialog::Accepted) {
        CBitmapDialog::closeEvent(event);
    } else {
        event->ignore();
    }
}

}  // namespace vigilaro
