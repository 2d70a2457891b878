// The notification-area icon on a real X server with a tray (Xvfb and trayer, started by
// run_with_tray.sh): hiding to the tray, bringing the window back, QUIT from its menu.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/program_state.h"
#include "app/vigilaro_dlg.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::TempDir;

using test::EnsureQApplication;
using test::PressKey;
using test::ProcessEventsUntil;

class TrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureQApplication();
        // trayer may still be starting.
        ProcessEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
    }
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", keys.Path().c_str(), 1);
        work.Enter();
    }
    TempDir keys, work;
};

TEST_F(TrayTest, EscHidesToTheTrayAndTheTrayBringsItBack) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    CVigilaroDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.IsStartupDone(); }));
    ASSERT_TRUE(dlg.HasTrayIcon());
    auto* tray = dlg.findChild<QSystemTrayIcon*>();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->toolTip(), "Vigilaro 7.2");

    PressKey(dlg, Qt::Key_Escape);
    ASSERT_TRUE(ProcessEventsUntil([&] { return !dlg.isVisible(); }));
    EXPECT_TRUE(dlg.Controller().state().mainHidden);
    EXPECT_TRUE(dlg.Controller().settings().view_main_hidden);

    emit tray->activated(QSystemTrayIcon::DoubleClick);
    ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.isVisible(); }));
    EXPECT_FALSE(dlg.Controller().state().mainHidden);

    // "_" hides it the same way; a single click on the icon leaves it hidden.
    QPushButton* hide = nullptr;
    for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
        if (b->accessibleName() == "Hide main window") {
            hide = b;
        }
    }
    ASSERT_NE(hide, nullptr);
    hide->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !dlg.isVisible(); }));
    EXPECT_TRUE(dlg.Controller().state().mainHidden);
    emit tray->activated(QSystemTrayIcon::Trigger);
    ProcessEventsUntil([] { return false; }, 200);
    EXPECT_FALSE(dlg.isVisible());
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.isVisible(); }));
    EXPECT_FALSE(dlg.Controller().settings().view_main_hidden);

    // A second start of the program asks for the window: it comes back from the tray, in front.
    hide->click();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !dlg.isVisible(); }));
    dlg.BringMainWindowForward();
    ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.isVisible() && dlg.isActiveWindow(); }));
    EXPECT_FALSE(dlg.Controller().state().mainHidden);
    EXPECT_FALSE(dlg.Controller().settings().view_main_hidden);

    // The tray menu holds one item, QUIT, which ends the program like the Quit button.
    ASSERT_NE(tray->contextMenu(), nullptr);
    const auto actions = tray->contextMenu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), "QUIT");
    actions[0]->trigger();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    dlg.OnDestroy();
    EXPECT_FALSE(dlg.HasTrayIcon());
}

TEST_F(TrayTest, EscInAnotherWindowLeavesTheMainWindowShown) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    CVigilaroDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.IsStartupDone(); }));
    ASSERT_TRUE(dlg.HasTrayIcon());

    // A dialog of the panel, the About box and the tray menu: Esc closes them, nothing more.
    QDialog dialog(&dlg);
    dialog.show();
    PressKey(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());

    QMenu* menu = dlg.findChild<QSystemTrayIcon*>()->contextMenu();
    ASSERT_NE(menu, nullptr);
    menu->popup(dlg.geometry().center());
    ASSERT_TRUE(ProcessEventsUntil([&] { return menu->isVisible(); }));
    PressKey(*menu, Qt::Key_Escape);
    ProcessEventsUntil([] { return false; }, 300);

    QTimer::singleShot(200, [] {
        if (QWidget* about = QApplication::activeModalWidget()) {
            PressKey(*about, Qt::Key_Escape);
        }
    });
    QTimer::singleShot(3000, [] {
        if (QWidget* about = QApplication::activeModalWidget()) {
            about->close();
        }
    });
    dlg.ShowAbout();
    ProcessEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.Controller().state().mainHidden);

    // In the panel itself Esc still hides it.
    PressKey(dlg, Qt::Key_Escape);
    EXPECT_TRUE(ProcessEventsUntil([&] { return !dlg.isVisible(); }));
    dlg.OnOK();
    dlg.OnDestroy();
}

TEST_F(TrayTest, WithoutTheIconEscDoesNotStrandTheWindow) {
    Settings stored;
    stored.start_systray_icon = false;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(stored, host, "vglr.dat"));
    CVigilaroDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    ASSERT_TRUE(ProcessEventsUntil([&] { return dlg.IsStartupDone(); }));
    EXPECT_FALSE(dlg.HasTrayIcon());
    PressKey(dlg, Qt::Key_Escape);
    ProcessEventsUntil([] { return false; }, 300);
    EXPECT_TRUE(dlg.isVisible());
    dlg.OnOK();
    dlg.OnDestroy();
}

}  // namespace
}  // namespace vigilaro
