// vigilaro ftp-upload FILE... and vigilaro send-mail [FILE...]: the transfer settings of
// vglr.dat put to work from a shell, printing the lines the transfer status window shows.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/path.h"
#include "net/ftp_client.h"
#include "net/net_commands.h"
#include "net/smtp.h"
#include "net/tls_connection.h"
#include "settings/list_file.h"
#include "settings/settings_file.h"

namespace vigilaro {

namespace {

// Flushes after each line so that a caller reading the output through a pipe sees every step as it
// happens, not when the stdio buffer fills.
void Status(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Only fileFound of the load result is checked. The command string names the subcommand in the
// error message, and false tells the caller to exit with 1.
bool LoadWorkingSettings(Settings& s, const char* command) {
    SettingsHost host;
    if (!LoadSettings(s, host).fileFound) {
        std::fprintf(stderr, "vigilaro %s: there is no settings file %s in the working folder\n",
                     command, kSettingsFileName);
        return false;
    }
    return true;
}

}  // namespace

// Example: "mail.example.com:2525" has one colon with digits after it, so server becomes
// "mail.example.com" and port becomes 2525. "::1" has two colons, and "host:" ends at its colon,
// so each stays whole as server with port untouched.
void SplitSmtpServer(const std::string& setting, std::string& server, uint16_t& port) {
    server = setting;
    const size_t colon = setting.rfind(':');
    // rfind differing from find means there is more than one colon, and the setting is then kept
    // whole.
    if (colon == std::string::npos || colon + 1 == setting.size() || setting.find(':') != colon) {
        return;
    }
    long value = 0;
    for (size_t i = colon + 1; i < setting.size(); ++i) {
        // Checking value before each multiplication ends a long digit run early. For "x:700000"
        // the sixth digit finds value at 70000 and returns. "x:70000" finishes the loop at 70000
        // and is refused below instead.
        if (setting[i] < '0' || setting[i] > '9' || value > 65535) {
            return;
        }
        value = value * 10 + (setting[i] - '0');
    }
    // Port 0 is refused as well, so port keeps whatever the caller set, such as 465 from
    // ApplyMailSecurity.
    if (value >= 1 && value <= 65535) {
        server = setting.substr(0, colon);
        port = static_cast<uint16_t>(value);
    }
}

MailExtra ReadMailExtra() {
    ExtraSettings extra;
    // A damaged file is reported (and its defaults used) but left where it is for the program.
    ReadExtraSettings(kExtraSettingsFileName, extra, false);
    return extra.mail;
}

void ApplyMailSecurity(const MailExtra& mail, CSmtp& smtp) {
    // The settings reader refuses any other value; starttls is its default as well.
    if (!ParseSmtpSecurity(mail.security, smtp.security)) {
        smtp.security = SmtpSecurity::StartTls;
    }
    if (smtp.security == SmtpSecurity::Tls) {
        smtp.port = 465;
    }
    smtp.trustedFingerprints = mail.trustedFingerprints;
}

FtpExtra ReadFtpExtra() {
    ExtraSettings extra;
    ReadExtraSettings(kExtraSettingsFileName, extra, false);
    return extra.ftp;
}

void ApplyFtpSecurity(const FtpExtra& settings, CFtpClient& ftp) {
    // The settings reader refuses any other value; none is its default as well.
    FtpSecurity security = FtpSecurity::None;
    if (!ParseFtpSecurity(settings.security, security)) {
        security = FtpSecurity::None;
    }
    ftp.SetSecurity(security, settings.trustedFingerprints);
}

// Both sides go through CanonicalFingerprint, so the same fingerprint written in another form
// counts as listed. A new one is stored as the caller gave it.
bool TrustFingerprint(const std::string& path, const std::string& section,
                      const std::string& fingerprint, std::string& why) {
    ExtraSettings extra;
    const ExtraLoadResult loaded = ReadExtraSettings(path, extra, false);
    if (loaded.damaged) {
        // Writing now would replace what the user still has to mend with the defaults.
        why = "cannot read " + path + ": " + loaded.damage;
        return false;
    }
    // "cameras" is accepted too; any other section name yields null.
    std::vector<std::string>* list = section == "mail"      ? &extra.mail.trustedFingerprints
                                     : section == "ftp"     ? &extra.ftp.trustedFingerprints
                                     : section == "cameras" ? &extra.cameras.trustedFingerprints
                                                            : nullptr;
    if (!list) {
        why = "no such table: " + section;
        return false;
    }
    for (const std::string& f : *list) {
        if (CanonicalFingerprint(f) == CanonicalFingerprint(fingerprint)) {
            // Already listed: true without writing, so the file is not touched.
            return true;
        }
    }
    list->push_back(fingerprint);
    if (!WriteExtraSettings(path, extra)) {
        why = "cannot write " + path;
        return false;
    }
    return true;
}

bool StoreTransferSecurity(const std::string& path, const MailExtra& mail, const FtpExtra& ftp,
                           std::string& why) {
    ExtraSettings extra;
    const ExtraLoadResult loaded = ReadExtraSettings(path, extra, false);
    if (loaded.damaged) {
        why = "cannot read " + path + ": " + loaded.damage;
        return false;
    }
    // Only these four values are compared, but when any differs the whole mail and ftp structs
    // below replace the ones read from the file.
    if (extra.mail.security == mail.security &&
        extra.mail.trustedFingerprints == mail.trustedFingerprints &&
        extra.ftp.security == ftp.security &&
        extra.ftp.trustedFingerprints == ftp.trustedFingerprints) {
        return true;
    }
    extra.mail = mail;
    extra.ftp = ftp;
    if (!WriteExtraSettings(path, extra)) {
        why = "cannot write " + path;
        return false;
    }
    return true;
}

// Colons, spaces and tabs are dropped, and any other non-hex character gives empty. Example: "ab
// cd ..." with 64 hex digits becomes "AB:CD:..." of 95 characters. 62 or 66 digits give empty.
std::string NormalFingerprint(const std::string& text) {
    std::string hex;
    for (const char c : text) {
        if (c == ':' || c == ' ' || c == '\t') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return {};
        }
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (hex.size() != 64) {
        return {};
    }
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (i > 0) {
            out += ':';
        }
        out += hex.substr(i, 2);
    }
    return out;
}

int RunFtpUploadCommand(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "vigilaro ftp-upload: name at least one file to upload\n");
        // 2 marks a usage error; every other failure below exits with 1.
        return 2;
    }
    Settings s;
    if (!LoadWorkingSettings(s, "ftp-upload")) {
        return 1;
    }
    CFtpClient ftp;
    ApplyFtpSecurity(ReadFtpExtra(), ftp);
    Status("Logon to FTP Server ...");
    if (!ftp.LogOn(s.ftp_host, s.ftp_port, s.ftp_user, s.ftp_password, "", s.ftp_host, s.ftp_user,
                   s.ftp_password, s.ftp_port, 0)) {
        Status(ftp.Message());
        // LogOff runs even after a failed logon, before the final status line.
        ftp.LogOff();
        Status("Finish !");
        return 1;
    }
    Status("Logon OK ...");
    if (!ftp.TlsDescription().empty()) {
        Status("Encrypted: " + ftp.TlsDescription());
    }
    bool ok = true;
    if (!s.ftp_dir.empty()) {
        Status("Change Directory ...");
        if (!ftp.Command("CWD " + s.ftp_dir)) {
            Status(ftp.Message());
            ftp.LogOff();
            Status("Finish !");
            return 1;
        }
        Status("Change Directory OK ...");
    }
    Status("Uploading Files ...");
    for (const std::string& path : args) {
        Status("Upload: " + path + " ");
        // Each file is stored under its file-name part in the current remote folder. A failed
        // upload is reported and the loop goes on with the rest, but the exit code becomes 1.
        if (!ftp.Upload(FileNamePart(path), path, s.ftp_passive)) {
            Status(ftp.Message());
            ok = false;
        }
    }
    Status("Uploading Files Finished ...");
    ftp.LogOff();
    Status("Logout from FTP Server ...");
    Status("Finish !");
    return ok ? 0 : 1;
}

