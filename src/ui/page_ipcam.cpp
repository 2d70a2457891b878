#include "ui/page_ipcam.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "net/stream_reader.h"
#include "net/web_grab.h"
#include "settings/settings_record.h"
#include "ui/named_widget.h"

namespace vigilaro {

namespace {

int DecimalOrZero(const QLineEdit* edit) {
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

// The "user:password@host" part of "scheme://user:password@host/...": where it starts, and
// where its last '@' is (-1 without one).
std::pair<qsizetype, qsizetype> UserAndHost(const QString& url) {
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = start;
    while (end < url.size() && !QStringLiteral("/?#").contains(url[end])) {
        ++end;
    }
    const qsizetype at = end > start ? url.lastIndexOf(QLatin1Char('@'), end - 1) : -1;
    return {start, at >= start ? at : -1};
}

// Where the password is: its first character and its length; nullopt without one.
std::optional<std::pair<qsizetype, qsizetype>> PasswordSpan(const QString& url) {
    const auto [start, at] = UserAndHost(url);
    const qsizetype colon = url.indexOf(QLatin1Char(':'), start);
    if (at < 0 || colon < 0 || colon > at) {
        return std::nullopt;
    }
    return std::pair{colon + 1, at - colon - 1};
}

// The address without its password, and the password.
std::pair<QString, QString> SplitPassword(const QString& url) {
    const auto span = PasswordSpan(url);
    if (!span) {
        return {url, {}};
    }
    const auto [from, length] = *span;
    return {url.left(from - 1) + url.mid(from + length), url.mid(from, length)};
}

QString JoinPassword(const QString& address, const QString& password) {
    if (password.isEmpty() || PasswordSpan(address)) {
        return address;
    }
    const auto [start, at] = UserAndHost(address);
    if (at >= 0) {
        return address.left(at) + QLatin1Char(':') + password + address.mid(at);
    }
    return address.left(start) + QLatin1Char(':') + password + QLatin1Char('@') +
           address.mid(start);
}

// A password typed or pasted into the address moves to its own (masked) field at once.
void MovePasswordOut(QLineEdit* address, QLineEdit* password) {
    QObject::connect(
        address, &QLineEdit::textEdited, address, [address, password](const QString& text) {
            const auto [rest, secret] = SplitPassword(text);
            if (!secret.isEmpty()) {
                const int cursor = address->cursorPosition();
                address->setText(rest);
                address->setCursorPosition(std::min<int>(cursor, static_cast<int>(rest.size())));
                password->setText(secret);
            }
        });
}

bool RunIpSet(QWidget* parent, IpCamRow& row) {
    ip_set dialog(parent);
    dialog.Load(row);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    dialog.Store(row);
    return true;
}

std::optional<QString> ChooseFolder(QWidget* parent, const QString& start) {
    // The dialog never changes the working folder, so there is nothing to restore afterwards.
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, QStringLiteral("Select the folder for the temporary pictures !"), start);
    if (chosen.isEmpty()) {
        return std::nullopt;
    }
    return chosen;
}

}  // namespace

ip_set::ip_set(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("IP-Cam Settings"));
    setModal(true);
    tell = [this](const QString& m) { QMessageBox::warning(this, windowTitle(), m); };
    address = new QLineEdit(this);
    address->setAccessibleName(QStringLiteral("Address"));
    password = new QLineEdit(this);
    password->setAccessibleName(QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);
    MovePasswordOut(address, password);
    activate = new QCheckBox(QStringLiteral("activate IP-Cam "), this);
    const QString watchText = QStringLiteral("Watched by its own detector");
    watch = NamedWidget<QCheckBox>(watchText, watchText, this);
    watch->setToolTip(
        QStringLiteral("Motion is detected on this camera too while the motion "
                       "detector runs, even when it is not the selected camera"));
    originalSize = new QRadioButton(
        QStringLiteral("use the original picture dimensions for the preview window"), this);
    userSize = new QRadioButton(QStringLiteral("use usersize"), this);
    width = new QLineEdit(this);
    width->setAccessibleName(QStringLiteral("Width"));
    height = new QLineEdit(this);
    height->setAccessibleName(QStringLiteral("Height"));
    interval = new QLineEdit(this);
    interval->setAccessibleName(QStringLiteral("Interval"));
    name = new QLineEdit(this);
    name->setAccessibleName(QStringLiteral("Name"));
    detectAddress = new QLineEdit(this);
    detectAddress->setAccessibleName(QStringLiteral("Detection address"));
    detectPassword = new QLineEdit(this);
    detectPassword->setAccessibleName(QStringLiteral("Detection password"));
    detectPassword->setEchoMode(QLineEdit::Password);
    MovePasswordOut(detectAddress, detectPassword);
    udp = new QCheckBox(QStringLiteral("RTSP over UDP"), this);

