/*
 * Holds the file-list dialogs and the folder chooser behind FileChooser::FolderName.
 * FileListDialog edits a list file of names through ListWidgetModel, which keeps the entries
 * sorted. It also edits the settings' folder check, folder and mask, choosing between two settings
 * bindings by `detection`. The list file is written only on OK, but the folder settings are stored
 * however the dialog closes. The folder chooser is split into testable functions that work without
 * widgets: CheckFolderText, CreateFolderPath and CompleteFolderText. CDirDialog and its CDirEdit
 * wire these to a folder list and an edit line that completes as the user types.
 */
#include "ui/list_dialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <variant>

namespace vigilaro {

namespace fs = std::filesystem;

namespace {

template <typename W>
W* Numbered(W* widget, int id) {
    // Returns the widget so creation and numbering fit in one expression.
    SetControlNumber(widget, id);
    return widget;
}

std::string WithSlash(std::string folder) {
    // Adds exactly one '/' when it is missing; a folder already ending in '/' is returned as
    // given.
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

QString FolderCheckText(const char* format, const std::string& folder) {
    // Every "%s" in the format is replaced by the folder, so a format without "%s" shows no folder
    // at all.
    return QString(format).replace("%s", QString::fromStdString(folder));
}

const FileListLook kChooseFileLook{
    "Choose Files to Transfer",
    1333,
    1334,
    1336,
    "Add the files from: %s",
    {&Settings::ftp_folder_on, &Settings::ftp_folder, &Settings::ftp_folder_mask},
    {&Settings::md_ftp_folder_on, &Settings::md_ftp_folder, &Settings::md_ftp_folder_mask}};

const FileListLook kAttFilesLook{
    "Files To Attach ",
    1009,
    2010,
    1335,
    " Add the files from: %s",
    {&Settings::mail_folder_on, &Settings::mail_folder, &Settings::mail_folder_mask},
    {&Settings::md_mail_folder_on, &Settings::md_mail_folder, &Settings::md_mail_folder_mask}};

}  // namespace

bool ListEntryFits(const std::string& entry) {
    // The three-character string is built with an explicit length so that NUL is among the
    // searched characters; a plain literal would end at the '\0'.
    return entry.size() <= kMaxListEntry &&
           entry.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

void SetControlNumber(QWidget* control, int id) {
    // For example, id 1093 gives the object name "control1093".
    control->setObjectName(QString("control%1").arg(id));
}

int ListWidgetModel::Count() const {
    return widget_.count();
}

std::string ListWidgetModel::Item(int index) const {
    const QListWidgetItem* item = widget_.item(index);
    // An index outside the list gives an empty string rather than failing.
    return item ? item->text().toStdString() : std::string();
}

void ListWidgetModel::Clear() {
    widget_.clear();
}

void ListWidgetModel::Add(const std::string& item) {
    // After every equal text, as a sorted list box places it.
    int at = widget_.count();
    // A linear scan for the first item that sorts strictly after the new one. With [a, b, b, c],
    // adding b stops at c (index 3), so the new b lands after both existing ones.
    for (int i = 0; i < widget_.count(); ++i) {
        if (ListOrderLess(item, Item(i))) {
            at = i;
            break;
        }
    }
    widget_.insertItem(at, QString::fromStdString(item));
}

std::string SettingsText(const QString& text, std::string Settings::*field) {
    // The limit is the maxLength of the field whose member pointer matches. A field that is not
    // found, or a limit of zero or less, leaves the text uncut.
    int limit = 0;
    for (const FieldInfo& info : SettingsFields()) {
        const auto* member = std::get_if<std::string Settings::*>(&info.member);
        if (member && *member == field) {
            limit = info.maxLength;
            break;
        }
    }
    std::string bytes = text.toStdString();
    if (limit <= 0 || bytes.size() <= static_cast<size_t>(limit)) {
        return bytes;
    }
    size_t end = static_cast<size_t>(limit);
    // Back off over continuation bytes so the cut never leaves half a character.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) {
        --end;
    }
    bytes.resize(end);
    return bytes;
}

// ---- The file-list dialogs ----

FileListDialog::FileListDialog(const FileListLook& look, bool detection, Settings& settings,
                               std::string listFile, FileChooser& chooser, QWidget* parent)
    : QDialog(parent),
      where_(detection ? look.detection : look.timed),
      settings_(settings),
      listFile_(std::move(listFile)),
      chooser_(chooser),
      folder_(settings.*where_.folder) {
    // The folder_ copy taken in the initializer list is the folder shown and later stored; the
    // settings field itself is not written until StoreFolderSettings.
    setWindowTitle(look.caption);
    setModal(true);
    // tell and, in CDirDialog, ask are member callables, so the message boxes can be replaced
    // without changing the dialog logic.
    tell = [this](const QString& m) { QMessageBox::warning(this, windowTitle(), m); };

    folderCheck_ = Numbered(new QCheckBox(FolderCheckText(look.openedFormat, folder_), this),
                            look.folderCheckId);
    folderCheck_->setChecked(settings.*where_.on);
    auto* dots = Numbered(new QPushButton("...", this), look.folderButtonId);
    dots->setAccessibleName("Select the folder");
    dots->setAutoDefault(false);
    mask_ =
        Numbered(new QLineEdit(QString::fromStdString(settings.*where_.mask), this), look.maskId);
    mask_->setAccessibleName("These files:");
    list_ = Numbered(new QListWidget(this), 1093);
    list_->setAccessibleName("Files");
    insert_ = Numbered(new QPushButton("Insert", this), 1090);
    auto* remove = Numbered(new QPushButton("Delete", this), 1091);
    auto* removeAll = Numbered(new QPushButton("Delete All", this), 1092);
    ok_ = Numbered(new QPushButton("OK", this), 1);
    cancel_ = Numbered(new QPushButton("Cancel", this), 2);
    // Only OK stays an auto-default button, so Enter in the mask field or the list presses OK.
    for (QPushButton* b : {insert_, remove, removeAll, cancel_}) {
        b->setAutoDefault(false);
    }
    ok_->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folderCheck_, 1);
    folderRow->addWidget(dots);
    layout->addLayout(folderRow);
    auto* maskRow = new QHBoxLayout;
    maskRow->addWidget(new QLabel("These files:", this));
    maskRow->addWidget(mask_, 1);
    layout->addLayout(maskRow);
    auto* body = new QHBoxLayout;
    body->addWidget(list_, 1);
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {insert_, remove, removeAll}) {
        side->addWidget(b);
    }
    side->addStretch(1);
    side->addWidget(ok_);
    side->addWidget(cancel_);
    body->addLayout(side);
    layout->addLayout(body, 1);
    resize(560, 360);

