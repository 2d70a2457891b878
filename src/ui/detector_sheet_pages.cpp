/*
 * Builds the ten pages of the motion-detector sheet. Each page makes its controls in its
 * constructor, copies its Settings fields into them in OnShown and writes them back in OnLeft,
 * raising numbers that are too small to a floor on the way. Small helpers name every control
 * "ctl_<id>" and give it an accessible name. FileNameField pairs a label that shows a file name
 * with a button that asks the tools' chooser for a new one, and cuts the name to the setting's
 * length limit when it is stored. The General page edits a private copy of the camera list, which
 * CommitCameras writes back; NumberedFilePage shares the file and numbering controls of the AVI
 * and picture pages through member pointers.
 */
#include "ui/detector_sheet_pages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "picture/avi_file.h"
#include "settings/settings_record.h"
#include "ui/named_widget.h"
#include "ui/sel_ar.h"

namespace vigilaro {

namespace {

// The object name is built from the id, so id 1054 gives "ctl_1054". Ids repeat across pages (1089
// on the e-mail and FTP pages, 2026 on three pages), so such a name is only unique within one
// page.
template <typename W>
W* Named(W* widget, int id, const QString& accessible) {
    widget->setObjectName(QStringLiteral("ctl_%1").arg(id));
    widget->setAccessibleName(accessible);
    return widget;
}

QCheckBox* Check(QWidget* parent, int id, const QString& text) {
    return Named(new QCheckBox(text, parent), id, text);
}

QRadioButton* Radio(QWidget* parent, int id, const QString& text) {
    return Named(new QRadioButton(text, parent), id, text);
}

// In a dialog a push button defaults to auto-default, so once focused it would take the Enter key
// meant for the sheet's OK.
QPushButton* PushButton(QWidget* parent, int id, const QString& text) {
    auto* b = Named(new QPushButton(text, parent), id, text);
    b->setAutoDefault(false);
    return b;
}

QLineEdit* Edit(QWidget* parent, int id, const QString& accessible, int width = 60) {
    auto* e = Named(new QLineEdit(parent), id, accessible);
    // A fixed width keeps short number fields from stretching with the rows they sit in.
    e->setFixedWidth(width);
    return e;
}

// A button that opens one of the program's list dialogs on listFile: off while the dialog
// runs, and for good when the program offers no such dialog.
QPushButton* ListButton(QWidget* page, int id, const QString& text,
                        const std::function<void(QWidget*, const std::string&)>& open,
                        const char* listFile) {
    // The button is enabled only when open holds a callable.
    QPushButton* button = PushButton(page, id, text);
    button->setEnabled(static_cast<bool>(open));
    // The lambda keeps only the listFile pointer, so the string must outlive the button; both
    // callers pass literals.
    OffWhileRunning(button, page, [page, open, listFile] { open(page, listFile); });
    return button;
}

// Two or three radio buttons that exclude each other, whatever their parents.
QButtonGroup* Exclusive(QWidget* owner, std::initializer_list<QRadioButton*> buttons) {
    // The group is parented to owner and is deleted with it; a QButtonGroup is exclusive by
    // default.
    auto* group = new QButtonGroup(owner);
    for (QRadioButton* b : buttons) {
        group->addButton(b);
    }
    return group;
}

// A row: widgets side by side, then space.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
    auto* row = new QHBoxLayout;
    for (QWidget* w : widgets) {
        row->addWidget(w);
    }
    // The stretch takes the leftover width, so the row's widgets stay packed at the left.
    row->addStretch(1);
    return row;
}

QLabel* Text(QWidget* parent, const QString& text) {
    return new QLabel(text, parent);
}

void SetText(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    // Without this, a name longer than the field would show its end rather than its start.
    edit->setCursorPosition(0);
}

// A line of explaining text in a page.
QLabel* Note(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// A clip's name: either kind may be chosen, a name without extension gets the current one.
FileRequest ClipRequest(const Settings& settings) {
    // The +1 skips the first character of what ClipExtension returns before it becomes the default
    // extension.
    return FileRequest{true, {}, ClipExtension(settings, {}) + 1, "(*.avi;*.mp4)|*.avi;*.mp4|"};
}

}  // namespace

// Quotes a path for a POSIX shell. A non-empty path made only of the listed characters, or of
// bytes of 0x80 and above, is returned unchanged; anything else, including an empty path (which
// becomes ''), is wrapped in single quotes.
std::string QuoteForCommandLine(const std::string& path) {
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        // Letters beyond ASCII are parts of words to a command line, as letters are.
        return static_cast<uint8_t>(c) >= 0x80 || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("_./-+:,@%=", c) != nullptr;
    });
    if (plain) {
        return path;
    }
    // Inside single quotes only the quote itself is special: it closes the quote, adds an escaped
    // quote and reopens, so "it's" becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : path) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// --- File-name fields ---

