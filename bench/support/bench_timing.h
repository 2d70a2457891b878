#pragma once
// What the benchmarks measure with: the process's CPU time and the median of repeated runs.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vigilaro::bench {

// User and system CPU seconds of this process so far.
inline double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Median wall and CPU milliseconds of runs calls, after one call that warms up.
inline void Time(int runs, const std::function<void()>& work, double& wall, double& cpu) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> w, c;
    work();
    for (int i = 0; i < runs; ++i) {
        const double c0 = CpuSeconds();
        const auto t0 = Clock::now();
        work();
        w.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        c.push_back((CpuSeconds() - c0) * 1000);
    }
    std::sort(w.begin(), w.end());
    std::sort(c.begin(), c.end());
    wall = w[w.size() / 2];
    cpu = c[c.size() / 2];
}

// Wall and CPU milliseconds of one run of a peer tool; both -1 when it could not start or
// failed.
struct Timing {
    double wallMs = -1;
    double cpuMs = -1;
};

inline Timing RunPeer(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return {};
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {};
    }
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return {wall, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

}  // namespace vigilaro::bench
