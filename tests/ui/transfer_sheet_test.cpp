// The File-transfer sheet: the limits and conversions of its numbers and texts, what each page
// stores and when, the rules between its controls, and the test buttons reaching the jobs.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>

#include "net/net_commands.h"
#include "settings/list_file.h"
#include "settings/toml_settings.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/certificate_dialog.h"
#include "ui/fake_file_chooser.h"
#include "ui/numbered_control.h"
#include "ui/tls_controls.h"
#include "ui/transfer_sheet.h"

namespace vigilaro {
namespace {

using test::Control;

// The values serve as page indices for SetActivePage and Page, in the order the sheet's pages are
// numbered.
enum Page { kGeneral, kDialUp, kFtp, kEmail, kPpm };

// Records each request from the sheet; the running flags stand for the job state that the buttons
// consult before starting anything.
struct FakeActions : TransferSheetActions {
    bool ftpRunning = false;
    bool mailRunning = false;
    int transferNow = 0;
    int stops = 0;
    int mails = 0;
    std::string hostAtStart;
    const Settings* settings = nullptr;

    bool FtpJobRunning() const override { return ftpRunning; }
    void TransferNow() override {
        ++transferNow;
        ftpRunning = true;
        // Reads the settings at the moment of the start, to show whether the page was stored
        // before the job began; the fixture sets this pointer before building the sheet.
        hostAtStart = settings->ftp_host;
    }
    void StopTransfer() override {
        ++stops;
        ftpRunning = false;
    }
    bool MailJobRunning() const override { return mailRunning; }
    void SendMailNow() override {
        ++mails;
        mailRunning = true;
    }
};

// Members are destroyed in reverse order, so the sheet goes first, before the settings and actions
// it refers to, and the temporary directory goes last.
struct SheetFixture {
    test::TempDir dir;
    Settings settings;
    ExtraSettings extra;
    FakeActions actions;
    test::FakeFileChooser chooser;
    std::unique_ptr<sheet2> sheet;