    auto* sizeBox = new QGroupBox(QStringLiteral("Preview window"), this);
    auto* sizeLayout = new QFormLayout(sizeBox);
    sizeLayout->addRow(originalSize);
    sizeLayout->addRow(userSize);
    sizeLayout->addRow(QStringLiteral("Width:"), width);
    sizeLayout->addRow(QStringLiteral("Height:"), height);

    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Picture address (URL):"), address);
    form->addRow(QStringLiteral("Password:"), password);
    form->addRow(activate);
    form->addRow(watch);
    form->addRow(sizeBox);
    form->addRow(QStringLiteral("Download every (seconds):"), interval);
    auto* streamBox = new QGroupBox(QStringLiteral("Stream camera (rtsp://...)"), this);
    auto* streamLayout = new QFormLayout(streamBox);
    streamLayout->addRow(QStringLiteral("Name:"), name);
    streamLayout->addRow(QStringLiteral("Preview and detection stream:"), detectAddress);
    streamLayout->addRow(QStringLiteral("Its password:"), detectPassword);
    streamLayout->addRow(udp);
    form->addRow(streamBox);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void ip_set::Load(const IpCamRow& row) {
    const auto [rest, secret] = SplitPassword(QString::fromStdString(row.url));
    address->setText(rest);
    password->setText(secret);
    activate->setChecked(row.active);
    watch->setChecked(row.watch);
    (row.useUserSize ? userSize : originalSize)->setChecked(true);
    width->setText(QString::number(row.width));
    height->setText(QString::number(row.height));
    interval->setText(QString::number(row.interval));
    name->setText(QString::fromStdString(row.name));
    const auto [detectRest, detectSecret] = SplitPassword(QString::fromStdString(row.detectUrl));
    detectAddress->setText(detectRest);
    detectPassword->setText(detectSecret);
    udp->setChecked(row.transport == "udp");
}

void ip_set::accept() {
    // The password is part of the stored address, so it is checked with it.
    if (!IpCamUrlAccepted(JoinPassword(address->text(), password->text()).toStdString()) ||
        (!detectAddress->text().isEmpty() &&
         !IpCamUrlAccepted(
             JoinPassword(detectAddress->text(), detectPassword->text()).toStdString()))) {
        tell(QStringLiteral(
            "Please enter the picture address and password without blanks or line breaks, "
            "for example http://camera/snapshot.jpg"));
        return;
    }
    QDialog::accept();
}

void ip_set::Store(IpCamRow& row) const {
    row.url = JoinPassword(address->text(), password->text()).toStdString();
    row.active = activate->isChecked();
    row.watch = watch->isChecked();
    row.useUserSize = userSize->isChecked();
    row.width = DecimalOrZero(width);
    row.height = DecimalOrZero(height);
    row.interval = DecimalOrZero(interval);
    // The address decides the kind: a stream camera is stored in vigilaro.toml.
    row.stream = IsStreamAddress(row.url);
    row.name = name->text().trimmed().toStdString();
    row.detectUrl =
        row.stream && !detectAddress->text().trimmed().isEmpty()
            ? JoinPassword(detectAddress->text().trimmed(), detectPassword->text()).toStdString()
            : std::string();
    row.transport = udp->isChecked() ? "udp" : "tcp";
}

page_ipcam::page_ipcam(Settings& settings, IpCamList& cams, QWidget* parent)
    : SheetPage(QStringLiteral("IP-Cam"), parent),
      settings_(settings),
      cams_(cams),
      editRow_(RunIpSet),
      chooseFolder_(ChooseFolder) {
    list = new QListWidget(this);
    list->setAccessibleName(QStringLiteral("IP cameras"));
    insert = new QPushButton(QStringLiteral("Insert"), this);
    edit = new QPushButton(QStringLiteral("Edit"), this);
    remove = new QPushButton(QStringLiteral("Remove"), this);
    folder = new QLineEdit(this);
    folder->setAccessibleName(QStringLiteral("Folder for the temporary pictures"));
    browse = new QPushButton(QStringLiteral("..."), this);
    browse->setAccessibleName(QStringLiteral("Choose the folder"));
    memory =
        new QRadioButton(QStringLiteral("Hold the downloaded preview pictures in memory"), this);
    disk =
        new QRadioButton(QStringLiteral("Save the downloaded preview pictures on harddisk"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(insert);
    buttons->addWidget(edit);
    buttons->addWidget(remove);
    buttons->addStretch();
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(QStringLiteral("Temporary pictures:"), this));
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(browse);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);
    layout->addLayout(folderRow);
    layout->addWidget(memory);
    layout->addWidget(disk);

    connect(insert, &QPushButton::clicked, this, &page_ipcam::OnInsert);
    connect(edit, &QPushButton::clicked, this, &page_ipcam::OnEdit);
    connect(remove, &QPushButton::clicked, this, &page_ipcam::OnRemove);
    connect(browse, &QPushButton::clicked, this, &page_ipcam::OnBrowse);
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { OnEdit(); });
}

