/*
 * Builds the Startup, Driver and Help pages of the Settings sheet and puts the whole sheet
 * together. Each page copies the Settings reference it holds into its controls in OnShown and
 * copies them back in OnLeft. The Startup page does this through a table that pairs each check box
 * with a pointer to a bool member, so one add call both places a box and binds it. The Driver page
 * lists the driver names from SettingsSheetActions and passes the chosen name back to it when the
 * page is shown and when an entry is activated. AddSettingsPages fixes the tab order, and
 * RunSettingsSheet runs a sheet built on the stack and returns what exec returns.
 */
#include "ui/settings_sheet.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

#include "settings/settings_record.h"
#include "ui/static_link.h"
#include "video/settings_sheet_actions.h"

namespace vigilaro {

namespace {

// A line that belongs to the check box above it, indented to its text.
QLabel* Note(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    // A left margin of 22 pixels gives the indent, and the 4-pixel bottom margin keeps the note
    // apart from the box that follows it.
    l->setContentsMargins(22, 0, 0, 4);
    return l;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Startup

page_prop::page_prop(Settings& settings, QWidget* parent)
    : SheetPage(QStringLiteral("Startup"), parent), settings_(settings) {
    auto* layout = new QVBoxLayout(this);
    const QString note = QStringLiteral("( correct settings must be adjusted before using )");
    // Each call makes a box named control<id> and records it in boxes_ together with its member
    // pointer, so OnShown and OnLeft walk the same boxes in the order they were added.
    auto add = [&](int id, const char* text, bool Settings::*setting) {
        auto* box = new QCheckBox(QString::fromUtf8(text), this);
        box->setObjectName(QStringLiteral("control%1").arg(id));
        // Trimming matters because some texts end with a space, such as "Set the main window at
        // the last position ".
        box->setAccessibleName(box->text().trimmed());
        layout->addWidget(box);
        boxes_.push_back({box, setting});
    };
    add(1210, "Hide the main window at startup", &Settings::start_hidden);
    add(1211, "Start the motion detector at startup", &Settings::start_detector);
    // One note is added after the detector box and another after the transfer box, so each of
    // those two boxes has the note right under it.
    layout->addWidget(Note(note, this));
    add(1212, "Start the selected file transfer mode at startup", &Settings::start_transfer);
    layout->addWidget(Note(note, this));
    add(1213, "Set the main window at the last position ", &Settings::start_last_position);
    add(1214, "Start with preview video in fullscreen mode", &Settings::start_fullscreen);
    add(1233, "If no camera is connected to the PC, hide the dummy window",
        &Settings::start_hide_dummy);
    add(1234, "Show the program icon in the systray", &Settings::start_systray_icon);
    layout->addStretch(1);
}

void page_prop::OnShown() {
    for (const Box& b : boxes_) {
        // The member pointer reads this box's own bool out of settings_.
        b.box->setChecked(settings_.*b.setting);
    }
}

void page_prop::OnLeft() {
    for (const Box& b : boxes_) {
        // Every box is written back, so leaving the page sets all seven startup flags to what the
        // boxes show.
        settings_.*b.setting = b.box->isChecked();
    }
}

// ---------------------------------------------------------------------------------------------
// Driver

page_driver::page_driver(Settings& settings, SettingsSheetActions* actions, QWidget* parent)
    : SheetPage(QStringLiteral("Driver"), parent), settings_(settings), actions_(actions) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Active Video Device Driver"), this));
    active_ = new QLineEdit(this);
    active_->setObjectName(QStringLiteral("control1218"));
    active_->setAccessibleName(QStringLiteral("Active Video Device Driver"));
    active_->setEnabled(false);
    layout->addWidget(active_);
    layout->addSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("Found Video Device Drivers"), this));
    found_ = new QListWidget(this);
    found_->setObjectName(QStringLiteral("control1219"));
    found_->setAccessibleName(QStringLiteral("Found Video Device Drivers"));
    found_->setSortingEnabled(true);
    layout->addWidget(found_, 1);
    layout->addWidget(new QLabel(QStringLiteral("( double click to activate )"), this));
    connect(found_, &QListWidget::itemDoubleClicked, this, &page_driver::Activate);
    // The keyboard's way to a double click.
    connect(found_, &QListWidget::itemActivated, this, &page_driver::Activate);
}

