/*
 * Builds the Web view page of the Settings sheet and the dialog that adds a user. The page's
 * server fields are filled from the WebExtra copy in OnShown and written back in OnLeft, where a
 * listen address ParseListen refuses keeps the previous one. The fingerprint and running address
 * are fixed at construction. Adding or removing a user loads the users file afresh, changes it and
 * saves it at once; ListUsers then reloads the file to refresh both the list and the damage note.
 */
#include "ui/page_web.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/log.h"
#include "net/web_server.h"
#include "net/web_users.h"
#include "settings/toml_settings.h"
#include "ui/named_widget.h"

namespace vigilaro {

namespace {

// The command line asks for as much.
constexpr int kMinPasswordLength = 8;

QLineEdit* Edit(const QString& name, QWidget* parent) {
    return NamedWidget<QLineEdit>(name, parent);
}

// A read-only field holding fixed text, used for the fingerprint and address, which the page never
// updates after construction.
QLineEdit* Shown(const QString& name, const std::string& text, QWidget* parent) {
    auto* e = Edit(name, parent);
    e->setReadOnly(true);
    e->setText(QString::fromStdString(text));
    return e;
}

// The same text goes into both text arguments of NamedWidget.
QCheckBox* Box(const QString& text, QWidget* parent) {
    return NamedWidget<QCheckBox>(text, text, parent);
}

QPushButton* Button(const QString& text, QWidget* parent) {
    return NamedWidget<QPushButton>(text, text, parent);
}

}  // namespace

web_user_dialog::web_user_dialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Add a web view user"));
    auto* form = new QFormLayout(this);
    name_ = Edit(QStringLiteral("User name"), this);
    password_ = Edit(QStringLiteral("Password"), this);
    again_ = Edit(QStringLiteral("Password again"), this);
    password_->setEchoMode(QLineEdit::Password);
    again_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Name"), name_);
    form->addRow(QStringLiteral("Password"), password_);
    form->addRow(QStringLiteral("Again"), again_);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("Problem"));
    problem_->setAccessibleName(QStringLiteral("Problem"));
    form->addRow(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &web_user_dialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &web_user_dialog::reject);
    form->addRow(buttons);
}

// The name is trimmed before checking and storing; the password is taken exactly as typed, so
// leading or trailing spaces count towards its length.
std::string web_user_dialog::Name() const {
    return name_->text().trimmed().toStdString();
}

std::string web_user_dialog::Password() const {
    return password_->text().toStdString();
}

// Checks run in order (name, length, match), and only the first failure is shown; returning
// without QDialog::accept keeps the dialog open with the typed text. For example, a valid name
// with "short1" fails on length before the two fields are compared.
void web_user_dialog::accept() {
    QString problem;
    if (!WebUsers::ValidName(Name())) {
        problem = QStringLiteral("A name has 1 to 32 letters, digits, '.', '_' or '-'.");
    } else if (password_->text().size() < kMinPasswordLength) {
        problem = QStringLiteral("A password has at least 8 characters.");
    } else if (password_->text() != again_->text()) {
        problem = QStringLiteral("The two passwords differ.");
    }
    if (!problem.isEmpty()) {
        problem_->setText(problem);
        return;
    }
    QDialog::accept();
}

