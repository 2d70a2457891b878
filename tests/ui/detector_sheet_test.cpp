// "Adjust Motion Detector": the conversions and limits of its fields, the Time Interval page's
// checks and enable rules, each page storing what it shows, and the file dialogs' answers
// reaching the settings.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "picture/avi_file.h"
#include "settings/settings_record.h"
#include "settings/toml_settings.h"
#include "settings/watch_switches.h"
#include "support/qt_app.h"
#include "ui/detector_sheet.h"
#include "ui/detector_sheet_pages.h"
#include "ui/sheet2.h"

namespace vigilaro {
namespace {

// Page indices in the sheet's order. The first test checks the titles in this same order.
enum Page {
    kGeneral,
    kAction,
    kInterval,
    kAvi,
    kEmail,
    kExecute,
    kFtp,
    kPicture,
    kProtocol,
    kSound
};

// Builds the detector sheet over a Settings record. A page's controls are stored into the record
// when the page is left or the sheet is accepted. So each test changes controls, calls Leave or
// accept, and only then reads the record.
struct Sheet {
    explicit Sheet(Settings& s, DetectorSheetTools tools = {},
                   std::vector<WatchChoice>* cameras = nullptr) {
        test::EnsureQApplication();
        // The default tools turn an unexpected file dialog or area window into a test failure
        // instead of a blocking window. Their nullopt answer acts like a cancelled dialog.
        if (!tools.chooseFile) {
            tools.chooseFile = [](QWidget*, const FileRequest&) -> std::optional<std::string> {
                ADD_FAILURE() << "no file dialog expected";
                return std::nullopt;
            };
        }
        if (!tools.selectAreas) {
            tools.selectAreas = [](QWidget*) { ADD_FAILURE() << "no area window expected"; };
        }
        // cameras may be null; only the Cameras watched tests pass a list for the sheet to edit.
        sheet = MakeDetectorSheet(nullptr, s, std::move(tools), cameras);
        sheet->show();
    }
    // Makes the page active (the page shown before stores its controls).
    SheetPage* Show(int page) {
        // SetActivePage stores the page being left and loads the new one. Page then gives the
        // widget to search for controls.
        sheet->SetActivePage(page);
        return sheet->Page(page);
    }
    // Leaves the active page for another, so it stores its controls.
    void Leave() { sheet->SetActivePage(sheet->ActivePage() == sheet->Page(0) ? 1 : 0); }
    template <typename W>
    W* Control(int page, int id) {
        // Controls are found by the object name "ctl_" plus their id, for example ctl_1238 for the
        // confirmation count. A missing control is recorded as a failure and comes back as
        // nullptr.
        W* w = sheet->Page(page)->findChild<W*>(QStringLiteral("ctl_%1").arg(id));
        EXPECT_NE(w, nullptr) << "page " << page << " control " << id;
        return w;
    }
    // The unique_ptr owns the sheet, so the sheet and its pages go when the fixture ends.
    std::unique_ptr<sheet2> sheet;
};

TEST(DetectorSheet, HasTheTenPagesInOrder) {
    Settings s;
    Sheet f(s);
    std::vector<std::string> titles;
    for (int i = 0; i < f.sheet->PageCount(); ++i) {
        titles.push_back(f.sheet->Page(i)->Title().toStdString());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "General Settings", "Action At Detection", "Time Interval",
                          "AVI Recording", "Email Sending", "External Program Execution", "Run FTP",
                          "Picture Taking", "Protocol Generation", "Sound Playing"}));
    EXPECT_EQ(f.sheet->windowTitle(), "Adjust Motion Detector");

    // Every title is listed beside the pages; choosing one leaves the page shown, which stores
    // its controls, and shows the chosen one.
    auto* list = f.sheet->findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 10);
    EXPECT_EQ(list->item(9)->text().toStdString(), titles[9]);
    // Typing 4 and then picking a row in the list stores the General page, because changing the
    // row leaves that page.
    f.Control<QLineEdit>(kGeneral, 1238)->setText("4");
    list->setCurrentRow(kSound);
    EXPECT_EQ(s.md_confirm_count, 4);
    EXPECT_EQ(f.sheet->ActivePage(), f.sheet->Page(kSound));
    // The link works the other way too: setting the page moves the list's current row.
    f.sheet->SetActivePage(kAvi);
    EXPECT_EQ(list->currentRow(), kAvi);
}