FileNameField::FileNameField(SheetPage* page, int labelId, int buttonId, const QString& buttonText,
                             const QString& what, FileRequest request,
                             const DetectorSheetTools& tools, bool quote) {
    // The label shows the name and allows selecting it, but not typing into it; only the button
    // changes it.
    label_ = Named(new QLabel(page), labelId, what);
    label_->setFrameShape(QFrame::StyledPanel);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label_->setMinimumWidth(260);
    button_ = PushButton(page, buttonId, buttonText);
    button_->setAccessibleDescription(what);
    // The lambda holds its own copies of the chooser and the request, since tools is only borrowed
    // for the constructor.
    auto choose = tools.chooseFile;
    QLabel* label = label_;
    QObject::connect(button_, &QPushButton::clicked, page, [page, label, request, choose, quote] {
        FileRequest r = request;
        // The dialog starts from the name shown at the time of the click, not the one shown when
        // the page was built.
        r.initial = label->text().toStdString();
        // A cancelled dialog returns nullopt and leaves the label as it was.
        if (std::optional<std::string> chosen = choose(page, r)) {
            // Only the program page passes quote, because arguments may follow the program's name
            // and a name with spaces must stay one word.
            label->setText(QString::fromStdString(quote ? QuoteForCommandLine(*chosen) : *chosen));
        }
    });
}

void FileNameField::Show(const std::string& name) {
    label_->setText(QString::fromStdString(name));
}

std::string FileNameField::Stored(const char* settingName) const {
    const FieldInfo* field = FindField(settingName);
    // An unknown setting name gives a limit of 0 to CutToLimit.
    const std::string full = label_->text().toStdString();
    std::string cut = CutToLimit(full, field != nullptr ? field->maxLength : 0);
    // A cut inside a character would leave half of it, which no file system name holds:
    // the whole character goes.
    if (cut.size() < full.size()) {
        // A UTF-8 continuation byte has the form 10xxxxxx. For "aé" (61 C3 A9) cut to two bytes,
        // cut is 61 C3 and full[2] = A9 continues a character, so C3 goes; full[1] = C3 starts a
        // character, so "a" is kept.
        while (!cut.empty() && (static_cast<uint8_t>(full[cut.size()]) & 0xC0) == 0x80) {
            cut.pop_back();
        }
    }
    return cut;
}

// --- General Settings ---

namespace {

// A camera as the watch list shows it: a stream camera by its own name and its address.
QString CameraText(const WatchChoice& c) {
    // A stream camera "cam2" that shows the name "Garage" is listed as "Garage (cam2)"; the
    // selected camera also gets " (selected)".
    QString text = QString::fromStdString(c.camera);
    if (c.kind == WatchChoice::Kind::Stream && !c.streamName.empty() && c.streamName != c.camera) {
        text = QString::fromStdString(c.streamName) + QStringLiteral(" (") + text +
               QStringLiteral(")");
    }
    if (c.selected) {
        text += QStringLiteral(" (selected)");
    }
    return text;
}

}  // namespace

