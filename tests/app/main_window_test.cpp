// The main control window on the offscreen platform: startup on the first tick, keys that must
// not close it, Quit writing the settings.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <filesystem>

#include "app/key_monitor.h"
#include "app/program_state.h"
#include "app/vigilaro_dlg.h"
#include "motion/relevant_mask.h"
#include "net_test_support.h"
#include "settings/list_file.h"
#include "settings/settings_file.h"
#include "settings/toml_settings.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/avi_player.h"
#include "ui/certificate_dialog.h"
#include "ui/control_look.h"
#include "video/camera_table.h"
#include "video/capture_backend.h"
#include "video/cv_dialog.h"
#include "video/test_capture.h"

namespace vigilaro {
namespace {

using test::TempDir;

using test::EnsureQApplication;
using test::PressKey;
using test::ProcessEventsUntil;

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureQApplication(); }
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", keys.Path().c_str(), 1);
        work.Enter();
    }
    TempDir keys, work;
};

TEST_F(MainWindowTest, StartsOnFirstTickAndQuitWritesSettings) {
    Settings stored;
    stored.avi_fps = 25;
    stored.start_systray_icon = false;
    stored.view_fps = 9;  // LoadSettings runs after view_fps is set to 20, so the file wins
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, "vglr.dat"));
    CVigilaroDlg dlg;
    EXPECT_FALSE(dlg.Controller().settings().tr_ftp_on);  // a construction value
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    dlg.OnInitDialog();
    EXPECT_FALSE(
        dlg.Controller().settings().start_systray_icon);  // the first three fields are read early
    EXPECT_EQ(dlg.Controller().settings().avi_fps, 15);   // the rest waits for the first tick
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    dlg.show();

    ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.IsStartupDone(); }));
    EXPECT_EQ(dlg.Controller().settings().avi_fps, 25);
    EXPECT_EQ(dlg.Controller().settings().view_fps, 9);
    EXPECT_EQ(dlg.windowTitle(), "Vigilaro 7.2");
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg.Controller().state().startFolder, std::filesystem::current_path().string());

    // The cut corners: the outline leaves out the corner pixels but keeps the edges.
    const QRegion outline = dlg.OutlineRegion();
    EXPECT_FALSE(outline.contains(QPoint(0, 0)));
    EXPECT_FALSE(outline.contains(QPoint(dlg.width() - 1, dlg.height() - 1)));
    EXPECT_TRUE(outline.contains(QPoint(5, 1)));
    EXPECT_TRUE(outline.contains(QPoint(dlg.width() / 2, dlg.height() / 2)));

    // Esc and Enter never close it; without a tray icon Esc does not hide it either.
    for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
        PressKey(dlg, key);
        ProcessEventsUntil([] { return false; }, 250);
        EXPECT_TRUE(dlg.isVisible()) << key;
        EXPECT_FALSE(dlg.Controller().state().mainHidden) << key;
    }
    EXPECT_FALSE(std::filesystem::exists("vglr.dat.tmp"));

    std::filesystem::remove("vglr.dat");
    QPushButton* quit = nullptr;
    for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
        if (b->text() == "Quit")
            quit = b;
    }
    ASSERT_NE(quit, nullptr);
    quit->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    dlg.OnDestroy();

    Settings back;
    EXPECT_TRUE(LoadSettings(back, host, "vglr.dat").Complete());
    EXPECT_EQ(back.avi_fps, 25);
    const QRect frame = dlg.frameGeometry();
    EXPECT_EQ(back.view_main_left, frame.x());
    EXPECT_EQ(back.view_main_right, frame.x() + frame.width());
}

// Receives what the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void Open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(MainWindowTest, F1OpensTheManual) {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "Open");
    CVigilaroDlg dlg;
    PressKey(dlg, Qt::Key_F1);
    ::setenv("VIGILARO_MANUAL", "file:///srv/site/manual.html", 1);
    PressKey(dlg, Qt::Key_F1);
    ::unsetenv("VIGILARO_MANUAL");
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.opened.size(), 2);
    EXPECT_TRUE(catcher.opened[0].toLocalFile().endsWith("README.md"))
        << catcher.opened[0].toString().toStdString();
    EXPECT_TRUE(QFileInfo::exists(catcher.opened[0].toLocalFile()));
    EXPECT_EQ(catcher.opened[1].toString(), "file:///srv/site/manual.html");
    EXPECT_EQ(dlg.result(), 0);
}

