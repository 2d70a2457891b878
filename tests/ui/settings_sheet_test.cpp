// The Settings sheet: conversions and limits of the pages, the sorted drop-down codes, the
// camera-dependent AVI page, the driver list, the colour and Preview buttons, the help links,
// and a change that survives a restart of the program.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "net/web_users.h"
#include "picture/avi_file.h"
#include "picture/bmp_file.h"
#include "picture/myjepg.h"
#include "settings/settings_file.h"
#include "settings/toml_settings.h"
#include "support/camera_host.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/page_events.h"
#include "ui/page_web.h"
#include "ui/pic_view.h"
#include "ui/settings_sheet.h"
#include "ui/static_link.h"
#include "video/camera_table.h"
#include "video/capture_backend.h"
#include "video/settings_sheet_actions.h"
#include "video/vg_camera0.h"

namespace vigilaro {
namespace {

// Page indexes for a sheet built with no extra pages; with an extra page after AVI, Help moves
// from 4 to 5.
enum Tab { kStartup, kDriver, kPicture, kAvi, kHelp };

// A camera that records what the AVI page asks of it.
class FakeCamera : public VG_camera0 {
public:
    // ip decides what ActiveFlag reports; audioFlag and selected are fields of the base camera set
    // here, so the sheet finds this camera selected and with or without sound.
    FakeCamera(CameraTable& table, bool ip, bool active, bool sound)
        : VG_camera0(table), active_(active) {
        isIpCamera = ip;
        audioFlag = sound;
        selected = true;
    }
    // Only a network camera can be inactive; a capture camera reports active whatever active_
    // holds.
    bool ActiveFlag() const override { return isIpCamera ? active_ : true; }
    bool Connect() override { return true; }
    void PreviewOn() override {}
    void PreviewOff() override {}
    void GetPreviewSize(int& w, int& h) override { w = h = 0; }
    void ApplyScaleAndTitle() override {}
    void FullScreen() override {}
    void OnlyPreview() override {}
    bool LeaveFullScreen() override { return false; }
    void GetFrameSize(uint16_t& w, uint16_t& h) override { w = h = 0; }
    void RefreshAudioFlag() override {}
    void SetPreviewTitle(const std::string&) override {}
    void ShowNameAsTitle() override {}
    void AudioOn() override { audio = 1; }
    void AudioOff() override { audio = 0; }
    void SetRecordingRate(int fps) override { rate = fps; }
    void GrabToFile(const std::string& file) override { grabbed = file; }

    // Stays -1 until the sheet calls AudioOn or AudioOff, which set 1 or 0; rate likewise stays -1
    // until SetRecordingRate is called.
    int audio = -1;  // -1: never asked
    int rate = -1;
    std::string grabbed;

private:
    bool active_;
};

// A camera table of the test's own and the actions the sheet reaches it with.
struct CameraScope {
    ~CameraScope() {
        // The destructor body runs before any member is destroyed, so the table is released while
        // the host and settings it refers to still exist; the test capture driver is switched off
        // so one test's use of it does not reach the next.
        table.Release();
        EnableTestCaptureDriver(false);
    }
    // A selected camera in the first network slot (a capture camera when ip is false).
    FakeCamera* Add(bool ip, bool active, bool sound) {
        auto* camera = new FakeCamera(table, ip, active, sound);
        // The slot takes ownership; the returned pointer is only for reading what the sheet asked
        // of the camera.
        table.ip[0].reset(camera);
        return camera;
    }
    // The list shows each driver as name and version, so this one appears as "Test Camera 1.0".
    void AddDriver(const std::string& name = "Test Camera") {
        DriverEntry e;
        e.driverName = name;
        e.driverVersion = "1.0";
        table.drivers.push_back(e);
    }