page_bm_general::page_bm_general(Settings& settings, const DetectorSheetTools& tools,
                                 std::vector<WatchChoice>* cameras)
    : SheetPage(QStringLiteral("General Settings")),
      s_(settings),
      tools_(tools),
      cameras_(cameras),
      edited_(cameras ? *cameras : std::vector<WatchChoice>{}) {
    auto* reference = new QGroupBox(QStringLiteral("Reference picture"), this);
    refStart_ = Radio(reference, 1054, QStringLiteral("Test against the start picture"));
    refPrevious_ = Radio(reference, 1055, QStringLiteral("Test against the previous picture"));
    refNoDetect_ =
        Radio(reference, 2056, QStringLiteral("Test against the last picture with no detection"));
    auto* rl = new QVBoxLayout(reference);
    rl->addWidget(refStart_);
    rl->addWidget(refPrevious_);
    rl->addWidget(refNoDetect_);
    Exclusive(this, {refStart_, refPrevious_, refNoDetect_});

    auto* rhythm = new QGroupBox(QStringLiteral("Test the picture"), this);
    untilFirst_ = Radio(rhythm, 1037, QStringLiteral("until the first detection occurs"));
    often_ = Radio(rhythm, 1033, QStringLiteral("often as possible"));
    every_ = Radio(rhythm, 1034, QStringLiteral("every"));
    interval_ = Edit(rhythm, 1024, QStringLiteral("Seconds between two tests"));
    auto* tl = new QVBoxLayout(rhythm);
    tl->addWidget(untilFirst_);
    tl->addWidget(often_);
    tl->addLayout(Row({every_, interval_, Text(rhythm, QStringLiteral("seconds"))}));
    Exclusive(this, {untilFirst_, often_, every_});

    auto* limits = new QGroupBox(QStringLiteral("Detection"), this);
    threshold_ = Edit(limits, 1061, QStringLiteral("Percent of changed pixels for a detection"));
    pixelDiff_ = Edit(limits, 1062, QStringLiteral("Colour difference of a changed pixel"));
    confirm_ = Edit(limits, 1238, QStringLiteral("Detections needed in a row"));
    auto* ll = new QGridLayout(limits);
    ll->addWidget(Text(limits, QStringLiteral("Motion detected when at least")), 0, 0);
    ll->addWidget(threshold_, 0, 1);
    ll->addWidget(Text(limits, QStringLiteral("% of the relevant pixels changed")), 0, 2);
    ll->addWidget(Text(limits, QStringLiteral("A pixel has changed by a colour difference of")), 1,
                  0);
    ll->addWidget(pixelDiff_, 1, 1);
    ll->addWidget(Text(limits, QStringLiteral("or more (1 to 255)")), 1, 2);
    ll->addWidget(Text(limits, QStringLiteral("Act after")), 2, 0);
    ll->addWidget(confirm_, 2, 1);
    ll->addWidget(Text(limits, QStringLiteral("detections in a row")), 2, 2);
    // The empty fourth column takes the spare width, so the label, field and unit columns stay
    // tight.
    ll->setColumnStretch(3, 1);

    startWait_ = Check(this, 2195, QStringLiteral("At start of the motion detector wait"));
    startWaitS_ = Edit(this, 2196, QStringLiteral("Seconds to wait at start"));
    pause_ = Check(this, 2200, QStringLiteral("After detection of motion wait"));
    pauseS_ = Edit(this, 2201, QStringLiteral("Seconds to wait after a detection"));
    resetNumbers_ =
        Check(this, 1222, QStringLiteral("Reset the AVI- and Picturenumber at start to 001"));
    auto* watched = new QGroupBox(QStringLiteral("Cameras watched"), this);
    selectAreas_ = PushButton(watched, 1017, QStringLiteral("Select the Relevant Picture Areas"));
    OffWhileRunning(selectAreas_, this, [this] { SelectAreas(); });
    auto* wl = new QHBoxLayout(watched);
    // Without a camera list the button stands alone and paints only the selected camera.
    if (cameras_ != nullptr) {
        cameraList_ = NamedWidget<QListWidget>(QStringLiteral("Cameras watched"), watched);
        cameraList_->setAccessibleDescription(
            QStringLiteral("Checked cameras are watched by a detector of their own; Space "
                           "switches the chosen one."));
        // Room for four cameras; more scroll.
        cameraList_->setFixedHeight(cameraList_->fontMetrics().height() * 4 + 12);
        cameraList_->setMinimumWidth(280);
        selectAreas_->setAccessibleDescription(
            QStringLiteral("Paints the areas of the camera chosen in the list"));
        wl->addWidget(cameraList_, 1);
        auto* side = new QVBoxLayout;
        side->addWidget(selectAreas_);
        side->addWidget(Note(watched, QStringLiteral("Paints the camera chosen in the list. The "
                                                     "selected camera is always watched.")));
        side->addStretch(1);
        wl->addLayout(side, 1);
    } else {
        wl->addWidget(selectAreas_);
        wl->addStretch(1);
    }

    auto* layout = new QGridLayout(this);
    layout->addWidget(reference, 0, 0);
    layout->addWidget(rhythm, 0, 1);
    layout->addWidget(limits, 1, 0, 1, 2);
    auto* waits = new QVBoxLayout;
    waits->addLayout(
        Row({startWait_, startWaitS_, Text(this, QStringLiteral("seconds before testing"))}));
    waits->addLayout(Row({pause_, pauseS_, Text(this, QStringLiteral("seconds"))}));
    waits->addWidget(resetNumbers_);
    layout->addLayout(waits, 2, 0, 1, 2);
    layout->addWidget(watched, 3, 0, 1, 2);
    // The empty last row takes the spare height and keeps the groups at the top.
    layout->setRowStretch(4, 1);
}

