#pragma once
// The file-list dialogs of the transfer jobs ("Choose Files to Transfer" and "Files To Attach "),
// the folder chooser they open, and what the settings windows share with them: a sorted list
// widget bound to a list file and text fields cut to their stored size. Main thread only.

#include <QDialog>
#include <QLineEdit>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "settings/list_file.h"
#include "settings/settings_record.h"
#include "ui/file_chooser.h"

class QCheckBox;
class QListWidget;
class QPushButton;

namespace vigilaro {

// A list widget seen as the list a list file is saved from: items keep the order of a sorted
// list box (case-insensitive, equal texts in insertion order).
class ListWidgetModel : public ListBoxModel {
public:
    explicit ListWidgetModel(QListWidget& widget) : widget_(widget) {}
    int Count() const override;
    std::string Item(int index) const override;
    void Clear() override;
    void Add(const std::string& item) override;

private:
    QListWidget& widget_;
};

// Whether a list file can hold this entry: one line, no longer than its readers keep. A path
// with a line break would split into two entries and shift every entry after it.
bool ListEntryFits(const std::string& entry);

// Gives a control its number as object name, so tests and screen readers find it.
void SetControlNumber(QWidget* control, int id);

// The text to store into a settings field: cut to the field's stored size, never in
// the middle of a character.
std::string SettingsText(const QString& text, std::string Settings::*field);

// Where a file-list dialog keeps its folder selection.
struct FolderSettings {
    bool Settings::*on;
    std::string Settings::*folder;
    std::string Settings::*mask;
};

// The two file-list dialogs differ only in these.
struct FileListLook {
    const char* caption;
    int folderCheckId;
    int folderButtonId;
    int maskId;
    const char* openedFormat;  // the folder check box's text when the dialog opens
    FolderSettings timed;
    FolderSettings detection;
};

// A list of files for a transfer job plus a folder-and-mask selection. The list is written to
// its list file only by OK; the folder settings are stored however the dialog closes, so a
// folder chosen and then cancelled is still remembered.
class FileListDialog : public QDialog {
    Q_OBJECT
public:
    // detection chooses the settings of the transfers at a detection instead of the timed ones.
    FileListDialog(const FileListLook& look, bool detection, Settings& settings,
                   std::string listFile, FileChooser& chooser, QWidget* parent = nullptr);

    void OnInsert();
    void OnDelete();
    void OnDeleteAll();
    void OnFolderButton();
    void done(int result) override;

    QListWidget* List() const { return list_; }
    QCheckBox* FolderCheck() const { return folderCheck_; }
    QLineEdit* Mask() const { return mask_; }

    // The message box; tests replace it.
    std::function<void(const QString&)> tell;

private:
    void StoreFolderSettings();

    FolderSettings where_;
    Settings& settings_;
    std::string listFile_;
    FileChooser& chooser_;
    std::string folder_;
    QListWidget* list_;
    QCheckBox* folderCheck_;
    QLineEdit* mask_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* insert_;
};

// "Choose Files to Transfer": "files_t.dat" from the FTP page, "files_md.dat" (detection) from
// the detector's FTP page.
class choose_file : public FileListDialog {
    Q_OBJECT
public:
    choose_file(Settings& settings, const std::string& listFile, bool detection,
                FileChooser& chooser, QWidget* parent = nullptr);
};

// "Files To Attach ": "attach_t.dat" from the e-mail page, "attach_md.dat" (detection) from the
// detector's e-mail page.
class attfiles : public FileListDialog {
    Q_OBJECT
public:
    attfiles(Settings& settings, const std::string& listFile, bool detection, FileChooser& chooser,
             QWidget* parent = nullptr);
};

// Run the dialogs modally; the result is QDialog's.
int RunChooseFile(QWidget* parent, Settings& settings, const std::string& listFile, bool detection,
                  FileChooser& chooser = PlatformFileChooser());
int RunAttFiles(QWidget* parent, Settings& settings, const std::string& listFile, bool detection,
                FileChooser& chooser = PlatformFileChooser());

// What the folder chooser makes of the text typed into its edit.
struct FolderVerdict {
    enum class Kind { Accept, Refuse, AskCreate };
    Kind kind = Kind::Refuse;
    std::string folder;   // the absolute folder, for Accept and AskCreate
    std::string message;  // why, for Refuse; the question, for AskCreate
};
// typed is taken relative to currentFolder when it is not absolute.
FolderVerdict CheckFolderText(const std::string& typed, const std::string& currentFolder);
// Creates the folder with all missing parents; false with the message to show.
bool CreateFolderPath(const std::string& folder, std::string& message);
// The typed text with its last element completed when exactly one folder in the typed parent
// starts with it; nullopt when there is nothing (or more than one thing) to complete.
std::optional<std::string> CompleteFolderText(const std::string& typed,
                                              const std::string& currentFolder);

// The folder edit: completes the last path element while the user types at its end.
class CDirEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
    std::function<std::string()> currentFolder;

signals:
    // A character was typed or Delete pressed: the text may now name a folder to move into.
    void edited();
    void tabbed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
};

// A folder browser with an edit that takes a typed path, completes it, checks it and creates it
// on request. Its result is the chosen folder ending with '/'.
class CDirDialog : public QDialog {
    Q_OBJECT
public:
    CDirDialog(const std::string& initialFolder, const QString& title, QWidget* parent = nullptr);

    std::string Result() const { return result_; }
    std::string CurrentFolder() const { return current_; }
    void MoveTo(const std::string& folder);
    // "Open" and Enter: check the edit's text, ask, create, and close when it names a folder.
    void OnOpen();

    CDirEdit* Edit() const { return edit_; }
    QListWidget* Folders() const { return folders_; }

    // The message boxes; tests replace them.
    std::function<void(const QString&)> tell;
    std::function<bool(const QString&)> ask;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Refill();
    void EditChanged();

    std::string current_;
    std::string result_;
    CDirEdit* edit_;
    QListWidget* folders_;
    QPushButton* open_;
};

}  // namespace vigilaro
