// Timing runs of the FTP job for bench/transfer/run.sh, which starts vsftpd and puts curl
// beside it.
//   transfer_bench run PORT FOLDER passive|active [unique]   the timed FTP job over every file
//        of FOLDER (its list file names them), stepped as fast as the job allows: the clock is
//        moved on 500 ms per tick, so the transfer itself is measured. Prints "files N wall S steps
//        K": K steps at the 500 ms rhythm take K / 2 seconds of the real program's time.
//   transfer_bench ticks PORT FILE   the job uploads FILE while a 100 ms timer ticks on the
//        real clock. Prints "gap MS upload S": the longest time between two ticks while the
//        job ran, and how long the upload took (what one blocking step would have held the
//        window for).

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "net/transfer_jobs.h"
#include "settings/list_file.h"

namespace vigilaro {
namespace {

class QuietHost : public TransferHost {
public:
    void ShowStatusWindow() override {}
    void HideStatusWindow() override {}
    void AddStatusLine(const std::string& line) override {
        if (line.rfind("Upload:", 0) != 0 && line.find("...") == std::string::npos &&
            line.find('!') == std::string::npos && !line.empty()) {
            std::fprintf(stderr, "transfer_bench: %s\n", line.c_str());  // a failure
            failures++;
        }
    }
    bool HasSelectedCamera() override { return false; }
    bool TakePicture(const std::string&) override { return true; }
    void ConvertPicture(const std::string&) override {}
    void StartRecordingFor(const std::string&, int) override {}
    bool DetectorRunning() override { return false; }
    bool TransferTimeActive() override { return true; }
    int64_t Now() override { return 0; }
    int failures = 0;
};

class NoDial : public CWebWorld {
public:
    bool Available() const override { return true; }
    bool Dial() override { return false; }
    bool HangUp() override { return true; }
};

Settings BenchSettings(int port) {
    Settings s;
    s.dial_before_send = false;
    s.ftp_host = "127.0.0.1";
    s.ftp_port = port;
    s.ftp_user = "anonymous";
    s.ftp_password = "bench@example.com";
    s.ftp_dir = "";
    s.ftp_take_pic = false;
    s.tr_hide_status_window = false;
    return s;
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

int Run(int port, const std::string& folder, bool passive, bool unique) {
    SortedList list;
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        list.Add(e.path().string());
        ++files;
    }
    SaveListFile(list, kFilesTimedList);
    Settings s = BenchSettings(port);
    s.tr_unique_names = unique;
    s.ftp_passive = passive;
    QuietHost host;
    NoDial dial;
    TransferJobs jobs(s, host, dial);
    uint32_t clock = 1000000;
    SetClockForTests(clock);
    bool none = false;
    const uint32_t first = clock;
    const auto start = Clock::now();
    jobs.StartFtpJob();
    while (jobs.FtpRunning()) {
        clock += 100;
        SetClockForTests(clock);
        jobs.StepJobs(none, none);
        jobs.Worker().WaitIdle();
    }
    const double wall = Seconds(Clock::now() - start);
    std::printf("files %d wall %.4f rhythm %.1f\n", files, wall, (clock - first) / 1000.0);
    return host.failures == 0 ? 0 : 1;
}

int Ticks(int port, const std::string& file) {
    SortedList list;
    list.Add(file);
    SaveListFile(list, kFilesTimedList);
    Settings s = BenchSettings(port);
    QuietHost host;
    NoDial dial;
    TransferJobs jobs(s, host, dial);
    bool none = false;
    jobs.StartFtpJob();
    auto next = Clock::now();
    auto last = next;
    Clock::duration longest{};
    // From the tick that hands the upload to the worker to the tick that takes its result.
    Clock::time_point uploadStart{}, uploadEnd{};
    while (jobs.FtpRunning()) {
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
        const JobStep before = jobs.FtpJob().step;
        jobs.StepJobs(none, none);
        if (before == JobStep::UploadListed && uploadStart == Clock::time_point{}) {
            uploadStart = now;
        }
        if (before == JobStep::UploadListed && jobs.FtpJob().step != JobStep::UploadListed &&
            uploadEnd == Clock::time_point{}) {
            uploadEnd = now;
        }
    }
    std::printf("gap %.1f upload %.2f\n",
                std::chrono::duration<double, std::milli>(longest).count(),
                Seconds(uploadEnd - uploadStart));
    return host.failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace vigilaro

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run" && (argc == 5 || argc == 6)) {
        return vigilaro::Run(std::atoi(argv[2]), argv[3], std::string(argv[4]) == "passive",
                             argc == 6);
    }
    if (mode == "ticks" && argc == 4) {
        return vigilaro::Ticks(std::atoi(argv[2]), argv[3]);
    }
    std::fprintf(
        stderr,
        "usage: transfer_bench run PORT FOLDER passive|active [unique] | ticks PORT FILE\n");
    return 2;
}