    Settings programSettings;
    myjepg currentPicture;
    test::CountingCameraHost host;
    // The table keeps the host, programSettings and currentPicture, so they are declared, and
    // built, before it; actions is built last from the table.
    CameraTable table{host, programSettings, currentPicture};
    SettingsSheetActions actions{table};
};

struct Sheet {
    sheet2 sheet{"Settings"};
    // The pages are added and the starting page chosen before the sheet is shown, so the chosen
    // page is the one loaded first.
    explicit Sheet(Settings& s, int tab = kStartup, SettingsSheetActions* actions = nullptr) {
        AddSettingsPages(sheet, s, actions);
        sheet.SetActivePage(tab);
        sheet.show();
    }
    template <typename T>
    T* Control(int id) {
        // Controls are found by the object name "control" plus their number; a missing one is
        // reported as a failure and null is returned.
        T* c = sheet.findChild<T*>(QStringLiteral("control%1").arg(id));
        EXPECT_NE(c, nullptr) << "no control " << id;
        return c;
    }
    void Ok() { sheet.OkButton()->click(); }
    void Cancel() { sheet.CancelButton()->click(); }
};

TEST(SettingsSheet, PagesInTheirOrderWithTheNetworkCameraSlotBeforeHelp) {
    test::EnsureQApplication();
    Settings s;
    sheet2 sheet("Settings");
    // The fourth argument is a network-camera page; it lands after AVI Recording and before Help.
    AddSettingsPages(sheet, s, nullptr, new SheetPage("IP-Cam"));
    QStringList titles;
    for (int i = 0; i < sheet.PageCount(); ++i) {
        titles << sheet.Page(i)->Title();
    }
    EXPECT_EQ(titles.join(","), "Startup,Driver,Picture Settings,AVI Recording,IP-Cam,Help");
}

// The Events page shows the [events] keys and stores what was typed, limited to each key's
// range; it comes before Help.
TEST(SettingsSheet, EventsPageEditsTheGuardsKeys) {
    test::EnsureQApplication();
    Settings s;
    EventsExtra events;
    sheet2 sheet("Settings");
    // The fifth argument is the Events page; with it the sheet has six pages and Events is at
    // index 4.
    AddSettingsPages(sheet, s, nullptr, nullptr, new page_events(events));
    ASSERT_EQ(sheet.PageCount(), 6);
    EXPECT_EQ(sheet.Page(4)->Title(), "Events");
    sheet.SetActivePage(4);
    sheet.show();
    // Fields are found by accessible name; on a miss the failure is recorded and a blank edit
    // owned by the sheet is returned, so the test goes on without a null pointer.
    const auto edit = [&](const char* name) {
        for (auto* e : sheet.findChildren<QLineEdit*>()) {
            if (e->accessibleName() == name) {
                return e;
            }
        }
        ADD_FAILURE() << "no field " << name;
        return new QLineEdit(&sheet);
    };
    const auto box = [&](const char* name) {
        for (auto* b : sheet.findChildren<QCheckBox*>()) {
            if (b->accessibleName() == name) {
                return b;
            }
        }
        ADD_FAILURE() << "no box " << name;
        return new QCheckBox(&sheet);
    };
    EXPECT_EQ(edit("Offline after seconds without a picture")->text(), "30");
    EXPECT_EQ(edit("Keep free on the disk, MB")->text(), "1024");
    EXPECT_TRUE(box("No detection when the light changes")->isChecked());
    EXPECT_FALSE(box("Look for a person in each detection picture")->isChecked());
    EXPECT_TRUE(box("Program, e-mail and FTP only when a person was found")->isChecked());
    EXPECT_FALSE(box("E-mail when a camera is offline and when it is back")->isChecked());

    // Out-of-range entries are limited on OK: the offline time 0 becomes 1 and the changed share
    // 150 becomes 100, while a disk reserve of 0 is kept as typed.
    edit("Offline after seconds without a picture")->setText("0");
    edit("Program to start when a camera is offline")->setText("/usr/bin/logger offline");
    box("No detection when the light changes")->setChecked(false);
    edit("Share of the picture changed, percent")->setText("150");
    edit("Brightness moved by more than")->setText("40");
    edit("Keep free on the disk, MB")->setText("0");
    edit("Pictures and clips take at most, MB")->setText("2048");
    box("Look for a person in each detection picture")->setChecked(true);
    box("Program, e-mail and FTP only when a person was found")->setChecked(false);
    box("E-mail when a camera is offline and when it is back")->setChecked(true);
    box("Draw boxes around the persons found")->setChecked(true);
    sheet.OkButton()->click();
    EXPECT_EQ(events.offlineAfterSeconds, 1);
    EXPECT_EQ(events.offlineProgram, "/usr/bin/logger offline");
    EXPECT_TRUE(events.offlineMail);
    EXPECT_FALSE(events.lightGuard);
    EXPECT_EQ(events.lightGuardChangedPct, 100);
    EXPECT_EQ(events.lightGuardBrightnessStep, 40);
    EXPECT_EQ(events.diskFreeMinMb, 0);
    EXPECT_EQ(events.ownFilesMaxMb, 2048);
    // The box "Program, e-mail and FTP only when a person was found" is stored in
    // personFilterWait.
    EXPECT_TRUE(events.personFilter);
    EXPECT_FALSE(events.personFilterWait);
    EXPECT_TRUE(events.personFilterBoxes);
}

// The child of that class and object name, which is also its accessible name.
template <class T>
T* Named(QWidget& root, const char* name) {
    // Also checks that the accessible name equals the object name, so a control named differently
    // in the two places fails here.
    auto* w = root.findChild<T*>(name);
    EXPECT_TRUE(w && w->accessibleName() == name) << name;
    return w;
}

// Fills the user dialog once it runs: name, password, the password again; OK.
void AnswerUserDialog(const QString& name, const QString& password, const QString& again,
                      QString* problem = nullptr) {
    // The dialog is looked for as the active modal widget every 10 ms; the timer has to be started
    // before the Add button is clicked, and it runs from the event loop while the dialog is open.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* d = dynamic_cast<web_user_dialog*>(QApplication::activeModalWidget());
        if (!d) {
            return;
        }
        // Stopped before anything else so a later tick cannot answer the dialog twice; the timer
        // has no parent and deletes itself through deleteLater.
        timer->stop();
        timer->deleteLater();
        const auto field = [d](const char* n) { return d->findChild<QLineEdit*>(n); };
        field("User name")->setText(name);
        field("Password")->setText(password);
        field("Password again")->setText(again);
        // A refused entry keeps the dialog open with its reason in the Problem label, so the label
        // is read after accept and the dialog is rejected if still visible, letting the click
        // return.
        d->accept();
        if (problem) {
            *problem = d->findChild<QLabel*>("Problem")->text();
        }
        if (d->isVisible()) {
            d->reject();
        }
    });
    timer->start(10);
}

