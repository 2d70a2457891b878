/*
 * Builds a TLS settings group: an encryption choice, a warning for the plain mode, a list of
 * trusted certificate fingerprints with add and remove, and a connection test. Show loads a stored
 * mode and fingerprint list; Security and Fingerprints read them back. RunTest takes a check from
 * the owner's prepareCheck, runs it on a detached thread and posts the result to the main thread.
 * There ShowCheck prints the result and, for an untrusted or changed certificate, opens a
 * CertificateDialog whose acceptance adds the fingerprint. The controls take consecutive numbers
 * starting at firstId.
 */
#include "ui/tls_controls.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>

#include <thread>

#include "net/net_commands.h"
#include "ui/certificate_dialog.h"
#include "ui/list_dialogs.h"

namespace vigilaro {

namespace {

// Named gives a control its number and screen-reader name and returns it with its own type, so
// creating and naming fit in one expression.
template <typename W>
W* Named(W* control, int id, const QString& name) {
    SetControlNumber(control, id);
    control->setAccessibleName(name);
    return control;
}

QPushButton* Button(QWidget* parent, int id, const QString& text) {
    auto* b = Named(new QPushButton(text, parent), id, text);
    // Keeping buttons off auto-default leaves Enter to the sheet's own key handling.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

TlsControls::TlsControls(std::vector<Mode> modes, int firstId, const QString& plainWarning,
                         QWidget* parent)
    : QWidget(parent), plainValue_("none") {
    security_ = Named(new QComboBox(this), firstId, "Encryption");
    for (const Mode& m : modes) {
        // Each item carries its mode value as data, and Show and Security work with that value,
        // not the label.
        security_->addItem(m.label, QString::fromStdString(m.value));
    }
    warning_ = Named(new QLabel(plainWarning, this), firstId + 1, "Encryption warning");
    warning_->setWordWrap(true);
    warning_->setStyleSheet("color: #b00000");
    list_ = Named(new QListWidget(this), firstId + 2, "Trusted certificate fingerprints");
    list_->setMaximumHeight(60);
    remove_ = Button(this, firstId + 3, "Remove Fingerprint");
    paste_ = Named(new QLineEdit(this), firstId + 4, "Add a fingerprint");
    paste_->setPlaceholderText("SHA-256 fingerprint, AB:CD:...");
    add_ = Button(this, firstId + 5, "Add Fingerprint");
    test_ = Button(this, firstId + 6, "Test Connection");
    result_ = Named(new QLabel(this), firstId + 7, "Test result");
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    grid->addWidget(new QLabel("Encryption", this), row, 0);
    grid->addWidget(security_, row, 1);
    grid->addWidget(test_, row++, 2);
    grid->addWidget(warning_, row++, 0, 1, 3);
    grid->addWidget(new QLabel("Trusted certificate fingerprints", this), row++, 0, 1, 3);
    grid->addWidget(list_, row, 0, 1, 2);
    grid->addWidget(remove_, row++, 2, Qt::AlignTop);
    grid->addWidget(paste_, row, 0, 1, 2);
    grid->addWidget(add_, row++, 2);
    grid->addWidget(result_, row++, 0, 1, 3);
    grid->setColumnStretch(1, 1);

    // With an empty plainWarning the warning never shows, whichever mode is chosen; the direct
    // call sets the first state.
    auto follow = [this, plain = !plainWarning.isEmpty()] {
        warning_->setVisible(plain && Security() == plainValue_);
    };
    connect(security_, &QComboBox::currentIndexChanged, this, follow);
    follow();
    add_->setEnabled(false);
    add_->setToolTip("Paste a SHA-256 fingerprint above: 32 pairs of hex digits");
    connect(paste_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Add is enabled only while the text normalises to a fingerprint; an empty result from
        // NormalFingerprint means the text is not one.
        add_->setEnabled(!NormalFingerprint(text.toStdString()).empty());
    });
    // Enter in the paste field clicks Add, which does nothing while Add is disabled.
    connect(paste_, &QLineEdit::returnPressed, add_, &QPushButton::click);
    connect(add_, &QPushButton::clicked, this, [this] {
        // The normalised form is listed, not the text as pasted.
        const std::string fingerprint = NormalFingerprint(paste_->text().toStdString());
        if (!fingerprint.empty()) {
            AddFingerprint(fingerprint);
            paste_->clear();
        }
    });
    connect(remove_, &QPushButton::clicked, this, [this] {
        QListWidgetItem* item = list_->currentItem();
        // Only a current item that is also selected is removed, so Remove with nothing selected
        // does nothing.
        if (item && item->isSelected()) {
            delete list_->takeItem(list_->row(item));
        }
    });
    connect(test_, &QPushButton::clicked, this, &TlsControls::RunTest);
}

void TlsControls::Show(const std::string& security, const std::vector<std::string>& fingerprints) {
    const int at = security_->findData(QString::fromStdString(security));
    // An unknown or empty stored mode falls back to the first mode listed.
    security_->setCurrentIndex(at >= 0 ? at : 0);
    list_->clear();
    for (const std::string& f : fingerprints) {
        list_->addItem(QString::fromStdString(f));
    }
}

std::string TlsControls::Security() const {
    return security_->currentData().toString().toStdString();
}

std::vector<std::string> TlsControls::Fingerprints() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->count(); ++i) {
        out.push_back(list_->item(i)->text().toStdString());
    }
    return out;
}