TEST(DetectorSheet, NumbersAreStoredWithTheirLimitsAndShownInTheirFormat) {
    struct Case {
        int page;
        int id;
        const char* typed;
        std::function<double(const Settings&)> stored;
        double want;
        const char* shownAgain;
    };
    using S = const Settings&;
    // Each case types into one field, leaves the page, and reads both the stored value and the
    // text shown on return. For example, "0" for the interval is raised to its lower limit 0.1,
    // "2,5" with a comma reads as 2.5, and "12.5%" keeps its number.
    const Case cases[] = {
        {kGeneral, 1024, "0", [](S s) { return s.md_interval_s; }, 0.1, "0.1"},
        {kGeneral, 1024, "2,5", [](S s) { return s.md_interval_s; }, 2.5, "2.5"},
        {kGeneral, 1024, "soon", [](S s) { return s.md_interval_s; }, 0.1, "0.1"},
        {kGeneral, 1024, "nan", [](S s) { return s.md_interval_s; }, 0.1, "0.1"},
        {kGeneral, 1061, "-5", [](S s) { return s.md_threshold_pct; }, 0, "0.0"},
        {kGeneral, 1061, "12.5%", [](S s) { return s.md_threshold_pct; }, 12.5, "12.5"},
        {kGeneral, 1062, "0", [](S s) { return s.md_pixel_diff; }, 1, "1"},
        {kGeneral, 1238, "0", [](S s) { return s.md_confirm_count; }, 1, "1"},
        {kGeneral, 1238, "-3", [](S s) { return s.md_confirm_count; }, 1, "1"},
        // Beyond what the setting holds: the largest value, not a wrapped-around one.
        {kGeneral, 1238, "70000", [](S s) { return s.md_confirm_count; }, 32767, "32767"},
        {kGeneral, 2196, "-7", [](S s) { return s.md_start_wait_s; }, -7, "-7"},
        {kGeneral, 2201, " 15 s", [](S s) { return s.md_pause_s; }, 15, "15"},
        {kAvi, 1019, "0", [](S s) { return s.md_avi_length_s; }, 1, "1"},
        {kAvi, 1159, "0", [](S s) { return s.md_avi_max; }, 1, "1"},
        {kAvi, 1159, "-4", [](S s) { return s.md_avi_max; }, 1, "1"},
        {kPicture, 1161, "0", [](S s) { return s.md_pic_max; }, 1, "1"},
        {kPicture, 1161, "999", [](S s) { return s.md_pic_max; }, 999, "999"},
        {kEmail, 1205, "-2", [](S s) { return s.md_mail_avi_s; }, -2, "-2"},
        // Typed and left without a click on the page's buttons, an hour is stored as it is.
        {kInterval, 1186, "25", [](S s) { return s.md_window_from_hour; }, 25, "25"},
        {kInterval, 2199, "7", [](S s) { return s.md_window2_to_minute; }, 7, "07"},
    };
    for (const Case& c : cases) {
        Settings s;
        s.md_avi_overwrite = false;  // the maximum fields are enabled
        s.md_pic_overwrite = false;
        // The Time Interval fields are editable only with "always" off and "only from" on.
        s.md_window_always = false;
        s.md_window_only = true;
        Sheet f(s);
        f.Show(c.page);
        f.Control<QLineEdit>(c.page, c.id)->setText(c.typed);
        f.Leave();
        // Compared as floats, so stored doubles such as 0.1 match the expected value despite
        // rounding.
        EXPECT_FLOAT_EQ(static_cast<float>(c.stored(s)), static_cast<float>(c.want))
            << c.id << " '" << c.typed << "'";
        // Showing the page again reloads it from the record, so its text tests the display format,
        // such as "0.0" for a threshold of 0 or "07" for minute 7.
        f.Show(c.page);
        EXPECT_EQ(f.Control<QLineEdit>(c.page, c.id)->text().toStdString(), c.shownAgain)
            << c.id << " '" << c.typed << "'";
    }
}

