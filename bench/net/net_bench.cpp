// Timing runs of the network clients for bench/net/run.sh, which starts the servers and puts
// the figures beside curl's. Each mode prints "wall <seconds> cpu <seconds>".
//   net_bench ftp PORT FILE passive|active [BLOCK]   upload FILE to 127.0.0.1:PORT as
//                                            anonymous, BLOCK bytes per step (default the
//                                            client's own, 64 KiB)
//   net_bench ftps PORT FILE passive|active FINGERPRINT   the same in explicit FTPS, trusting
//                                            the server's certificate by its fingerprint
//   net_bench mail PORT FILE                 one e-mail with FILE attached
//   net_bench mail-starttls PORT FILE FINGERPRINT   the same over STARTTLS, trusting the
//                                            server's certificate by its fingerprint
//   net_bench mail-text FILE OUT             the same e-mail's text into OUT (for curl)
//   net_bench list FILE                      read a list file in one pass and, as before,
//                                            entry by entry from its start
//   net_bench http URL COUNT                 COUNT GetPage calls, a new CWebGrab each

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "net/ftp_client.h"
#include "net/smtp.h"
#include "net/web_grab.h"
#include "settings/list_file.h"
#include "support/bench_timing.h"

namespace {

using vigilaro::bench::CpuSeconds;

vigilaro::CMailMessage BenchMessage(const char* attachment) {
    vigilaro::CMailMessage m;
    m.senderAddress = "cam@example.com";
    m.recipientAddress = "owner@example.com";
    m.subject = "bench";
    m.AddBody(vigilaro::CMailBody("Look at the picture ...", "text/plain", "iso-8859-1", 0));
    m.AddAttachment(vigilaro::CMailAttachment(attachment, "", 0, "", "iso-8859-1", 0));
    return m;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: net_bench ftp PORT FILE passive|active | ftps PORT FILE passive|active "
                 "FINGERPRINT | mail PORT FILE | mail-starttls PORT FILE FINGERPRINT |"
                 " mail-text FILE OUT |"
                 " list FILE | http URL COUNT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vigilaro;
    if (argc < 3) {
        return Usage();
    }
    const std::string mode = argv[1];
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    const bool ftps = mode == "ftps" && argc == 6;
    if ((mode == "ftp" && (argc == 5 || argc == 6)) || ftps) {
        CFtpClient ftp;
        if (ftps) {
            ftp.SetSecurity(FtpSecurity::Explicit, {argv[5]});
        } else if (argc == 6) {
            ftp.SetTransferBlockSize(static_cast<size_t>(std::atol(argv[5])));
        }
        ok = ftp.LogOn("127.0.0.1", std::atoi(argv[2]), "anonymous", "bench@example.com", "", "",
                       "", "", 0, 0) &&
             ftp.Upload("bench.bin", argv[3], std::string(argv[4]) == "passive");
        if (!ok) {
            std::fprintf(stderr, "net_bench: %s\n", ftp.Message().c_str());
        }
        ftp.LogOff();
    } else if ((mode == "mail" && argc == 4) || (mode == "mail-starttls" && argc == 5)) {
        CSmtp smtp;
        smtp.port = static_cast<uint16_t>(std::atoi(argv[2]));
        if (argc == 5) {
            smtp.security = SmtpSecurity::StartTls;
            smtp.trustedFingerprints = {argv[4]};
        }
        CMailMessage m = BenchMessage(argv[3]);
        ok = smtp.Connect("127.0.0.1") && smtp.SendMessage(m) == 0;
        if (!ok) {
            std::fprintf(stderr, "net_bench: %s\n", smtp.Message().c_str());
        }
        smtp.Close();
    } else if (mode == "mail-text" && argc == 4) {
        CSmtp smtp;
        CMailMessage m = BenchMessage(argv[2]);
        ok = WriteFileAtomically(argv[3], smtp.BuildMessageText(m));
    } else if (mode == "list" && argc == 3) {
        std::vector<std::string> entries;
        ok = ReadListFile(argv[2], entries);
        const double once =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // What the e-mail command did before: each entry looked up from the file's start.
        const auto before = std::chrono::steady_clock::now();
        const int n = ReadListCount(argv[2]);
        size_t same = 0;
        for (int i = 0; i < n; ++i) {
            same += ReadListEntry(i, argv[2]) == entries[static_cast<size_t>(i)];
        }
        const double each =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        ok = ok && same == entries.size();
        std::printf("entries %zu one-pass %.4f entry-by-index %.4f\n", entries.size(), once, each);
        return ok ? 0 : 1;
    } else if (mode == "http" && argc == 4) {
        const int count = std::atoi(argv[3]);
        ok = true;
        for (int i = 0; i < count && ok; ++i) {
            CWebGrab grab;
            std::string page;
            int n = 0;
            ok = grab.GetPage(argv[2], page, n) && n > 0;
        }
    } else {
        return Usage();
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("wall %.4f cpu %.4f\n", wall, CpuSeconds());
    return ok ? 0 : 1;
}