TEST_F(MainWindowTest, EndingBeforeTheFirstTickLeavesTheSettingsFileAlone) {
    Settings stored;
    stored.avi_fps = 31;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, "vglr.dat"));
    const std::string before = test::ReadFile("vglr.dat");
    {
        CVigilaroDlg dlg;
        dlg.OnInitDialog();
        dlg.OnOK();
        dlg.OnDestroy();
        EXPECT_FALSE(dlg.IsStartupDone());
    }
    EXPECT_EQ(test::ReadFile("vglr.dat"), before);
}

// The control found under its label, as a screen reader finds it.
QPushButton* Button(CVigilaroDlg& dlg, const QString& name) {
    for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
        if (b->accessibleName() == name) {
            return b;
        }
    }
    return nullptr;
}

TEST_F(MainWindowTest, WithTheTestCameraTheLivePictureRunsAndPicturesAreTaken) {
    QtPreviewWindowFactory windows;
    EnableTestCaptureDriver(true);
    {
        CVigilaroDlg dlg;
        dlg.Controller().Cameras().SetWindowFactory(&windows);
        dlg.OnInitDialog();
        dlg.show();
        ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.IsStartupDone(); }));
        VG_camera0* cam = dlg.Controller().Cameras().SelectedCamera();
        ASSERT_NE(cam, nullptr);
        auto* preview = dynamic_cast<CVDialog*>(cam->holder->Window());
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(preview->isVisible());
        // Frames reach the preview window through the capture thread's hand-over.
        ASSERT_TRUE(ProcessEventsUntil([&] { return preview->FrameSequence() >= 3; }));

        // Every camera control is a real, named button; the ones of later work are disabled.
        for (const char* name :
             {"Run Video", "Halt Video", "Show Window", "Hide Window", "Fullscreen", "Only Preview",
              "Preview On Top", "Video Source", "Video Format", "Video Display",
              "Video Compression", "Start AVI Record", "Stop AVI Record", "Take A Picture", "+",
              "--", "Select AVI Filename", "Select Picture Filename", "View AVI"}) {
            EXPECT_NE(Button(dlg, name), nullptr) << name;
        }
        EXPECT_FALSE(Button(dlg, "Run Video")->isEnabled());
        EXPECT_TRUE(Button(dlg, "Halt Video")->isEnabled());
        EXPECT_FALSE(Button(dlg, "Video Display")->isEnabled());

        Button(dlg, "+")->click();
        EXPECT_EQ(qobject_cast<QLabel*>(dlg.Control(kFpsLabel))->text(), "21");
        EXPECT_EQ(dlg.Controller().settings().view_fps, 21);

        Button(dlg, "Take A Picture")->click();
        EXPECT_TRUE(std::filesystem::exists("test.bmp"));

        // A clip: while it records the preview's title counts the time and the buttons that
        // would disturb it are disabled.
        Button(dlg, "Start AVI Record")->click();
        EXPECT_TRUE(dlg.Controller().state().aviRecording);
        EXPECT_FALSE(Button(dlg, "Take A Picture")->isEnabled());
        EXPECT_FALSE(Button(dlg, "Start AVI Record")->isEnabled());
        EXPECT_FALSE(Button(dlg, "View AVI")->isEnabled());
        EXPECT_TRUE(Button(dlg, "Stop AVI Record")->isEnabled());
        EXPECT_TRUE(ProcessEventsUntil(
            [&] { return preview->windowTitle().startsWith("Record: 00:00:0"); }));
        ProcessEventsUntil([] { return false; }, 600);
        Button(dlg, "Stop AVI Record")->click();
        EXPECT_FALSE(dlg.Controller().state().aviRecording);
        EXPECT_TRUE(Button(dlg, "Take A Picture")->isEnabled());
        EXPECT_EQ(preview->windowTitle().toStdString(), cam->GetName());
        ASSERT_TRUE(std::filesystem::exists("test.avi"));
        EXPECT_GT(std::filesystem::file_size("test.avi"), 10000u);

        // The clip plays from the panel; nothing records over it while the player is open.
        QPushButton* viewAvi = Button(dlg, "View AVI");
        ASSERT_TRUE(viewAvi->isVisible());
        ASSERT_TRUE(viewAvi->isEnabled());
        viewAvi->click();
        ASSERT_NE(TheAviPlayer(), nullptr);
        EXPECT_EQ(TheAviPlayer()->FileName(), "test.avi");
        EXPECT_TRUE(TheAviPlayer()->FileOpen());
        EXPECT_FALSE(Button(dlg, "Start AVI Record")->isEnabled());
        TheAviPlayer()->close();
        EXPECT_TRUE(
            ProcessEventsUntil([&] { return Button(dlg, "Start AVI Record")->isEnabled(); }));

        Button(dlg, "Hide Window")->click();
        EXPECT_FALSE(preview->isVisible());
        EXPECT_TRUE(Button(dlg, "Show Window")->isEnabled());
        EXPECT_FALSE(Button(dlg, "Fullscreen")->isEnabled());
        Button(dlg, "Show Window")->click();
        EXPECT_TRUE(preview->isVisible());

        Button(dlg, "Quit")->click();
        dlg.OnDestroy();
    }
    EnableTestCaptureDriver(false);

    Settings back;
    SettingsHost host;
    ASSERT_TRUE(LoadSettings(back, host, "vglr.dat").Complete());
    EXPECT_EQ(back.view_fps, 21);
    EXPECT_TRUE(back.view_preview_shown);
}

