#pragma once
// "Trust this certificate?": a server showed a certificate that no authority of the system
// vouches for (self-signed, as most cameras and many home servers have). The dialog shows who
// it names and who issued it, and its SHA-256 fingerprint for the user to compare with the
// server's own; accepting it adds the fingerprint to vigilaro.toml. Main thread only.

#include <QDialog>
#include <string>

#include "net/tls_connection.h"

class QPushButton;

namespace vigilaro {

class CertificateDialog : public QDialog {
public:
    // server: the name the user gave; changed: the server was trusted by another certificate
    // before, which the dialog says first.
    CertificateDialog(const std::string& server, const PeerCertificate& certificate, bool changed,
                      QWidget* parent = nullptr);
    QPushButton* TrustButton() const { return trust_; }

private:
    QPushButton* trust_;
};

// Asks the user and, on acceptance, adds the fingerprint to [section] of the vigilaro.toml at
// path; false when the user declined or the file could not be written (a message box says why).
bool AskToTrustCertificate(QWidget* parent, const std::string& server, const TlsOutcome& refusal,
                           const std::string& section, const std::string& path);

}  // namespace vigilaro