void page_ipcam::FillList() {
    list->clear();
    for (int i = 0; i < cams_.count; ++i) {
        const IpCamRow& row = cams_.rows[static_cast<size_t>(i)];
        if (row.MarkedRemove()) {
            continue;
        }
        // The address as shown: a password in it is masked.
        const QString address = QString::fromStdString(UrlForDisplay(row.url));
        if (row.stream) {
            list->addItem(
                QStringLiteral("%1: stream %2 %3")
                    .arg(row.active ? "1" : "0", QString::fromStdString(row.name), address));
        } else {
            list->addItem(QStringLiteral("%1: %2").arg(row.active ? "1" : "0", address));
        }
    }
}

int page_ipcam::SelectedRow() const {
    int line = list->currentRow();
    if (line < 0 || !list->currentItem() || !list->currentItem()->isSelected()) {
        return -1;
    }
    for (int i = 0; i < cams_.count; ++i) {
        if (cams_.rows[static_cast<size_t>(i)].MarkedRemove()) {
            continue;
        }
        if (line-- == 0) {
            return i;
        }
    }
    return -1;
}

void page_ipcam::OnShown() {
    QString dir = QString::fromStdString(settings_.ipcam_temp_dir);
    if (dir.isEmpty()) {
        dir = QDir::currentPath() + QLatin1Char('/');
    }
    folder->setText(dir);
    (settings_.ipcam_save_to_disk ? disk : memory)->setChecked(true);
    FillList();
}

void page_ipcam::OnLeft() {
    settings_.ipcam_temp_dir = folder->text().toStdString();
    settings_.ipcam_save_to_disk = disk->isChecked();
    KeepFirstActiveOnly(cams_);
}

void page_ipcam::OnInsert() {
    if (editing_ || cams_.count >= kMaxIpCamRows) {
        return;
    }
    editing_ = true;
    IpCamRow row;
    row.url = "http://";
    row.active = true;
    row.useUserSize = true;
    row.width = 320;
    row.height = 240;
    row.interval = 5;
    if (editRow_(this, row)) {
        IpCamRow& added = cams_.rows[static_cast<size_t>(cams_.count)];
        // A new row starts without a camera; a position from an earlier row is kept.
        row.x = added.x;
        row.y = added.y;
        row.camera = nullptr;
        added = row;
        ++cams_.count;
        FillList();
    }
    editing_ = false;
}

void page_ipcam::OnEdit() {
    const int index = SelectedRow();
    if (editing_ || index < 0) {
        return;
    }
    editing_ = true;
    const int line = list->currentRow();
    IpCamRow row = cams_.rows[static_cast<size_t>(index)];
    if (editRow_(this, row)) {
        cams_.rows[static_cast<size_t>(index)] = row;
        FillList();
        list->setCurrentRow(line);
    }
    editing_ = false;
}

void page_ipcam::OnRemove() {
    const int index = SelectedRow();
    if (index < 0) {
        return;
    }
    IpCamRow& row = cams_.rows[static_cast<size_t>(index)];
    row.url = kRemoveMark;
    row.active = false;
    FillList();
}

void page_ipcam::OnBrowse() {
    if (const std::optional<QString> chosen = chooseFolder_(this, folder->text())) {
        QString dir = *chosen;
        if (!dir.endsWith(QLatin1Char('/'))) {
            dir += QLatin1Char('/');
        }
        folder->setText(dir);
    }
}

}  // namespace vigilaro