// A left press at `at` inside `w`, moves by the given steps with the button held, the release,
// and with `wanderAfter` a move without the button afterwards.
void MouseDrag(QWidget& w, QPoint at, const std::vector<QPoint>& steps, bool wanderAfter) {
    QPoint global = w.mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&w, &press);
    for (const QPoint& step : steps) {
        global += step;
        QMouseEvent move(QEvent::MouseMove, w.mapFromGlobal(global), global, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, w.mapFromGlobal(global), global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &release);
    if (wanderAfter) {
        global += QPoint(40, 40);
        QMouseEvent move(QEvent::MouseMove, w.mapFromGlobal(global), global, Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &move);
    }
}

TEST_F(MainWindowTest, EscBetweenTwoTicksIsSeenOnce) {
    KeyMonitor monitor;
    qApp->installEventFilter(&monitor);
    QWidget target;
    auto key = [&](QEvent::Type type, int k, bool repeat = false) {
        QKeyEvent e(type, k, Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(&target, &e);
    };
    using P = QEvent::Type;
    const struct {
        const char* what;
        std::vector<std::pair<P, int>> events;
        std::vector<bool> polls;
    } cases[] = {
        {"a tap between ticks",
         {{P::KeyPress, Qt::Key_Escape}, {P::KeyRelease, Qt::Key_Escape}},
         {true, false}},
        {"held down", {{P::KeyPress, Qt::Key_Escape}}, {true, true}},
        {"released", {{P::KeyRelease, Qt::Key_Escape}}, {false}},
        {"another key", {{P::KeyPress, Qt::Key_Space}, {P::KeyRelease, Qt::Key_Space}}, {false}},
    };
    for (const auto& c : cases) {
        for (const auto& [type, k] : c.events) {
            key(type, k);
        }
        for (size_t i = 0; i < c.polls.size(); ++i) {
            EXPECT_EQ(monitor.TakeEscDown(), c.polls[i]) << c.what << " poll " << i;
        }
    }
    // Auto-repeat while held changes nothing; the release ends it.
    key(P::KeyPress, Qt::Key_Escape);
    key(P::KeyRelease, Qt::Key_Escape, true);
    key(P::KeyPress, Qt::Key_Escape, true);
    EXPECT_TRUE(monitor.TakeEscDown());
    EXPECT_TRUE(monitor.TakeEscDown());
    key(P::KeyRelease, Qt::Key_Escape);
    EXPECT_FALSE(monitor.TakeEscDown());
    qApp->removeEventFilter(&monitor);
}

TEST_F(MainWindowTest, EscCountsOnlyInTheWindowsNamed) {
    KeyMonitor monitor;
    qApp->installEventFilter(&monitor);
    QWidget main;
    QDialog dialog(&main);
    auto* field = new QLineEdit(&dialog);
    auto* button = new QPushButton(&main);
    monitor.SetEscWindows([&](const QWidget* window) { return window == &main; });
    const struct {
        const char* what;
        QWidget* target;
        bool counts;
    } cases[] = {{"the main window", &main, true},
                 {"a control of the main window", button, true},
                 {"a dialog over it", &dialog, false},
                 {"a field in that dialog", field, false}};
    for (const auto& c : cases) {
        PressKey(*c.target, Qt::Key_Escape);
        EXPECT_EQ(monitor.TakeEscDown(), c.counts) << c.what;
        EXPECT_FALSE(monitor.TakeEscDown()) << c.what;
    }
    // Held down in the main window, let go in the dialog: the press is over.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&main, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &release);
    EXPECT_TRUE(monitor.TakeEscDown());
    EXPECT_FALSE(monitor.TakeEscDown());
    qApp->removeEventFilter(&monitor);
}

TEST_F(MainWindowTest, TheWindowMovesWhereverItIsGrabbed) {
    CVigilaroDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.IsStartupDone(); }));
    // The background, a group frame's inside and a label all take the window along.
    QWidget* frame = nullptr;
    for (QGroupBox* g : dlg.findChildren<QGroupBox*>()) {
        if (g->title() == "Picture Capture") {
            frame = g;
        }
    }
    ASSERT_NE(frame, nullptr);
    const struct {
        QWidget* target;
        QPoint at;
    } grabs[] = {{&dlg, QPoint(dlg.width() / 2, 8)},
                 {frame, QPoint(frame->width() / 2, frame->height() - 4)},
                 {dlg.Control(kPictureNameLabel), QPoint(2, 2)}};
    for (const auto& g : grabs) {
        SCOPED_TRACE(g.target->objectName().toStdString());
        const QPoint before = dlg.pos();
        const QPoint start = g.target->mapToGlobal(g.at);
        const QPoint end = start + QPoint(30, 20);
        QMouseEvent press(QEvent::MouseButtonPress, g.at, start, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(g.target, &press);
        QMouseEvent move(QEvent::MouseMove, dlg.mapFromGlobal(end), end, Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, dlg.mapFromGlobal(end), end, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &release);
        EXPECT_EQ(dlg.pos(), before + QPoint(30, 20));
    }
    // A click, or a press that hardly moves, leaves the window where it is; after the release
    // the window no longer follows the pointer.
    const QPoint before = dlg.pos();
    MouseDrag(dlg, QPoint(dlg.width() / 2, 8), {QPoint(1, 0)}, true);
    MouseDrag(dlg, QPoint(dlg.width() / 2, 8), {}, false);
    EXPECT_EQ(dlg.pos(), before);
    dlg.OnOK();
    dlg.OnDestroy();
}

