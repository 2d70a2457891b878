#pragma once
// The encryption part of the FTP and e-mail pages: the TLS choice for the server, the
// fingerprints of the certificates the user trusts (shown, removed, pasted in), and "Test
// Connection", which runs off the window thread and reports what the connection was like. A
// certificate the test finds untrusted can be trusted from there. Main thread only.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "net/server_check.h"
#include "ui/certificate_dialog.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vigilaro {

class TlsControls : public QWidget {
    Q_OBJECT
public:
    struct Mode {
        QString label;
        std::string value;  // as vigilaro.toml holds it
    };
    // firstId: the control number of the first control, the others follow. plainWarning, when
    // given, is shown while the choice is "none".
    TlsControls(std::vector<Mode> modes, int firstId, const QString& plainWarning, QWidget* parent);

    void Show(const std::string& security, const std::vector<std::string>& fingerprints);
    std::string Security() const;
    std::vector<std::string> Fingerprints() const;

    // Gives the check to run for "Test Connection", with the page's values as they are now.
    // It runs on a worker thread: it must hold copies, never the page.
    std::function<std::function<ServerCheck()>()> prepareCheck;

    QComboBox* SecurityBox() const { return security_; }
    QLabel* PlainWarning() const { return warning_; }
    QListWidget* FingerprintList() const { return list_; }
    QLineEdit* PasteEdit() const { return paste_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* RemoveButton() const { return remove_; }
    QPushButton* TestButton() const { return test_; }
    QLabel* Result() const { return result_; }
    // The trust question a refused test opened, while it is open.
    CertificateDialog* OpenQuestion() const { return question_; }

private:
    void AddFingerprint(const std::string& fingerprint);
    void RunTest();
    void ShowCheck(const ServerCheck& check);

    std::string plainValue_;
    QComboBox* security_;
    QLabel* warning_;
    QListWidget* list_;
    QLineEdit* paste_;
    QPushButton* add_;
    QPushButton* remove_;
    QPushButton* test_;
    QLabel* result_;
    QPointer<CertificateDialog> question_;
};

}  // namespace vigilaro
