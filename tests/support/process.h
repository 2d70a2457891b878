#pragma once
// Runs the vigilaro executable as a user would, with its own environment, and reads its output.
// Unless the test names one, each program gets a runtime folder of its own (XDG_RUNTIME_DIR),
// so a copy the user runs meanwhile, with its one-instance lock, never ends it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace vigilaro::test {

class Process {
public:
    // env entries with an empty value are removed from the inherited environment.
    Process(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env = {}) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test that dies (a sanitizer's halt) takes its program along, so nothing holds
            // the test runner's output open.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
            for (const auto& [k, v] : env) {
                if (v.empty()) {
                    ::unsetenv(k.c_str());
                } else {
                    ::setenv(k.c_str(), v.c_str(), 1);
                }
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        fd_ = out[0];
    }
    ~Process() {
        if (pid_ > 0 && !exitCode_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            ::close(fd_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Reads output until it contains text or the time runs out.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
                return output_.find(text) != std::string::npos;
            }
        }
        return true;
    }

    void Signal(int sig) { ::kill(pid_, sig); }

    // The exit code, or nullopt when the process is still running after the limit.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!exitCode_) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > end) {
                return std::nullopt;
            }
            ReadSome(20);
        }
        while (ReadSome(0)) {
        }
        return exitCode_;
    }

    const std::string& Output() const { return output_; }

private:
    bool ReadSome(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        char buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }

    TempDir runtime_;  // made by mkdtemp: mode 0700
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string output_;
    std::optional<int> exitCode_;
};

}  // namespace vigilaro::test
