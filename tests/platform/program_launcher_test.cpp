// The detector's external program: started without a shell, never waited for, always reaped.

#include "platform/program_launcher.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandLine, WordsAsAShellUserWritesThem) {
    struct Case {
        const char* line;
        std::optional<Words> words;
    } cases[] = {
        {"", Words{}},
        {" \t ", Words{}},
        {"/usr/bin/alarm", Words{"/usr/bin/alarm"}},
        {"  alarm   --loud  3 ", Words{"alarm", "--loud", "3"}},
        {"play \"/home/me/My Sounds/a b.wav\"", Words{"play", "/home/me/My Sounds/a b.wav"}},
        {"say 'it''s' here", Words{"say", "its", "here"}},
        {"echo '$HOME \\n' \"\\$HOME \\\" \\n\"", Words{"echo", "$HOME \\n", "$HOME \" \\n"}},
        {"a\\ b c\\\"d", Words{"a b", "c\"d"}},
        {"x\"\"y ''", Words{"xy", ""}},
        {"cmd; rm -rf ~ | cat", Words{"cmd;", "rm", "-rf", "~", "|", "cat"}},
        {"say 'open", std::nullopt},
        {"say \"open", std::nullopt},
        {"trailing\\", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCommandLine(c.line), c.words);
    }
}

// The state letter of /proc/<pid>/stat, or 0 when the process is gone.
char ProcessState(pid_t pid) {
    // The process may be reaped between opening its stat file and reading it: the read then
    // fails (ESRCH), which counts as gone.
    const auto bytes = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    const std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// Polls until the process is gone (reaped); a zombie never goes.
bool GoneWithin(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ProcessState(pid) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(LaunchProgram, RunsTheProgramItselfWithoutAShell) {
    test::TempDir dir;
    dir.Enter();
    const pid_t pid = LaunchProgram("touch \"made it\" '$(touch injected)' ;rm");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(GoneWithin(pid, std::chrono::seconds(10)));
    EXPECT_TRUE(FileExists("made it"));
    EXPECT_TRUE(FileExists("$(touch injected)"));
    EXPECT_TRUE(FileExists(";rm"));
    EXPECT_FALSE(FileExists("injected"));
}

TEST(LaunchProgram, ReturnsAtOnceAndLeavesNoZombie) {
    const pid_t sleeper = LaunchProgram("sleep 30");
    ASSERT_GT(sleeper, 0);
    // Still running after the call returned: nothing waited for it.
    const char state = ProcessState(sleeper);
    EXPECT_TRUE(state == 'S' || state == 'R') << state;
    ::kill(sleeper, SIGTERM);
    EXPECT_TRUE(GoneWithin(sleeper, std::chrono::seconds(10)));

    const pid_t quick = LaunchProgram("true");
    ASSERT_GT(quick, 0);
    EXPECT_TRUE(GoneWithin(quick, std::chrono::seconds(10)));
}

TEST(LaunchProgram, WhatCannotBeStartedIsRefusedNotFatal) {
    for (const char* line :
         {"", " ", "/nonexistent/alarm --loud", "no-such-program-here", "say 'open"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(LaunchProgram(line), -1);
    }
}

}  // namespace
}  // namespace vigilaro