    // By default dial-up is available, with no reason text and two links to offer.
    explicit SheetFixture(DialUpChoices dialUp = {true, "", {"provider", "office"}}) {
        test::EnsureQApplication();
        // Entering the directory first makes the list files and the settings file land in the
        // temporary directory.
        dir.Enter();
        actions.settings = &settings;
        sheet.reset(MakeTransferSheet(nullptr, settings, extra, actions, dialUp, chooser));
    }
    // On the first open the page is chosen before showing, so only the requested page is loaded;
    // later calls switch pages, which stores the page being left.
    QWidget& Open(Page page) {
        if (!sheet->isVisible()) {
            sheet->SetActivePage(page);
            sheet->show();
        } else {
            sheet->SetActivePage(page);
        }
        return *sheet->Page(page);
    }
    // Leaves the page by choosing another tab.
    void Leave(Page page) { sheet->SetActivePage(page == kGeneral ? kDialUp : kGeneral); }
    QPushButton* Button(Page page, int id) { return Control<QPushButton>(*sheet->Page(page), id); }
    // Some ids belong to an editable combo box, such as the dial-up phone, so a missing line edit
    // falls back to the combo's edit text.
    void SetText(Page page, int id, const QString& text) {
        if (auto* edit = Control<QLineEdit>(*sheet->Page(page), id)) {
            edit->setText(text);
        } else {
            Control<QComboBox>(*sheet->Page(page), id)->setEditText(text);
        }
    }
};

std::vector<std::string> ListFile(const std::string& name) {
    std::vector<std::string> entries;
    ReadListFile(name, entries);
    return entries;
}

// The typed text goes through the page's conversion when the page is left: "0" and "-3" become 1,
// " 7 " is trimmed to 7, "two" becomes 1, "21x" keeps its leading 21, and "99999999999" saturates
// at 2147483647, while the port alone keeps a negative value.
TEST(TransferSheet, NumbersAreStoredWithTheirLimits) {
    struct Case {
        Page page;
        int id;
        const char* typed;
        int32_t Settings::*field;
        int32_t stored;
    };
    const Case cases[] = {
        {kDialUp, 1072, "0", &Settings::dial_attempts, 1},
        {kDialUp, 1072, "-3", &Settings::dial_attempts, 1},
        {kDialUp, 1072, " 7 ", &Settings::dial_attempts, 7},
        {kDialUp, 1073, "two", &Settings::dial_pause_s, 1},
        {kFtp, 1077, "-21", &Settings::ftp_port, -21},
        {kFtp, 1077, "21x", &Settings::ftp_port, 21},
        {kFtp, 1077, "99999999999", &Settings::ftp_port, 2147483647},
        {kFtp, 2082, "0", &Settings::ftp_interval_s, 1},
        {kFtp, 2082, "45", &Settings::ftp_interval_s, 45},
        {kEmail, 2093, "", &Settings::mail_interval_s, 1},
        {kEmail, 1178, "0", &Settings::mail_avi_s, 1},
        {kEmail, 1178, "12abc", &Settings::mail_avi_s, 12},
        {kPpm, 2086, "0", &Settings::ppm_interval_s, 1},
        {kPpm, 2088, "-60", &Settings::ppm_stop_s, 1},
        {kPpm, 2090, "300", &Settings::ppm_restart_s, 300},
        // Times are stored as typed: only a click brings them into range.
        {kGeneral, 1186, "25", &Settings::tr_window_from_hour, 25},
        {kGeneral, 2199, "75", &Settings::tr_window2_to_minute, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.id << " typed '" << c.typed << "'");
        SheetFixture f;
        // The window is set to "only from" so that the time edits are enabled for the two time
        // cases.
        f.settings.tr_window_always = false;
        f.settings.tr_window_only = true;
        f.Open(c.page);
        f.SetText(c.page, c.id, c.typed);
        f.Leave(c.page);
        EXPECT_EQ(f.settings.*c.field, c.stored);
    }
}

// A fixed-size text is stored in at most 99 bytes of UTF-8, and the cut never splits a character.
TEST(TransferSheet, FixedSizeTextsAreCutWholeCharactersOnly) {
    struct Case {
        Page page;
        int id;
        QString typed;
        std::string Settings::*field;
        std::string stored;
    };
    // Sixty two-byte characters exceed 99 bytes; cutting at 99 would split the fiftieth, so 49
    // whole characters (98 bytes) are kept.
    const QString accented = QString(60, QChar(0xE9));  // 120 bytes of UTF-8
    std::string cutAccented;
    for (int i = 0; i < 49; ++i) {
        cutAccented += "\xC3\xA9";
    }
    const Case cases[] = {
        {kFtp, 1074, QString(150, 'h'), &Settings::ftp_host, std::string(99, 'h')},
        {kFtp, 1076, QString(120, 'p'), &Settings::ftp_password, std::string(99, 'p')},
        {kFtp, 1078, accented, &Settings::ftp_dir, cutAccented},
        {kDialUp, 1069, QString(100, '5'), &Settings::dial_phone, std::string(99, '5')},
        {kDialUp, 1071, QString(99, 'w'), &Settings::dial_password, std::string(99, 'w')},
        // E-mail texts have no fixed size.
        {kEmail, 1179, QString(300, 's'), &Settings::mail_subject, std::string(300, 's')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.id);
        SheetFixture f;
        f.Open(c.page);
        f.SetText(c.page, c.id, c.typed);
        f.Leave(c.page);
        EXPECT_EQ(f.settings.*c.field, c.stored);
    }
}

// A click on a format, AM/PM or activation control brings every start and end time into range for
// the format then chosen, and shows minutes with two digits.
TEST(TransferSheet, ClicksClampTheTimesToTheChosenFormat) {
    struct Case {
        const char* hour;
        const char* minute;
        int click;
        const char* shownHour;
        const char* shownMinute;
    };
    // "25:75" becomes "12:59" in 12h and "23:59" in 24h; "0" in 12h rises to "1"; "-1" in 24h
    // rises to "0"; text that is not a number becomes "0:00"; "13:5" with PM in 12h becomes
    // "12:05".
    const Case cases[] = {
        {"25", "75", 1194, "12", "59"},  // 12h format
        {"25", "75", 1193, "23", "59"},  // 24h format
        {"0", "-4", 1194, "1", "00"},   {"-1", "7", 1193, "0", "07"},
        {"x", "x", 1170, "0", "00"},    // Activate FTP, in 24h format
        {"13", "5", 1191, "12", "05"},  // PM, in 12h format
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute << " click " << c.click);
        SheetFixture f;
        f.settings.tr_window_always = false;
        f.settings.tr_window_only = true;
        // Only the PM case starts in 12h; the others start in 24h, so a click on 1194 also
        // switches the format.
        f.settings.tr_window_12h = c.click == 1191;
        f.settings.tr_window_24h = c.click != 1191;
        QWidget& page = f.Open(kGeneral);
        for (int id : {1186, 1188, 2192, 2198}) {
            Control<QLineEdit>(page, id)->setText(c.hour);
        }
        for (int id : {1187, 1189, 2197, 2199}) {
            Control<QLineEdit>(page, id)->setText(c.minute);
        }
        // The clicked control may be a radio button or a check box, so the common base type is
        // used.
        Control<QAbstractButton>(page, c.click)->click();
        for (int id : {1186, 1188, 2192, 2198}) {
            EXPECT_EQ(Control<QLineEdit>(page, id)->text(), c.shownHour) << id;
        }
        for (int id : {1187, 1189, 2197, 2199}) {
            EXPECT_EQ(Control<QLineEdit>(page, id)->text(), c.shownMinute) << id;
        }
    }
}

// The defaults put every time, format and AM/PM control out of use until "only from" is chosen.
TEST(TransferSheet, TimeControlsFollowAlwaysAndTheFormat) {
    SheetFixture f;  // defaults: always, 24h
    QWidget& page = f.Open(kGeneral);
    // Looked up by object name directly, since the ids checked mix edits and radio buttons.
    auto enabled = [&](int id) {
        return page.findChild<QWidget*>(QString("control%1").arg(id))->isEnabled();
    };
    for (int id : {1186, 1189, 1190, 1193, 1223, 2199}) {
        EXPECT_FALSE(enabled(id)) << id;
    }
    Control<QRadioButton>(page, 1185)->click();  // only from
    EXPECT_TRUE(enabled(1186) && enabled(1193) && enabled(1223) && enabled(2199));
    // In 24h format the AM/PM buttons stay disabled even with the times enabled.
    EXPECT_FALSE(enabled(1190) || enabled(1196));
    Control<QRadioButton>(page, 1194)->click();  // 12h
    EXPECT_TRUE(enabled(1190) && enabled(1196));
    Control<QRadioButton>(page, 1191)->click();  // PM clears AM of the same time only
    EXPECT_FALSE(Control<QRadioButton>(page, 1190)->isChecked());
    EXPECT_TRUE(Control<QRadioButton>(page, 1195)->isChecked());
    // Choosing "always" disables the times and format again, yet the format and PM choices made
    // meanwhile are still stored on leaving.
    Control<QRadioButton>(page, 2114)->click();  // always
    EXPECT_FALSE(enabled(1186) || enabled(1190) || enabled(1194));
    f.Leave(kGeneral);
    EXPECT_TRUE(f.settings.tr_window_always);
    EXPECT_FALSE(f.settings.tr_window_only);
    EXPECT_TRUE(f.settings.tr_window_12h);
    EXPECT_TRUE(f.settings.tr_window_from_pm);
    EXPECT_FALSE(f.settings.tr_window_from_am);
}

// Starting with permanent-picture mode on, checking FTP clears it; FTP and e-mail can be on
// together; checking the mode clears both; unchecking it leaves them cleared, then e-mail alone is
// checked again.
TEST(TransferSheet, PermanentPictureModeExcludesFtpAndEmail) {
    SheetFixture f;
    f.settings.tr_ppm_on = true;
    QWidget& page = f.Open(kGeneral);
    auto box = [&](int id) { return Control<QCheckBox>(page, id); };
    box(1170)->click();  // FTP
    EXPECT_FALSE(box(1172)->isChecked());
    box(1171)->click();  // Email, beside FTP
    EXPECT_TRUE(box(1170)->isChecked() && box(1171)->isChecked());
    box(1172)->click();  // PPM
    EXPECT_FALSE(box(1170)->isChecked() || box(1171)->isChecked());
    box(1172)->click();  // unchecking PPM clears them too
    box(1171)->click();
    f.Leave(kGeneral);
    EXPECT_FALSE(f.settings.tr_ppm_on);
    EXPECT_FALSE(f.settings.tr_ftp_on);
    EXPECT_TRUE(f.settings.tr_mail_on);
}

TEST(TransferSheet, PicturesAreTakenEitherEverySoOftenOrContinuously) {
    SheetFixture f;
    f.settings.ppm_reserved = true;  // no control of its own: carried through unchanged
    QWidget& page = f.Open(kPpm);
    // Choosing "every so often" unchecks "continuously", and the page stores the pair as one true
    // and one false.
    Control<QRadioButton>(page, 2085)->click();
    EXPECT_FALSE(Control<QRadioButton>(page, 1147)->isChecked());
    Control<QCheckBox>(page, 1150)->setChecked(true);
    Control<QCheckBox>(page, 1154)->setChecked(true);
    f.Leave(kPpm);
    EXPECT_TRUE(f.settings.ppm_every);
    EXPECT_FALSE(f.settings.ppm_continuous);
    EXPECT_TRUE(f.settings.ppm_stop_after);
    EXPECT_TRUE(f.settings.ppm_send_gif);
    EXPECT_FALSE(f.settings.ppm_send_jpg);
    EXPECT_TRUE(f.settings.ppm_reserved);
}

// Opening the e-mail page leaves the FTP page, which stores the host; the e-mail page is still
// active at Cancel, so its subject and authentication box are dropped and the subject keeps its
// default.
TEST(TransferSheet, CancelKeepsPagesLeftAndDropsTheActiveOne) {
    SheetFixture f;
    f.Open(kFtp);
    f.SetText(kFtp, 1074, "ftp.kept.example");
    f.Open(kEmail);
    f.SetText(kEmail, 1179, "lost subject");
    Control<QCheckBox>(*f.sheet->Page(kEmail), 1016)->setChecked(true);
    f.sheet->CancelButton()->click();
    EXPECT_EQ(f.settings.ftp_host, "ftp.kept.example");
    EXPECT_EQ(f.settings.mail_subject, "Here comes the webcam picture !");
    EXPECT_FALSE(f.settings.mail_auth);
}

// The button asks the actions whether the job runs, not its own state, so the flag set here
// decides whether a click starts anything.
TEST(TransferSheet, FtpTestButtonsReachTheJob) {
    SheetFixture f;
    f.Open(kFtp);
    QPushButton* now = f.Button(kFtp, 1083);
    // Already running: nothing is started and the button stays.
    f.actions.ftpRunning = true;
    now->click();
    EXPECT_EQ(f.actions.transferNow, 0);
    EXPECT_TRUE(now->isEnabled());
    f.actions.ftpRunning = false;

    f.SetText(kFtp, 1074, "ftp.typed.example");
    // The second click finds the job running and starts nothing, so the count stays 1.
    now->click();
    now->click();
    EXPECT_EQ(f.actions.transferNow, 1);
    EXPECT_EQ(f.actions.hostAtStart, "ftp.typed.example");  // stored before the start
    EXPECT_FALSE(now->isEnabled());

    // Stopping re-enables the button, and the next click starts a second transfer.
    f.Button(kFtp, 1087)->click();
    EXPECT_EQ(f.actions.stops, 1);
    EXPECT_TRUE(now->isEnabled());
    now->click();
    EXPECT_EQ(f.actions.transferNow, 2);
}

// Sending stores the active page and writes the recipient list at once, without the page being
// left.
TEST(TransferSheet, SendEmailNowStoresThePageAndTheRecipients) {
    SheetFixture f;
    QWidget& page = f.Open(kEmail);
    f.SetText(kEmail, 1164, "ops@example.com");
    f.Button(kEmail, 1165)->click();
    f.SetText(kEmail, 1192, "smtp.typed.example");
    f.Button(kEmail, 2094)->click();
    EXPECT_EQ(f.actions.mails, 1);
    EXPECT_EQ(f.settings.mail_smtp_server, "smtp.typed.example");
    EXPECT_EQ(ListFile(kMailToList), std::vector<std::string>{"ops@example.com"});
    // A job already running is not asked again.
    f.Button(kEmail, 2094)->click();
    EXPECT_EQ(f.actions.mails, 1);
    // The address field was emptied by the earlier insertion.
    EXPECT_TRUE(Control<QLineEdit>(page, 1164)->text().isEmpty());
}

TEST(TransferSheet, RecipientsAreSortedAndWrittenWhenThePageIsLeft) {
    SheetFixture f;
    QWidget& page = f.Open(kEmail);
    auto* list = Control<QListWidget>(page, 1167);
    for (const char* address : {"b@example.com", "A@example.com"}) {
        f.SetText(kEmail, 1164, address);
        f.Button(kEmail, 1165)->click();
    }
    f.SetText(kEmail, 1164, "c@example.com");
    // Enter in the address field inserts the address instead of closing the sheet.
    test::PressKey(*Control<QLineEdit>(page, 1164), Qt::Key_Return);  // Enter inserts too
    EXPECT_TRUE(f.sheet->isVisible());
    f.Button(kEmail, 1166)->click();  // nothing selected: nothing removed
    ASSERT_EQ(list->count(), 3);
    list->setCurrentRow(2);
    f.Button(kEmail, 1166)->click();
    f.Leave(kEmail);
    EXPECT_EQ(ListFile(kMailToList), (std::vector<std::string>{"A@example.com", "b@example.com"}));

    // Showing the page reloads the list from the file, so the two saved entries come back.
    f.Open(kEmail);  // loaded again from the file
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "A@example.com");
    list->clear();
    // Leaving with an empty list removes the file rather than writing an empty one.
    f.Leave(kEmail);
    EXPECT_FALSE(std::filesystem::exists(kMailToList));
}

