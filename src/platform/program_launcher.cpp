/*
 * Starts an outside program from one command line without a shell. SplitCommandLine breaks the
 * line into words with shell-like quoting but no expansion. LaunchProgram spawns the first word,
 * searched in PATH, with stdin on /dev/null and a clean signal setup. A detached thread then waits
 * for the child so it does not linger as a zombie, and logs a non-zero exit code.
 */
#include "platform/program_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/log.h"

extern char** environ;

namespace vigilaro {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Runs on a thread of its own: waits for the program to end and collects its status.
void Reap(pid_t pid, std::string program) {
    int status = 0;
    // Retried only when a signal interrupts the wait. Any other failure leaves status at 0, so
    // nothing is logged; a program ended by a signal is not logged either.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        LogInfo(LogCategory::Motion,
                program + " ended with exit code " + std::to_string(WEXITSTATUS(status)));
    }
}

// Owners of the spawn attributes, so every return releases them.
struct SpawnActions {
    SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
    posix_spawn_file_actions_t actions;
};
struct SpawnAttributes {
    SpawnAttributes() { ::posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes); }
    posix_spawnattr_t attributes;
};

}  // namespace

std::optional<std::vector<std::string>> SplitCommandLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (IsBlank(c)) {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (++i == line.size()) {
                return std::nullopt;
            }
            word += line[i];
        } else if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                return std::nullopt;
            }
            word += line.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == line.size()) {
                    return std::nullopt;
                }
                if (line[i] == '"') {
                    break;
                }
                if (line[i] == '\\' && i + 1 < line.size() &&
                    std::strchr("\"\\$`", line[i + 1]) != nullptr) {
                    ++i;
                }
                word += line[i];
            }
        } else {
            word += c;
        }
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return words;
}

pid_t LaunchProgram(const std::string& commandLine) {
    const auto words = SplitCommandLine(commandLine);
    if (!words) {
        LogWarning(LogCategory::Motion, "the program line has an open quote: " + commandLine);
        return -1;
    }
    if (words->empty()) {
        LogWarning(LogCategory::Motion, "no program to start is set");
        return -1;
    }
    // The pointers point into the strings of words, which live until posix_spawnp has copied them.
    std::vector<char*> argv;
    for (const std::string& w : *words) {
        argv.push_back(const_cast<char*>(w.c_str()));
    }
    argv.push_back(nullptr);

    // Standard input reads /dev/null, so the program never waits on this process's terminal.
    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
    // The program gets default signal handling and an empty signal mask, whatever this
    // process blocks or ignores for itself.
    SpawnAttributes attributes;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Only these eight are reset to default; the child inherits the ignored state of any other
    // signal.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, sig);
    }
    ::posix_spawnattr_setsigmask(&attributes.attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes.attributes,
                               POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, argv[0], &actions.actions, &attributes.attributes,
                                     argv.data(), environ);
    if (error != 0) {
        LogWarning(LogCategory::Motion,
                   "cannot start " + words->front() + ": " + std::strerror(error));
        return -1;
    }
    LogInfo(LogCategory::Motion, "started " + words->front());
    // The thread gets its own copy of the program name, since words ends with this call.
    std::thread(Reap, pid, words->front()).detach();
    return pid;
}

}  // namespace vigilaro