// The Web view page stores the [web] keys a user sets, shows what to compare and open, and
// adds users to the users file with a hash, never the password itself.
TEST(SettingsSheet, WebViewPageStoresKeysAndAddsUsersWithAHash) {
    test::EnsureQApplication();
    test::TempDir dir;
    const std::string usersPath = dir.File("web_users.txt");
    Settings s;
    WebExtra web;
    sheet2 sheet("Settings");
    AddSettingsPages(sheet, s, nullptr, nullptr, nullptr,
                     new page_web(web, usersPath, "AB:CD:EF", "https://127.0.0.1:8443/"));
    ASSERT_EQ(sheet.PageCount(), 6);
    EXPECT_EQ(sheet.Page(4)->Title(), "Web view");
    sheet.SetActivePage(4);
    sheet.show();
    auto* enabled = Named<QCheckBox>(sheet, "Serve the web view");
    auto* listen = Named<QLineEdit>(sheet, "Listen on address and port");
    auto* tls = Named<QCheckBox>(sheet, "HTTPS (plain HTTP only on 127.0.0.1)");
    auto* users = Named<QListWidget>(sheet, "Users");
    ASSERT_TRUE(enabled && listen && tls && users);
    EXPECT_EQ(Named<QLineEdit>(sheet, "Certificate SHA-256 fingerprint")->text(), "AB:CD:EF");
    EXPECT_EQ(Named<QLineEdit>(sheet, "Address to open")->text(), "https://127.0.0.1:8443/");
    EXPECT_FALSE(enabled->isChecked());
    EXPECT_EQ(listen->text(), "127.0.0.1:8443");
    EXPECT_TRUE(tls->isChecked());

    // Refused entries write nothing; a good one writes a hash.
    const QString password = "correct horse battery";
    struct Refused {
        const char* name;
        QString password, again;
        const char* problem;
    };
    // Passwords that differ, a five-character password and a name with a space are each refused
    // with a reason containing the given word, and no users file is created.
    for (const Refused& r : {Refused{"alice", password, password + "x", "differ"},
                             Refused{"alice", "short", "short", "8 characters"},
                             Refused{"no way", password, password, "name"}}) {
        QString problem;
        AnswerUserDialog(r.name, r.password, r.again, &problem);
        Named<QPushButton>(sheet, "Add user...")->click();
        EXPECT_TRUE(problem.contains(r.problem)) << problem.toStdString();
        EXPECT_FALSE(std::filesystem::exists(usersPath)) << r.problem;
    }
    AnswerUserDialog("alice", password, password);
    Named<QPushButton>(sheet, "Add user...")->click();
    AnswerUserDialog("bob", password, password);
    Named<QPushButton>(sheet, "Add user...")->click();
    ASSERT_EQ(users->count(), 2);
    std::ifstream in(usersPath);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The file must not hold the password itself but an argon2id hash of it, which WebUsers can
    // verify.
    EXPECT_EQ(text.find(password.toStdString()), std::string::npos);
    EXPECT_NE(text.find("$argon2id$"), std::string::npos) << text;
    WebUsers stored;
    ASSERT_TRUE(stored.Load(usersPath));
    EXPECT_TRUE(stored.Verify("alice", password.toStdString()));

    // Removing row 0 removes alice from the file at once, leaving only bob.
    users->setCurrentRow(0);
    Named<QPushButton>(sheet, "Remove user")->click();
    ASSERT_TRUE(stored.Load(usersPath));
    ASSERT_EQ(stored.Users().size(), 1u);
    EXPECT_EQ(stored.Users()[0].name, "bob");
    EXPECT_EQ(users->count(), 1);

    // The keys reach the copy; an address the server could not use keeps the one before.
    enabled->setChecked(true);
    tls->setChecked(false);
    listen->setText("localhost:80");
    sheet.SetActivePage(0);
    EXPECT_TRUE(web.enabled);
    EXPECT_FALSE(web.tls);
    EXPECT_EQ(web.listen, "127.0.0.1:8443");
    sheet.SetActivePage(4);
    listen->setText("0.0.0.0:9443");
    sheet.OkButton()->click();
    EXPECT_EQ(web.listen, "0.0.0.0:9443");
}

// A page's title is in view when its whole text shows: in the tab row, or in the list beside
// the pages.
bool TitleInView(const sheet2& sheet, int index) {
    const QString title = sheet.Page(index)->Title();
    const QFontMetrics metrics(sheet.font());
    auto* tabs = sheet.findChild<QTabWidget*>();
    // With the tab bar shown, a tab must lie inside the bar and be strictly wider than its text;
    // otherwise the title is looked for in the list named pageList, whose item must match the
    // title, lie in the viewport and be at least as wide as the text.
    if (tabs->tabBar()->isVisible()) {
        const QRect r = tabs->tabBar()->tabRect(index);
        return tabs->tabBar()->rect().contains(r) && r.width() > metrics.horizontalAdvance(title);
    }
    auto* list = sheet.findChild<QListWidget*>(QStringLiteral("pageList"));
    if (list == nullptr || !list->isVisible() || list->item(index)->text() != title) {
        return false;
    }
    const QRect r = list->visualItemRect(list->item(index));
    return list->viewport()->rect().contains(r) &&
           r.width() >= list->fontMetrics().horizontalAdvance(title);
}

