/*
 * Dial-up networking through pppd. CreateDialUp looks for an executable pppd and gives either a
 * NoDialUp, whose Dial always fails, or a PppdDialUp. Dial turns the phone setting into pppd
 * arguments with CallArguments; RunPppd then spawns pppd in updetach mode with the secrets on a
 * pipe, waits for it to exit, and reads the daemon's pid from its pid file. HangUp signals that
 * daemon, and IsOurLink checks a pid against our link name before any signal or success. SetError
 * stores the reason for a failure under a mutex, so ErrorText can read it from another thread.
 */
#include "platform/dialup.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/unique_fd.h"

extern char** environ;

namespace vigilaro {

void CWebWorld::SetDialParameters(const std::string& phoneNumber, const std::string& userName,
                                  const std::string& password) {
    // The values are stored as given and read by the next Dial.
    phone_ = phoneNumber;
    user_ = userName;
    password_ = password;
}

std::string CWebWorld::ErrorText() const {
    std::lock_guard<std::mutex> lock(errorLock_);
    return error_;
}

void CWebWorld::SetError(const std::string& text) {
    std::lock_guard<std::mutex> lock(errorLock_);
    error_ = text;
}

std::vector<std::string> DialUpPeerNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads make a missing or unreadable folder give an empty list instead of
    // throwing; only regular files count, and the names are sorted.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string PppdExitText(int status) {
    static const char* const kTexts[] = {
        "The dial-up link is up.",
        "pppd ended with a fatal error.",
        "pppd refused its options.",
        "pppd is not setuid-root and needs root rights.",
        "The kernel does not support PPP.",
        "pppd was stopped by a signal.",
        "The modem's serial port could not be locked.",
        "The modem's serial port could not be opened.",
        "The connect script failed (no answer, busy or no carrier).",
        "The pty command failed.",
        "The PPP negotiation failed.",
        "The peer failed to authenticate itself.",
        "The link was idle and was ended.",
        "The connect time limit was reached.",
        "Callback was negotiated.",
        "The peer stopped answering.",
        "The modem hung up.",
        "A loopback was detected.",
        "The modem's init script failed.",
        "Authentication to the peer failed (user name or password refused).",
    };
    // The table is indexed by pppd's exit status, 0 to 19; any other status gets the generic text
    // with its number.
    if (status >= 0 && status < static_cast<int>(std::size(kTexts))) {
        return kTexts[status];
    }
    return "Undefined RAS Dial Error (" + std::to_string(status) + ").";
}