void page_driver::OnShown() {
    // The list is rebuilt on every showing, so it is cleared first to avoid duplicate entries.
    found_->clear();
    const std::vector<std::string> drivers =
        actions_ ? actions_->DriverNames() : std::vector<std::string>{};
    for (const std::string& name : drivers) {
        found_->addItem(QString::fromStdString(name));
    }
    // With no actions, or with no drivers found, the page returns before anything in the settings
    // is touched.
    if (drivers.empty()) {
        active_->clear();
        return;
    }
    // front() is the first name as DriverNames returned it. It may not be the top row, because the
    // list widget sorts its entries.
    if (settings_.cam_driver_name.empty()) {
        settings_.cam_driver_name = drivers.front();
    }
    active_->setText(QString::fromStdString(settings_.cam_driver_name));
    // actions_ cannot be null here, because a non-empty driver list only comes from actions_. The
    // stored name is selected on every showing, even when it is not among the names found.
    actions_->SelectDriver(settings_.cam_driver_name);
}

void page_driver::Activate(QListWidgetItem* item) {
    // Both the double-click and the activation signal land here, and the null check guards against
    // a missing item.
    if (item == nullptr) {
        return;
    }
    // Without actions the name is still stored, and it will be selected the next time the page is
    // shown with actions.
    settings_.cam_driver_name = item->text().toStdString();
    if (actions_) {
        actions_->SelectDriver(settings_.cam_driver_name);
    }
    active_->setText(item->text());
}

// ---------------------------------------------------------------------------------------------
// Help

QString ManualAddress() {
    // VIGILARO_MANUAL lets a site point at its own copy or web page.
    if (const QString own = qEnvironmentVariable("VIGILARO_MANUAL"); !own.isEmpty()) {
        // The variable's value is returned as it is, with no check that it exists.
        return own;
    }
    // The installed copy wins over the source-tree copy, and the first path that exists becomes a
    // file URL.
    for (const char* path : {VIGILARO_MANUAL_INSTALLED, VIGILARO_MANUAL_SOURCE}) {
        if (QFileInfo::exists(path)) {
            return QUrl::fromLocalFile(path).toString();
        }
    }
    return {};
}

page_help::page_help(QWidget* parent) : SheetPage(QStringLiteral("Help"), parent) {
    auto* layout = new QVBoxLayout(this);
    version_ = new QLabel(this);
    version_->setObjectName(QStringLiteral("control1220"));
    QFont big = version_->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    version_->setFont(big);
    version_->setAlignment(Qt::AlignCenter);
    layout->addWidget(version_);
    layout->addSpacing(12);

    // The manual that comes with the program; there is no web site to point at.
    auto* manual = new QGroupBox(QStringLiteral("Manual"), this);
    auto* manualLayout = new QVBoxLayout(manual);
    // The address is looked up once, when the page is built. An empty address gives a disabled
    // link with an empty tooltip.
    const QString address = ManualAddress();
    manual_ = new CStaticLink(address.isEmpty() ? QStringLiteral("The manual is not installed.")
                                                : QStringLiteral("Open the manual (README)"),
                              address, manual);
    manual_->setObjectName(QStringLiteral("control1208"));
    manual_->setEnabled(!address.isEmpty());
    manual_->setToolTip(address);
    manualLayout->addWidget(manual_);
    layout->addWidget(manual);
    layout->addStretch(1);
}

void page_help::OnShown() {
    // The accessible name follows the label's text, so a screen reader announces the version
    // itself.
    version_->setText(QString::fromUtf8(kProductVersion));
    version_->setAccessibleName(version_->text());
}

// ---------------------------------------------------------------------------------------------
// The sheet

void AddSettingsPages(sheet2& sheet, Settings& settings, SettingsSheetActions* actions,
                      SheetPage* ipcamPage, SheetPage* eventsPage, SheetPage* webPage) {
    // The order of the AddPage calls is the tab order. Pages are created without a parent because
    // the sheet takes them.
    sheet.AddPage(new page_prop(settings));
    sheet.AddPage(new page_driver(settings, actions));
    sheet.AddPage(new page_pic(settings, actions));
    sheet.AddPage(new page_avi(settings, actions));
    // Pages given as null are skipped, so the sheet has between five and eight tabs.
    if (ipcamPage != nullptr) {
        sheet.AddPage(ipcamPage);
    }
    if (eventsPage != nullptr) {
        sheet.AddPage(eventsPage);
    }
    if (webPage != nullptr) {
        sheet.AddPage(webPage);
    }
    sheet.AddPage(new page_help());
    // Six titles do not fit one row of tabs at the sheet's width, at 200 % least of all.
    sheet.ListPagesBeside();
}

int RunSettingsSheet(QWidget* parent, Settings& settings, SettingsSheetActions* actions,
                     SheetPage* ipcamPage, SheetPage* eventsPage, SheetPage* webPage) {
    // The sheet lives on this function's stack, so the pages it owns, including any that were
    // passed in, go away when the function returns.
    sheet2 sheet(QStringLiteral("Settings"), parent);
    AddSettingsPages(sheet, settings, actions, ipcamPage, eventsPage, webPage);
    return sheet.exec();
}

}  // namespace vigilaro