void page_bm_general::SelectAreas() {
    // Without a list, or with no current row, row is -1 and the selected camera's areas are
    // painted.
    const int row = cameraList_ ? cameraList_->currentRow() : -1;
    // A camera other than the selected one is painted through selectCameraAreas by its camera
    // name. When that tool is missing nothing happens, rather than falling back to the selected
    // camera.
    if (row >= 0 && static_cast<size_t>(row) < edited_.size() &&
        !edited_[static_cast<size_t>(row)].selected) {
        if (tools_.selectCameraAreas) {
            tools_.selectCameraAreas(this, edited_[static_cast<size_t>(row)].camera);
        }
        return;
    }
    if (tools_.selectAreas) {
        tools_.selectAreas(this);
    }
}

// This runs only on accepted, so Cancel leaves *cameras as it was even after OnLeft has updated
// edited_.
void page_bm_general::CommitCameras() {
    if (cameras_ != nullptr) {
        *cameras_ = edited_;
    }
}

void page_bm_general::OnShown() {
    refStart_->setChecked(s_.md_ref_start);
    refPrevious_->setChecked(s_.md_ref_previous);
    refNoDetect_->setChecked(s_.md_ref_nodetect);
    untilFirst_->setChecked(s_.md_until_first);
    often_->setChecked(s_.md_often);
    every_->setChecked(s_.md_every);
    SetText(interval_, ShowDecimal(s_.md_interval_s));
    SetText(confirm_, ShowInteger(s_.md_confirm_count));
    SetText(threshold_, ShowDecimal(s_.md_threshold_pct));
    SetText(pixelDiff_, ShowInteger(s_.md_pixel_diff));
    startWait_->setChecked(s_.md_start_wait);
    SetText(startWaitS_, ShowInteger(s_.md_start_wait_s));
    pause_->setChecked(s_.md_pause);
    SetText(pauseS_, ShowInteger(s_.md_pause_s));
    resetNumbers_->setChecked(s_.md_reset_numbers);
    // The list is rebuilt from edited_ on each showing, so switches made before the page was left
    // survive a change of page.
    if (cameraList_ != nullptr) {
        const int current = cameraList_->currentRow();
        cameraList_->clear();
        // When no camera is marked selected, row 0 becomes current.
        int selectedRow = 0;
        for (const WatchChoice& c : edited_) {
            auto* item = new QListWidgetItem(CameraText(c), cameraList_);
            item->setCheckState(c.selected || c.watch ? Qt::Checked : Qt::Unchecked);
            // The selected camera's own detector watches it: its box cannot be cleared.
            item->setFlags(c.selected ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                      : Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                                            Qt::ItemIsUserCheckable);
            if (c.selected) {
                selectedRow = cameraList_->count() - 1;
            }
        }
        // A current row that still exists is kept; otherwise the selected camera's row becomes
        // current.
        cameraList_->setCurrentRow(current >= 0 && current < cameraList_->count() ? current
                                                                                  : selectedRow);
    }
}

