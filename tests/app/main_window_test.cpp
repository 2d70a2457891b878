// The main control window on the offscreen platform: startup on the first tick, keys that must
// not close it, Quit writing the settings.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QUrl>
#include <filesystem>

#include "app/program_state.h"
#include "app/vigilaro_dlg.h"
#include "settings/settings_file.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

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
        ProgramSettings() = Settings{};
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
    ProgramSettings().tr_ftp_on = true;  // the construction clears it

    CVigilaroDlg dlg;
    EXPECT_FALSE(ProgramSettings().tr_ftp_on);
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
    dlg.OnInitDialog();
    EXPECT_FALSE(ProgramSettings().start_systray_icon);  // the first three fields are read early
    EXPECT_EQ(ProgramSettings().avi_fps, 15);            // the rest waits for the first tick
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    dlg.show();

    ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.IsStartupDone(); }));
    EXPECT_EQ(ProgramSettings().avi_fps, 25);
    EXPECT_EQ(ProgramSettings().view_fps, 9);
    EXPECT_EQ(dlg.windowTitle(), "Vigilaro 7.2");
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(TheProgramState().startFolder, std::filesystem::current_path().string());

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
        EXPECT_FALSE(TheProgramState().mainHidden) << key;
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

}  // namespace
}  // namespace vigilaro

#include "main_window_test.moc"