// Only the fingerprint and address are read here; the server widgets stay empty until OnShown
// copies web_ into them.
page_web::page_web(WebExtra& web, std::string usersPath, std::string fingerprint,
                   std::string address, QWidget* parent)
    : SheetPage(QStringLiteral("Web view"), parent), web_(web), usersPath_(std::move(usersPath)) {
    auto* layout = new QVBoxLayout(this);

    auto* server = new QGroupBox(QStringLiteral("Server"), this);
    auto* form = new QFormLayout(server);
    enabled_ = Box(QStringLiteral("Serve the web view"), server);
    form->addRow(enabled_);
    listen_ = Edit(QStringLiteral("Listen on address and port"), server);
    form->addRow(QStringLiteral("Address:port"), listen_);
    tls_ = Box(QStringLiteral("HTTPS (plain HTTP only on 127.0.0.1)"), server);
    form->addRow(tls_);
    form->addRow(QStringLiteral("Open"),
                 Shown(QStringLiteral("Address to open"),
                       address.empty() ? std::string("(not running)") : address, server));
    form->addRow(QStringLiteral("Certificate SHA-256"),
                 Shown(QStringLiteral("Certificate SHA-256 fingerprint"),
                       fingerprint.empty() ? std::string("(none)") : fingerprint, server));
    layout->addWidget(server);

    auto* people = new QGroupBox(QStringLiteral("Users"), this);
    auto* peopleLayout = new QVBoxLayout(people);
    users_ = new QListWidget(people);
    users_->setObjectName(QStringLiteral("Users"));
    users_->setAccessibleName(QStringLiteral("Users"));
    peopleLayout->addWidget(users_);
    auto* row = new QHBoxLayout;
    add_ = Button(QStringLiteral("Add user..."), people);
    remove_ = Button(QStringLiteral("Remove user"), people);
    row->addWidget(add_);
    row->addWidget(remove_);
    row->addStretch(1);
    peopleLayout->addLayout(row);
    usersProblem_ = new QLabel(people);
    usersProblem_->setObjectName(QStringLiteral("Users problem"));
    usersProblem_->setAccessibleName(QStringLiteral("Users problem"));
    peopleLayout->addWidget(usersProblem_);
    layout->addWidget(people);
    layout->addStretch(1);

    OffWhileRunning(add_, this, [this] { AddUser(); });
    connect(remove_, &QPushButton::clicked, this, [this] { RemoveUser(); });
    // Fills the user list from the file as soon as the page exists, before it is first shown.
    ListUsers();
}

// Each showing overwrites whatever the widgets held with the current web_ values, so unapplied
// text from an earlier visit is lost.
void page_web::OnShown() {
    enabled_->setChecked(web_.enabled);
    listen_->setText(QString::fromStdString(web_.listen));
    tls_->setChecked(web_.tls);
}

void page_web::OnLeft() {
    web_.enabled = enabled_->isChecked();
    const std::string listen = listen_->text().trimmed().toStdString();
    // An address the server could not use keeps the one before.
    if (ParseListen(listen)) {
        web_.listen = listen;
    }
    web_.tls = tls_->isChecked();
}

// Reads the file each time instead of keeping a list, so the page shows what is on disk, including
// changes made outside the sheet. The problem label is cleared when the file is not damaged, which
// also erases an earlier save failure message.
void page_web::ListUsers() {
    WebUsers users;
    users.Load(usersPath_);
    users_->clear();
    for (const WebUser& u : users.Users()) {
        users_->addItem(QString::fromStdString(u.name));
    }
    usersProblem_->setText(users.Damaged() ? QStringLiteral("The users file is damaged; mend it "
                                                            "before changing users here.")
                                           : QString());
}

void page_web::AddUser() {
    web_user_dialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    // The file is loaded only after the dialog closes, so users written elsewhere while the dialog
    // was open are kept.
    WebUsers users;
    users.Load(usersPath_);
    const std::string name = dialog.Name();
    // Short-circuit: Save is not tried when SetPassword refuses. On either failure the list is
    // left as it was and the message stays, since ListUsers is not called.
    if (!users.SetPassword(name, dialog.Password()) || !users.Save(usersPath_)) {
        usersProblem_->setText(QStringLiteral("The user could not be saved."));
        LogWarning(LogCategory::Ui, "web view: user " + name + " could not be saved");
        return;
    }
    LogInfo(LogCategory::Ui, "web view: user " + name + " set in the Settings sheet");
    ListUsers();
}

// Works on the current item's text; with no current item nothing happens. A failure shows a
// message but, unlike AddUser, is not logged.
void page_web::RemoveUser() {
    const QListWidgetItem* item = users_->currentItem();
    if (!item) {
        return;
    }
    const std::string name = item->text().toStdString();
    WebUsers users;
    users.Load(usersPath_);
    if (!users.Remove(name) || !users.Save(usersPath_)) {
        usersProblem_->setText(QStringLiteral("The user could not be removed."));
        return;
    }
    LogInfo(LogCategory::Ui, "web view: user " + name + " removed in the Settings sheet");
    ListUsers();
}

}  // namespace vigilaro
