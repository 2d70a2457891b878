// The file-list dialogs (list written by OK only, folder selection kept however they close) and
// the folder chooser (checking, creating and completing a typed folder).

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <filesystem>
#include <memory>

#include "settings/list_file.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/fake_file_chooser.h"
#include "ui/list_dialogs.h"
#include "ui/numbered_control.h"

namespace vigilaro {
namespace {

namespace fs = std::filesystem;
using test::Control;

// The return value of ReadListFile is ignored, so a test sees only the entries that were read into
// the vector.
std::vector<std::string> ListFile(const std::string& name) {
    std::vector<std::string> entries;
    ReadListFile(name, entries);
    return entries;
}

// One of the four ways a file-list dialog is opened.
struct Flavour {
    const char* listFile;
    bool detection;
    bool attach;
    const char* openedText;
    // These pointers to Settings members let one loop read and check the folder selection that
    // belongs to each flavour through s.*f.on, s.*f.folder and s.*f.mask.
    bool Settings::*on;
    std::string Settings::*folder;
    std::string Settings::*mask;
};

// The four flavours are timed and detection lists, once for files and once for mail attachments;
// the expected checkbox text for the attachment dialogs starts with a space.
const Flavour kFlavours[] = {
    {kFilesTimedList, false, false, "Add the files from: outgoing/", &Settings::ftp_folder_on,
     &Settings::ftp_folder, &Settings::ftp_folder_mask},
    {kFilesDetectionList, true, false, "Add the files from: outgoing/", &Settings::md_ftp_folder_on,
     &Settings::md_ftp_folder, &Settings::md_ftp_folder_mask},
    {kAttachTimedList, false, true, " Add the files from: outgoing/", &Settings::mail_folder_on,
     &Settings::mail_folder, &Settings::mail_folder_mask},
    {kAttachDetectionList, true, true, " Add the files from: outgoing/",
     &Settings::md_mail_folder_on, &Settings::md_mail_folder, &Settings::md_mail_folder_mask},
};

// Both dialog types are returned through FileListDialog, so the tests can reach the list, the
// folder check and the mask the same way for either kind.
std::unique_ptr<FileListDialog> Make(const Flavour& f, Settings& s, FileChooser& chooser) {
    if (f.attach) {
        return std::make_unique<attfiles>(s, f.listFile, f.detection, chooser);
    }
    return std::make_unique<choose_file>(s, f.listFile, f.detection, chooser);
}

TEST(FileListDialogs, OkWritesTheSortedListAndEditsIt) {
    test::EnsureQApplication();
    for (const Flavour& fl : kFlavours) {
        SCOPED_TRACE(fl.listFile);
        // Each flavour gets a fresh directory and enters it, so the relative list-file names are
        // created there and no file is left over from the previous flavour.
        test::TempDir dir;
        dir.Enter();
        Settings s;
        test::FakeFileChooser chooser;
        auto dialog = Make(fl, s, chooser);
        EXPECT_EQ(dialog->List()->count(), 0);  // no list file yet
        EXPECT_EQ(dialog->FolderCheck()->text(), fl.openedText);

        // Whether the list keeps the insertion order (b, A, c) or sorts the names (A, b, c), row 2
        // is /pics/c.jpg. After it is deleted, OK writes /PICS/A.JPG before /pics/b.jpg.
        chooser.openAnswer = {"/pics/b.jpg", "/PICS/A.JPG", "/pics/c.jpg"};
        Control<QPushButton>(*dialog, 1090)->click();  // Insert
        dialog->List()->setCurrentRow(2);
        Control<QPushButton>(*dialog, 1091)->click();  // Delete the selected line
        Control<QPushButton>(*dialog, 1)->click();     // OK
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(ListFile(fl.listFile), (std::vector<std::string>{"/PICS/A.JPG", "/pics/b.jpg"}));

        // Opened again: the list is loaded; Delete All and OK delete the file.
        auto again = Make(fl, s, chooser);
        // The second dialog loads the file that the first one wrote. Delete All (1092) followed by
        // OK removes the list file instead of leaving an empty one behind.
        ASSERT_EQ(again->List()->count(), 2);
        Control<QPushButton>(*again, 1092)->click();
        Control<QPushButton>(*again, 1)->click();
        EXPECT_FALSE(fs::exists(fl.listFile));
    }
}

TEST(FileListDialogs, CancelKeepsTheFolderSelectionButNotTheList) {
    test::EnsureQApplication();
    for (const Flavour& fl : kFlavours) {
        SCOPED_TRACE(fl.listFile);
        test::TempDir dir;
        dir.Enter();
        // Seeds a list file holding /pics/old.jpg, so the test can show that Cancel leaves it
        // unchanged.
        test::WriteFile(fl.listFile, "1\r\n/pics/old.jpg\r\n");
        Settings s;
        test::FakeFileChooser chooser;
        chooser.folderAnswer = dir.Path() + "/chosen/";
        chooser.openAnswer = {"/pics/new.jpg"};
        auto dialog = Make(fl, s, chooser);
        Control<QPushButton>(*dialog, 1090)->click();  // Insert, then cancelled
        dialog->Mask()->setText("*.jpg");
        dialog->FolderCheck()->setChecked(true);
        // The browse button has a different object name in the attachment dialog and in the file
        // dialog.
        dialog->findChild<QPushButton*>(fl.attach ? "control2010" : "control1334")->click();
        ASSERT_EQ(chooser.folderTitles, std::vector<std::string>{"Select the folder !"});
        // The chooser starts from the setting's default folder, "outgoing/".
        EXPECT_EQ(chooser.folderInitials[0], "outgoing/");
        EXPECT_EQ(dialog->FolderCheck()->text().toStdString(),
                  "Add all files from: " + *chooser.folderAnswer);
        Control<QPushButton>(*dialog, 2)->click();  // Cancel
        EXPECT_EQ(dialog->result(), QDialog::Rejected);

        // Cancel still stores the checkbox, the chosen folder and the mask in Settings, while
        // /pics/new.jpg, inserted before the cancel, never reaches the list file.
        EXPECT_TRUE(s.*fl.on);
        EXPECT_EQ(s.*fl.folder, *chooser.folderAnswer);
        EXPECT_EQ(s.*fl.mask, "*.jpg");
        EXPECT_EQ(ListFile(fl.listFile), std::vector<std::string>{"/pics/old.jpg"});
        // The other three selections are untouched.
        for (const Flavour& other : kFlavours) {
            // Only the selection that belongs to this flavour changes; the other three keep the
            // defaults "outgoing/" and "*.*".
            if (&other != &fl) {
                EXPECT_EQ(s.*other.folder, "outgoing/");
                EXPECT_EQ(s.*other.mask, "*.*");
            }
        }
    }
}

TEST(FileListDialogs, NamesTheListFileCannotHoldAreRefusedWithAMessage) {
    test::EnsureQApplication();
    test::TempDir dir;
    dir.Enter();
    Settings s;
    test::FakeFileChooser chooser;
    // The long name is "/" followed by kMaxListEntry characters, one character more than
    // kMaxListEntry. Both it and the name containing a newline are left out, and only /pics/ok.jpg
    // is written.
    chooser.openAnswer = {"/pics/two\nlines.jpg", "/pics/ok.jpg",
                          "/" + std::string(kMaxListEntry, 'x')};
    choose_file dialog(s, kFilesTimedList, false, chooser);
    std::vector<QString> told;
    dialog.tell = [&](const QString& m) { told.push_back(m); };
    Control<QPushButton>(dialog, 1090)->click();
    // A single message is shown for the whole insert, and it spells the newline as a backslash
    // followed by n.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].contains("/pics/two\\nlines.jpg"));
    Control<QPushButton>(dialog, 1)->click();
    EXPECT_EQ(ListFile(kFilesTimedList), std::vector<std::string>{"/pics/ok.jpg"});
}

TEST(FolderChooser, TypedTextIsCheckedAgainstTheFileSystem) {
    test::TempDir dir;
    fs::create_directory(dir.File("pics"));
    test::WriteFile(dir.File("notes.txt"), "x");
    using K = FolderVerdict::Kind;
    struct Case {
        std::string typed;
        K kind;
        std::string folder;
        std::string message;
    };
    // Worked cases: empty text resolves to the base folder; relative text is joined to the base; a
    // trailing slash is dropped; a path to a file or through a file is refused with its own
    // message; a missing path asks before creating and quotes the typed text without its slash.
    const Case cases[] = {
        {"", K::Accept, dir.Path(), ""},
        {"/", K::Accept, "/", ""},
        {"pics", K::Accept, dir.File("pics"), ""},
        {dir.File("pics") + "/", K::Accept, dir.File("pics"), ""},
        {"notes.txt", K::Refuse, "", "notes.txt\nThis is a file not a directory."},
        {"notes.txt/sub", K::Refuse, "", "notes.txt/sub\nThis is not a valid folder."},
        {"new/deeper/", K::AskCreate, dir.File("new/deeper"),
         "new/deeper\nThis folder does not exist.\n\nDo you want to create it?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const FolderVerdict v = CheckFolderText(c.typed, dir.Path());
        EXPECT_EQ(v.kind, c.kind);
        // Refused cases leave folder empty here, so their folder is not compared.
        if (!c.folder.empty()) {
            EXPECT_EQ(v.folder, c.folder);
        }
        EXPECT_EQ(v.message, c.message);
    }
}

TEST(FolderChooser, CreatesMissingFoldersOrSaysWhyNot) {
    test::TempDir dir;
    test::WriteFile(dir.File("file"), "x");
    std::string message;
    // Intermediate folders a and b are created along with c.
    EXPECT_TRUE(CreateFolderPath(dir.File("a/b/c"), message));
    EXPECT_TRUE(fs::is_directory(dir.File("a/b/c")));
    EXPECT_FALSE(CreateFolderPath(dir.File("file/sub"), message));
    // A path through a regular file fails with this permission message even though permissions are
    // not the cause.
    EXPECT_EQ(message, "You do not have permission\nto create this folder.");
}

TEST(FolderChooser, CompletesTheLastElementWhenOnlyOneFolderFits) {
    test::TempDir dir;
    for (const char* d : {"alpha", "beta", "bravo", "Bravo2"}) {
        fs::create_directory(dir.File(d));
    }
    test::WriteFile(dir.File("alps.txt"), "x");
    struct Case {
        std::string typed;
        std::optional<std::string> completed;
    };
    // Completion is offered only when exactly one folder name starts with the typed text, and the
    // match is case-sensitive. "b" fits both beta and bravo, "br" fits bravo but not Bravo2, and
    // an exact name or a trailing slash gets nothing. Absolute paths keep their prefix.
    const Case cases[] = {
        {"a", "alpha"},  // the file alps.txt does not count
        {"b", std::nullopt},
        {"br", "bravo"},
        {"B", "Bravo2"},
        {"alpha", std::nullopt},
        {"z", std::nullopt},
        {"alpha/", std::nullopt},
        {dir.Path() + "/be", dir.Path() + "/beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(CompleteFolderText(c.typed, dir.Path()), c.completed);
    }
}

TEST(FolderChooser, OpenAsksBeforeCreatingAndRefusesAFile) {
    test::EnsureQApplication();
    test::TempDir dir;
    test::WriteFile(dir.File("notes.txt"), "x");
    CDirDialog dialog(dir.Path(), "Select the folder !");
    // Before anything is typed, the result is the start folder with a slash appended.
    EXPECT_EQ(dialog.Result(), dir.Path() + "/");
    std::vector<QString> told;
    std::vector<QString> asked;
    bool answer = false;
    // These hooks replace the message boxes, so the test can record what was said and choose the
    // answer to each question.
    dialog.tell = [&](const QString& m) { told.push_back(m); };
    dialog.ask = [&](const QString& m) {
        asked.push_back(m);
        return answer;
    };
    dialog.show();

    dialog.Edit()->setText("notes.txt");
    test::PressKey(*dialog.Edit(), Qt::Key_Return);  // Enter checks as Open does
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "notes.txt\nThis is a file not a directory.");
    EXPECT_TRUE(dialog.isVisible());

    dialog.Edit()->setText("newdir");
    // Button 182 is Open. Answering No creates nothing and keeps the dialog open so the text can
    // be edited.
    Control<QPushButton>(dialog, 182)->click();  // answered No
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].startsWith("newdir\n"));
    EXPECT_FALSE(fs::exists(dir.File("newdir")));
    EXPECT_TRUE(dialog.isVisible());