// The insert button follows the typed text: empty, blank or multi-line text disables it, and
// surrounding spaces are trimmed from what is inserted.
TEST(TransferSheet, BlankOrBrokenAddressesAreNotInserted) {
    struct Case {
        QString typed;
        const char* inserted;  // nullptr: refused
    };
    const Case cases[] = {
        {"", nullptr},
        {"   ", nullptr},
        {"a@example.com\nb@example.com", nullptr},
        {"  ops@example.com ", "ops@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        SheetFixture f;
        QWidget& page = f.Open(kEmail);
        f.SetText(kEmail, 1164, c.typed);
        QPushButton* insert = f.Button(kEmail, 1165);
        EXPECT_EQ(insert->isEnabled(), c.inserted != nullptr);
        insert->click();
        auto* list = Control<QListWidget>(page, 1167);
        if (c.inserted) {
            ASSERT_EQ(list->count(), 1);
            EXPECT_EQ(list->item(0)->text(), c.inserted);
        } else {
            EXPECT_EQ(list->count(), 0);
        }
    }
}

// Without dial-up the phone, login, attempts and dial controls are disabled and the reason is
// shown in a label; the hide-status box stays usable.
TEST(TransferSheet, DialUpControlsAreDisabledWhenDialUpIsNotAvailable) {
    SheetFixture f({false, "Dial-up is not available: pppd is not installed.", {}});
    f.settings.dial_before_send = true;
    f.settings.ppm_dial_before_send = true;
    QWidget& page = f.Open(kDialUp);
    for (int id : {1069, 1070, 1071, 1072, 1073, 1079}) {
        EXPECT_FALSE(page.findChild<QWidget*>(QString("control%1").arg(id))->isEnabled()) << id;
    }
    EXPECT_TRUE(Control<QCheckBox>(page, 1162)->isEnabled());
    bool reasonShown = false;
    for (QLabel* l : page.findChildren<QLabel*>()) {
        reasonShown |= l->text().contains("pppd is not installed");
    }
    EXPECT_TRUE(reasonShown);
    f.Leave(kDialUp);
    // A flag whose control is disabled keeps its stored value when the page is left.
    EXPECT_TRUE(f.settings.dial_before_send);  // kept as stored
}

// The phone combo offers the two links from the dial-up choices, while its edit text is not one of
// them until a link is chosen.
TEST(TransferSheet, DialUpPageOffersTheLinksAndStoresBothDialFlags) {
    SheetFixture f;
    QWidget& page = f.Open(kDialUp);
    auto* phone = Control<QComboBox>(page, 1069);
    ASSERT_EQ(phone->count(), 2);
    EXPECT_EQ(phone->currentText(), "0123456789");
    phone->setCurrentIndex(1);
    // Box 1079 governs both dial-before-send flags, so unchecking it stores false in each.
    Control<QCheckBox>(page, 1079)->setChecked(false);
    Control<QCheckBox>(page, 1162)->click();
    // The hide-status box is stored on its click, not on leaving the page.
    EXPECT_TRUE(f.settings.tr_hide_status_window);  // at once, before the page is left
    f.Leave(kDialUp);
    EXPECT_EQ(f.settings.dial_phone, "office");
    EXPECT_FALSE(f.settings.dial_before_send);
    EXPECT_FALSE(f.settings.ppm_dial_before_send);
}

TEST(TransferSheet, PasswordsAreNeverShown) {
    SheetFixture f;
    for (auto [page, id] : {std::pair{kDialUp, 1071}, {kFtp, 1076}, {kEmail, 1018}}) {
        f.Open(page);
        EXPECT_EQ(Control<QLineEdit>(*f.sheet->Page(page), id)->echoMode(), QLineEdit::Password)
            << id;
    }
}

// The fake chooser answers nothing on the first click, as if cancelled; the stored name is kept
// and was proposed, with the extension and filter of that kind of file.
TEST(TransferSheet, FileButtonsStoreTheChosenNameAndCancelKeepsIt) {
    struct Case {
        Page page;
        int button;
        int shownIn;
        std::string Settings::*field;
        const char* extension;
        const char* filter;
    };
    const Case cases[] = {
        {kFtp, 2026, 1250, &Settings::ftp_pic_file, "bmp", "(*.bmp)"},
        {kEmail, 2026, 1249, &Settings::mail_pic_file, "bmp", "(*.bmp)"},
        // The e-mail's clip may be either kind the program records.
        {kEmail, 1023, 1248, &Settings::mail_avi_file, "avi", "(*.avi *.mp4)"},
        {kPpm, 1148, 1149, &Settings::ppm_pic_file, "bmp", "(*.bmp)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button);
        SheetFixture f;
        QWidget& page = f.Open(c.page);
        const std::string old = f.settings.*c.field;
        f.Button(c.page, c.button)->click();  // cancelled
        EXPECT_EQ(f.settings.*c.field, old);
        ASSERT_EQ(f.chooser.saveCalls.size(), 1u);
        EXPECT_EQ(f.chooser.saveCalls[0].proposed, old);
        EXPECT_EQ(f.chooser.saveCalls[0].extension, c.extension);
        EXPECT_EQ(f.chooser.saveCalls[0].filter, c.filter);

        // With an answer set, the chosen name is stored at once and shown in the page's label.
        f.chooser.saveAnswer = std::string("pictures/new.") + c.extension;
        f.Button(c.page, c.button)->click();
        EXPECT_EQ(f.settings.*c.field, *f.chooser.saveAnswer);
        EXPECT_EQ(Control<QLabel>(page, c.shownIn)->text().toStdString(), *f.chooser.saveAnswer);
    }
}

// The list buttons open their dialog modally for the timed list file.
TEST(TransferSheet, ListButtonsOpenTheirFileListDialog) {
    struct Case {
        Page page;
        int button;
        const char* listFile;
        const char* caption;
    };
    const Case cases[] = {{kFtp, 1089, kFilesTimedList, "Choose Files to Transfer"},
                          {kEmail, 2161, kAttachTimedList, "Files To Attach "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listFile);
        SheetFixture f;
        f.Open(c.page);
        f.chooser.openAnswer = {"/pics/one.jpg"};
        QString caption;
        bool buttonDisabled = false;
        // The click below blocks in the modal dialog's event loop; this zero-delay timer runs
        // inside that loop, checks the caption and the disabled button, inserts the chooser's file
        // and presses OK.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            caption = dialog->windowTitle();
            buttonDisabled = !f.Button(c.page, c.button)->isEnabled();
            Control<QPushButton>(*dialog, 1090)->click();  // Insert
            Control<QPushButton>(*dialog, 1)->click();     // OK
        });
        f.Button(c.page, c.button)->click();
        EXPECT_EQ(caption, c.caption);
        EXPECT_TRUE(buttonDisabled);
        // After the dialog closes the button is enabled again, and the timed list file holds the
        // inserted name.
        EXPECT_TRUE(f.Button(c.page, c.button)->isEnabled());
        EXPECT_EQ(ListFile(c.listFile), std::vector<std::string>{"/pics/one.jpg"});
    }
}