TEST(DetectorSheet, TimeButtonsCorrectTheTimesAndSwitchTheFields) {
    Settings s;
    Sheet f(s);
    f.Show(kInterval);
    auto edit = [&](int id) { return f.Control<QLineEdit>(kInterval, id); };
    auto radio = [&](int id) { return f.Control<QRadioButton>(kInterval, id); };
    // Shown with "always": the times and formats cannot be edited.
    EXPECT_FALSE(edit(1186)->isEnabled());
    EXPECT_FALSE(radio(1193)->isEnabled());
    EXPECT_FALSE(f.Control<QCheckBox>(kInterval, 1223)->isEnabled());

    radio(1185)->click();  // only from, 24h
    EXPECT_TRUE(edit(1186)->isEnabled());
    EXPECT_TRUE(edit(2199)->isEnabled());
    // In the 24-hour format the AM/PM radios are off.
    EXPECT_FALSE(radio(1190)->isEnabled());
    EXPECT_FALSE(radio(1196)->isEnabled());

    struct Case {
        int clicked;
        const char* hour;
        const char* minute;
        const char* wantHour;
        const char* wantMinute;
    };
    // With 1193 chosen, hours are held to 0..23 and minutes to 0..59. A corrected minute is
    // written with two digits ("75" becomes "59", "-3" becomes "00"). With 1194, hours go to
    // 1..12, so 0 becomes 1 and 13 becomes 12. The 1190 case's 12 and 0 are left alone.
    for (const Case& c : {Case{1193, "25", "75", "23", "59"}, Case{1193, "-1", "-3", "0", "00"},
                          Case{1193, "7", "5", "7", "5"},  // in range: left as typed
                          Case{1194, "0", "30", "1", "30"}, Case{1194, "13", "59", "12", "59"},
                          Case{1190, "12", "0", "12", "0"}}) {
        // The same texts go into all four hour fields and all four minute fields, so every pair of
        // times is corrected alike.
        for (int id : {1186, 1188, 2192, 2198}) {
            edit(id)->setText(c.hour);
        }
        for (int id : {1187, 1189, 2197, 2199}) {
            edit(id)->setText(c.minute);
        }
        radio(c.clicked)->click();
        for (int id : {1186, 1188, 2192, 2198}) {
            EXPECT_EQ(edit(id)->text().toStdString(), c.wantHour) << c.clicked << " " << id;
        }
        for (int id : {1187, 1189, 2197, 2199}) {
            EXPECT_EQ(edit(id)->text().toStdString(), c.wantMinute) << c.clicked << " " << id;
        }
    }
    // 12h now: the AM/PM buttons work.
    EXPECT_TRUE(radio(1190)->isEnabled());
    // 1196 is chosen while 12h makes it clickable. Going back to "always" then disables it but
    // keeps its state, which still reaches the record.
    radio(1196)->click();
    radio(2114)->click();  // always again
    EXPECT_FALSE(edit(1188)->isEnabled());
    EXPECT_FALSE(radio(1196)->isEnabled());
    f.Leave();
    EXPECT_TRUE(s.md_window_always);
    EXPECT_FALSE(s.md_window_only);
    EXPECT_TRUE(s.md_window_12h);
    EXPECT_FALSE(s.md_window_24h);
    EXPECT_TRUE(s.md_window_from_am);
    EXPECT_TRUE(s.md_window_to_pm);
    EXPECT_FALSE(s.md_window_to_am);
    // The 12 stored is the hour the last case left in the fields.
    EXPECT_EQ(s.md_window_from_hour, 12);
}

// A record with both "always" and "only from" set is tested always, so its times are not
// editable; leaving the page keeps it as it was instead of quietly switching "always" off.
TEST(DetectorSheet, IntervalPageKeepsARecordWithBothAlwaysAndOnlySet) {
    Settings s;
    s.md_window_always = true;
    s.md_window_only = true;
    Sheet f(s);
    f.Show(kInterval);
    EXPECT_TRUE(f.Control<QRadioButton>(kInterval, 2114)->isChecked());
    EXPECT_FALSE(f.Control<QLineEdit>(kInterval, 1186)->isEnabled());
    // Leaving goes through the page's storing, which must keep both flags as they were read.
    f.Leave();
    EXPECT_TRUE(s.md_window_always);
    EXPECT_TRUE(s.md_window_only);
}

