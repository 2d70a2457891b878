#pragma once
// `vigilaro ftp-upload FILE...` and `vigilaro send-mail [FILE...]`: the transfer settings of
// vglr.dat checked from a shell.

#include <cstdint>
#include <string>
#include <vector>

#include "net/ftp_client.h"
#include "net/mail_message.h"
#include "net/smtp.h"
#include "settings/settings_record.h"
#include "settings/toml_settings.h"

namespace vigilaro {

// Each returns the process exit code.
int RunFtpUploadCommand(const std::vector<std::string>& args);
int RunSendMailCommand(const std::vector<std::string>& args);

// A mail server setting may name a port after a colon ("mail.example.com:2525"); the name goes
// to server, the port (when there is a valid one) to port, which keeps its value otherwise.
void SplitSmtpServer(const std::string& setting, std::string& server, uint16_t& port);

// The [mail] section of vigilaro.toml in the working folder; the defaults when there is none.
MailExtra ReadMailExtra();
// Gives smtp the TLS choice and the trusted fingerprints of mail. Before SplitSmtpServer: with
// implicit TLS, a server setting without a port means port 465.
void ApplyMailSecurity(const MailExtra& mail, CSmtp& smtp);

// The [ftp] section of vigilaro.toml in the working folder; the defaults when there is none.
FtpExtra ReadFtpExtra();
// Gives ftp the TLS choice and the trusted fingerprints of the [ftp] section.
void ApplyFtpSecurity(const FtpExtra& settings, CFtpClient& ftp);

// Adds fingerprint to trusted_fingerprints of the [section] table ("mail" or "ftp") of the
// vigilaro.toml at path through the settings writer, so the other keys stay; a fingerprint
// listed already is not added again. False, with why, when the file could not be read whole
// (it is left as it is) or written.
bool TrustFingerprint(const std::string& path, const std::string& section,
                      const std::string& fingerprint, std::string& why);

// Writes the TLS choices and trusted fingerprints of mail and ftp to the [mail] and [ftp] tables
// of the vigilaro.toml at path, the other keys kept; nothing is written when they hold these
// values already. False, with why, as for TrustFingerprint.
bool StoreTransferSecurity(const std::string& path, const MailExtra& mail, const FtpExtra& ftp,
                           std::string& why);

// A fingerprint as a user may paste it (with or without colons, any case) in the form the
// program shows: "AB:CD:..." with 32 pairs. Empty when text is no SHA-256 fingerprint.
std::string NormalFingerprint(const std::string& text);

// The e-mail the settings describe (sender, subject, body text) to the recipients in to, the
// first as the main one; to must not be empty. Attachments are the caller's.
CMailMessage MailFromSettings(const Settings& s, const std::vector<std::string>& to);

// The status lines after SendMessage delivered a message: "Email Sending OK !" when every
// recipient accepted it, else "Email sent: N of M recipients accepted" and each refused one;
// then each attachment that did not go out whole, by name and why.
std::vector<std::string> MailSentLines(const CSmtp& smtp);
// True when the server took the message for every recipient.
bool AllRecipientsAccepted(const CSmtp& smtp);

}  // namespace vigilaro