void page_bm_general::OnLeft() {
    s_.md_ref_start = refStart_->isChecked();
    s_.md_ref_previous = refPrevious_->isChecked();
    s_.md_ref_nodetect = refNoDetect_->isChecked();
    s_.md_until_first = untilFirst_->isChecked();
    s_.md_often = often_->isChecked();
    s_.md_every = every_->isChecked();
    // Floors: an interval of 0 becomes 0.1 seconds, a threshold below 0 becomes 0, and 0
    // detections in a row or a pixel difference of 0 become 1. The two wait times are stored as
    // read.
    s_.md_interval_s = std::max(ReadDecimal(interval_->text()), 0.1f);
    s_.md_confirm_count = std::max<int16_t>(ReadShort(confirm_->text()), 1);
    s_.md_threshold_pct = std::max(ReadDecimal(threshold_->text()), 0.0f);
    s_.md_pixel_diff = std::max<int16_t>(ReadShort(pixelDiff_->text()), 1);
    s_.md_start_wait = startWait_->isChecked();
    s_.md_start_wait_s = ReadInteger(startWaitS_->text());
    s_.md_pause = pause_->isChecked();
    s_.md_pause_s = ReadInteger(pauseS_->text());
    s_.md_reset_numbers = resetNumbers_->isChecked();
    // Rows map one to one onto edited_, as OnShown built them; the selected camera's row is
    // skipped because its box cannot be changed.
    for (int i = 0; cameraList_ != nullptr && i < cameraList_->count(); ++i) {
        WatchChoice& c = edited_[static_cast<size_t>(i)];
        if (!c.selected) {
            c.watch = cameraList_->item(i)->checkState() == Qt::Checked;
        }
    }
}

// --- Action At Detection ---

namespace {

// Ties a check box id and text to the Settings bool it edits, through a pointer to member.
struct ActionFlag {
    int id;
    const char* text;
    bool Settings::*flag;
};

// The constructor and both copy loops run over exactly these eight entries, as does checks_.
constexpr ActionFlag kActions[8] = {
    {1018, "AVI Recording", &Settings::md_act_avi},
    {1021, "Picture Taking", &Settings::md_act_pic},
    {1046, "External Program Executing", &Settings::md_act_exec},
    {1043, "Sound Playing", &Settings::md_act_sound},
    {1051, "Protocol Generation", &Settings::md_act_protocol},
    {1202, "Email Sending", &Settings::md_act_mail},
    {1200, "Run FTP", &Settings::md_act_ftp},
    {2202, "Video Window comes in Foreground", &Settings::md_act_window_front},
};

}  // namespace