TEST(DetectorSheet, NumberingSwitchesTheMaximumAndIsStoredBothWays) {
    // Both pages share the numbering box id 1246 but have their own ids for the maximum switch and
    // the maximum field.
    for (auto [page, maxOn, max] :
         {std::tuple{kAvi, 1158, 1159}, std::tuple{kPicture, 1160, 1161}}) {
        Settings s;
        s.md_avi_overwrite = true;
        s.md_avi_numbered = false;
        s.md_pic_overwrite = true;
        s.md_pic_numbered = false;
        Sheet f(s);
        f.Show(page);
        // With overwrite on and numbering off, the maximum controls start disabled. Checking
        // numbering enables them, and once stored it turns overwrite off.
        auto* numbered = f.Control<QCheckBox>(page, 1246);
        EXPECT_FALSE(numbered->isChecked());
        EXPECT_FALSE(f.Control<QCheckBox>(page, maxOn)->isEnabled());
        EXPECT_FALSE(f.Control<QLineEdit>(page, max)->isEnabled());
        numbered->click();
        EXPECT_TRUE(f.Control<QCheckBox>(page, maxOn)->isEnabled());
        EXPECT_TRUE(f.Control<QLineEdit>(page, max)->isEnabled());
        f.Leave();
        const bool numberedNow = page == kAvi ? s.md_avi_numbered : s.md_pic_numbered;
        const bool overwriteNow = page == kAvi ? s.md_avi_overwrite : s.md_pic_overwrite;
        EXPECT_TRUE(numberedNow);
        EXPECT_FALSE(overwriteNow);
    }
}

TEST(DetectorSheet, ActionBoxesAreBoundToTheirSettings) {
    // Pairs each Action page box id with the flag it sets, as member pointers, so one loop covers
    // all eight boxes.
    const std::pair<int, bool Settings::*> boxes[] = {
        {1018, &Settings::md_act_avi},      {1021, &Settings::md_act_pic},
        {1046, &Settings::md_act_exec},     {1043, &Settings::md_act_sound},
        {1051, &Settings::md_act_protocol}, {1202, &Settings::md_act_mail},
        {1200, &Settings::md_act_ftp},      {2202, &Settings::md_act_window_front},
    };
    for (const auto& [id, flag] : boxes) {
        Settings s;
        Sheet f(s);
        f.Show(kAction);
        f.Control<QCheckBox>(kAction, id)->click();
        f.Leave();
        // The flags are counted over a fresh record for each box, so a count of one shows the
        // click set its own flag and no other.
        int set = 0;
        for (const auto& [other, otherFlag] : boxes) {
            set += s.*otherFlag ? 1 : 0;
        }
        EXPECT_TRUE(s.*flag) << id;
        EXPECT_EQ(set, 1) << id;
    }
}

