/*
 * Shows a server's untrusted certificate and lets the user trust it. The subject, issuer and
 * SHA-256 fingerprint appear as selectable text. AskToTrustCertificate runs the dialog modally
 * and, only on acceptance, passes the fingerprint to TrustFingerprint, returning true only when
 * that call succeeds.
 */
#include "ui/certificate_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "net/net_commands.h"

namespace vigilaro {

namespace {

QLabel* Selectable(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    // Selectable, so the fingerprint can be copied and compared; word wrap keeps long names from
    // widening the dialog.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

}  // namespace

CertificateDialog::CertificateDialog(const std::string& server, const PeerCertificate& certificate,
                                     bool changed, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle("Certificate Not Trusted");
    auto* layout = new QVBoxLayout(this);
    const QString host = QString::fromStdString(server);
    // The text depends on `changed`, naming the server in either case.
    auto* intro = new QLabel(
        changed ? QString("The certificate of %1 has changed: it is not the one you trusted "
                          "before. Trust the new one only if you know why it changed.")
                      .arg(host)
                : QString("No certificate authority vouches for the certificate of %1. Trust "
                          "it only if its fingerprint is the one the server itself shows.")
                      .arg(host),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout;
    form->addRow("Issued to:", Selectable(certificate.subject, this));
    form->addRow("Issued by:", Selectable(certificate.issuer, this));
    QLabel* fingerprint = Selectable(certificate.fingerprint, this);
    fingerprint->setAccessibleName("SHA-256 fingerprint");
    form->addRow("SHA-256 fingerprint:", fingerprint);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    // AcceptRole makes a click emit accepted, which is wired to accept.
    trust_ = buttons->addButton("Trust This Certificate", QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    // Enter must not trust a certificate by accident.
    trust_->setAutoDefault(false);
    // With Cancel as the default, Enter declines.
    cancel->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool AskToTrustCertificate(QWidget* parent, const std::string& server, const TlsOutcome& refusal,
                           const std::string& section, const std::string& path) {
    // A refusal with no fingerprint has nothing to store, so the user is not asked.
    if (refusal.certificate.fingerprint.empty()) {
        return false;
    }
    // Reports a change only when the failure is TlsFailure::Changed.
    CertificateDialog dialog(server, refusal.certificate, refusal.failure == TlsFailure::Changed,
                             parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    std::string why;
    // Only the fingerprint is stored. On failure `why` holds the reason, and the message box shows
    // it.
    if (!TrustFingerprint(path, section, refusal.certificate.fingerprint, why)) {
        QMessageBox::warning(
            parent, "Certificate Not Trusted",
            QString::fromStdString("The certificate could not be trusted: " + why));
        return false;
    }
    return true;
}

}  // namespace vigilaro