// Also run at 200 % (QT_SCALE_FACTOR=2, registered beside the others).
TEST(SettingsSheet, EveryPageTitleIsInViewAndChoosingOneStoresThePageLeft) {
    test::EnsureQApplication();
    Settings s;
    sheet2 sheet("Settings");
    AddSettingsPages(sheet, s, nullptr, new SheetPage("IP-Cam"));
    sheet.show();
    ASSERT_EQ(sheet.PageCount(), 6);
    for (int i = 0; i < sheet.PageCount(); ++i) {
        EXPECT_TRUE(TitleInView(sheet, i)) << sheet.Page(i)->Title().toStdString();
    }
    // Reached from the list, a page is shown and the page left stores its controls.
    auto* list = sheet.findChild<QListWidget*>(QStringLiteral("pageList"));
    ASSERT_NE(list, nullptr);
    // Control 1210 is the start_hidden box on the Startup page.
    sheet.findChild<QCheckBox*>(QStringLiteral("control1210"))->setChecked(true);
    // Choosing Help from the list shows it and stores the Startup page left behind, without OK.
    list->setCurrentRow(5);
    EXPECT_EQ(sheet.ActivePage(), sheet.Page(5));
    EXPECT_TRUE(s.start_hidden);
    // Choosing a page from code moves the list's current row with it.
    sheet.SetActivePage(kAvi);
    EXPECT_EQ(list->currentRow(), kAvi);

    // A sheet opened on a page other than the first marks that page in the list.
    Sheet other(s, kHelp);
    // This sheet has no extra page, so kHelp, 4, is the Help page's row.
    EXPECT_EQ(other.sheet.findChild<QListWidget*>(QStringLiteral("pageList"))->currentRow(), kHelp);
}

