#pragma once
// The tabbed sheet every settings window uses (Settings, Adjust Motion Detector, File
// Transfer). Pages load the settings when they become the active tab and store them when
// another tab is chosen or OK is pressed, so Cancel discards only the active page. Enter
// closes the sheet only while the OK button has the focus: a user who presses Enter in an
// edit field expects the value to be taken, not the window to vanish. Main thread only.

#include <QDialog>

#include <functional>
#include <vector>

class QDialogButtonBox;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace vigilaro {

// One page of a sheet. Subclasses build their controls in the constructor.
class SheetPage : public QWidget {
    Q_OBJECT
public:
    explicit SheetPage(const QString& title, QWidget* parent = nullptr);
    QString Title() const { return title_; }

    // The page becomes the active tab: copy the settings into the controls.
    virtual void OnShown() {}
    // Another tab is chosen, or OK is pressed while the page is active: copy the controls
    // back into the settings with the page's checks.
    virtual void OnLeft() {}

private:
    QString title_;
};

// A page's button that opens a modal window (a file list, the area selection): off while the
// window runs, so that a second click cannot open another.
void OffWhileRunning(QPushButton* button, QWidget* page, std::function<void()> run);

class sheet2 : public QDialog {
    Q_OBJECT
public:
    explicit sheet2(const QString& caption, QWidget* parent = nullptr);

    // The sheet takes ownership of the page; pages appear in the order they are added.
    void AddPage(SheetPage* page);
    int PageCount() const;
    SheetPage* Page(int index) const;
    SheetPage* ActivePage() const;
    void SetActivePage(int index);

    // Lists the page titles beside the pages instead of a row of tabs, for sheets whose
    // titles do not fit one row at the sheet's width (pages added later are listed too).
    void ListPagesBeside();

    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    // OK stores the active page, then closes.
    void accept() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void TabChanged(int index);
    void FitTheList();

    QTabWidget* tabs_;
    QListWidget* list_ = nullptr;
    QPushButton* ok_;
    QPushButton* cancel_;
    std::vector<SheetPage*> pages_;
    int active_ = -1;
};

}  // namespace vigilaro
