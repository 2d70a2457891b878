// The settings sheet's page protocol (load on show, store on leave, Cancel keeps pages already
// left) and its Enter rule.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/qt_app.h"
#include "ui/sheet2.h"

namespace vigilaro {
namespace {

// A page over one stored string.
class StringPage : public SheetPage {
public:
    // The page keeps a reference to the caller's string and never a copy, so that string must
    // outlive the page; every load and store goes straight to it.
    StringPage(const QString& title, std::string& stored) : SheetPage(title), stored_(stored) {
        edit = new QLineEdit(this);
        (new QVBoxLayout(this))->addWidget(edit);
    }
    // Runs each time the page is shown, so an edit on a page that was not left is replaced by the
    // stored value on the next showing.
    void OnShown() override { edit->setText(QString::fromStdString(stored_)); }
    // The only place the page writes back; nothing is stored while the page stays active.
    void OnLeft() override { stored_ = edit->text().toStdString(); }
    QLineEdit* edit;

private:
    std::string& stored_;
};

// The strings are declared before the sheet, so the pages bind to constructed strings and the
// strings are destroyed after the sheet.
struct Fixture {
    std::string first = "a";
    std::string second = "b";
    sheet2 sheet{"Settings"};
    StringPage* one = new StringPage("One", first);
    StringPage* two = new StringPage("Two", second);
    Fixture() {
        sheet.AddPage(one);
        sheet.AddPage(two);
        // Showing loads the first page, which is why its edit already reads "a" in the tests.
        sheet.show();
    }
};

TEST(Sheet2, CancelKeepsThePagesLeftAndDropsTheActiveOne) {
    test::EnsureQApplication();
    Fixture f;
    EXPECT_EQ(f.one->edit->text(), "a");
    f.one->edit->setText("changed");
    // Switching away from page one calls its OnLeft, so "changed" reaches the first string before
    // Cancel.
    f.sheet.SetActivePage(1);
    EXPECT_EQ(f.first, "changed");
    f.two->edit->setText("lost");
    // Page two is still active here, so its "lost" is never stored and the second string stays
    // "b".
    f.sheet.CancelButton()->click();
    EXPECT_EQ(f.sheet.result(), QDialog::Rejected);
    EXPECT_EQ(f.second, "b");
}

TEST(Sheet2, EnterClosesOnlyWhileOkHasTheFocus) {
    test::EnsureQApplication();
    Fixture f;
    f.sheet.activateWindow();
    f.one->edit->setFocus();
    f.one->edit->setText("typed");
    // Enter in a line edit neither closes the sheet nor leaves the page, so the first string keeps
    // "a".
    test::PressKey(*f.one->edit, Qt::Key_Return);
    EXPECT_TRUE(f.sheet.isVisible());
    EXPECT_EQ(f.first, "a");

    f.sheet.OkButton()->setFocus();
    test::PressKey(*f.sheet.OkButton(), Qt::Key_Return);
    EXPECT_FALSE(f.sheet.isVisible());
    EXPECT_EQ(f.sheet.result(), QDialog::Accepted);
    // Accepting stores the active page too, unlike Cancel.
    EXPECT_EQ(f.first, "typed");
}

TEST(Sheet2, EnterOnAPageButtonPressesItAndKeepsTheSheetOpen) {
    test::EnsureQApplication();
    Fixture f;
    auto* button = new QPushButton("Preview", f.one);
    // With auto-default off the button does not act on Enter by itself, so the single click
    // counted comes from the sheet passing Enter to the focused button.
    button->setAutoDefault(false);
    f.one->layout()->addWidget(button);
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    f.sheet.activateWindow();
    button->setFocus();
    test::PressKey(*button, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(f.sheet.isVisible());

    f.sheet.CancelButton()->setFocus();
    // The keypad Enter key follows the same rule as Return.
    test::PressKey(*f.sheet.CancelButton(), Qt::Key_Enter);
    EXPECT_FALSE(f.sheet.isVisible());
    EXPECT_EQ(f.sheet.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace vigilaro