// Whatever a user changes on any page is stored when the page is left and shown again the
// next time: every box flipped, every radio group moved on, every number field retyped.
TEST(DetectorSheet, EveryPageStoresWhatItShowsAndShowsWhatItStored) {
    Settings s;
    s.md_window_always = false;  // every field of the Time Interval page enabled
    s.md_window_only = true;
    s.md_window_24h = false;
    s.md_window_12h = true;
    s.md_avi_overwrite = false;
    s.md_pic_overwrite = false;
    // The check states and numbers of each page as left in the first sheet, to compare after
    // reopening.
    std::vector<std::vector<bool>> checked(10);
    std::vector<std::vector<double>> numbers(10);
    {
        Sheet f(s);
        for (int page = 0; page < 10; ++page) {
            SheetPage* p = f.Show(page);
            for (QCheckBox* box : p->findChildren<QCheckBox*>()) {
                // Flipping boxes can switch other controls on or off, so the radios and fields are
                // handled afterwards and every state is read once all changes are made.
                box->click();
            }
            // The last unchecked radio of each page: one move per group at least.
            for (QRadioButton* radio : p->findChildren<QRadioButton*>()) {
                // "always" would switch the rest of its page off.
                if (!radio->isChecked() && radio->isEnabled() &&
                    radio->objectName() != "ctl_2114") {
                    radio->click();
                }
            }
            // Enabled fields get 2, 3, 4 and so on in child order. The values are all different,
            // so a field stored into the wrong setting shows up.
            int n = 2;
            for (QLineEdit* edit : p->findChildren<QLineEdit*>()) {
                if (edit->isEnabled()) {
                    edit->setText(QString::number(n++));
                }
            }
            for (QCheckBox* box : p->findChildren<QCheckBox*>()) {
                checked[page].push_back(box->isChecked());
            }
            for (QRadioButton* radio : p->findChildren<QRadioButton*>()) {
                checked[page].push_back(radio->isChecked());
            }
            for (QLineEdit* edit : p->findChildren<QLineEdit*>()) {
                // Disabled fields are recorded too, with whatever they show, so the reopened page
                // must show the same there.
                numbers[page].push_back(edit->text().toDouble());
            }
        }
        f.sheet->accept();  // stores the last page too
    }
    // A new sheet over the same record reads everything back, so nothing can come from the first
    // sheet's widgets.
    Sheet again(s);
    for (int page = 0; page < 10; ++page) {
        SheetPage* p = again.Show(page);
        std::vector<bool> shown;
        for (QCheckBox* box : p->findChildren<QCheckBox*>()) {
            shown.push_back(box->isChecked());
        }
        for (QRadioButton* radio : p->findChildren<QRadioButton*>()) {
            shown.push_back(radio->isChecked());
        }
        EXPECT_EQ(shown, checked[page]) << p->Title().toStdString();
        // Shown in their own formats ("2.0", "07"), with the values typed.
        std::vector<double> shownNumbers;
        for (QLineEdit* edit : p->findChildren<QLineEdit*>()) {
            shownNumbers.push_back(edit->text().toDouble());
        }
        EXPECT_EQ(shownNumbers, numbers[page]) << p->Title().toStdString();
    }
}

TEST(DetectorSheet, FileDialogAnswersReachTheSettings) {
    struct Case {
        int page;
        int button;
        int label;
        std::string Settings::*setting;
        bool save;
        const char* extension;
        size_t kept;  // of a 250-character name: 199 where the setting is a fixed array
    };
    const Case cases[] = {
        {kAvi, 1023, 1038, &Settings::md_avi_file, true, "avi", 199},
        {kEmail, 2026, 1249, &Settings::md_mail_pic_file, true, "bmp", 250},
        {kEmail, 1023, 1248, &Settings::md_mail_avi_file, true, "avi", 250},
        {kExecute, 2028, 1048, &Settings::md_exec_file, false, "", 199},
        {kFtp, 2026, 1250, &Settings::md_ftp_pic_file, true, "bmp", 250},
        {kPicture, 2026, 1039, &Settings::md_pic_file, true, "bmp", 199},
        {kProtocol, 2029, 1052, &Settings::md_protocol_file, true, "txt", 199},
        {kSound, 2027, 1045, &Settings::md_sound_file, false, "wav", 199},
    };
    for (const Case& c : cases) {
        Settings s;
        // The record's present name is what the dialog must be offered first.
        const std::string before = s.*c.setting;
        std::vector<FileRequest> asked;
        std::optional<std::string> answer;
        DetectorSheetTools tools;
        tools.chooseFile = [&](QWidget*, const FileRequest& r) {
            asked.push_back(r);
            return answer;
        };
        Sheet f(s, tools);
        f.Show(c.page);
        auto* button = f.Control<QPushButton>(c.page, c.button);
        auto* label = f.Control<QLabel>(c.page, c.label);

        button->click();  // cancelled: nothing changes
        ASSERT_EQ(asked.size(), 1u);
        // Each request carries the current name, whether the dialog saves or opens, and the
        // proposed extension. The Execute page asks with no extension.
        EXPECT_EQ(asked[0].initial, before);
        EXPECT_EQ(asked[0].save, c.save) << c.button;
        EXPECT_EQ(asked[0].extension, c.extension) << c.button;
        EXPECT_EQ(label->text().toStdString(), before);

        // A chosen name shows in the label at once but reaches the record only when the page is
        // left.
        answer = "pictures/cam.x";
        button->click();
        EXPECT_EQ(label->text().toStdString(), "pictures/cam.x");
        f.Leave();
        EXPECT_EQ(s.*c.setting, "pictures/cam.x") << c.button;

        // A name longer than a fixed setting holds is cut to its 199 characters.
        f.Show(c.page);
        // 250 bytes: fields that hold 199 keep the first 199, the others keep the whole name.
        answer = std::string(250, 'n');
        button->click();
        f.Leave();
        EXPECT_EQ(s.*c.setting, std::string(c.kept, 'n')) << c.button;

        // Cut between characters, never inside one ("é" is two bytes, the 199th and 200th).
        f.Show(c.page);
        answer = std::string(198, 'n') + "\xC3\xA9" + std::string(50, 'n');
        button->click();
        f.Leave();
        // A cut at 199 would split the two-byte character, so 198 bytes remain. Fields with room
        // keep the whole answer.
        EXPECT_EQ(s.*c.setting, c.kept == 199 ? std::string(198, 'n') : *answer) << c.button;
    }
}