    connect(insert_, &QPushButton::clicked, this, &FileListDialog::OnInsert);
    connect(remove, &QPushButton::clicked, this, &FileListDialog::OnDelete);
    connect(removeAll, &QPushButton::clicked, this, &FileListDialog::OnDeleteAll);
    connect(dots, &QPushButton::clicked, this, &FileListDialog::OnFolderButton);
    // OK writes the list file before accepting; Cancel never touches the list file.
    connect(ok_, &QPushButton::clicked, this, [this] {
        ListWidgetModel model(*list_);
        SaveListFile(model, listFile_);
        accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &FileListDialog::reject);

    ListWidgetModel model(*list_);
    // The list is filled once, at construction, from the existing list file.
    LoadListFile(model, listFile_);
}

void FileListDialog::OnInsert() {
    // OK, Cancel and Insert are disabled while the file dialog runs and are enabled again
    // afterwards, whether or not anything was chosen.
    for (QPushButton* b : {ok_, cancel_, insert_}) {
        b->setEnabled(false);
    }
    const std::vector<std::string> files = chooser_.OpenFileNames(this);
    ListWidgetModel model(*list_);
    QStringList refused;
    for (const std::string& f : files) {
        if (ListEntryFits(f)) {
            model.Add(f);
        } else {
            // Line breaks are shown as the two characters \n or \r, so that each refused name
            // stays on one line of the message.
            refused << QString::fromStdString(f).replace('\n', "\\n").replace('\r', "\\r");
        }
    }
    if (!refused.isEmpty()) {
        tell(
            "These files cannot be put into the list: their names hold a line break or are "
            "too long.\n\n" +
            refused.join('\n'));
    }
    for (QPushButton* b : {ok_, cancel_, insert_}) {
        b->setEnabled(true);
    }
}

void FileListDialog::OnDelete() {
    const int row = list_->currentRow();
    // Only a row that is both current and selected is removed. takeItem hands the item over, so it
    // is deleted here.
    if (row >= 0 && list_->currentItem() && list_->currentItem()->isSelected()) {
        delete list_->takeItem(row);
    }
}

void FileListDialog::OnDeleteAll() {
    list_->clear();
}

void FileListDialog::OnFolderButton() {
    // The current check, folder and mask reach the settings before the folder chooser opens.
    StoreFolderSettings();
    if (const auto chosen = chooser_.FolderName(this, folder_, "Select the folder !")) {
        // A cancelled chooser leaves the folder and the check-box text unchanged. A chosen folder
        // is shown with the "Add all files from" wording instead of the look's opening format.
        folder_ = WithSlash(*chosen);
        folderCheck_->setText(FolderCheckText("Add all files from: %s", folder_));
    }
}

void FileListDialog::StoreFolderSettings() {
    settings_.*where_.on = folderCheck_->isChecked();
    settings_.*where_.folder = folder_;
    // The mask is cut to the length its setting allows.
    settings_.*where_.mask = SettingsText(mask_->text(), where_.mask);
}

void FileListDialog::done(int result) {
    // However the dialog closes, the folder selection is kept; only the list needs OK.
    StoreFolderSettings();
    // accept, reject and closing the window all end here.
    QDialog::done(result);
}

choose_file::choose_file(Settings& settings, const std::string& listFile, bool detection,
                         FileChooser& chooser, QWidget* parent)
    : FileListDialog(kChooseFileLook, detection, settings, listFile, chooser, parent) {}

attfiles::attfiles(Settings& settings, const std::string& listFile, bool detection,
                   FileChooser& chooser, QWidget* parent)
    : FileListDialog(kAttFilesLook, detection, settings, listFile, chooser, parent) {}

int RunChooseFile(QWidget* parent, Settings& settings, const std::string& listFile, bool detection,
                  FileChooser& chooser) {
    choose_file dialog(settings, listFile, detection, chooser, parent);
    // The result is the dialog's exec code, Accepted or Rejected.
    return dialog.exec();
}

int RunAttFiles(QWidget* parent, Settings& settings, const std::string& listFile, bool detection,
                FileChooser& chooser) {
    attfiles dialog(settings, listFile, detection, chooser, parent);
    return dialog.exec();
}

// ---- The folder chooser ----

namespace {

fs::path Resolve(const std::string& typed, const std::string& currentFolder) {
    // A relative name is joined to the current folder, and lexically_normal folds "." and "..".
    // For example, "../b" from "/home/a" gives "/home/b".
    fs::path p(typed);
    if (p.is_relative()) {
        p = fs::path(currentFolder) / p;
    }
    return p.lexically_normal();
}

std::string WithoutTrailingSlash(std::string text) {
    // Every trailing slash goes, but a lone "/" is kept: "/tmp//" becomes "/tmp", while "/" stays
    // "/".
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

}  // namespace

FolderVerdict CheckFolderText(const std::string& typed, const std::string& currentFolder) {
    using Kind = FolderVerdict::Kind;
    const std::string t = WithoutTrailingSlash(typed);
    // An empty entry accepts the folder already shown.
    if (t.empty()) {
        return {Kind::Accept, currentFolder, {}};
    }
    const std::string folder = WithoutTrailingSlash(Resolve(t, currentFolder).string());
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        // Only a missing path offers creation; any other stat failure refuses. Each message starts
        // with the name as typed, less its trailing slashes.
        if (errno == ENOENT) {
            return {Kind::AskCreate, folder,
                    t + "\nThis folder does not exist.\n\nDo you want to create it?"};
        }
        // A file where a folder of the path should be, or a folder we may not look into.
        return {Kind::Refuse, folder, t + "\nThis is not a valid folder."};
    }
    if (!S_ISDIR(st.st_mode)) {
        return {Kind::Refuse, folder, t + "\nThis is a file not a directory."};
    }
    return {Kind::Accept, folder, {}};
}

bool CreateFolderPath(const std::string& folder, std::string& message) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directories makes every missing level and reports no error for a folder that already
    // exists, so success is judged by the folder being there afterwards.
    if (!ec && fs::is_directory(folder)) {
        return true;
    }
    // A read-only file system gets its own message; every other failure is reported as missing
    // permission.
    message = ec == std::errc::read_only_file_system
                  ? "You cannot create this folder.\nThe medium may be write-protected."
                  : "You do not have permission\nto create this folder.";
    return false;
}