std::string FindPppd(const std::string& pathVariable, const std::string& systemFolders) {
    // PATH comes first, so its pppd wins over the other folders. Empty entries, as from an unset
    // PATH, are skipped. The first regular file this process may execute is returned, and an empty
    // string means none was found.
    const std::string folders = pathVariable + ":" + systemFolders;
    std::stringstream in(folders);
    std::string folder;
    while (std::getline(in, folder, ':')) {
        if (folder.empty()) {
            continue;
        }
        const std::string candidate = folder + "/pppd";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

namespace {

class NoDialUp : public CWebWorld {
public:
    bool Available() const override { return false; }
    // Always fails with kDialUpNotAvailable; this object is what a missing pppd gives.
    bool Dial() override {
        SetError(kDialUpNotAvailable);
        connected_ = false;
        return false;
    }
    bool HangUp() override {
        connected_ = false;
        return true;
    }
};

bool IsDialCharacter(char c) {
    // Digits and the dial modifier characters a modem dial string takes. Spaces and '-' are
    // accepted in the setting but dropped from the number, so "12 34-5" dials 12345.
    return (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == ',' || c == 'W' ||
           c == 'w' || c == 'P' || c == 'p' || c == 'T' || c == 't';
}

// A text as one pppd option word in double quotes.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        // Line breaks become spaces so a value cannot start a new option line; a"b becomes "a\"b".
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
        out += c;
    }
    return out + "\"";
}

class PppdDialUp : public CWebWorld {
public:
    explicit PppdDialUp(PppdOptions options)
        : options_(std::move(options)), linkName_("vigilaro-" + std::to_string(::getpid())) {}

    ~PppdDialUp() override {
        if (IsConnected()) {
            HangUp();
        }
    }

    bool Available() const override { return true; }

    std::string SetupProblem(const std::string& phoneNumber) const override {
        std::string problem;
        CallArguments(phoneNumber, problem);
        return problem;
    }

    bool Dial() override {
        // A second Dial while connected does nothing and succeeds.
        if (IsConnected()) {
            return true;
        }
        // updetach keeps the started pppd in the foreground until the link is up or has failed,
        // then leaves a daemon; linkname fixes the daemon's pid file name.
        std::vector<std::string> args = {options_.pppdPath, "updetach", "linkname", linkName_};
        std::string problem;
        const std::vector<std::string> call = CallArguments(phone_, problem);
        if (call.empty()) {
            SetError(problem);
            return false;
        }
        args.insert(args.end(), call.begin(), call.end());
        // User name and password reach pppd through a pipe read as an options file, so they
        // never show in the process list and never touch the disk.
        args.insert(args.end(), {"file", "/dev/fd/3"});
        std::string secrets;
        if (!user_.empty()) {
            secrets += "user " + Quoted(user_) + "\n";
        }
        if (!password_.empty()) {
            secrets += "password " + Quoted(password_) + "\n";
        }
        // With no user name and no password, the pipe is still passed and is closed empty.
        return RunPppd(args, secrets);
    }

    bool HangUp() override {
        const pid_t pid = daemonPid_;
        // daemonPid_ is -1 when no link was brought up, and a pid that no longer belongs to our
        // link counts as already ended.
        if (pid <= 0 || !IsOurLink(pid)) {
            // Nothing of ours is up (the link went down by itself): nothing to end.
            daemonPid_ = -1;
            connected_ = false;
            return true;
        }
        // ESRCH means the process ended between the check and the signal, which still counts as
        // success.
        if (::kill(pid, SIGTERM) != 0 && errno != ESRCH) {
            SetError("Undefined RAS HangUp Error (" + std::to_string(errno) + ").");
            return false;
        }
        // 200 checks 50 ms apart make the 10 seconds named in the error below.
        for (int i = 0; i < 200 && IsOurLink(pid); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (IsOurLink(pid)) {
            SetError("The dial-up link did not end within 10 seconds.");
            return false;
        }
        daemonPid_ = -1;
        connected_ = false;
        return true;
    }

private:
    // pppd's arguments that say whom to call for this phone setting; empty, with the reason in
    // problem, when the machine has no peer for it.
    std::vector<std::string> CallArguments(std::string phone, std::string& problem) const {
        // Trailing spaces are trimmed before both tests, so "123 " is looked up as "123".
        while (!phone.empty() && phone.back() == ' ') {
            phone.pop_back();
        }
        const bool isNumber = !phone.empty() && phone.find_first_not_of("0123456789+*#,WwPpTt -") ==
                                                    std::string::npos;
        // A peer name takes only letters, digits, '-', '_' and '.', and cannot start with '.', so
        // it always names a file directly inside peersDir. The peer test comes first, so a setting
        // that is a number and also names a peer file calls that peer.
        if (!phone.empty() &&
            phone.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"
                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZ-_.") == std::string::npos &&
            phone[0] != '.' && FileExists(options_.peersDir + "/" + phone)) {
            // A peer file of the system names the device, the chat script and the rest.
            return {"call", phone};
        }
        if (!isNumber) {
            problem = "The dial-up phone number is neither a number nor a peer of " +
                      options_.peersDir + ".";
            return {};
        }
        // A plain number needs the peer file named vigilaro, which holds the modem settings.
        if (!FileExists(options_.peersDir + "/vigilaro")) {
            problem = "Dial-up is not set up: a phone number needs the peer file " +
                      options_.peersDir + "/vigilaro that names the modem.";
            return {};
        }
        std::string digits;
        for (char c : phone) {
            if (IsDialCharacter(c)) {
                digits += c;
            }
        }
        // The "vigilaro" peer file names the modem; the number goes to its chat script.
        return {"call", "vigilaro", "connect",
                "/usr/sbin/chat -v ABORT BUSY ABORT 'NO CARRIER' '' ATDT" + digits + " CONNECT ''"};
    }

    // True while pid is a live pppd started for our link name: a pid reused by another
    // program is never signalled.
    bool IsOurLink(pid_t pid) const {
        // cmdline holds the arguments separated by NUL bytes, and reads as empty when the process
        // is gone.
        std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string statLine;
        std::getline(stat, statLine);
        // The state letter follows ") " after the command name; rfind finds the last ')' because
        // the name itself may contain one.
        const size_t close = statLine.rfind(')');
        if (close != std::string::npos && close + 2 < statLine.size() &&
            statLine[close + 2] == 'Z') {
            return false;  // ended, not yet reaped by its parent
        }
        // Matching "linkname", NUL, our name, NUL requires the two to be adjacent whole arguments,
        // so a longer link name that begins with ours does not match.
        std::string wanted = "linkname";
        wanted += '\0';
        wanted += linkName_;
        wanted += '\0';
        return all.find(wanted) != std::string::npos;
    }

    bool RunPppd(const std::vector<std::string>& args, const std::string& secrets) {
        int fds[2];
        // O_CLOEXEC keeps both ends out of the child. The read end reaches it only as descriptor
        // 3, through the dup2 below, which leaves that copy open across exec.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            SetError("Undefined RAS Dial Error (" + std::to_string(errno) + ").");
            return false;
        }
        UniqueFd readEnd(fds[0]);
        UniqueFd writeEnd(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // pppd's standard input, output and error go to /dev/null, and every descriptor from 4 up
        // is closed in the child, so it inherits nothing else.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, readEnd.Get(), 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            // posix_spawn takes char* but does not change the strings, and args outlives the call.
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        pid_t child = -1;
        const int spawned =
            ::posix_spawn(&child, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's read end must be closed so that pppd sees end of file once the write end
        // closes below.
        readEnd.Close();
        if (spawned != 0) {
            // posix_spawn returns the error number rather than setting errno.
            SetError("pppd could not be started (" + std::to_string(spawned) + ").");
            return false;
        }
        // A pipe holds far more than two option lines, so this never waits for pppd.
        WriteAllToFd(writeEnd.Get(), secrets.data(), secrets.size());
        writeEnd.Close();

        // With updetach pppd returns once the link is up (its daemon goes on) or has failed.
        int status = 0;
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.dialTimeoutMs);
        for (;;) {
            // Polled every 20 ms so the deadline can be checked; EINTR just retries.
            const pid_t done = ::waitpid(child, &status, WNOHANG);
            if (done == child) {
                break;
            }
            if (done < 0 && errno != EINTR) {
                SetError("Undefined RAS Dial Error (" + std::to_string(errno) + ").");
                return false;
            }
            if (std::chrono::steady_clock::now() >= end) {
                ::kill(child, SIGTERM);
                for (int i = 0; i < 40 && ::waitpid(child, &status, WNOHANG) == 0; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (::waitpid(child, &status, WNOHANG) == 0) {
                    ::kill(child, SIGKILL);
                    ::waitpid(child, &status, 0);
                }
                SetError("The dial-up link did not come up within " +
                         std::to_string(options_.dialTimeoutMs / 1000) + " seconds.");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A pppd ended by a signal is reported as status 5, the signal text of PppdExitText.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 5;
        if (code != 0) {
            SetError(PppdExitText(code));
            return false;
        }
        // pppd started with a link name writes the daemon's pid to ppp-<linkname>.pid in runDir;
        // the pid is checked against our link before it is kept.
        const std::string pidFile = options_.runDir + "/ppp-" + linkName_ + ".pid";
        std::ifstream in(pidFile);
        long pid = 0;
        if (!(in >> pid) || pid <= 0 || !IsOurLink(static_cast<pid_t>(pid))) {
            SetError("The dial-up link came up, but its pppd cannot be found in " + pidFile + ".");
            return false;
        }
        daemonPid_ = static_cast<pid_t>(pid);
        connected_ = true;
        LogInfo(LogCategory::Net,
                "dial-up link " + linkName_ + " is up (pppd " + std::to_string(pid) + ")");
        return true;
    }

    PppdOptions options_;
    std::string linkName_;
    pid_t daemonPid_ = -1;
};

}  // namespace

std::unique_ptr<CWebWorld> CreatePppdDialUp(PppdOptions options) {
    // No pppd path means dial-up is reported as unavailable.
    if (options.pppdPath.empty()) {
        return std::make_unique<NoDialUp>();
    }
    return std::make_unique<PppdDialUp>(std::move(options));
}

std::unique_ptr<CWebWorld> CreateDialUp() {
    const char* path = std::getenv("PATH");
    PppdOptions options;
    // An unset PATH gives an empty string, so only the folders FindPppd searches besides PATH are
    // tried.
    options.pppdPath = FindPppd(path ? path : "");
    return CreatePppdDialUp(std::move(options));
}

}  // namespace vigilaro