TEST(DetectorSheet, ClipChoosersListBothKindsAndProposeTheCodecsExtension) {
    // Both the AVI and the Email page choose a clip with button id 1023.
    const std::pair<int, int> buttons[] = {{kAvi, 1023}, {kEmail, 1023}};
    for (const bool h264 : {false, true}) {
        Settings s;
        if (h264) {
            // The codec counts only together with avi_codec_chosen; with both set, the proposed
            // extension becomes mp4.
            s.avi_codec_options = H264Options();
            s.avi_codec_chosen = true;
        }
        std::vector<FileRequest> asked;
        DetectorSheetTools tools;
        tools.chooseFile = [&](QWidget*, const FileRequest& r) -> std::optional<std::string> {
            asked.push_back(r);
            return std::nullopt;
        };
        Sheet f(s, tools);
        for (const auto& [page, button] : buttons) {
            f.Show(page);
            f.Control<QPushButton>(page, button)->click();
        }
        ASSERT_EQ(asked.size(), 2u);
        for (const FileRequest& r : asked) {
            EXPECT_EQ(r.extension, h264 ? "mp4" : "avi");
            // Whatever the codec, the filter offers both *.avi and *.mp4, so a clip of either kind
            // can be picked.
            EXPECT_NE(r.filter.find("*.avi"), std::string::npos) << r.filter;
            EXPECT_NE(r.filter.find("*.mp4"), std::string::npos) << r.filter;
        }
    }
}

TEST(DetectorSheet, ChosenProgramIsQuotedSoItsBlanksDoNotSplitIt) {
    // A path without blanks is stored bare. One with a blank goes in single quotes, where $HOME
    // stays literal, and a quote inside becomes '\'' (close, escaped quote, reopen), so a shell
    // reads the whole path as one word.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/local/bin/alarm.sh", "/usr/local/bin/alarm.sh"},
        {"/home/me/my scripts/alarm.sh", "'/home/me/my scripts/alarm.sh'"},
        {"/home/me/it's $HOME", "'/home/me/it'\\''s $HOME'"},
    };
    for (const auto& [chosen, stored] : cases) {
        Settings s;
        DetectorSheetTools tools;
        tools.chooseFile = [&](QWidget*, const FileRequest&) { return chosen; };
        Sheet f(s, tools);
        f.Show(kExecute);
        f.Control<QPushButton>(kExecute, 2028)->click();
        f.Leave();
        EXPECT_EQ(s.md_exec_file, stored);
    }
}

