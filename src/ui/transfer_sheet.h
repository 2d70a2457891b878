#pragma once
// The File-transfer sheet "FTP / Email / Permanent-Picture-Mode": five pages that edit every
// setting of the transfers (when they may run, FTP, e-mail, the permanent picture mode, dial-up)
// and test buttons that start the FTP and e-mail jobs at once. Each page loads the settings when
// it becomes the active tab and stores them when it is left, with the limits of each number.
// Main thread only.

#include <string>
#include <vector>

#include "settings/settings_record.h"
#include "settings/toml_settings.h"
#include "ui/list_dialogs.h"
#include "ui/sheet2.h"
#include "ui/sheet_fields.h"
#include "ui/time_window_controls.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace vigilaro {

class TlsControls;

// What the sheet's test buttons reach: the transfer jobs.
class TransferSheetActions {
public:
    virtual ~TransferSheetActions() = default;
    virtual bool FtpJobRunning() const = 0;
    // Starts the FTP job now, with the settings as the sheet has just stored them.
    virtual void TransferNow() = 0;
    // Stops a running FTP job: logs off, hangs up the link it dialled, reports each step in the
    // status window. Does nothing when no FTP job runs.
    virtual void StopTransfer() = 0;
    virtual bool MailJobRunning() const = 0;
    // Asks the e-mail job to start now.
    virtual void SendMailNow() = 0;
};

// What the DialUp page offers: whether this computer can dial at all, and the links it knows
// (peer names a dial-up can be started with).
struct DialUpChoices {
    bool available = false;
    std::string unavailableReason;  // shown on the page when not available
    std::vector<std::string> entries;
};

// "General": when transfers may run and which of them are switched on.
class Activate : public SheetPage {
    Q_OBJECT
public:
    Activate(Settings& settings, QWidget* parent = nullptr);
    void OnShown() override;
    void OnLeft() override;

private:
    Settings& settings_;
    TimeWindowControls* window_;
    QCheckBox* deleteAfter_;
    QCheckBox* unique_;
    QCheckBox* ftpOn_;
    QCheckBox* mailOn_;
    QCheckBox* ppmOn_;
};

// "DialUp": the link to dial before sending.
class page_dialup : public SheetPage {
    Q_OBJECT
public:
    page_dialup(Settings& settings, const DialUpChoices& dialUp, QWidget* parent = nullptr);
    void OnShown() override;
    void OnLeft() override;

private:
    Settings& settings_;
    QComboBox* phone_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* attempts_;
    QLineEdit* pause_;
    QCheckBox* dialBefore_;
    QCheckBox* hideStatus_;
};

// "FTP": the server and its encryption, the schedule, the files, and the test buttons of the
// FTP job. tls: the [ftp] choices of vigilaro.toml, edited like settings.
class page_ftp : public SheetPage {
    Q_OBJECT
public:
    page_ftp(Settings& settings, FtpExtra& tls, TransferSheetActions& actions, FileChooser& chooser,
             QWidget* parent = nullptr);
    void OnShown() override;
    void OnLeft() override;

private:
    void ShowPictureFile();

    Settings& settings_;
    FtpExtra& tls_;
    TransferSheetActions& actions_;
    FileChooser& chooser_;
    TlsControls* tlsControls_;
    QLineEdit* host_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* port_;
    QCheckBox* passive_;
    QLineEdit* dir_;
    QCheckBox* every_;
    QLineEdit* interval_;
    QCheckBox* takePic_;
    QLabel* picFile_;
    QPushButton* transferNow_;
};

// "Email Sending": the server, the message, the recipients, and the test button of the e-mail
// job. The recipients are the list file "email_to.dat", sorted. tls: the [mail] choices of
// vigilaro.toml.
class page_email : public SheetPage {
    Q_OBJECT
public:
    page_email(Settings& settings, MailExtra& tls, TransferSheetActions& actions,
               FileChooser& chooser, QWidget* parent = nullptr);
    void OnShown() override;
    void OnLeft() override;

private:
    void ShowFiles();

    Settings& settings_;
    MailExtra& tls_;
    TransferSheetActions& actions_;
    FileChooser& chooser_;
    TlsControls* tlsControls_;
    QLineEdit* fromName_;
    QLineEdit* fromAddress_;
    QLineEdit* insertEdit_;
    QListWidget* recipients_;
    QLineEdit* server_;
    QCheckBox* auth_;
    QLineEdit* user_;
    QLineEdit* password_;
    QLineEdit* subject_;
    QPlainTextEdit* body_;
    QCheckBox* every_;
    QLineEdit* interval_;
    QCheckBox* takePic_;
    QLabel* picFile_;
    QCheckBox* avi_;
    QLineEdit* aviSeconds_;
    QLabel* aviFile_;
};

// "Perm.Pic.Mode": one picture kept current on disk and on the FTP server.
class page_ppm : public SheetPage {
    Q_OBJECT
public:
    page_ppm(Settings& settings, FileChooser& chooser, QWidget* parent = nullptr);
    void OnShown() override;
    void OnLeft() override;

private:
    Settings& settings_;
    FileChooser& chooser_;
    QRadioButton* every_;
    QLineEdit* interval_;
    QRadioButton* continuous_;
    QButtonGroup* mode_;
    QLabel* picFile_;
    QCheckBox* stopAfter_;
    QLineEdit* stopSeconds_;
    QCheckBox* restartAfter_;
    QLineEdit* restartSeconds_;
    QCheckBox* sendJpg_;
    QCheckBox* sendGif_;
};

// The sheet with its five pages, not yet shown. extra: the caller's copy of vigilaro.toml's
// settings, whose [mail] and [ftp] choices the pages edit (the caller stores them).
sheet2* MakeTransferSheet(QWidget* parent, Settings& settings, ExtraSettings& extra,
                          TransferSheetActions& actions, const DialUpChoices& dialUp,
                          FileChooser& chooser);

// Builds the sheet and runs it modally. The caller keeps the main window's controls disabled
// meanwhile and refuses a second opening; the result is QDialog's.
int RunTransferSheet(QWidget* parent, Settings& settings, ExtraSettings& extra,
                     TransferSheetActions& actions, const DialUpChoices& dialUp,
                     FileChooser& chooser = PlatformFileChooser());

}  // namespace vigilaro