// A SHA-256 fingerprint made of one repeated byte, as the openssl tool prints it.
std::string Fingerprint(const char* pair) {
    std::string f;
    for (int i = 0; i < 32; ++i) {
        f += std::string(i ? ":" : "") + pair;
    }
    return f;
}

// The encryption of both servers, read from vigilaro.toml into the pages, edited, and written
// back as the program stores the sheet's copy.
TEST(TransferSheet, EncryptionChoicesAndFingerprintsGoThroughVigilaroToml) {
    // The settings file has an unrelated table, which the final write must keep.
    SheetFixture f;
    const std::string kept = Fingerprint("AB"), removed = Fingerprint("CD");
    test::WriteFile(kExtraSettingsFileName,
                    "[mail]\nsecurity = \"tls\"\ntrusted_fingerprints = [\"" + removed + "\", \"" +
                        kept + "\"]\n[ftp]\nsecurity = \"explicit\"\n[other_tool]\nkey = 1\n");
    // The listed order matters: the removed fingerprint is row 0 on the page.
    ReadExtraSettings(kExtraSettingsFileName, f.extra, false);

    QWidget& mail = f.Open(kEmail);
    auto* security = Control<QComboBox>(mail, 3311);
    auto* warning = Control<QLabel>(mail, 3312);
    auto* list = Control<QListWidget>(mail, 3313);
    auto* paste = Control<QLineEdit>(mail, 3315);
    QPushButton* add = f.Button(kEmail, 3316);
    EXPECT_EQ(security->currentData().toString(), "tls");
    EXPECT_EQ(security->accessibleName(), "Encryption");
    EXPECT_EQ(list->accessibleName(), "Trusted certificate fingerprints");
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(warning->isHidden());
    // Choosing no encryption says what it means.
    security->setCurrentIndex(security->findData("none"));
    EXPECT_FALSE(warning->isHidden());
    EXPECT_NE(warning->text().indexOf("password"), -1);

    // Only a whole SHA-256 fingerprint can be added; a pasted one takes the usual form.
    std::string pasted = Fingerprint("0f");
    // Without colons the fingerprint is 64 hex digits, the pasted form the page also accepts.
    pasted.erase(std::remove(pasted.begin(), pasted.end(), ':'), pasted.end());
    // Dropping two digits leaves 62, one byte short; letters that are not hex and empty text are
    // refused as well.
    for (const std::string& wrong : {pasted.substr(2), std::string("xyz"), std::string()}) {
        paste->setText(QString::fromStdString(wrong));
        EXPECT_FALSE(add->isEnabled()) << wrong;
    }
    paste->setText(QString::fromStdString(pasted));
    ASSERT_TRUE(add->isEnabled());
    // The added fingerprint is shown in the usual form, upper-case with colons, which is why it is
    // later compared with "0F" pairs.
    add->click();
    EXPECT_TRUE(paste->text().isEmpty());
    list->setCurrentRow(0);
    // Removes row 0, the "CD" fingerprint, leaving the kept one followed by the added one.
    f.Button(kEmail, 3314)->click();

    QWidget& ftp = f.Open(kFtp);
    auto* ftpSecurity = Control<QComboBox>(ftp, 3301);
    EXPECT_EQ(ftpSecurity->currentData().toString(), "explicit");
    ftpSecurity->setCurrentIndex(ftpSecurity->findData("implicit"));
    // No warning on the FTP page: its choice has no such label.
    EXPECT_TRUE(Control<QLabel>(ftp, 3302)->isHidden());
    // Leaving stores both pages' choices into the sheet's copy; the e-mail page was left when FTP
    // was opened.
    f.Leave(kFtp);

    std::string why;
    // Writes only the two servers' sections; on failure the message is in why.
    ASSERT_TRUE(StoreTransferSecurity(kExtraSettingsFileName, f.extra.mail, f.extra.ftp, why))
        << why;
    ExtraSettings back;
    ReadExtraSettings(kExtraSettingsFileName, back, false);
    EXPECT_EQ(back.mail.security, "none");
    EXPECT_EQ(back.mail.trustedFingerprints, (std::vector<std::string>{kept, Fingerprint("0F")}));
    EXPECT_EQ(back.ftp.security, "implicit");
    EXPECT_NE(test::ReadFile(kExtraSettingsFileName).find("[other_tool]"), std::string::npos);

    // Shown again from the stored copy.
    f.Open(kEmail);
    EXPECT_EQ(security->currentData().toString(), "none");
    EXPECT_EQ(list->count(), 2);
}