TEST(SettingsSheet, NumbersAreReadAndLimitedAsTyped) {
    test::EnsureQApplication();
    struct Case {
        const char* typed;
        int16_t quality;  // 1..100
        int32_t fps;      // 1..100
        int32_t duplicate;
    };
    // Quality and fps are limited to 1..100 and the duplicate count is not: the leading integer is
    // read, so " 42x" gives 42, "" and "abc" give 0 (stored as 1 where limited), and "99999999999"
    // stops at 2147483647 for the duplicate count and 100 for the others.
    const Case cases[] = {
        {"0", 1, 1, 0},       {"250", 100, 100, 250},
        {"75", 75, 75, 75},   {"", 1, 1, 0},
        {"abc", 1, 1, 0},     {"-5", 1, 1, -5},
        {" 42x", 42, 42, 42}, {"99999999999", 100, 100, 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // A fresh camera scope for each case, so rate starts at -1.
        CameraScope cameras;
        FakeCamera* camera = cameras.Add(true, true, true);
        Settings s;
        {
            // The Picture sheet is closed with OK before the AVI sheet opens on the same Settings;
            // 1126 is quality, 1217 fps and 1213 the duplicate count.
            Sheet picture(s, kPicture, &cameras.actions);
            picture.Control<QLineEdit>(1126)->setText(c.typed);
            picture.Ok();
        }
        Sheet avi(s, kAvi, &cameras.actions);
        avi.Control<QLineEdit>(1217)->setText(c.typed);
        avi.Control<QLineEdit>(1213)->setText(c.typed);
        avi.Ok();
        EXPECT_EQ(s.pic_jpg_quality, c.quality);
        EXPECT_EQ(s.avi_fps, c.fps);
        // The fps also reaches the selected camera through SetRecordingRate.
        EXPECT_EQ(camera->rate, c.fps);
        EXPECT_EQ(s.avi_ipcam_duplicate, c.duplicate);
    }
}

TEST(SettingsSheet, DropDownsStoreTheirSortedIndex) {
    test::EnsureQApplication();
    struct Case {
        int control;
        const char* item;
        int16_t Settings::*setting;
        int16_t code;
    };
    // Codes are indexes into each list sorted by text: "bottom/center" 0, "bottom/left" 1,
    // "top/center" 2, "top/left" 3, and likewise "dd/mm/yyyy" 0 before "mm/dd/yyyy" 1, "12H" 0
    // before "24H" 1.
    const Case cases[] = {
        {1136, "top/left", &Settings::pic_date_pos, 3},
        {1136, "bottom/center", &Settings::pic_date_pos, 0},
        {1138, "top/center", &Settings::pic_time_pos, 2},
        {1139, "bottom/left", &Settings::pic_text_pos, 1},
        {1135, "mm/dd/yyyy", &Settings::pic_date_format, 1},
        {1135, "dd/mm/yyyy", &Settings::pic_date_format, 0},
        {1134, "24H", &Settings::pic_time_format, 1},
        {1134, "12H", &Settings::pic_time_format, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        Settings s;
        // The setting starts at another code (1 when 0 is expected, else 0), so an untouched combo
        // cannot pass by chance.
        s.*c.setting = static_cast<int16_t>(c.code == 0 ? 1 : 0);
        Sheet sheet(s, kPicture);
        auto* combo = sheet.Control<QComboBox>(c.control);
        combo->setCurrentIndex(combo->findText(c.item));
        sheet.Ok();
        EXPECT_EQ(s.*c.setting, c.code);
    }
}

TEST(SettingsSheet, CancelKeepsPagesLeftAndDropsTheActivePage) {
    test::EnsureQApplication();
    CameraScope cameras;
    Settings s;
    Sheet sheet(s, kStartup);
    sheet.Control<QCheckBox>(1210)->setChecked(true);  // start_hidden
    sheet.sheet.SetActivePage(kPicture);
    sheet.Control<QLineEdit>(1126)->setText("10");
    // Leaving Startup stored start_hidden; Cancel then drops the Picture page's 10, so quality
    // keeps its default of 75.
    sheet.Cancel();
    EXPECT_TRUE(s.start_hidden);
    EXPECT_EQ(s.pic_jpg_quality, 75);
}

TEST(SettingsSheet, EnterInAnEditKeepsTheSheetOpenOkStoresThePage) {
    test::EnsureQApplication();
    CameraScope cameras;
    Settings s;
    Sheet sheet(s, kPicture);
    sheet.sheet.activateWindow();
    QLineEdit* quality = sheet.Control<QLineEdit>(1126);
    quality->setFocus();
    quality->setText("30");
    // Return in an edit neither closes the sheet nor stores the value; only OK stores 30 and hides
    // the sheet.
    test::PressKey(*quality, Qt::Key_Return);
    EXPECT_TRUE(sheet.sheet.isVisible());
    EXPECT_EQ(s.pic_jpg_quality, 75);
    sheet.Ok();
    EXPECT_FALSE(sheet.sheet.isVisible());
    EXPECT_EQ(s.pic_jpg_quality, 30);
}

TEST(SettingsSheet, AviPageFollowsTheSelectedCamera) {
    test::EnsureQApplication();
    enum Kind { kNone, kCapture, kIp, kInactiveIp };
    struct Case {
        const char* name;
        Kind kind;
        bool audioFlag;
        bool driversFound;
        bool audioEnabled;
        bool audioShown;  // the box's mark with avi_audio set
        bool ipControls;
        int32_t storedFps;  // after typing 30 over 15
        bool storedAudio;   // after leaving without touching the box
    };
    // The rows show that the audio box is enabled only for a capture camera with sound, and a
    // capture camera without sound stores audio off; the duplicate count and codec button are
    // enabled only for an active network camera; with no camera the fps typed is not stored and 15
    // remains.
    const Case cases[] = {
        {"no camera, no driver", kNone, false, false, false, false, false, 15, true},
        {"no camera, a driver", kNone, false, true, false, true, false, 15, true},
        {"capture camera without sound", kCapture, false, true, false, false, false, 30, false},
        {"capture camera with sound", kCapture, true, true, true, true, false, 30, true},
        {"network camera", kIp, false, true, false, true, true, 30, true},
        {"network camera, no driver", kIp, false, false, false, false, true, 30, false},
        {"inactive network camera", kInactiveIp, false, true, false, true, false, 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraScope cameras;
        FakeCamera* camera =
            c.kind == kNone ? nullptr
                            : cameras.Add(c.kind != kCapture, c.kind != kInactiveIp, c.audioFlag);
        if (c.driversFound) {
            cameras.AddDriver();
        }
        Settings s;
        // Audio on and a duplicate count of 10 to start with, so each row shows which values the
        // sheet kept.
        s.avi_audio = true;
        s.avi_ipcam_duplicate = 10;
        Sheet sheet(s, kAvi, &cameras.actions);
        auto* audio = sheet.Control<QCheckBox>(1216);
        EXPECT_EQ(audio->isEnabled(), c.audioEnabled);
        EXPECT_EQ(audio->isChecked(), c.audioShown);
        EXPECT_EQ(sheet.Control<QLineEdit>(1213)->isEnabled(), c.ipControls);
        EXPECT_EQ(sheet.Control<QPushButton>(1131)->isEnabled(), c.ipControls);
        sheet.Control<QLineEdit>(1217)->setText("30");
        sheet.Control<QLineEdit>(1213)->setText("3");
        sheet.Control<QCheckBox>(1237)->setChecked(true);
        sheet.Ok();
        EXPECT_EQ(s.avi_fps, c.storedFps);
        EXPECT_EQ(s.avi_audio, c.storedAudio);
        EXPECT_EQ(s.avi_ipcam_duplicate, c.ipControls ? 3 : 10);
        EXPECT_TRUE(s.avi_numbered);
        if (camera != nullptr) {
            EXPECT_EQ(camera->rate, 30);
            // On OK the camera gets AudioOn when audio was stored on and AudioOff otherwise.
            EXPECT_EQ(camera->audio, c.storedAudio ? 1 : 0);
        }
    }
}

// A codec dialog answered by the test.
class ScriptedChooser : public CodecChooser {
public:
    // Records the options offered; with an answer set it copies it in and returns true, and
    // without one the options are left as given and false means cancelled.
    bool Choose(AviOptionsBlock& options) override {
        shown = options;
        if (answer) {
            options = *answer;
        }
        return answer.has_value();
    }
    std::optional<AviOptionsBlock> answer;
    AviOptionsBlock shown{};
};

TEST(SettingsSheet, CodecButtonStoresTheChoiceAndCancelKeepsIt) {
    test::EnsureQApplication();
    CameraScope cameras;
    cameras.Add(true, true, false);
    Settings s;
    s.avi_codec_options = MotionJpegOptions(60);
    s.avi_codec_chosen = true;
    ScriptedChooser chooser;
    sheet2 sheet("Settings");
    auto* page = new page_avi(s, &cameras.actions, &chooser);
    sheet.AddPage(page);
    sheet.show();
    auto* button = sheet.findChild<QPushButton*>("control1131");
    ASSERT_NE(button, nullptr);

    button->click();  // cancelled
    // With no answer the click cancels: the dialog was offered the stored choice and the stored
    // options did not change.
    EXPECT_EQ(chooser.shown, MotionJpegOptions(60)) << "the dialog opens on the stored choice";
    EXPECT_EQ(s.avi_codec_options, MotionJpegOptions(60));

    chooser.answer = UncompressedOptions();
    button->click();
    EXPECT_EQ(s.avi_codec_options, UncompressedOptions());
    EXPECT_TRUE(s.avi_codec_chosen);
}

TEST(SettingsSheet, DriverPageListsTheDriversFound) {
    test::EnsureQApplication();
    {
        CameraScope none;
        Settings s;
        s.cam_driver_name = "Gone Camera 2.0";
        Sheet sheet(s, kDriver);
        // Without actions no driver is found: the list and name field stay empty, but the stored
        // name is not cleared.
        EXPECT_EQ(sheet.Control<QListWidget>(1219)->count(), 0);
        EXPECT_EQ(sheet.Control<QLineEdit>(1218)->text(), "");
        EXPECT_EQ(s.cam_driver_name, "Gone Camera 2.0");
    }
    CameraScope cameras;
    for (const char* name : {"Zeta", "Alpha"}) {
        cameras.AddDriver(name);
    }
    Settings s;
    Sheet sheet(s, kDriver, &cameras.actions);
    auto* list = sheet.Control<QListWidget>(1219);
    ASSERT_EQ(list->count(), 2);
    // Drivers are added Zeta then Alpha and listed sorted by text, each shown as name and version.
    EXPECT_EQ(list->item(0)->text(), "Alpha 1.0");
    EXPECT_EQ(list->item(1)->text(), "Zeta 1.0");
    // An empty name becomes the first driver found, not the first listed.
    EXPECT_EQ(s.cam_driver_name, "Zeta 1.0");
    EXPECT_EQ(sheet.Control<QLineEdit>(1218)->text(), "Zeta 1.0");
    // A double click makes that driver active and stores its name at once, so the Cancel below
    // cannot undo it.
    emit list->itemDoubleClicked(list->item(0));
    EXPECT_EQ(s.cam_driver_name, "Alpha 1.0");
    EXPECT_EQ(sheet.Control<QLineEdit>(1218)->text(), "Alpha 1.0");
    sheet.Cancel();
    EXPECT_EQ(s.cam_driver_name, "Alpha 1.0") << "an activated driver stays active";
}

TEST(SettingsSheet, ColourButtonsStoreTheChoiceAndPaintTheSwatch) {
    test::EnsureQApplication();
    CameraScope cameras;
    Settings s;
    s.pic_text_color = 0x00FFFFFF;
    s.pic_back_color = 0;
    Sheet sheet(s, kPicture);
    auto* page = static_cast<page_pic*>(sheet.sheet.Page(kPicture));
    std::optional<QColor> answer = QColor(10, 20, 30);
    QColor offered;
    page->chooseColour = [&](const QColor& current, const QString&) {
        offered = current;
        return answer;
    };
    sheet.Control<QPushButton>(1031)->click();
    // The stored value is laid out 0x00BBGGRR: 0x00FFFFFF is offered as white, and the answer red
    // 10, green 20, blue 30 is stored as 0x001E140A.
    EXPECT_EQ(offered, QColor(255, 255, 255));
    EXPECT_EQ(s.pic_text_color, 0x001E140A);
    // The swatch, control 1143, is repainted in the chosen colour.
    EXPECT_EQ(sheet.Control<QWidget>(1143)->grab().toImage().pixelColor(5, 5), QColor(10, 20, 30));

    answer.reset();
    // A cancelled choice for the background leaves 0 stored, and all three buttons are enabled
    // again afterwards.
    sheet.Control<QPushButton>(2032)->click();
    EXPECT_EQ(s.pic_back_color, 0);
    EXPECT_TRUE(sheet.Control<QPushButton>(1142)->isEnabled());
    EXPECT_TRUE(sheet.Control<QPushButton>(1031)->isEnabled());
    EXPECT_TRUE(sheet.Control<QPushButton>(2032)->isEnabled());
}

TEST(SettingsSheet, PreviewStoresThePageGrabsAndShowsThePicture) {
    test::EnsureQApplication();
    test::TempDir dir;
    const std::string picture = dir.File("preview.bmp");
    const std::vector<uint8_t> pixels(8 * 4 * 3, 128);
    ASSERT_TRUE(BmpFile().Write24(picture, pixels.data(), 8, 4));

    struct Case {
        const char* name;
        bool camera;
        std::string file;
        bool shown;
    };
    const Case cases[] = {
        {"camera, picture written", true, picture, true},
        {"no camera, old picture", false, picture, true},
        {"no picture at all", false, dir.File("none.bmp"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraScope cameras;
        FakeCamera* camera = c.camera ? cameras.Add(false, true, false) : nullptr;
        Settings s;
        s.pic_file_name = c.file;
        Sheet sheet(s, kPicture, &cameras.actions);
        auto* page = static_cast<page_pic*>(sheet.sheet.Page(kPicture));
        std::string viewed;
        bool buttonsOffWhileShown = false;
        // Replaces the viewer: records the path and whether Preview (1142) and the colour button
        // (1031) were disabled while the picture was shown.
        page->viewPicture = [&](const std::string& path) {
            viewed = path;
            buttonsOffWhileShown = !sheet.Control<QPushButton>(1142)->isEnabled() &&
                                   !sheet.Control<QPushButton>(1031)->isEnabled();
        };
        // Control 1132 is pic_date; Preview stores the page before the picture is taken.
        sheet.Control<QCheckBox>(1132)->setChecked(true);
        sheet.Control<QPushButton>(1142)->click();
        EXPECT_TRUE(s.pic_date) << "the page is stored before the picture is taken";
        // Without a camera an old picture still shows; with no file at all the viewer is never
        // called and the buttons are not disabled.
        EXPECT_EQ(viewed, c.shown ? c.file : "");
        EXPECT_EQ(buttonsOffWhileShown, c.shown);
        EXPECT_TRUE(sheet.Control<QPushButton>(1142)->isEnabled());
        if (camera != nullptr) {
            // The camera is asked to grab into pic_file_name.
            EXPECT_EQ(camera->grabbed, c.file);
        }
    }

    // While a viewer is open, Preview does nothing.
    CameraScope cameras;
    Settings s;
    s.pic_file_name = picture;
    Sheet sheet(s, kPicture);
    auto* page = static_cast<page_pic*>(sheet.sheet.Page(kPicture));
    bool viewed = false;
    page->viewPicture = [&](const std::string&) { viewed = true; };
    // While a viewer is open, Preview does not call viewPicture.
    PicView open(picture);
    sheet.Control<QPushButton>(1142)->click();
    EXPECT_FALSE(viewed);
}

// The whole Preview path with the test camera: a grabbed picture with the text written in,
// shown by the picture viewer at its size.
TEST(SettingsSheet, PreviewWithTheTestCameraShowsTheStampedPicture) {
    test::EnsureQApplication();
    test::TempDir dir;
    // Entered so the relative names "first.bmp" and "preview.bmp" land in the temporary folder.
    dir.Enter();
    CameraScope cameras;
    CameraTable& table = cameras.table;
    // The test capture driver is enabled before the startup camera is created; the scope's
    // destructor switches it off.
    EnableTestCaptureDriver(true);
    ASSERT_TRUE(table.CreateStartupCamera());
    ASSERT_NE(table.SelectedCamera(), nullptr);
    table.SelectDriverByName(table.drivers.back().DisplayName(0));
    table.SelectedCamera()->PreviewOn();
    // Frames come only after PreviewOn, so the event loop is run and a grab retried until
    // first.bmp exists.
    ASSERT_TRUE(test::ProcessEventsUntil([&] {
        table.SelectedCamera()->GrabToFileNamed("first.bmp");
        return std::filesystem::exists("first.bmp");
    })) << "the test camera delivers frames";
    // The sheet edits its own copy, not the program's record: the picture is stamped with the
    // texts of the copy.
    Settings s;
    s.pic_file_name = "preview.bmp";
    // In the 0x00BBGGRR layout 0x000000FF is red 255, green 0, blue 0.
    s.pic_back_color = 0x000000FF;  // pure red behind the text
    {
        Sheet sheet(s, kPicture, &cameras.actions);
        auto* page = static_cast<page_pic*>(sheet.sheet.Page(kPicture));
        QSize shown;
        page->viewPicture = [&](const std::string& path) {
            PicView view(path);
            view.show();
            test::ProcessEventsUntil([&] { return view.Loaded(); });
            shown = view.Picture().size();
        };
        sheet.Control<QCheckBox>(1137)->setChecked(true);  // Text
        sheet.Control<QLineEdit>(1140)->setText("Gate");
        // Unchecking 1157 gives an opaque background, so the red behind the text is written into
        // the picture.
        sheet.Control<QCheckBox>(1157)->setChecked(false);  // opaque background
        sheet.Control<QPushButton>(1142)->click();

        BmpFile bmp;
        int32_t w = 0;
        int32_t h = 0;
        const PixelBuffer px = bmp.Read("preview.bmp", w, h);
        ASSERT_TRUE(px) << bmp.status;
        // The viewer shows the picture at the file's own size.
        EXPECT_EQ(shown, QSize(w, h));
        size_t red = 0;
        // Counts pixels whose three bytes are 255, 0, 0; more than 100 means the text's background
        // was drawn into the saved file.
        for (size_t i = 0; i < size_t(w) * size_t(h) * 3; i += 3) {
            red += px[i] == 255 && px[i + 1] == 0 && px[i + 2] == 0 ? 1 : 0;
        }
        EXPECT_GT(red, 100u) << "the text's background is in the picture";
    }
}

TEST(SettingsSheet, TextIsCutAtOneHundredCharacters) {
    test::EnsureQApplication();
    CameraScope cameras;
    Settings s;
    s.pic_text_string = std::string(150, 'a');
    Sheet sheet(s, kPicture);
    // A stored 150-character text is shown cut to 100, and 120 typed characters are stored as 100.
    EXPECT_EQ(sheet.Control<QLineEdit>(1140)->text().size(), 100);
    sheet.Control<QLineEdit>(1140)->setText(QString(120, 'b'));
    sheet.Ok();
    EXPECT_EQ(s.pic_text_string, std::string(100, 'b'));
}

TEST(SettingsSheet, HelpPageShowsVersionAndLinks) {
    test::EnsureQApplication();
    Settings s;
    Sheet sheet(s, kHelp);
    EXPECT_EQ(sheet.Control<QLabel>(1220)->text(), "Vigilaro 7.2");
    // The one link leads to the manual F1 opens, the README that comes with the program; no
    // link leads to a placeholder address.
    auto* manual = sheet.Control<CStaticLink>(1208);
    EXPECT_EQ(manual->Address(), ManualAddress());
    // The manual's address is a local file URL that must exist on disk.
    EXPECT_TRUE(QFileInfo::exists(QUrl(manual->Address()).toLocalFile()))
        << manual->Address().toStdString();
    EXPECT_TRUE(manual->isEnabled());
    EXPECT_TRUE(manual->font().underline());
    // Every link on the sheet is checked, not just the manual.
    for (CStaticLink* link : sheet.sheet.findChildren<CStaticLink*>()) {
        EXPECT_FALSE(link->Address().contains("example.org")) << link->Address().toStdString();
    }
}

TEST(StaticLink, OpensItsAddressAndTurnsVisitedOnlyOnSuccess) {
    test::EnsureQApplication();
    struct Case {
        QString text;
        QString address;
        bool opens;
        QString expectedTarget;
    };
    // An empty address opens the link's text instead; a link turns visited and purple (128, 0,
    // 128) only when the opener reports success, and otherwise stays blue.
    const Case cases[] = {
        {"https://example.org/", "", true, "https://example.org/"},
        {"Manual", "https://example.org/m.pdf", true, "https://example.org/m.pdf"},
        {"broken", "", false, "broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        CStaticLink link(c.text, c.address);
        QString target;
        link.opener = [&](const QString& address) {
            target = address;
            return c.opens;
        };
        EXPECT_EQ(link.TextColour(), QColor(0, 0, 255));
        link.show();
        link.Open();
        EXPECT_EQ(target, c.expectedTarget);
        EXPECT_EQ(link.Visited(), c.opens);
        EXPECT_EQ(link.TextColour(), c.opens ? QColor(128, 0, 128) : QColor(0, 0, 255));
        // The palette's WindowText colour follows TextColour, so the colour shown is the one
        // reported.
        EXPECT_EQ(link.palette().color(QPalette::WindowText), link.TextColour());
    }
    // The desktop refuses an empty address: only a beep, still unvisited.
    CStaticLink empty("");
    empty.Open();
    EXPECT_FALSE(empty.Visited());
}

TEST(SettingsSheet, ChangeSurvivesARestartOfTheProgram) {
    test::EnsureQApplication();
    CameraScope cameras;
    test::TempDir dir;
    Settings s;
    {
        Sheet sheet(s, kStartup);
        // Control 1234 is start_systray_icon.
        sheet.Control<QCheckBox>(1234)->setChecked(false);  // start_systray_icon
        sheet.sheet.SetActivePage(kPicture);
        sheet.Control<QLineEdit>(1126)->setText("33");
        // Index 3 in the date-position list is "top/left", stored as code 3.
        sheet.Control<QComboBox>(1136)->setCurrentIndex(3);
        sheet.Ok();
    }
    SettingsHost host;
    const std::string file = dir.File("vglr.dat");
    // The settings are saved to a file and read back by a separate run of the program, so only
    // what the file holds can pass.
    ASSERT_TRUE(SaveSettings(s, host, file));

    test::Process p(VIGILARO_BINARY, {"settings", file});
    // The run must end with code 0 within 30 seconds; its output is shown if it does not.
    ASSERT_EQ(p.Wait(std::chrono::seconds(30)), 0) << p.Output();
    // Lines "number name value".
    std::map<std::string, std::string> fields;
    std::istringstream lines(p.Output());
    std::string number, name, value;
    // Each line is read as a number and a name, then the rest of the line as the value, so a value
    // with spaces is kept whole.
    while (lines >> number >> name && std::getline(lines >> std::ws, value)) {
        fields[name] = value;
    }
    EXPECT_EQ(fields["start_systray_icon"], "0") << p.Output();
    EXPECT_EQ(fields["pic_jpg_quality"], "33");
    EXPECT_EQ(fields["pic_date_pos"], "3");
}

}  // namespace
}  // namespace vigilaro