int RunSendMailCommand(const std::vector<std::string>& args) {
    Settings s;
    if (!LoadWorkingSettings(s, "send-mail")) {
        return 1;
    }
    // The list is read once, in file order; it may be long.
    std::vector<std::string> to;
    std::string listError;
    // A missing list is an empty one; a refused one (too large, not a file) says why.
    if (!ReadListFile(kMailToList, to, &listError) && listError.rfind("cannot open", 0) != 0) {
        std::fprintf(stderr, "vigilaro send-mail: %s\n", listError.c_str());
        return 1;
    }
    // Checked here because MailFromSettings calls to.at(0), which throws on an empty list.
    if (to.empty()) {
        std::fprintf(stderr, "vigilaro send-mail: %s names no recipient\n", kMailToList);
        return 1;
    }
    Status("Sending Email ...");
    CMailMessage message = MailFromSettings(s, to);
    bool ok = true;
    for (const std::string& path : args) {
        Status("Attach File: " + path);
        message.AddAttachment(CMailAttachment(path, "", 0, "", "", kEncodingAuto));
    }
    CSmtp smtp;
    if (s.mail_auth) {
        smtp.userName = s.mail_user;
        smtp.password = s.mail_password;
    }
    // ApplyMailSecurity must come before SplitSmtpServer. A port written in the server setting
    // then overrides the 465 of implicit TLS, while a setting without a port keeps it.
    ApplyMailSecurity(ReadMailExtra(), smtp);
    std::string server;
    SplitSmtpServer(s.mail_smtp_server, server, smtp.port);
    Status("Try to connect ...");
    if (!smtp.Connect(server)) {
        // Why: the server's refusal (a 554 greeting, a failed authentication) or no answer.
        if (!smtp.Message().empty()) {
            Status(smtp.Message());
        }
        Status("Connection Error !");
        Status("Finish !");
        return 1;
    }
    Status("Connection OK !");
    if (!smtp.TlsDescription().empty()) {
        Status("Encrypted: " + smtp.TlsDescription());
    }
    if (!smtp.Notice().empty()) {
        Status(smtp.Notice());
    }
    const int result = smtp.SendMessage(message);
    // Zero means the message was delivered, possibly not to every recipient or without every
    // attachment. Any other value is a failure, and its refused recipients and the server's
    // message are printed.
    if (result == 0) {
        // A refused recipient or a file left out does not stop the message for the rest, but
        // is not a success.
        for (const std::string& line : MailSentLines(smtp)) {
            Status(line);
        }
        // A message that only some recipients accepted still makes the command exit with 1.
        ok = ok && AllRecipientsAccepted(smtp);
        for (const CSmtp::AttachmentOutcome& a : smtp.Attachments()) {
            // Each attachment that did not go out whole goes to stderr as well. The status lines
            // above already named it through MailSentLines.
            if (!a.sentWhole) {
                std::fprintf(stderr, "vigilaro send-mail: %s not sent: %s\n", a.path.c_str(),
                             a.problem.c_str());
                ok = false;
            }
        }
    } else {
        for (const std::string& refused : smtp.RefusedRecipients()) {
            Status(refused);
        }
        Status("Email Sending Error !");
        const std::string why =
            smtp.Message().empty() ? "no answer from the server" : smtp.Message();
        Status(why);
        std::fprintf(stderr, "vigilaro send-mail: %s\n", why.c_str());
        ok = false;
    }
    smtp.Close();
    Status("Finish !");
    return ok ? 0 : 1;
}