// Test Connection waits for the server off the window thread: the window goes on meanwhile,
// then shows the report; an untrusted certificate is asked about and, accepted, listed.
TEST(TransferSheet, TestConnectionRunsOffTheWindowThreadAndOffersToTrust) {
    SheetFixture f;
    QWidget& page = f.Open(kEmail);
    f.SetText(kEmail, 1192, "smtp.typed.example");
    auto* tls = page.findChild<TlsControls*>();
    ASSERT_NE(tls, nullptr);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::string checkedServer;
    // The page's own preparation stores the page, but its check is thrown away; the check returned
    // instead blocks until released and then reports an untrusted certificate.
    tls->prepareCheck = [&, page = tls->prepareCheck] {
        page();  // stores the page; its check is not run
        checkedServer = f.settings.mail_smtp_server;
        return [released] {
            released.wait();
            ServerCheck c;
            c.server = "smtp.typed.example:587";
            c.failure = "The certificate of smtp.typed.example is not trusted";
            c.tls.failure = TlsFailure::Untrusted;
            c.certificate = {Fingerprint("5A"), "CN=mail", "CN=mail", "Jan  1 00:00:00 2026 GMT",
                             "Jan  1 00:00:00 2036 GMT"};
            return c;
        };
    };
    QPushButton* test = f.Button(kEmail, 3317);
    // Preparation runs at once on the window thread, so the typed server is already stored when
    // the click returns, and the button stays disabled while the check runs.
    test->click();
    EXPECT_EQ(checkedServer, "smtp.typed.example");
    EXPECT_FALSE(test->isEnabled());
    // The window still answers while the check waits.
    bool ticked = false;
    // A 10 ms timer firing proves the event loop keeps running while the check is blocked.
    QTimer::singleShot(10, [&] { ticked = true; });
    EXPECT_TRUE(test::ProcessEventsUntil([&] { return ticked; }));
    EXPECT_EQ(tls->Result()->text(), "Testing the connection ...");
    release.set_value();
    // The button is enabled again only once the report has arrived.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return test->isEnabled(); }));
    const QString report = tls->Result()->text();
    for (const char* part : {"failed: The certificate of smtp.typed.example is not trusted",
                             "Issued by: CN=mail", "until Jan  1 00:00:00 2036 GMT"}) {
        EXPECT_NE(report.indexOf(part), -1) << part << "\n" << report.toStdString();
    }
    // An untrusted certificate leaves a question open; accepting it adds the certificate's
    // fingerprint to the page's list, and leaving stores that list in the sheet's copy.
    CertificateDialog* question = tls->OpenQuestion();
    ASSERT_NE(question, nullptr);
    question->TrustButton()->click();
    EXPECT_EQ(tls->Fingerprints(), std::vector<std::string>{Fingerprint("5A")});
    f.Leave(kEmail);
    EXPECT_EQ(f.extra.mail.trustedFingerprints, std::vector<std::string>{Fingerprint("5A")});
}

}  // namespace
}  // namespace vigilaro
