// Timing runs of the network clients for bench/net/run.sh, which starts the servers and puts
// the figures beside curl's. Each mode prints "wall <seconds> cpu <seconds>".
//   net_bench ftp PORT FILE passive|active [BLOCK]   upload FILE to 127.0.0.1:PORT as
//                                            anonymous, BLOCK bytes per step (default the
//                                            client's own, 64 KiB)
//   net_bench mail PORT FILE                 one e-mail with FILE attached
//   net_bench http URL COUNT                 COUNT GetPage calls, a new CWebGrab each

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/ftp_client.h"
#include "net/smtp.h"
#include "net/web_grab.h"

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: net_bench ftp PORT FILE passive|active | mail PORT FILE | http URL COUNT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vigilaro;
    if (argc < 4) {
        return Usage();
    }
    const std::string mode = argv[1];
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    if (mode == "ftp" && (argc == 5 || argc == 6)) {
        CFtpClient ftp;
        if (argc == 6) {
            ftp.SetTransferBlockSize(static_cast<size_t>(std::atol(argv[5])));
        }
        ok = ftp.LogOn("127.0.0.1", std::atoi(argv[2]), "anonymous", "bench@example.com", "", "",
                       "", "", 0, 0) &&
             ftp.Upload("bench.bin", argv[3], std::string(argv[4]) == "passive");
        if (!ok) {
            std::fprintf(stderr, "net_bench: %s\n", ftp.Message().c_str());
        }
        ftp.LogOff();
    } else if (mode == "mail") {
        CSmtp smtp;
        smtp.port = static_cast<uint16_t>(std::atoi(argv[2]));
        CMailMessage m;
        m.senderAddress = "cam@example.com";
        m.recipientAddress = "owner@example.com";
        m.subject = "bench";
        m.AddBody(CMailBody("Look at the picture ...", "text/plain", "iso-8859-1", 0));
        m.AddAttachment(CMailAttachment(argv[3], "", 0, "", "iso-8859-1", 0));
        ok = smtp.Connect("127.0.0.1") && smtp.SendMessage(m) == 0;
        if (!ok) {
            std::fprintf(stderr, "net_bench: %s\n", smtp.LastResponse().c_str());
        }
        smtp.Close();
    } else if (mode == "http") {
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