TEST(DetectorSheet, AreaAndListButtonsOpenTheirWindowsAndAreOffMeanwhile) {
    Settings s;
    std::vector<std::string> opened;
    DetectorSheetTools tools;
    // Set only after the fixture is built. The callbacks run on clicks, by which time it points at
    // f.
    Sheet* sheet = nullptr;
    // Each callback notes whether its own button was still enabled while its window ran. ", on" in
    // the record would mean the button could be pressed again meanwhile.
    tools.selectAreas = [&](QWidget*) {
        opened.push_back(sheet->Control<QPushButton>(kGeneral, 1017)->isEnabled() ? "areas, on"
                                                                                  : "areas");
    };
    tools.chooseTransferFiles = [&](QWidget*, const std::string& list) {
        opened.push_back(list +
                         (sheet->Control<QPushButton>(kFtp, 1089)->isEnabled() ? ", on" : ""));
    };
    tools.chooseAttachments = [&](QWidget*, const std::string& list) {
        opened.push_back(list +
                         (sheet->Control<QPushButton>(kEmail, 1089)->isEnabled() ? ", on" : ""));
    };
    Sheet f(s, tools);
    sheet = &f;
    f.Show(kGeneral);
    f.Control<QPushButton>(kGeneral, 1017)->click();
    f.Show(kFtp);
    f.Control<QPushButton>(kFtp, 1089)->click();
    f.Show(kEmail);
    f.Control<QPushButton>(kEmail, 1089)->click();
    // The list windows are given their list's file name: files_md.dat for FTP and attach_md.dat
    // for email.
    EXPECT_EQ(opened, (std::vector<std::string>{"areas", "files_md.dat", "attach_md.dat"}));
    // After each window returns, its button is enabled again.
    EXPECT_TRUE(f.Control<QPushButton>(kGeneral, 1017)->isEnabled());
    EXPECT_TRUE(f.Control<QPushButton>(kFtp, 1089)->isEnabled());

    // Without the list dialogs their buttons cannot be pressed.
    Settings other;
    Sheet bare(other);
    EXPECT_FALSE(bare.Control<QPushButton>(kFtp, 1089)->isEnabled());
    EXPECT_FALSE(bare.Control<QPushButton>(kEmail, 1089)->isEnabled());
}