TEST_F(MainWindowTest, PanelButtonsOfItsOwn) {
    QtPreviewWindowFactory windows;
    EnableTestCaptureDriver(true);
    {
        CVigilaroDlg dlg;
        dlg.Controller().Cameras().SetWindowFactory(&windows);
        dlg.OnInitDialog();
        dlg.show();
        ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.IsStartupDone(); }));

        // Preview On Top: the click asks the program, which sets the switch and the setting,
        // and puts the previews on top at once; the panel goes with them so that it can still
        // be brought forward.
        auto* preview =
            dynamic_cast<CVDialog*>(dlg.Controller().Cameras().SelectedCamera()->holder->Window());
        ASSERT_NE(preview, nullptr);
        auto* onTop = qobject_cast<MyCheckbox*>(Button(dlg, "Preview On Top"));
        ASSERT_NE(onTop, nullptr);
        ASSERT_TRUE(onTop->isEnabled());
        for (bool on : {true, false}) {
            onTop->click();
            EXPECT_EQ(onTop->IsOn(), on);
            EXPECT_EQ(dlg.Controller().settings().view_preview_on_top, on);
            EXPECT_EQ(bool(preview->windowFlags() & Qt::WindowStaysOnTopHint), on);
            EXPECT_EQ(bool(dlg.windowFlags() & Qt::WindowStaysOnTopHint), on);
            EXPECT_TRUE(preview->isVisible());
            EXPECT_TRUE(dlg.isVisible());
        }

        // Enter presses the button that has the focus.
        QWidget* up = Button(dlg, "+");
        up->setFocus();
        const QString rate = qobject_cast<QLabel*>(dlg.Control(kFpsLabel))->text();
        PressKey(*up, Qt::Key_Return);
        EXPECT_EQ(qobject_cast<QLabel*>(dlg.Control(kFpsLabel))->text().toInt(), rate.toInt() + 1);

        // About: a box of its own size, gone with a click anywhere.
        bool shown = false;
        QTimer::singleShot(100, [&] {
            auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!about) {
                return;
            }
            shown = about->size() == QSize(457, 275) && about->windowTitle() == "Vigilaro 7.2";
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(200, 100),
                              about->mapToGlobal(QPointF(200, 100)), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(about, &press);
        });
        Button(dlg, "About")->click();
        EXPECT_TRUE(shown);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

        // It takes the keys: Esc and Enter close it too, and Esc there leaves the panel alone.
        for (int key : {Qt::Key_Escape, Qt::Key_Enter}) {
            bool focused = false;
            QTimer::singleShot(100, [&] {
                auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!about) {
                    return;
                }
                focused = QApplication::focusWidget() == about;
                QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : about;
                PressKey(*target, key);
            });
            QTimer::singleShot(2000, [] {
                if (QWidget* left = QApplication::activeModalWidget()) {
                    left->close();
                }
            });
            Button(dlg, "About")->click();
            EXPECT_TRUE(focused) << key;
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << key;
            EXPECT_TRUE(dlg.isVisible()) << key;
        }

        // A file name too long for its label is shortened there; the tooltip has it whole.
        for (int id : {kPictureNameLabel, kAviNameLabel}) {
            auto* label = qobject_cast<QLabel*>(dlg.Control(id));
            EXPECT_FALSE(label->text().isEmpty()) << id;
            EXPECT_EQ(label->toolTip(), label->text()) << id;
        }

        // View AVI is on the panel beside the AVI file name.
        EXPECT_TRUE(dlg.Control(kViewAvi)->isVisible());
        Button(dlg, "Quit")->click();
        dlg.OnDestroy();
    }
    EnableTestCaptureDriver(false);
}

