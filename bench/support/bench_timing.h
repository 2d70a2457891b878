#pragma once
// What the benchmarks measure with: the process's CPU time and the median of repeated runs.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <functional>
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

}  // namespace vigilaro::bench