bool AllRecipientsAccepted(const CSmtp& smtp) {
    // Counts are compared, so zero recipients with zero accepted also counts as all accepted.
    return smtp.AcceptedCount() == smtp.RecipientCount();
}

// Example: three recipients and two accepted give "Email sent: 2 of 3 recipients accepted", then
// the line for the refused one, then a line for each attachment not sent whole.
std::vector<std::string> MailSentLines(const CSmtp& smtp) {
    std::vector<std::string> lines;
    if (AllRecipientsAccepted(smtp)) {
        lines.push_back("Email Sending OK !");
    } else {
        lines.push_back("Email sent: " + std::to_string(smtp.AcceptedCount()) + " of " +
                        std::to_string(smtp.RecipientCount()) + " recipients accepted");
        lines.insert(lines.end(), smtp.RefusedRecipients().begin(), smtp.RefusedRecipients().end());
    }
    for (const CSmtp::AttachmentOutcome& a : smtp.Attachments()) {
        if (!a.sentWhole) {
            lines.push_back("Attachment not sent: " + a.path + ": " + a.problem);
        }
    }
    return lines;
}

CMailMessage MailFromSettings(const Settings& s, const std::vector<std::string>& to) {
    CMailMessage message;
    message.senderName = s.mail_from_name;
    message.senderAddress = s.mail_from_address;
    message.subject = s.mail_subject;
    // at throws std::out_of_range on an empty list. Every further address is added as another
    // recipient with an empty display name.
    message.recipientAddress = to.at(0);
    for (size_t i = 1; i < to.size(); ++i) {
        message.AddRecipient({"", to[i]});
    }
    // No charset named: the mailer labels the text by what it is (us-ascii, utf-8 or
    // iso-8859-1), since the settings hold the text as it was typed.
    message.AddBody(CMailBody(s.mail_body, "text/plain", "", kEncodingAuto));
    return message;
}

}  // namespace vigilaro