page_bm_action::page_bm_action(Settings& settings)
    : SheetPage(QStringLiteral("Action At Detection")), s_(settings) {
    auto* box = new QGroupBox(QStringLiteral("When motion is detected"), this);
    auto* bl = new QVBoxLayout(box);
    for (size_t i = 0; i < 8; ++i) {
        checks_[i] = Check(box, kActions[i].id, QString::fromLatin1(kActions[i].text));
        bl->addWidget(checks_[i]);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addWidget(
        Note(this, QStringLiteral("Each action is set up on its own page of this window.")));
    layout->addStretch(1);
}

void page_bm_action::OnShown() {
    for (size_t i = 0; i < 8; ++i) {
        // s_.*flag reads the member that the entry points to in this Settings object.
        checks_[i]->setChecked(s_.*kActions[i].flag);
    }
}

void page_bm_action::OnLeft() {
    for (size_t i = 0; i < 8; ++i) {
        s_.*kActions[i].flag = checks_[i]->isChecked();
    }
}

// --- Time Interval ---

page_bm_interval::page_bm_interval(Settings& settings)
    : SheetPage(QStringLiteral("Time Interval")) {
    // TimeWindowControls makes the window's controls; the lambda gives each one the same
    // "ctl_<id>" and accessible name as the other pages. This page only lays them out, and OnShown
    // and OnLeft hand over to its Show and Store.
    window_ = new TimeWindowControls(
        this, settings, kDetectorWindowFields,
        [](QWidget* control, int id, const QString& accessible) { Named(control, id, accessible); },
        TimeWindowControls::Rewrite::kCorrected);
    const TimeWindowControls& w = *window_;
    auto colon = [this] { return Text(this, QStringLiteral(":")); };
    auto to = [this] { return Text(this, QStringLiteral("to")); };

    auto* when = new QGroupBox(QStringLiteral("The motion detector is active"), this);
    auto* wl = new QVBoxLayout(when);
    wl->addWidget(w.always);
    wl->addLayout(Row({w.only, w.hours[0], colon(), w.minutes[0], w.fromAm, w.fromPm, to(),
                       w.hours[1], colon(), w.minutes[1], w.toAm, w.toPm}));
    wl->addLayout(Row(
        {w.second, w.hours[2], colon(), w.minutes[2], to(), w.hours[3], colon(), w.minutes[3]}));
    auto* format = new QGroupBox(QStringLiteral("Time format"), this);
    auto* fl = new QVBoxLayout(format);
    fl->addWidget(w.h24);
    fl->addWidget(w.h12);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(when);
    layout->addWidget(format);
    layout->addWidget(Note(this, QStringLiteral("A time window whose end is before its start "
                                                "runs past midnight, for example 22:00 to "
                                                "6:00.")));
    layout->addStretch(1);
}

void page_bm_interval::OnShown() {
    window_->Show();
}

void page_bm_interval::OnLeft() {
    window_->Store();
}

// --- AVI Recording and Picture Taking ---

NumberedFilePage::NumberedFilePage(const QString& title, Settings& settings, Binding binding)
    : SheetPage(title), s_(settings), b_(binding) {}

// Subclass constructors must call Build before their layouts use file_, numbered_, maxOn_ or max_,
// which are null until then.
void NumberedFilePage::Build(const DetectorSheetTools& tools, int labelId, int buttonId,
                             FileRequest request, const QString& numberText, int maxOnId,
                             int maxId) {
    file_ = std::make_unique<FileNameField>(this, labelId, buttonId,
                                            QStringLiteral("Select the Filename"),
                                            QStringLiteral("File name"), request, tools);
    // Both the AVI and picture pages use id 1246 for this box; they are different pages.
    numbered_ = Check(this, 1246, numberText);
    maxOn_ = Check(this, maxOnId, QStringLiteral("Set the max number to"));
    max_ = Edit(this, maxId, QStringLiteral("Highest number"));
    // clicked fires only on a user's click, not on setChecked, so OnShown calls ApplyEnables
    // itself.
    connect(numbered_, &QCheckBox::clicked, this, &NumberedFilePage::ApplyEnables);
}

void NumberedFilePage::ApplyEnables() {
    maxOn_->setEnabled(numbered_->isChecked());
    max_->setEnabled(numbered_->isChecked());
}

void NumberedFilePage::OnShown() {
    file_->Show(s_.*b_.file);
    // The number box is shown as the opposite of the overwrite setting; the numbered setting is
    // not read here.
    numbered_->setChecked(!(s_.*b_.overwrite));
    maxOn_->setChecked(s_.*b_.maxOn);
    SetText(max_, ShowInteger(s_.*b_.max));
    ApplyEnables();
}

void NumberedFilePage::OnLeft() {
    s_.*b_.file = file_->Stored(b_.fileSetting);
    s_.*b_.numbered = numbered_->isChecked();
    // numbered and overwrite are always written as opposites of the one box.
    s_.*b_.overwrite = !numbered_->isChecked();
    s_.*b_.maxOn = maxOn_->isChecked();
    // The numbering restarts at 1 after the maximum, so a maximum below 1 would number
    // every file 001.
    s_.*b_.max = std::max(ReadInteger(max_->text()), 1);
}

// The setting name "md_avi_file" is used to look up its length limit; the member pointers name the
// fields that NumberedFilePage reads and writes.
page_bm_avi::page_bm_avi(Settings& settings, const DetectorSheetTools& tools)
    : NumberedFilePage(
          QStringLiteral("AVI Recording"), settings,
          Binding{"md_avi_file", &Settings::md_avi_file, &Settings::md_avi_numbered,
                  &Settings::md_avi_overwrite, &Settings::md_avi_max_on, &Settings::md_avi_max}) {
    Build(tools, 1038, 1023, ClipRequest(settings),
          QStringLiteral("Add a number to the filename ( test001.avi ... )"), 1158, 1159);
    length_ = Edit(this, 1019, QStringLiteral("Length of the recording in seconds"));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(Row({Text(this, QStringLiteral("Record")), length_,
                           Text(this, QStringLiteral("seconds of video"))}));
    layout->addLayout(Row({file_->Button(), file_->Label()}));
    layout->addWidget(numbered_);
    layout->addLayout(Row({maxOn_, max_}));
    layout->addStretch(1);
}

void page_bm_avi::OnShown() {
    NumberedFilePage::OnShown();
    SetText(length_, ShowInteger(s_.md_avi_length_s));
}

void page_bm_avi::OnLeft() {
    NumberedFilePage::OnLeft();
    // A recording length below 1 is stored as 1 second.
    s_.md_avi_length_s = std::max<int16_t>(ReadShort(length_->text()), 1);
}

page_bm_pic::page_bm_pic(Settings& settings, const DetectorSheetTools& tools)
    : NumberedFilePage(
          QStringLiteral("Picture Taking"), settings,
          Binding{"md_pic_file", &Settings::md_pic_file, &Settings::md_pic_numbered,
                  &Settings::md_pic_overwrite, &Settings::md_pic_max_on, &Settings::md_pic_max}) {
    // The picture file is saved as .bmp.
    Build(tools, 1039, 2026, FileRequest{true, {}, "bmp", "(*.bmp)|*.bmp|"},
          QStringLiteral("Add a number to the filename ( test001.jpg ... )"), 1160, 1161);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(Row({file_->Button(), file_->Label()}));
    layout->addWidget(numbered_);
    layout->addLayout(Row({maxOn_, max_}));
    layout->addWidget(Note(this, QStringLiteral("The GIF and JPEG copies follow the picture "
                                                "settings of the program.")));
    layout->addStretch(1);
}

// --- Email Sending ---

page_bm_email::page_bm_email(Settings& settings, const DetectorSheetTools& tools)
    : SheetPage(QStringLiteral("Email Sending")), s_(settings) {
    takePic_ = Check(this, 1203, QStringLiteral("Take a picture and attach it"));
    avi_ = Check(this, 1204, QStringLiteral("Record an AVI of"));
    aviSeconds_ = Edit(this, 1205, QStringLiteral("Seconds of the attached AVI"));
    // The e-mail attachments have their own picture and AVI file names, apart from those of the
    // Picture Taking and AVI Recording pages.
    picFile_ = std::make_unique<FileNameField>(
        this, 1249, 2026, QStringLiteral("Select the Picture Filename"),
        QStringLiteral("Picture file name"), FileRequest{true, {}, "bmp", "(*.bmp)|*.bmp|"}, tools);
    aviFile_ = std::make_unique<FileNameField>(
        this, 1248, 1023, QStringLiteral("Select the AVI Filename"),
        QStringLiteral("AVI file name"), ClipRequest(settings), tools);
    QPushButton* attach = ListButton(this, 1089, QStringLiteral("Choose Files To Attach"),
                                     tools.chooseAttachments, "attach_md.dat");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(takePic_);
    layout->addLayout(Row({picFile_->Button(), picFile_->Label()}));
    layout->addLayout(
        Row({avi_, aviSeconds_, Text(this, QStringLiteral("seconds and attach it"))}));
    layout->addLayout(Row({aviFile_->Button(), aviFile_->Label()}));
    layout->addLayout(Row({attach}));
    layout->addWidget(Note(this, QStringLiteral("The recipients and the server are those of the "
                                                "File Transfer settings.")));
    layout->addStretch(1);
}

void page_bm_email::OnShown() {
    takePic_->setChecked(s_.md_mail_take_pic);
    avi_->setChecked(s_.md_mail_avi);
    SetText(aviSeconds_, ShowInteger(s_.md_mail_avi_s));
    picFile_->Show(s_.md_mail_pic_file);
    aviFile_->Show(s_.md_mail_avi_file);
}

void page_bm_email::OnLeft() {
    s_.md_mail_take_pic = takePic_->isChecked();
    s_.md_mail_avi = avi_->isChecked();
    // The AVI length for the mail is stored as read, with no floor.
    s_.md_mail_avi_s = ReadInteger(aviSeconds_->text());
    s_.md_mail_pic_file = picFile_->Stored("md_mail_pic_file");
    s_.md_mail_avi_file = aviFile_->Stored("md_mail_avi_file");
}

// --- External Program Execution ---

page_bm_execute::page_bm_execute(Settings& settings, const DetectorSheetTools& tools)
    : SheetPage(QStringLiteral("External Program Execution")), s_(settings) {
    // Programs on this system carry no extension; the filter shows every file.
    program_ = std::make_unique<FileNameField>(
        this, 1048, 2028, QStringLiteral("Select the Program"), QStringLiteral("Program"),
        FileRequest{false, {}, {}, "Programs (*)|*|"}, tools, true);
    // Exclusive(this, ...) keeps at most one of once and each checked, and OnLeft stores both
    // states.
    once_ = Radio(this, 1049, QStringLiteral("Execute the program once"));
    each_ = Radio(this, 1050, QStringLiteral("Execute the program at each detection of motion"));
    Exclusive(this, {once_, each_});
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(Row({program_->Button(), program_->Label()}));
    layout->addWidget(once_);
    layout->addWidget(each_);
    layout->addWidget(Note(this, QStringLiteral("Arguments may follow the program's name; "
                                                "quote a name that contains spaces.")));
    layout->addStretch(1);
}

void page_bm_execute::OnShown() {
    program_->Show(s_.md_exec_file);
    once_->setChecked(s_.md_exec_once);
    each_->setChecked(s_.md_exec_each);
}

void page_bm_execute::OnLeft() {
    s_.md_exec_file = program_->Stored("md_exec_file");
    s_.md_exec_once = once_->isChecked();
    s_.md_exec_each = each_->isChecked();
}

// --- Run FTP ---

page_bm_ftp::page_bm_ftp(Settings& settings, const DetectorSheetTools& tools)
    : SheetPage(QStringLiteral("Run FTP")), s_(settings) {
    takePic_ = Check(this, 1201, QStringLiteral("Take a picture and upload it"));
    picFile_ = std::make_unique<FileNameField>(
        this, 1250, 2026, QStringLiteral("Select the Picture Filename"),
        QStringLiteral("Picture file name"), FileRequest{true, {}, "bmp", "(*.bmp)|*.bmp|"}, tools);
    // Uses the same id 1089 as the e-mail page's attachments button, on another page.
    QPushButton* files = ListButton(this, 1089, QStringLiteral("Choose Files to Transfer"),
                                    tools.chooseTransferFiles, "files_md.dat");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(takePic_);
    layout->addLayout(Row({picFile_->Button(), picFile_->Label()}));
    layout->addLayout(Row({files}));
    layout->addWidget(Note(this, QStringLiteral("The server is that of the File Transfer "
                                                "settings.")));
    layout->addStretch(1);
}

void page_bm_ftp::OnShown() {
    takePic_->setChecked(s_.md_ftp_take_pic);
    picFile_->Show(s_.md_ftp_pic_file);
}

void page_bm_ftp::OnLeft() {
    s_.md_ftp_take_pic = takePic_->isChecked();
    s_.md_ftp_pic_file = picFile_->Stored("md_ftp_pic_file");
}

// --- Protocol Generation ---

page_bm_protocol::page_bm_protocol(Settings& settings, const DetectorSheetTools& tools)
    : SheetPage(QStringLiteral("Protocol Generation")), s_(settings) {
    // Saved with .txt added to a name typed without an extension.
    file_ = std::make_unique<FileNameField>(this, 1052, 2029, QStringLiteral("Select the Filename"),
                                            QStringLiteral("Protocol file name"),
                                            FileRequest{true, {}, "txt", "(*.txt)|*.txt|"}, tools);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(Row({file_->Button(), file_->Label()}));
    layout->addWidget(Note(this, QStringLiteral("Every detection adds a line with its number, "
                                                "date and time.")));
    layout->addStretch(1);
}

void page_bm_protocol::OnShown() {
    file_->Show(s_.md_protocol_file);
}

void page_bm_protocol::OnLeft() {
    s_.md_protocol_file = file_->Stored("md_protocol_file");
}

// --- Sound Playing ---

page_bm_sound::page_bm_sound(Settings& settings, const DetectorSheetTools& tools)
    : SheetPage(QStringLiteral("Sound Playing")), s_(settings) {
    loop_ = Check(this, 1044, QStringLiteral("Play the sound in a loop"));
    // An open dialog, so only an existing sound file can be picked.
    file_ = std::make_unique<FileNameField>(this, 1045, 2027, QStringLiteral("Select the Sound"),
                                            QStringLiteral("Sound file"),
                                            FileRequest{false, {}, "wav", "(*.wav)|*.wav|"}, tools);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(Row({file_->Button(), file_->Label()}));
    layout->addWidget(loop_);
    layout->addWidget(Note(this, QStringLiteral("A looped sound plays until the motion detector "
                                                "is stopped.")));
    layout->addStretch(1);
}

void page_bm_sound::OnShown() {
    loop_->setChecked(s_.md_sound_loop);
    file_->Show(s_.md_sound_file);
}

void page_bm_sound::OnLeft() {
    s_.md_sound_loop = loop_->isChecked();
    s_.md_sound_file = file_->Stored("md_sound_file");
}

}  // namespace vigilaro
