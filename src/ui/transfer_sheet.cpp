/*
 * Builds the five-page "FTP / Email / Permanent-Picture-Mode" sheet: General, DialUp, FTP, Email
 * Sending and Perm.Pic.Mode, each a SheetPage holding the shared Settings by reference. Each page
 * fills its controls from the settings in OnShown and writes them back in OnLeft, so a value on
 * screen reaches Settings only when OnLeft runs. Buttons that act at once (Transfer Now, Send
 * Email Now, and Test Connection through prepareCheck) call OnLeft first so the action sees what
 * is on screen. The FTP and email pages also edit their own TLS record (FtpExtra, MailExtra)
 * through a TlsControls. MakeTransferSheet only assembles the sheet; RunTransferSheet runs it and
 * deletes it on return.
 */
#include "ui/transfer_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

#include "picture/avi_file.h"
#include "settings/list_file.h"
#include "settings/transfer_rules.h"
#include "ui/tls_controls.h"

namespace vigilaro {

namespace {

// Gives a control its number and, only when a name is given, its accessible name. It returns the
// same pointer so a control can be created, numbered and stored in one expression, as in ftpOn_ =
// Numbered(new QCheckBox(...), 1170).
template <typename W>
W* Numbered(W* control, int id, const QString& accessibleName = {}) {
    SetControlNumber(control, id);
    if (!accessibleName.isEmpty()) {
        control->setAccessibleName(accessibleName);
    }
    return control;
}

// A line edit owned by parent, numbered, with the same name as its accessible name.
QLineEdit* TextEdit(QWidget* parent, int id, const QString& name) {
    return Numbered(new QLineEdit(parent), id, name);
}

// Echo mode Password masks the characters on screen only; OnLeft still reads the full text with
// text().
QLineEdit* PasswordEdit(QWidget* parent, int id, const QString& name) {
    QLineEdit* edit = TextEdit(parent, id, name);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// The maximum width defaults to 56 pixels; the port and the interval fields pass 72.
QLineEdit* NumberEdit(QWidget* parent, int id, const QString& name, int width = 56) {
    QLineEdit* edit = TextEdit(parent, id, name);
    edit->setMaximumWidth(width);
    return edit;
}

// setAutoDefault(false) stops the button from becoming the default button when it has focus, so
// Enter in a dialog does not press it.
QPushButton* Button(QWidget* parent, int id, const QString& text) {
    auto* b = Numbered(new QPushButton(text, parent), id, text);
    b->setAutoDefault(false);
    return b;
}

// Shows the stored integer in decimal; OnLeft reads it back with ReadInteger.
void ShowNumber(QLineEdit* edit, int value) {
    edit->setText(QString::number(value));
}

void ShowText(QLineEdit* edit, const std::string& text) {
    edit->setText(QString::fromStdString(text));
}

// Reads the field as an integer and passes it to vigilaro::AtLeastOne. The qualified name reaches
// the namespace function that takes the number, not this overload that takes the edit.
int AtLeastOne(const QLineEdit* edit) {
    return vigilaro::AtLeastOne(ReadInteger(edit->text()));
}

// Two radio buttons of one choice. A stored record may have both or neither set; the buttons
// show it as stored.
QButtonGroup* Pair(QWidget* parent, QRadioButton* a, QRadioButton* b) {
    // The group belongs to parent and is exclusive by default, so a click on one button unchecks
    // the other.
    auto* group = new QButtonGroup(parent);
    group->addButton(a);
    group->addButton(b);
    return group;
}

// Exclusivity is off while the states are set, because an exclusive group cannot show both buttons
// on or both off. For example, ppm_every = true and ppm_continuous = true leaves both checked.
// Turning exclusivity back on keeps those states; the next click on either button unchecks the
// other.
void ShowPair(QButtonGroup* group, QRadioButton* a, bool onA, QRadioButton* b, bool onB) {
    group->setExclusive(false);
    a->setChecked(onA);
    b->setChecked(onB);
    group->setExclusive(true);
}

// Word wrap is off, so each note is one line; longer notes are split over several Note calls.
QLabel* Note(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(false);
    return label;
}

// A "Select ..." button: the chosen name goes straight into the setting, cut to what it
// holds, and is shown in label.
void ChooseFileInto(QPushButton* button, QWidget* page, FileChooser& chooser, Settings& settings,
                    std::string Settings::*file, const char* extension, const char* filter,
                    QLabel* label) {
    // button, page, the member pointer, extension, filter and label are copied into the lambda;
    // chooser and settings are captured by reference and must outlive page. The current stored
    // name is offered as the start. If SaveFileName returns no value, nothing changes. The label
    // shows the stored name after SettingsText has cut it, not the name as chosen.
    QObject::connect(button, &QPushButton::clicked, page, [=, &chooser, &settings] {
        if (const auto chosen = chooser.SaveFileName(page, settings.*file, extension, filter)) {
            settings.*file = SettingsText(QString::fromStdString(*chosen), file);
            label->setText(QString::fromStdString(settings.*file));
        }
    });
}

// "hh : mm" for a time of day.
QHBoxLayout* TimeRow(QLineEdit* hour, QLineEdit* minute) {
    // The row and its ":" label have no parent until the row is added to a layout that is
    // installed on a widget.
    auto* row = new QHBoxLayout;
    row->addWidget(hour);
    row->addWidget(new QLabel(":"));
    row->addWidget(minute);
    return row;
}

}  // namespace

// ---- General ----

Activate::Activate(Settings& settings, QWidget* parent)
    : SheetPage("General", parent), settings_(settings) {
    // The time-window controls are created on this page through TimeWindowControls, and the lambda
    // numbers each one. OnShown and OnLeft reach them through window_->Show and window_->Store.
    window_ = new TimeWindowControls(
        this, settings, kTransferWindowFields,
        [](QWidget* control, int id, const QString& name) { Numbered(control, id, name); },
        TimeWindowControls::Rewrite::kEvery);
    // A short alias used only to lay out the time-window controls.
    const TimeWindowControls& w = *window_;
    deleteAfter_ =
        Numbered(new QCheckBox("Delete uploaded files after FTP and Email sending", this), 1091);
    unique_ = Numbered(
        new QCheckBox("Give pictures ( JPG / GIF ) different filenames while uploading", this),
        1221);
    ftpOn_ = Numbered(new QCheckBox("Activate FTP", this), 1170);
    mailOn_ = Numbered(new QCheckBox("Activate Email", this), 1171);
    ppmOn_ = Numbered(new QCheckBox("Activate Permanent Picture Mode", this), 1172);

    // Grid columns: 0 holds the always, only and second choices, 1 the first time, 2 and 3 its
    // AM/PM, 4 "to", 5 the second time, 6 and 7 its AM/PM. The second window in row 2 has no AM/PM
    // buttons. The formats row spans columns 0 to 7, and column 8 stretches to keep everything to
    // the left.
    auto* active = new QGroupBox("File Transfer is active", this);
    auto* grid = new QGridLayout(active);
    grid->addWidget(w.always, 0, 0);
    grid->addWidget(w.only, 1, 0);
    grid->addLayout(TimeRow(w.hours[0], w.minutes[0]), 1, 1);
    grid->addWidget(w.fromAm, 1, 2);
    grid->addWidget(w.fromPm, 1, 3);
    grid->addWidget(new QLabel("to", this), 1, 4);
    grid->addLayout(TimeRow(w.hours[1], w.minutes[1]), 1, 5);
    grid->addWidget(w.toAm, 1, 6);
    grid->addWidget(w.toPm, 1, 7);
    grid->addWidget(w.second, 2, 0);
    grid->addLayout(TimeRow(w.hours[2], w.minutes[2]), 2, 1);
    grid->addWidget(new QLabel("to", this), 2, 4);
    grid->addLayout(TimeRow(w.hours[3], w.minutes[3]), 2, 5);
    auto* formats = new QHBoxLayout;
    formats->addWidget(w.h24);
    formats->addWidget(w.h12);
    formats->addStretch(1);
    grid->addLayout(formats, 3, 0, 1, 8);
    grid->setColumnStretch(8, 1);

    auto* functions = new QGroupBox("Activate Functions", this);
    auto* fl = new QVBoxLayout(functions);
    fl->addWidget(ftpOn_);
    fl->addWidget(mailOn_);
    fl->addWidget(ppmOn_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(active);
    layout->addWidget(deleteAfter_);
    layout->addWidget(unique_);
    layout->addWidget(
        Note(this, "      in FTP / Perm.Pic.Mode to prevent the display of incomplete pictures"));
    layout->addWidget(functions);
    layout->addStretch(1);

    // Which modes may run together is the rules' to say.
    const auto clicked = [this](TransferSwitch which) {
        // CheckTimes runs on every switch click before the switch states are worked out.
        window_->CheckTimes();
        // AfterSwitchClicked gets the three states as they are after the click and which switch
        // was clicked, and returns the states to show. The three setChecked calls below emit no
        // clicked signal, so they do not run this lambda again.
        const TransferSwitches after = AfterSwitchClicked(
            {ftpOn_->isChecked(), mailOn_->isChecked(), ppmOn_->isChecked()}, which);
        ftpOn_->setChecked(after.ftp);
        mailOn_->setChecked(after.mail);
        ppmOn_->setChecked(after.ppm);
    };
    // Each connection copies clicked, which holds only this; the page is the context object, so
    // the connections end with it.
    connect(ftpOn_, &QCheckBox::clicked, this, [clicked] { clicked(TransferSwitch::Ftp); });
    connect(mailOn_, &QCheckBox::clicked, this, [clicked] { clicked(TransferSwitch::Mail); });
    connect(ppmOn_, &QCheckBox::clicked, this, [clicked] { clicked(TransferSwitch::Ppm); });
}

// Fills every control from Settings, the time-window controls first through window_->Show.
void Activate::OnShown() {
    const Settings& s = settings_;
    window_->Show();
    deleteAfter_->setChecked(s.tr_delete_after_send);
    unique_->setChecked(s.tr_unique_names);
    ftpOn_->setChecked(s.tr_ftp_on);
    mailOn_->setChecked(s.tr_mail_on);
    ppmOn_->setChecked(s.tr_ppm_on);
}

// window_->Store writes the time-window fields back before the check boxes are copied into
// Settings.
void Activate::OnLeft() {
    Settings& s = settings_;
    window_->Store();
    s.tr_delete_after_send = deleteAfter_->isChecked();
    s.tr_unique_names = unique_->isChecked();
    s.tr_ftp_on = ftpOn_->isChecked();
    s.tr_mail_on = mailOn_->isChecked();
    s.tr_ppm_on = ppmOn_->isChecked();
}

// ---- DialUp ----

page_dialup::page_dialup(Settings& settings, const DialUpChoices& dialUp, QWidget* parent)
    : SheetPage("DialUp", parent), settings_(settings) {
    // An editable combo box with NoInsert: typed text is not added to the list of dial-up entries,
    // and OnLeft takes the typed or picked text through currentText.
    phone_ = Numbered(new QComboBox(this), 1069, "Phone #");
    phone_->setEditable(true);
    phone_->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& entry : dialUp.entries) {
        phone_->addItem(QString::fromStdString(entry));
    }
    phone_->setToolTip("The dial-up link to start: a peer name or a number");
    user_ = TextEdit(this, 1070, "Username");
    password_ = PasswordEdit(this, 1071, "Password");
    attempts_ = NumberEdit(this, 1072, "Attempts to connect");
    pause_ = NumberEdit(this, 1073, "sec pause between attempts");
    dialBefore_ = Numbered(new QCheckBox("Dialup before sending in FTP / Email / PPM", this), 1079);
    hideStatus_ = Numbered(new QCheckBox("Hide the File Transfer status window", this), 1162);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Phone #", this), 0, 0);
    grid->addWidget(phone_, 0, 1);
    grid->addWidget(new QLabel("Username", this), 1, 0);
    grid->addWidget(user_, 1, 1);
    grid->addWidget(new QLabel("Password", this), 2, 0);
    grid->addWidget(password_, 2, 1);
    auto* attempts = new QHBoxLayout;
    attempts->addWidget(attempts_);
    attempts->addWidget(new QLabel("Attempts to connect", this));
    attempts->addSpacing(16);
    attempts->addWidget(pause_);
    attempts->addWidget(new QLabel("sec pause between attempts", this));
    attempts->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    // When dial-up is unavailable, a bold red note is shown above the fields. An empty
    // unavailableReason falls back to "Dial-up is not available.".
    if (!dialUp.available) {
        auto* why = Note(this, QString::fromStdString(dialUp.unavailableReason.empty()
                                                          ? "Dial-up is not available."
                                                          : dialUp.unavailableReason));
        why->setAccessibleName("Dial-up not available");
        why->setStyleSheet("color: #a02020; font-weight: bold;");
        layout->addWidget(why);
    }
    layout->addLayout(grid);
    layout->addLayout(attempts);
    layout->addWidget(dialBefore_);
    layout->addSpacing(12);
    layout->addWidget(hideStatus_);
    layout->addStretch(1);

    if (!dialUp.available) {
        // Without a way to dial, nothing here could take effect; the values stay as stored.
        for (QWidget* w : std::initializer_list<QWidget*>{phone_, user_, password_, attempts_,
                                                          pause_, dialBefore_}) {
            // hideStatus_ is left out of this list, so it stays usable without dial-up.
            w->setEnabled(false);
        }
    }
    // This setting is stored at the click, not only in OnLeft; clicked passes the new checked
    // state.
    connect(hideStatus_, &QCheckBox::clicked, this,
            [this](bool on) { settings_.tr_hide_status_window = on; });
}

// setEditText shows the stored phone entry even if it is not one of dialUp.entries.
void page_dialup::OnShown() {
    const Settings& s = settings_;
    phone_->setEditText(QString::fromStdString(s.dial_phone));
    ShowText(user_, s.dial_user);
    ShowText(password_, s.dial_password);
    ShowNumber(attempts_, s.dial_attempts);
    ShowNumber(pause_, s.dial_pause_s);
    dialBefore_->setChecked(s.dial_before_send);
    hideStatus_->setChecked(s.tr_hide_status_window);
}

// Text fields pass through SettingsText, which cuts each one to fit its Settings field. The
// attempt count and the pause pass through AtLeastOne.
void page_dialup::OnLeft() {
    Settings& s = settings_;
    s.dial_phone = SettingsText(phone_->currentText(), &Settings::dial_phone);
    s.dial_user = SettingsText(user_->text(), &Settings::dial_user);
    s.dial_password = SettingsText(password_->text(), &Settings::dial_password);
    s.dial_attempts = AtLeastOne(attempts_);
    s.dial_pause_s = AtLeastOne(pause_);
    s.dial_before_send = dialBefore_->isChecked();
    // The one "Dialup before sending" box sets both dial_before_send and ppm_dial_before_send.
    s.ppm_dial_before_send = dialBefore_->isChecked();
    s.tr_hide_status_window = hideStatus_->isChecked();
}

// How long Test Connection waits for the server at each step.
constexpr int kCheckTimeoutMs = 15000;

// ---- FTP ----

page_ftp::page_ftp(Settings& settings, FtpExtra& tls, TransferSheetActions& actions,
                   FileChooser& chooser, QWidget* parent)
    : SheetPage("FTP", parent),
      settings_(settings),
      tls_(tls),
      actions_(actions),
      chooser_(chooser) {
    // The FTP TLS controls are numbered from 3301. They get an empty warning, so no plain-text
    // warning is shown for "None".
    tlsControls_ = new TlsControls({{"Explicit TLS (AUTH TLS)", "explicit"},
                                    {"Implicit TLS (port 990)", "implicit"},
                                    {"None", "none"}},
                                   3301, {}, this);
    // Runs on the main thread: OnLeft copies the screen into settings_ and tls_, so pressing Test
    // Connection also commits the page's values. The returned check captures copies of both
    // records by value, as the worker thread requires, and never the page.
    tlsControls_->prepareCheck = [this] {
        OnLeft();
        return [s = settings_, tls = tls_] { return CheckFtpServer(s, tls, kCheckTimeoutMs); };
    };
    host_ = TextEdit(this, 1074, "Hostname");
    user_ = TextEdit(this, 1075, "Username");
    password_ = PasswordEdit(this, 1076, "Password");
    port_ = NumberEdit(this, 1077, "Host Port", 72);
    passive_ = Numbered(new QCheckBox("Use Passive Mode", this), 1206);
    dir_ = TextEdit(this, 1078, "Change to Directory");
    every_ = Numbered(new QCheckBox("Start the File Transfer every", this), 1081);
    interval_ = NumberEdit(this, 2082, "sec", 72);
    takePic_ =
        Numbered(new QCheckBox("Take a picture before starting the File Transfer", this), 1084);
    auto* selectPic = Button(this, 2026, "Select the Picture Filename");
    // The picture file is shown in a label, which the mouse can select for copying; only the
    // "Select" button changes it.
    picFile_ = Numbered(new QLabel(this), 1250, "Picture file");
    picFile_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* chooseFiles = Button(this, 1089, "Choose Files To Transfer");
    transferNow_ = Button(this, 1083, "Transfer Now ( for testing )");
    auto* stop = Button(this, 1087, "Stop Transfer");

    auto* server = new QGroupBox("Connection to the FTP Server", this);
    auto* grid = new QGridLayout(server);
    grid->addWidget(new QLabel("Hostname", this), 0, 0);
    grid->addWidget(host_, 0, 1, 1, 3);
    grid->addWidget(new QLabel("Username", this), 1, 0);
    grid->addWidget(user_, 1, 1, 1, 3);
    grid->addWidget(new QLabel("Password", this), 2, 0);
    grid->addWidget(password_, 2, 1, 1, 3);
    grid->addWidget(new QLabel("Host Port", this), 3, 0);
    grid->addWidget(port_, 3, 1);
    grid->addWidget(passive_, 3, 2);
    grid->addWidget(new QLabel("Change to Directory", this), 4, 0);
    grid->addWidget(dir_, 4, 1, 1, 3);
    grid->addWidget(tlsControls_, 5, 0, 1, 4);
    grid->setColumnStretch(3, 1);

    auto* every = new QHBoxLayout;
    every->addWidget(every_);
    every->addWidget(interval_);
    every->addWidget(new QLabel("sec", this));
    every->addStretch(1);
    auto* pic = new QHBoxLayout;
    pic->addWidget(selectPic);
    pic->addWidget(new QLabel("File:", this));
    pic->addWidget(picFile_, 1);
    auto* tests = new QHBoxLayout;
    tests->addWidget(transferNow_);
    tests->addWidget(stop);
    tests->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(server);
    layout->addLayout(every);
    layout->addWidget(takePic_);
    layout->addLayout(pic);
    layout->addWidget(Note(this, "Conversions into JPG / GIF are made like you have set in the"));
    layout->addWidget(Note(this, "'Picture Settings' Dialog ! "));
    layout->addWidget(chooseFiles, 0, Qt::AlignLeft);
    layout->addLayout(tests);
    layout->addStretch(1);

    // The chosen picture name goes straight into settings_.ftp_pic_file at the click, without
    // waiting for OnLeft.
    ChooseFileInto(selectPic, this, chooser_, settings_, &Settings::ftp_pic_file, "bmp", "(*.bmp)",
                   picFile_);
    // RunChooseFile works on kFilesTimedList, the list of files to transfer.
    OffWhileRunning(chooseFiles, this,
                    [this] { RunChooseFile(this, settings_, kFilesTimedList, false, chooser_); });
    // OnLeft runs first so the transfer uses the values on screen. A transfer starts only if no
    // FTP job is running, and then the button stays disabled; in this file only Stop Transfer
    // enables it again.
    connect(transferNow_, &QPushButton::clicked, this, [this] {
        OnLeft();
        if (!actions_.FtpJobRunning()) {
            actions_.TransferNow();
            transferNow_->setEnabled(false);
        }
    });
    // Transfer Now is enabled again before the stop is asked for.
    connect(stop, &QPushButton::clicked, this, [this] {
        transferNow_->setEnabled(true);
        actions_.StopTransfer();
    });
}

// Called by OnShown; the label mirrors settings_.ftp_pic_file.
void page_ftp::ShowPictureFile() {
    picFile_->setText(QString::fromStdString(settings_.ftp_pic_file));
}

void page_ftp::OnShown() {
    const Settings& s = settings_;
    ShowText(host_, s.ftp_host);
    ShowText(user_, s.ftp_user);
    ShowText(password_, s.ftp_password);
    ShowNumber(port_, s.ftp_port);
    passive_->setChecked(s.ftp_passive);
    ShowText(dir_, s.ftp_dir);
    every_->setChecked(s.ftp_every);
    ShowNumber(interval_, s.ftp_interval_s);
    takePic_->setChecked(s.ftp_take_pic);
    ShowPictureFile();
    // The TLS choice and the trusted fingerprints come from tls_, the FTP record, not from
    // Settings.
    tlsControls_->Show(tls_.security, tls_.trustedFingerprints);
}

void page_ftp::OnLeft() {
    Settings& s = settings_;
    s.ftp_host = SettingsText(host_->text(), &Settings::ftp_host);
    s.ftp_user = SettingsText(user_->text(), &Settings::ftp_user);
    s.ftp_password = SettingsText(password_->text(), &Settings::ftp_password);
    s.ftp_dir = SettingsText(dir_->text(), &Settings::ftp_dir);
    // The port is read with ReadInteger alone, unlike the interval, which also passes through
    // AtLeastOne.
    s.ftp_port = ReadInteger(port_->text());
    s.ftp_interval_s = AtLeastOne(interval_);
    s.ftp_passive = passive_->isChecked();
    s.ftp_every = every_->isChecked();
    s.ftp_take_pic = takePic_->isChecked();
    // The TLS choice and the fingerprint list are copied back into the FTP record, which the Test
    // Connection closure then copies.
    tls_.security = tlsControls_->Security();
    tls_.trustedFingerprints = tlsControls_->Fingerprints();
}

// ---- Email Sending ----

page_email::page_email(Settings& settings, MailExtra& tls, TransferSheetActions& actions,
                       FileChooser& chooser, QWidget* parent)
    : SheetPage("Email Sending", parent),
      settings_(settings),
      tls_(tls),
      actions_(actions),
      chooser_(chooser) {
    // The email TLS controls are numbered from 3311. The warning text is shown while the choice is
    // "None".
    tlsControls_ = new TlsControls(
        {{"STARTTLS (port 587)", "starttls"}, {"TLS (port 465)", "tls"}, {"None", "none"}}, 3311,
        "Without encryption the password and the e-mails cross the network readable by anyone "
        "on the way.",
        this);
    // Same order as on the FTP page: OnLeft commits the screen, and CheckMailServer gets copies of
    // settings_ and tls_ with kCheckTimeoutMs.
    tlsControls_->prepareCheck = [this] {
        OnLeft();
        return [s = settings_, tls = tls_] { return CheckMailServer(s, tls, kCheckTimeoutMs); };
    };
    fromName_ = TextEdit(this, 1015, "Sender Name");
    fromAddress_ = TextEdit(this, 1168, "Sender Email Address");
    insertEdit_ = TextEdit(this, 1164, "Send the Email to these Addresses");
    auto* insert = Button(this, 1165, "Insert");
    auto* remove = Button(this, 1166, "Remove");
    recipients_ = Numbered(new QListWidget(this), 1167, "Recipients");
    // The recipient list is limited to 90 pixels in height.
    recipients_->setMaximumHeight(90);
    server_ = TextEdit(this, 1192, "SMTP Server");
    auth_ = Numbered(new QCheckBox("SMTP Server needs an authentication", this), 1016);
    user_ = TextEdit(this, 1017, "Username");
    password_ = PasswordEdit(this, 1018, "Password");
    subject_ = TextEdit(this, 1179, "Email Subject");
    body_ = Numbered(new QPlainTextEdit(this), 1184, "Email Body");
    // Tab moves the focus to the next control instead of typing a tab into the body.
    body_->setTabChangesFocus(true);
    body_->setMaximumHeight(60);
    every_ = Numbered(new QCheckBox("Send the Email every", this), 2092);
    interval_ = NumberEdit(this, 2093, "sec", 72);
    takePic_ = Numbered(new QCheckBox("Take a picture before sending", this), 2095);
    auto* selectPic = Button(this, 2026, "Select the Picture Filename");
    picFile_ = Numbered(new QLabel(this), 1249, "Picture file");
    avi_ = Numbered(new QCheckBox("Record an AVI before sending", this), 1177);
    aviSeconds_ = NumberEdit(this, 1178, "The AVI length is");
    auto* selectAvi = Button(this, 1023, "Select the AVI Filename");
    aviFile_ = Numbered(new QLabel(this), 1248, "AVI file");
    auto* attach = Button(this, 2161, "Choose Files To Attach");
    auto* sendNow = Button(this, 2094, "Send Email Now   ( testing )");

    auto* grid = new QGridLayout;
    int row = 0;
    // Puts the label in column 0 and the widget across columns 1 and 2, then moves to the next
    // row. The recipient rows are laid out by hand instead, so that Insert and Remove sit in
    // column 2.
    auto addRow = [&](const QString& label, QWidget* w) {
        grid->addWidget(new QLabel(label, this), row, 0);
        grid->addWidget(w, row++, 1, 1, 2);
    };
    addRow("Sender Name", fromName_);
    addRow("Sender Email Address", fromAddress_);
    grid->addWidget(new QLabel("Send the Email to these Addresses", this), row++, 0, 1, 3);
    grid->addWidget(insertEdit_, row, 0, 1, 2);
    grid->addWidget(insert, row++, 2);
    grid->addWidget(recipients_, row, 0, 1, 2);
    grid->addWidget(remove, row++, 2, Qt::AlignTop);
    addRow("SMTP Server", server_);
    grid->addWidget(auth_, row++, 0, 1, 3);
    addRow("Username", user_);
    addRow("Password", password_);
    grid->addWidget(tlsControls_, row++, 0, 1, 3);
    addRow("Email Subject", subject_);
    addRow("Email Body", body_);
    grid->setColumnStretch(1, 1);

    auto* every = new QHBoxLayout;
    every->addWidget(every_);
    every->addWidget(interval_);
    every->addWidget(new QLabel("sec", this));
    every->addStretch(1);
    auto* pic = new QHBoxLayout;
    pic->addWidget(takePic_);
    pic->addWidget(selectPic);
    pic->addWidget(picFile_, 1);
    auto* avi = new QHBoxLayout;
    avi->addWidget(avi_);
    avi->addWidget(new QLabel("The AVI length is", this));
    avi->addWidget(aviSeconds_);
    avi->addWidget(new QLabel("sec", this));
    avi->addWidget(selectAvi);
    avi->addWidget(aviFile_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(attach);
    buttons->addWidget(sendNow);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(every);
    layout->addLayout(pic);
    layout->addLayout(avi);
    layout->addLayout(buttons);
    layout->addStretch(1);

    // A blank line would become the main recipient (the first in the sorted list) and fail
    // every e-mail; an address with a line break would split in the list file.
    auto insertable = [this] {
        // The address is trimmed first, so a line of spaces counts as empty. ListEntryFits decides
        // whether the entry can be kept in the list file.
        const std::string address = insertEdit_->text().trimmed().toStdString();
        return !address.empty() && ListEntryFits(address);
    };
    // Insert starts disabled because the field is empty. Every textChanged checks it again,
    // including the clear done in OnShown and after an insert.
    insert->setEnabled(false);
    insert->setToolTip("Type an address above to insert it");
    connect(insertEdit_, &QLineEdit::textChanged, this,
            [insert, insertable] { insert->setEnabled(insertable()); });
    // Enter in the address field inserts it (the sheet itself never closes on Enter there).
    connect(insertEdit_, &QLineEdit::returnPressed, insert, &QPushButton::click);
    // The address is checked again at the click before it is added. Clearing the field afterwards
    // fires textChanged, which disables Insert again.
    connect(insert, &QPushButton::clicked, this, [this, insertable] {
        if (insertable()) {
            ListWidgetModel(*recipients_).Add(insertEdit_->text().trimmed().toStdString());
            insertEdit_->clear();
        }
    });
    // An entry is removed only when the current item is also selected. takeItem hands the item
    // over, and delete frees it.
    connect(remove, &QPushButton::clicked, this, [this] {
        QListWidgetItem* item = recipients_->currentItem();
        if (item && item->isSelected()) {
            delete recipients_->takeItem(recipients_->row(item));
        }
    });
    // The picture name is written into settings_.mail_pic_file at once, like the FTP picture.
    ChooseFileInto(selectPic, this, chooser_, settings_, &Settings::mail_pic_file, "bmp", "(*.bmp)",
                   picFile_);
    // The clip is written as its name says: either kind may be chosen.
    ChooseFileInto(selectAvi, this, chooser_, settings_, &Settings::mail_avi_file,
                   ClipExtension(settings_, {}) + 1, kClipFileFilter, aviFile_);
    // RunAttFiles works on kAttachTimedList, the list of files to attach.
    OffWhileRunning(attach, this,
                    [this] { RunAttFiles(this, settings_, kAttachTimedList, false, chooser_); });
    // OnLeft runs first, and that also saves the recipient list file. The e-mail is sent only when
    // no mail job is running. Unlike Transfer Now, this button stays enabled.
    connect(sendNow, &QPushButton::clicked, this, [this] {
        OnLeft();
        if (!actions_.MailJobRunning()) {
            actions_.SendMailNow();
        }
    });
}

// Called by OnShown; both labels mirror the stored picture and clip names.
void page_email::ShowFiles() {
    picFile_->setText(QString::fromStdString(settings_.mail_pic_file));
    aviFile_->setText(QString::fromStdString(settings_.mail_avi_file));
}

// The address field and the list are cleared before kMailToList is loaded, so showing the page
// again does not add the entries twice.
void page_email::OnShown() {
    const Settings& s = settings_;
    ShowText(fromName_, s.mail_from_name);
    ShowText(fromAddress_, s.mail_from_address);
    insertEdit_->clear();
    recipients_->clear();
    ListWidgetModel model(*recipients_);
    LoadListFile(model, kMailToList);
    ShowText(server_, s.mail_smtp_server);
    auth_->setChecked(s.mail_auth);
    ShowText(user_, s.mail_user);
    ShowText(password_, s.mail_password);
    ShowText(subject_, s.mail_subject);
    body_->setPlainText(QString::fromStdString(s.mail_body));
    every_->setChecked(s.mail_every);
    ShowNumber(interval_, s.mail_interval_s);
    takePic_->setChecked(s.mail_take_pic);
    avi_->setChecked(s.mail_avi);
    ShowNumber(aviSeconds_, s.mail_avi_s);
    ShowFiles();
    tlsControls_->Show(tls_.security, tls_.trustedFingerprints);
}

void page_email::OnLeft() {
    Settings& s = settings_;
    s.mail_from_name = SettingsText(fromName_->text(), &Settings::mail_from_name);
    s.mail_from_address = SettingsText(fromAddress_->text(), &Settings::mail_from_address);
    s.mail_smtp_server = SettingsText(server_->text(), &Settings::mail_smtp_server);
    s.mail_auth = auth_->isChecked();
    s.mail_user = SettingsText(user_->text(), &Settings::mail_user);
    s.mail_password = SettingsText(password_->text(), &Settings::mail_password);
    s.mail_subject = SettingsText(subject_->text(), &Settings::mail_subject);
    s.mail_body = SettingsText(body_->toPlainText(), &Settings::mail_body);
    s.mail_every = every_->isChecked();
    s.mail_interval_s = AtLeastOne(interval_);
    s.mail_take_pic = takePic_->isChecked();
    s.mail_avi = avi_->isChecked();
    s.mail_avi_s = AtLeastOne(aviSeconds_);
    // The recipient list file is written each time OnLeft runs, and so also on Test Connection and
    // Send Email Now.
    SaveListFile(ListWidgetModel(*recipients_), kMailToList);
    // The TLS choice and the fingerprint list go back into the mail record.
    tls_.security = tlsControls_->Security();
    tls_.trustedFingerprints = tlsControls_->Fingerprints();
}

// ---- Perm.Pic.Mode ----

page_ppm::page_ppm(Settings& settings, FileChooser& chooser, QWidget* parent)
    : SheetPage("Perm.Pic.Mode", parent), settings_(settings), chooser_(chooser) {
    // every_ and continuous_ are one choice grouped by Pair, so OnShown can show both or neither
    // as stored.
    every_ = Numbered(new QRadioButton("Take a picture every", this), 2085);
    interval_ = NumberEdit(this, 2086, "sec", 72);
    continuous_ = Numbered(new QRadioButton("Take pictures continuously", this), 1147);
    mode_ = Pair(this, every_, continuous_);
    auto* selectPic = Button(this, 1148, "Select the Picturefilename");
    picFile_ = Numbered(new QLabel(this), 1149, "Picture file");
    stopAfter_ = Numbered(new QCheckBox("stop after", this), 1150);
    stopSeconds_ = NumberEdit(this, 2088, "Stop after seconds", 72);
    restartAfter_ = Numbered(new QCheckBox("restart after", this), 1151);
    restartSeconds_ = NumberEdit(this, 2090, "Restart after seconds", 72);
    sendJpg_ = Numbered(new QCheckBox("send JPG picture to FTP-server ( conversion into JPG "
                                      "must be selected before )",
                                      this),
                        1155);
    sendGif_ = Numbered(new QCheckBox("send GIF picture to FTP-server ( conversion into GIF "
                                      "must be selected before )",
                                      this),
                        1154);

    auto* layout = new QVBoxLayout(this);
    // Each sentence of the introduction is its own unwrapped note line.
    for (const char* line :
         {"The Permanent Picture Mode is used to take continuously pictures on your harddrive.",
          "You can install a webserver so that all PCs within your LAN can access these "
          "pictures,",
          "as if the WebCam is connected to these PCs.",
          "Or you upload these pictures to your hompage so that you can see your WebCam",
          "from the Internet."}) {
        layout->addWidget(Note(this, line));
    }
    layout->addSpacing(8);
    auto* every = new QHBoxLayout;
    every->addWidget(every_);
    every->addWidget(interval_);
    every->addWidget(new QLabel("sec", this));
    every->addStretch(1);
    layout->addLayout(every);
    layout->addWidget(continuous_);
    auto* pic = new QHBoxLayout;
    pic->addWidget(selectPic);
    pic->addWidget(new QLabel("File:", this));
    pic->addWidget(picFile_, 1);
    layout->addLayout(pic);
    layout->addWidget(Note(this,
                           "Conversions into JPG / GIF are made like you have set in the 'Picture "
                           "Settings' Dialog !"));
    layout->addSpacing(8);
    layout->addWidget(Note(
        this,
        "Additional to the File Transfer time period you can set here if the PPM should make"));
    layout->addWidget(
        Note(this,
             "sometimes a pause. By example 1 min. picture taking then 5 min. pause and so "
             "on."));
    auto* pause = new QHBoxLayout;
    pause->addWidget(stopAfter_);
    pause->addWidget(stopSeconds_);
    pause->addWidget(new QLabel("sec", this));
    pause->addSpacing(16);
    pause->addWidget(restartAfter_);
    pause->addWidget(restartSeconds_);
    pause->addWidget(new QLabel("sec", this));
    pause->addStretch(1);
    layout->addLayout(pause);
    layout->addWidget(sendJpg_);
    layout->addWidget(sendGif_);
    layout->addStretch(1);

    // The chosen name goes straight into settings_.ppm_pic_file and into picFile_.
    ChooseFileInto(selectPic, this, chooser_, settings_, &Settings::ppm_pic_file, "bmp", "(*.bmp)",
                   picFile_);
}

// The two mode flags are shown as stored, even when both or neither are set.
void page_ppm::OnShown() {
    const Settings& s = settings_;
    ShowPair(mode_, every_, s.ppm_every, continuous_, s.ppm_continuous);
    ShowNumber(interval_, s.ppm_interval_s);
    picFile_->setText(QString::fromStdString(s.ppm_pic_file));
    stopAfter_->setChecked(s.ppm_stop_after);
    ShowNumber(stopSeconds_, s.ppm_stop_s);
    restartAfter_->setChecked(s.ppm_restart_after);
    ShowNumber(restartSeconds_, s.ppm_restart_s);
    sendJpg_->setChecked(s.ppm_send_jpg);
    sendGif_->setChecked(s.ppm_send_gif);
}

void page_ppm::OnLeft() {
    Settings& s = settings_;
    // Each flag is read from its own radio button, so both are stored separately.
    s.ppm_every = every_->isChecked();
    s.ppm_continuous = continuous_->isChecked();
    s.ppm_interval_s = AtLeastOne(interval_);
    s.ppm_stop_after = stopAfter_->isChecked();
    s.ppm_stop_s = AtLeastOne(stopSeconds_);
    s.ppm_restart_after = restartAfter_->isChecked();
    s.ppm_restart_s = AtLeastOne(restartSeconds_);
    // No control edits this name; it passes through SettingsText again, so the stored name is cut
    // to what the field holds.
    s.ppm_pic_file = SettingsText(QString::fromStdString(s.ppm_pic_file), &Settings::ppm_pic_file);
    s.ppm_send_jpg = sendJpg_->isChecked();
    s.ppm_send_gif = sendGif_->isChecked();
}

// ---- The sheet ----

sheet2* MakeTransferSheet(QWidget* parent, Settings& settings, ExtraSettings& extra,
                          TransferSheetActions& actions, const DialUpChoices& dialUp,
                          FileChooser& chooser) {
    // Pages are added in the order General, DialUp, FTP, Email Sending, Perm.Pic.Mode. extra.ftp
    // and extra.mail give the two TLS pages their own records.
    auto* sheet = new sheet2("FTP / Email / Permanent-Picture-Mode", parent);
    sheet->AddPage(new Activate(settings));
    sheet->AddPage(new page_dialup(settings, dialUp));
    sheet->AddPage(new page_ftp(settings, extra.ftp, actions, chooser));
    sheet->AddPage(new page_email(settings, extra.mail, actions, chooser));
    sheet->AddPage(new page_ppm(settings, chooser));
    return sheet;
}

// Returns what the sheet's exec returns.
int RunTransferSheet(QWidget* parent, Settings& settings, ExtraSettings& extra,
                     TransferSheetActions& actions, const DialUpChoices& dialUp,
                     FileChooser& chooser) {
    // The unique_ptr deletes the sheet when this function returns, although the sheet was also
    // given parent.
    const std::unique_ptr<sheet2> sheet(
        MakeTransferSheet(parent, settings, extra, actions, dialUp, chooser));
    return sheet->exec();
}

}  // namespace vigilaro