// The "Cameras watched" list beside the area button: every camera the program knows with its
// switch as vigilaro.toml holds it (a local camera and an ipcam.dat row in [watch] by the name
// it shows, a stream camera in its own row), the selected one always watched. The list edits a
// copy that only OK takes over; what is stored reads back as it was left.
TEST(DetectorSheet, CamerasWatchedAreReadFromTheFileAndStoredOnlyOnOk) {
    using K = WatchChoice::Kind;
    ExtraSettings file;
    // The file switches the first network camera on and the selected local camera off. The
    // selected one is still shown checked, since it is always watched.
    file.watch = {{"http://10.0.0.2/snap.jpg", true}, {"Vigilaro Test Camera 7.2", false}};
    file.streamCameras = {{"Garage", "rtsp://10.0.0.9/s", "", "tcp", false, false}};
    const std::vector<WatchChoice> known{
        {K::Local, "Vigilaro Test Camera 7.2", "", "", true, false},
        {K::Local, "USB Camera 1.0", "", "", false, false},
        {K::Network, "http://10.0.0.2/snap.jpg", "", "", false, false},
        {K::Network, "http://10.0.0.3/snap.jpg", "", "", false, false},
        {K::Stream, "rtsp://10.0.0.9/s", "Garage", "rtsp://10.0.0.9/s", false, false},
    };
    auto loaded = [&] {
        std::vector<WatchChoice> choices = known;
        // LoadWatchChoices fills the switches from the file into a fresh copy of the known
        // cameras, the baseline each check compares against.
        LoadWatchChoices(file, choices);
        return choices;
    };
    // Space on each camera but the selected one switches it, as a keyboard user would.
    auto switchAll = [](Sheet& f) {
        f.Show(kGeneral);
        auto* list = f.sheet->findChild<QListWidget*>(QStringLiteral("Cameras watched"));
        EXPECT_NE(list, nullptr);
        EXPECT_EQ(list->accessibleName(), "Cameras watched");
        for (int row = 0; row < list->count(); ++row) {
            // Each row is made current before the key, so Space acts on that row.
            list->setCurrentRow(row);
            QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QApplication::sendEvent(list, &space);
        }
        return list;
    };

    Settings s;
    std::vector<WatchChoice> cameras = loaded();
    {
        // The sheet is given the address of cameras but edits a copy of it. Below, Cancel after
        // Leave must leave the vector equal to a fresh load.
        Sheet f(s, {}, &cameras);
        f.Show(kGeneral);
        auto* list = f.sheet->findChild<QListWidget*>(QStringLiteral("Cameras watched"));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 5);
        const std::vector<std::pair<QString, bool>> shown{
            {"Vigilaro Test Camera 7.2 (selected)", true},
            {"USB Camera 1.0", false},
            {"http://10.0.0.2/snap.jpg", true},
            {"http://10.0.0.3/snap.jpg", false},
            {"Garage (rtsp://10.0.0.9/s)", false},
        };
        for (int row = 0; row < 5; ++row) {
            EXPECT_EQ(list->item(row)->text(), shown[row].first);
            EXPECT_EQ(list->item(row)->checkState() == Qt::Checked, shown[row].second) << row;
        }
        EXPECT_EQ(list->currentRow(), 0) << "the selected camera is the one painted at first";
        switchAll(f);
        EXPECT_EQ(list->item(0)->checkState(), Qt::Checked) << "the selected camera stays";
        f.Leave();
        f.sheet->reject();
    }
    EXPECT_EQ(cameras, loaded()) << "Cancel, even after leaving the page, takes nothing";

    {
        Sheet f(s, {}, &cameras);
        switchAll(f);
        // This time OK takes the switched copy: every row but the selected one flips.
        f.sheet->accept();
    }
    // After the flips, the first network camera is written off, the other network camera and the
    // USB camera on, and the selected camera keeps the false it had. The stream camera's switch
    // goes into its own row, not into watch.
    EXPECT_TRUE(StoreWatchChoices(file, cameras));
    EXPECT_EQ(file.watch, (std::map<std::string, bool>{{"http://10.0.0.2/snap.jpg", false},
                                                       {"http://10.0.0.3/snap.jpg", true},
                                                       {"USB Camera 1.0", true},
                                                       {"Vigilaro Test Camera 7.2", false}}));
    EXPECT_TRUE(file.streamCameras[0].watch);
    ExtraSettings reread;
    // Encoding and parsing again run the file's text both ways, so the switches must survive being
    // written to vigilaro.toml.
    ParseExtraSettings(EncodeExtraSettings(file), reread);
    std::vector<WatchChoice> back = known;
    LoadWatchChoices(reread, back);
    // Loading the reread file onto the known list must give exactly the cameras as OK left them.
    EXPECT_EQ(back, cameras);
}

// The area button paints the camera chosen in the list: the selected one as before, another
// one by the name it shows.
TEST(DetectorSheet, AreaButtonPaintsTheCameraChosenInTheList) {
    // Row 0 is the selected camera and goes to selectAreas; row 1 goes to selectCameraAreas under
    // the name it shows.
    std::vector<WatchChoice> cameras{
        {WatchChoice::Kind::Local, "Desk", "", "", true, false},
        {WatchChoice::Kind::Network, "http://yard/snap.jpg", "", "", false, true},
    };
    std::vector<std::string> painted;
    DetectorSheetTools tools;
    tools.selectAreas = [&](QWidget*) { painted.push_back("selected"); };
    tools.selectCameraAreas = [&](QWidget*, const std::string& camera) {
        painted.push_back(camera);
    };
    Settings s;
    Sheet f(s, tools, &cameras);
    f.Show(kGeneral);
    auto* list = f.sheet->findChild<QListWidget*>(QStringLiteral("Cameras watched"));
    ASSERT_NE(list, nullptr);
    f.Control<QPushButton>(kGeneral, 1017)->click();
    // Changing the current row picks which camera the next click of 1017 paints.
    list->setCurrentRow(1);
    f.Control<QPushButton>(kGeneral, 1017)->click();
    EXPECT_EQ(painted, (std::vector<std::string>{"selected", "http://yard/snap.jpg"}));
}

}  // namespace
}  // namespace vigilaro