std::optional<std::string> CompleteFolderText(const std::string& typed,
                                              const std::string& currentFolder) {
    // Nothing is completed for an empty entry or one ending in '/', because there is no name part
    // to extend.
    if (typed.empty() || typed.back() == '/') {
        return std::nullopt;
    }
    const size_t slash = typed.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    const std::string prefix = slash == std::string::npos ? typed : typed.substr(slash + 1);
    // For "/home/us", the parent is "/home/" and the prefix is "us". A typed text without any '/'
    // searches the current folder with the whole text as its prefix.
    const fs::path where =
        parent.empty() ? fs::path(currentFolder) : Resolve(parent, currentFolder);
    std::error_code ec;
    fs::directory_iterator it(where, fs::directory_options::skip_permission_denied, ec);
    std::optional<std::string> match;
    // A folder of very many entries is not searched to its end: typing must stay quick.
    int looked = 0;
    for (; !ec && it != fs::directory_iterator() && looked < 20000; it.increment(ec), ++looked) {
        const std::string name = it->path().filename().string();
        // Names no longer than the prefix are skipped, so an exact match offers nothing.
        // Non-folders are skipped too.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        std::error_code dirEc;
        if (!it->is_directory(dirEc)) {
            continue;
        }
        if (match) {
            // A second matching folder makes the completion ambiguous, so nothing is offered.
            return std::nullopt;
        }
        // Only the rest of the folder name is appended, so the user's typed characters are kept as
        // they were. For example, "/home/us" becomes "/home/user".
        match = typed + name.substr(prefix.size());
    }
    return match;
}

void CDirEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const QString text = event->text();
    // Backspace is excluded, so erasing never triggers a new completion or a folder change.
    const bool typed = !text.isEmpty() && text.at(0).isPrint() && key != Qt::Key_Backspace;
    // The base class inserts the character first, so the completion sees the text including it.
    QLineEdit::keyPressEvent(event);
    // Completion happens only with the caret at the end and only when the dialog has provided
    // currentFolder.
    if (typed && cursorPosition() == this->text().length() && currentFolder) {
        const QString before = this->text();
        if (const auto done = CompleteFolderText(before.toStdString(), currentFolder())) {
            const QString completed = QString::fromStdString(*done);
            setText(completed);
            // Selected, so that typing on replaces the offered rest.
            setSelection(static_cast<int>(before.length()),
                         static_cast<int>(completed.length() - before.length()));
        }
    }
    if (typed || key == Qt::Key_Delete) {
        // Delete counts as an edit, but Backspace and cursor keys do not.
        emit edited();
    }
}

bool CDirEdit::focusNextPrevChild(bool next) {
    // Tab forward is consumed here and reported as tabbed, so the dialog can send focus to Open;
    // Shift+Tab keeps Qt's normal order.
    if (next) {
        emit tabbed();
        return true;
    }
    return QLineEdit::focusNextPrevChild(next);
}