TEST_F(MainWindowTest, PreviewWindowsGoBesideThePanel) {
    // Right of the panel, left of it when there is no room, else at the screen's edge on the
    // side with more room; never above or below the area.
    const QRect area(0, 30, 1280, 770);
    const QSize window(320, 258);
    const struct {
        QRect panel;
        QPoint want;
    } cases[] = {
        {QRect(100, 200, 700, 450), QPoint(808, 200)},
        {QRect(600, 200, 600, 450), QPoint(272, 200)},
        {QRect(100, 0, 1100, 450), QPoint(0, 30)},
        {QRect(60, 0, 1100, 450), QPoint(960, 30)},
        {QRect(300, 700, 500, 300), QPoint(808, 542)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CVigilaroDlg::BesidePanel(c.panel, window, area), c.want)
            << c.panel.x() << "," << c.panel.y();
    }

    // A centred panel with no room at either side moves aside when the two fit together.
    EXPECT_EQ(CVigilaroDlg::PanelMadeRoom(QRect(460, 200, 680, 450), QSize(640, 500),
                                          QRect(0, 0, 1600, 900)),
              QPoint(136, 200));
    EXPECT_EQ(CVigilaroDlg::PanelMadeRoom(QRect(100, 200, 680, 450), QSize(640, 500),
                                          QRect(0, 0, 1600, 900)),
              std::nullopt);  // it fits already
    EXPECT_EQ(CVigilaroDlg::PanelMadeRoom(QRect(300, 200, 680, 450), QSize(640, 500),
                                          QRect(0, 0, 1280, 800)),
              std::nullopt);  // the two never fit

    // At the first start (no vglr.dat) the live preview does not open over the panel.
    QtPreviewWindowFactory windows;
    EnableTestCaptureDriver(true);
    {
        CVigilaroDlg dlg;
        dlg.Controller().Cameras().SetWindowFactory(&windows);
        dlg.OnInitDialog();
        dlg.show();
        ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.IsStartupDone(); }));
        auto* preview =
            dynamic_cast<CVDialog*>(dlg.Controller().Cameras().SelectedCamera()->holder->Window());
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->pos(), CVigilaroDlg::BesidePanel(dlg.frameGeometry(), preview->size(),
                                                            dlg.screen()->availableGeometry()));
        EXPECT_NE(preview->pos(), QPoint(0, 0));

        // Fullscreen and Only Preview come in front of the panel and take the keys; Esc there
        // leaves them.
        for (const char* mode : {"Fullscreen", "Only Preview"}) {
            dlg.activateWindow();
            ASSERT_TRUE(ProcessEventsUntil([&] { return QApplication::activeWindow() == &dlg; }));
            Button(dlg, mode)->click();
            EXPECT_TRUE(preview->IsFullScreen()) << mode;
            EXPECT_TRUE(ProcessEventsUntil([&] { return QApplication::activeWindow() == preview; }))
                << mode;
            PressKey(*preview, Qt::Key_Escape);
            EXPECT_TRUE(ProcessEventsUntil([&] { return !preview->IsFullScreen(); })) << mode;
            EXPECT_TRUE(dlg.isVisible());
        }

        // Grabbed with the mouse, the preview follows only once the pointer has gone a few
        // pixels, and never after the release.
        const QPoint before = preview->pos();
        MouseDrag(*preview, QPoint(40, 40), {QPoint(1, 1)}, true);
        EXPECT_EQ(preview->pos(), before);
        MouseDrag(*preview, QPoint(40, 40), {QPoint(1, 1), QPoint(20, 10)}, true);
        EXPECT_EQ(preview->pos(), before + QPoint(21, 11));

        Button(dlg, "Quit")->click();
        dlg.OnDestroy();
    }

    // A later start without "last position": the panel starts at its own place, and a preview
    // stored where it now covers the panel goes beside it again, as at the first start.
    {
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        Settings stored;
        stored.cam_driver_name = std::string(kTestDriverName) + " 7.2";
        stored.start_last_position = false;
        stored.view_preview_x = screen.center().x() - 20;
        stored.view_preview_y = screen.center().y() - 20;
        SettingsHost host;
        ASSERT_TRUE(SaveSettings(stored, host, "vglr.dat"));
        CVigilaroDlg dlg;
        dlg.Controller().Cameras().SetWindowFactory(&windows);
        dlg.OnInitDialog();
        dlg.show();
        ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.IsStartupDone(); }));
        auto* preview =
            dynamic_cast<CVDialog*>(dlg.Controller().Cameras().SelectedCamera()->holder->Window());
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->pos(), CVigilaroDlg::BesidePanel(dlg.frameGeometry(), preview->size(),
                                                            dlg.screen()->availableGeometry()));
        Button(dlg, "Quit")->click();
        dlg.OnDestroy();
    }
    EnableTestCaptureDriver(false);
}