void TlsControls::AddFingerprint(const std::string& fingerprint) {
    for (const std::string& f : Fingerprints()) {
        // Fingerprints are compared in canonical form, so two spellings of one fingerprint are
        // listed once, and the first one stays.
        if (CanonicalFingerprint(f) == CanonicalFingerprint(fingerprint)) {
            return;
        }
    }
    list_->addItem(QString::fromStdString(fingerprint));
}

void TlsControls::RunTest() {
    // A missing prepareCheck or a test still running, shown by the disabled button, makes a click
    // do nothing.
    if (!prepareCheck || !test_->isEnabled()) {
        return;
    }
    // prepareCheck is called here, on the main thread; only the check it returns runs on the
    // worker thread.
    std::function<ServerCheck()> check = prepareCheck();
    test_->setEnabled(false);
    result_->setText("Testing the connection ...");
    // The check waits on the network for up to its time-out; the window goes on meanwhile and
    // takes the result back on its own thread, if it still exists then.
    QPointer<TlsControls> self(this);
    std::thread([check = std::move(check), self]() mutable {
        ServerCheck result = check();
        // The application object as context queues the lambda onto the main thread; if the
        // controls were destroyed meanwhile, self is null and the result is dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result = std::move(result)] {
                if (self) {
                    self->ShowCheck(result);
                }
            },
            Qt::QueuedConnection);
    }).detach();
}

void TlsControls::ShowCheck(const ServerCheck& check) {
    // Test is enabled again before anything else, so another test can be run whatever the result.
    test_->setEnabled(true);
    QStringList lines;
    for (const std::string& line : check.Lines()) {
        lines << QString::fromStdString(line);
    }
    result_->setText(lines.join('\n'));
    const bool refused =
        check.tls.failure == TlsFailure::Untrusted || check.tls.failure == TlsFailure::Changed;
    // Only an untrusted or changed certificate with a fingerprint asks the user; other results are
    // only printed, and while question_ is set no second dialog opens.
    if (!refused || check.certificate.fingerprint.empty() || question_) {
        return;
    }
    // Trusting it here lists it on the page; it is stored with the page.
    auto* dialog = new CertificateDialog(check.server, check.certificate,
                                         check.tls.failure == TlsFailure::Changed, this);
    // The dialog deletes itself when closed, and open() shows it window-modal and returns at once,
    // so ShowCheck does not wait for the answer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    question_ = dialog;
    // The fingerprint is copied into the lambda, so it remains available after ShowCheck has
    // returned.
    connect(dialog, &QDialog::accepted, this,
            [this, fingerprint = check.certificate.fingerprint] { AddFingerprint(fingerprint); });
    dialog->open();
}

}  // namespace vigilaro