CDirDialog::CDirDialog(const std::string& initialFolder, const QString& title, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title.isEmpty() ? QString("Select Folder") : title);
    setModal(true);
    tell = [this](const QString& m) { QMessageBox::information(this, windowTitle(), m); };
    ask = [this](const QString& m) {
        return QMessageBox::question(this, windowTitle(), m, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };

    folders_ = new QListWidget(this);
    folders_->setAccessibleName("Folders");
    edit_ = Numbered(new CDirEdit(this), 181);
    edit_->setAccessibleName("Folder:");
    // Completion works relative to the folder the dialog currently shows.
    edit_->currentFolder = [this] { return current_; };
    open_ = Numbered(new QPushButton("Open", this), 182);
    open_->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setAutoDefault(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(folders_, 0, 0, 1, 3);
    layout->addWidget(new QLabel("Folder:", this), 1, 0);
    layout->addWidget(edit_, 1, 1);
    layout->addWidget(open_, 1, 2);
    layout->addWidget(cancel, 2, 2);
    resize(480, 360);

    connect(open_, &QPushButton::clicked, this, &CDirDialog::OnOpen);
    connect(cancel, &QPushButton::clicked, this, &CDirDialog::reject);
    connect(edit_, &CDirEdit::edited, this, &CDirDialog::EditChanged);
    connect(edit_, &CDirEdit::tabbed, this, [this] { open_->setFocus(); });
    connect(folders_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // The entry is joined to the current folder and normalised, so ".." moves up one level.
        MoveTo((fs::path(current_) / item->text().toStdString()).lexically_normal().string());
    });

    const std::string start = fs::current_path().string();
    // The starting entry is checked against the process working directory, not against any shown
    // folder.
    const FolderVerdict initial = CheckFolderText(initialFolder, start);
    if (initial.kind == FolderVerdict::Kind::Accept) {
        MoveTo(initial.folder);
    } else {
        // A folder that does not exist yet is offered as typed, so Open asks to create it.
        MoveTo(start);
        edit_->setText(QString::fromStdString(initialFolder));
    }
}

void CDirDialog::MoveTo(const std::string& folder) {
    std::error_code ec;
    // weakly_canonical resolves the existing part of the path. On error the folder is kept as
    // given.
    fs::path canonical = fs::weakly_canonical(folder, ec);
    current_ = WithoutTrailingSlash(ec ? folder : canonical.string());
    // current_ carries no trailing slash, while the shown text and the result end with one:
    // "/tmp/" gives "/tmp" and "/tmp/". The root gives "/" for both.
    result_ = WithSlash(current_);
    Refill();
    edit_->setText(QString::fromStdString(result_));
    edit_->setCursorPosition(static_cast<int>(edit_->text().length()));
    edit_->setFocus();
}

void CDirDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Once the window has the focus: the caret at the end, nothing selected, so typing goes on
    // from the folder shown.
    QTimer::singleShot(0, this, [this] {
        edit_->setFocus(Qt::OtherFocusReason);
        edit_->deselect();
        edit_->end(false);
    });
}

void CDirDialog::Refill() {
    folders_->clear();
    QDir dir(QString::fromStdString(current_));
    // ".." is listed so the user can move up, but "." is not. Names are sorted case-insensitively.
    QStringList names = dir.entryList(QDir::AllDirs | QDir::NoDot, QDir::Name | QDir::IgnoreCase);
    if (current_ == "/") {
        // At the root there is no parent to move to.
        names.removeAll("..");
    }
    folders_->addItems(names);
}

void CDirDialog::EditChanged() {
    const std::string text = edit_->text().toStdString();
    if (text == "/") {
        MoveTo("/");
        return;
    }
    // Typing a single closing '/' after an existing folder, as in "/usr/", moves there and lists
    // its subfolders. A doubled "//" or a path that is not a folder changes nothing.
    if (text.size() > 1 && text.back() == '/' && text.compare(text.size() - 2, 2, "//") != 0) {
        const fs::path folder = Resolve(text, current_);
        std::error_code ec;
        if (fs::is_directory(folder, ec)) {
            MoveTo(folder.string());
        }
    }
}

void CDirDialog::OnOpen() {
    const FolderVerdict verdict = CheckFolderText(edit_->text().toStdString(), current_);
    switch (verdict.kind) {
        case FolderVerdict::Kind::Accept:
            // Moving to the folder before accepting makes the result carry its trailing '/'.
            MoveTo(verdict.folder);
            accept();
            return;
        case FolderVerdict::Kind::Refuse:
            tell(QString::fromStdString(verdict.message));
            break;
        case FolderVerdict::Kind::AskCreate:
            if (ask(QString::fromStdString(verdict.message))) {
                std::string failure;
                // Only an accepted question leads to creation. A failed creation reports its
                // reason, and the dialog stays open.
                if (CreateFolderPath(verdict.folder, failure)) {
                    MoveTo(verdict.folder);
                    accept();
                    return;
                }
                tell(QString::fromStdString(failure));
            }
            break;
    }
    // Every path that does not close the dialog returns the focus to the edit line.
    edit_->setFocus();
}

}  // namespace vigilaro