TEST_F(MainWindowTest, TheDetectorsButtonsAndTextsFollowItsRun) {
    EnableTestCaptureDriver(true);
    {
        CVigilaroDlg dlg;
        dlg.OnInitDialog();
        dlg.show();
        ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.IsStartupDone(); }));
        ASSERT_NE(dlg.Controller().Cameras().SelectedCamera(), nullptr);
        auto text = [&](int id) { return qobject_cast<QLabel*>(dlg.Control(id))->text(); };
        EXPECT_EQ(text(kDifferenceLabel), "DIFFERENCE: 0.00 %");
        EXPECT_EQ(text(kDetectedLabel), "DETECTED:   0");
        EXPECT_EQ(text(kTestedLabel), "TESTED:   0");
        EXPECT_TRUE(Button(dlg, "Start")->isEnabled());
        EXPECT_FALSE(Button(dlg, "Stop")->isEnabled());

        uint16_t w = 0, h = 0;
        dlg.Controller().Cameras().SelectedCamera()->GetFrameSize(w, h);
        Mask all;
        all.width = static_cast<int16_t>(w);
        all.height = static_cast<int16_t>(h);
        all.bytes.assign(size_t{w} * h, 1);
        ASSERT_TRUE(SaveMask(all));
        Settings& s = dlg.Controller().settings();
        s.md_act_pic = true;
        s.md_often = true;
        s.md_every = false;
        s.md_threshold_pct = 0;

        Button(dlg, "Start")->click();
        EXPECT_FALSE(Button(dlg, "Start")->isEnabled());
        EXPECT_TRUE(Button(dlg, "Stop")->isEnabled());
        EXPECT_FALSE(Button(dlg, "Take A Picture")->isEnabled());
        EXPECT_FALSE(Button(dlg, "Start AVI Record")->isEnabled());
        EXPECT_TRUE(Button(dlg, "Hide Window")->isEnabled());
        // The timer runs the tests; each one is a detection at threshold 0.
        ASSERT_TRUE(ProcessEventsUntil([&] { return text(kDetectedLabel) == "DETECTED:   3"; }));
        EXPECT_TRUE(text(kTestedLabel).startsWith("TESTED:   "))
            << text(kTestedLabel).toStdString();
        EXPECT_TRUE(std::filesystem::exists("move_003.bmp"));

        Button(dlg, "Stop")->click();
        EXPECT_TRUE(Button(dlg, "Start")->isEnabled());
        EXPECT_FALSE(Button(dlg, "Stop")->isEnabled());
        EXPECT_TRUE(Button(dlg, "Take A Picture")->isEnabled());
        EXPECT_EQ(text(kDetectedLabel), "DETECTED:   0");
        EXPECT_EQ(text(kTestedLabel), "TESTED:   0");
        dlg.OnDestroy();
    }
    EnableTestCaptureDriver(false);
}