    answer = true;
    // Answering Yes creates the folder, accepts the dialog and returns the new path with a
    // trailing slash.
    Control<QPushButton>(dialog, 182)->click();
    EXPECT_TRUE(fs::is_directory(dir.File("newdir")));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.Result(), dir.File("newdir") + "/");
}

TEST(FolderChooser, TypingCompletesAndASlashMovesIntoTheFolder) {
    test::EnsureQApplication();
    test::TempDir dir;
    fs::create_directories(dir.File("bravo/inner"));
    fs::create_directory(dir.File("beta"));
    CDirDialog dialog(dir.Path(), "");
    // An empty title falls back to "Select Folder".
    EXPECT_EQ(dialog.windowTitle(), "Select Folder");
    dialog.show();
    CDirEdit* edit = dialog.Edit();
    edit->setText(QString::fromStdString(dir.Path() + "/b"));
    edit->end(false);
    // After /b, typing r fits only bravo, so the rest "avo" is filled in and left selected. Typing
    // the first selected character, a, just shrinks the selection to "vo", while a character that
    // does not fit, x, replaces the selection.
    test::Type(*edit, "r");
    EXPECT_EQ(edit->text().toStdString(), dir.Path() + "/bravo");
    EXPECT_EQ(edit->selectedText(), "avo");
    test::Type(*edit, "a");  // typing on goes over the offered rest
    EXPECT_EQ(edit->text().toStdString(), dir.Path() + "/bravo");
    EXPECT_EQ(edit->selectedText(), "vo");
    test::Type(*edit, "x");
    EXPECT_EQ(edit->text().toStdString(), dir.Path() + "/brax");

    edit->setText(QString::fromStdString(dir.Path() + "/bravo"));
    edit->end(false);
    // A slash after a complete folder name moves into that folder, makes it the result and lists
    // its subfolders, such as inner.
    test::Type(*edit, "/");
    EXPECT_EQ(dialog.CurrentFolder(), dir.File("bravo"));
    EXPECT_EQ(dialog.Result(), dir.File("bravo") + "/");
    EXPECT_EQ(dialog.Folders()->findItems("inner", Qt::MatchExactly).size(), 1);

    test::PressKey(*edit, Qt::Key_Tab);  // Tab goes to Open
    EXPECT_EQ(dialog.focusWidget(), Control<QPushButton>(dialog, 182));
}

TEST(FolderChooser, AMissingStartFolderIsOfferedForCreation) {
    test::EnsureQApplication();
    test::TempDir dir;
    dir.Enter();
    // A relative start folder is shown exactly as it was given.
    CDirDialog dialog("outgoing/", "Select the folder !");
    EXPECT_EQ(dialog.Edit()->text(), "outgoing/");
    bool asked = false;
    // The hook assigns true and also returns it, which answers Yes, so the missing start folder is
    // created under the current directory.
    dialog.ask = [&](const QString&) { return asked = true; };
    dialog.OnOpen();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(fs::is_directory(dir.File("outgoing")));
    EXPECT_EQ(dialog.Result(), dir.File("outgoing") + "/");
}

}  // namespace
}  // namespace vigilaro