// A send refused for a self-signed certificate reaches the window as an event: the window asks
// once however often the job tries, and trusting the certificate lets the next send through.
TEST_F(MainWindowTest, ARefusedCertificateIsAskedAboutOnceAndTrustedForTheNextSend) {
    TempDir server;
    const std::string cert = server.File("mail.pem"), key = server.File("mail.key");
    ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                           "-days 2 -subj /CN=home-mail -addext subjectAltName=IP:127.0.0.1 "
                           "-keyout " +
                           key + " -out " + cert + " 2>/dev/null")
                              .c_str()),
              0);
    test::ChildProcess smtp;
    const uint16_t port =
        test::StartHelper(smtp,
                          {"/usr/bin/python3", VIGILARO_NET_TEST_DIR "/smtp_store.py",
                           server.Path(), "starttls", cert, key, "camuser", "Mail#Secret1"},
                          server.File("port"));
    ASSERT_NE(port, 0) << "aiosmtpd did not start";

    CVigilaroDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.IsStartupDone(); }));
    Settings& s = dlg.Controller().settings();
    s.dial_before_send = false;
    s.tr_hide_status_window = true;
    s.mail_smtp_server = "127.0.0.1:" + std::to_string(port);
    s.mail_auth = true;
    s.mail_user = "camuser";
    s.mail_password = "Mail#Secret1";
    s.mail_from_address = "cam@example.com";
    s.mail_take_pic = false;
    s.mail_avi = false;
    SortedList to;
    to.Add("owner@example.com");
    SaveListFile(to, kMailToList);

    ASSERT_TRUE(dlg.Controller().SendMailNowForTesting());
    ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.CertificateQuestion() != nullptr; }, 20000));
    // The job tries again (three times in all) while the question is open: no second one.
    ASSERT_TRUE(ProcessEventsUntil([&] { return !dlg.Controller().Jobs().MailRunning(); }, 30000));
    ProcessEventsUntil([] { return false; }, 300);
    EXPECT_EQ(dlg.findChildren<CertificateDialog*>().size(), 1);
    CertificateDialog* question = dlg.CertificateQuestion();
    const std::string fingerprint = test::ToolFingerprint(cert);
    bool shown = false;
    for (QLabel* label : question->findChildren<QLabel*>()) {
        shown = shown || label->text().toStdString() == fingerprint;
    }
    EXPECT_TRUE(shown) << fingerprint;
    EXPECT_FALSE(std::filesystem::exists(server.File("1.txt")));

    question->TrustButton()->click();
    ExtraSettings extra;
    ReadExtraSettings(kExtraSettingsFileName, extra, false);
    EXPECT_EQ(extra.mail.trustedFingerprints, std::vector<std::string>{fingerprint});
    ASSERT_TRUE(dlg.Controller().SendMailNowForTesting());
    EXPECT_TRUE(
        ProcessEventsUntil([&] { return std::filesystem::exists(server.File("1.txt")); }, 20000));
    ProcessEventsUntil([&] { return !dlg.Controller().Jobs().MailRunning(); }, 20000);
    dlg.OnDestroy();
}

}  // namespace
}  // namespace vigilaro

#include "main_window_test.moc"
