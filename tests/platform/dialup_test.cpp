// Dial-up over pppd, with a fake pppd script in its place: the link comes up, fails or hangs;
// the secrets never reach the process list; hang-up ends our link and no other.

#include "platform/dialup.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::TempDir;

const std::string kFake = VIGILARO_FAKE_PPPD;

// The command line of a process, its arguments separated by spaces; empty when it is gone or
// has ended (a zombie).
std::string CommandLine(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (line.empty() ||
        (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')) {
        return {};
    }
    std::string all = test::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : all) {
        if (c == '\0') {
            c = ' ';
        }
    }
    return all;
}

// Every live process whose command line holds text.
int ProcessesWith(const std::string& text) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            CommandLine(std::stoi(name)).find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

pid_t PidIn(const std::string& pidFile) {
    std::ifstream in(pidFile);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

class DialUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.File("bin"));
        std::filesystem::create_directories(dir.File("run"));
        std::filesystem::create_directories(dir.File("peers"));
        std::filesystem::create_symlink(kFake, dir.File("bin/pppd"));
        test::WriteFile(dir.File("peers/myisp"), "/dev/ttyS0\n");
        test::WriteFile(dir.File("peers/vigilaro"), "/dev/ttyS1\n");  // the modem numbers use
        ::setenv("FAKE_PPPD_RUNDIR", dir.File("run").c_str(), 1);
        ::setenv("FAKE_PPPD_LOG", dir.File("log").c_str(), 1);
        ::setenv("FAKE_PPPD_MODE", "up", 1);
        options.pppdPath = FindPppd(dir.File("bin"), "");
        options.runDir = dir.File("run");
        options.peersDir = dir.File("peers");
        options.dialTimeoutMs = 5000;
    }
    TempDir dir;
    PppdOptions options;
};

TEST_F(DialUpTest, WithoutPppdDialUpIsNotAvailable) {
    EXPECT_EQ(options.pppdPath, dir.File("bin/pppd"));
    EXPECT_EQ(FindPppd(dir.File("run") + ":" + dir.File("peers"), ""), "");
    auto none = CreatePppdDialUp(PppdOptions{});
    EXPECT_FALSE(none->Available());
    EXPECT_EQ(none->SetupProblem("myisp"), kDialUpNotAvailable);
    none->SetDialParameters("0123", "me", "secret");
    EXPECT_FALSE(none->Dial());
    EXPECT_FALSE(none->IsConnected());
    EXPECT_EQ(none->ErrorText(), kDialUpNotAvailable);
    EXPECT_TRUE(none->HangUp());

    // The program's own lookup finds the fake on PATH.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.File("bin") + ":" + oldPath).c_str(), 1);
    EXPECT_TRUE(CreateDialUp()->Available());
    ::setenv("PATH", oldPath.c_str(), 1);
}

// Two other links are up; ours comes up and goes down, theirs stay.
TEST_F(DialUpTest, HangUpEndsOnlyTheLinkWeStarted) {
    for (const char* other : {"other1", "other2"}) {
        const std::string command = kFake + " updetach linkname " + other;
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    const pid_t other1 = PidIn(dir.File("run/ppp-other1.pid"));
    const pid_t other2 = PidIn(dir.File("run/ppp-other2.pid"));
    ASSERT_NE(CommandLine(other1), "");

    auto link = CreatePppdDialUp(options);
    ASSERT_TRUE(link->Available());
    EXPECT_TRUE(link->HangUp());  // nothing of ours is up: nothing to end
    link->SetDialParameters("0123 456", "dialuser42", "p@ss \"w\"");
    ASSERT_TRUE(link->Dial()) << link->ErrorText();
    EXPECT_TRUE(link->IsConnected());
    const std::string ours = "vigilaro-" + std::to_string(::getpid());
    const pid_t daemon = PidIn(dir.File("run/ppp-" + ours + ".pid"));
    EXPECT_NE(CommandLine(daemon).find(ours), std::string::npos);
    EXPECT_EQ(CommandLine(daemon).find("p@ss"), std::string::npos);
    EXPECT_EQ(CommandLine(daemon).find("dialuser42"), std::string::npos);

    const std::string log = test::ReadFile(dir.File("log"));
    EXPECT_NE(log.find("call vigilaro connect"), std::string::npos) << log;
    EXPECT_NE(log.find("ATDT0123456 CONNECT"), std::string::npos) << log;
    EXPECT_NE(log.find("options user \"dialuser42\" | password \"p@ss \\\"w\\\"\""),
              std::string::npos)
        << log;

    EXPECT_TRUE(link->HangUp()) << link->ErrorText();
    EXPECT_FALSE(link->IsConnected());
    EXPECT_EQ(CommandLine(daemon), "");
    EXPECT_NE(CommandLine(other1), "");
    EXPECT_NE(CommandLine(other2), "");
    ::kill(other1, SIGTERM);
    ::kill(other2, SIGTERM);
}

TEST_F(DialUpTest, PeerNamesNumbersAndFailures) {
    struct Case {
        const char* mode;
        const char* phone;
        bool up;
        const char* inLog;  // the part of pppd's arguments, or of the error text
    } cases[] = {
        {"up", "myisp", true, "updetach linkname vigilaro-"},
        {"fail", "0123", false, "The connect script failed"},
        {"up", "nosuchpeer", false, "neither a number nor a peer"},
        {"up", "0123;reboot", false, "neither a number nor a peer"},
        {"hang", "0123", false, "did not come up within 1 seconds"},
        // Without the "vigilaro" peer file no number can be dialled: nothing is set up for it.
        {"up", "0123", false, "needs the peer file"},
    };
    options.dialTimeoutMs = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phone);
        ::setenv("FAKE_PPPD_MODE", c.mode, 1);
        std::filesystem::remove(dir.File("log"));
        if (std::string(c.inLog) == "needs the peer file") {
            std::filesystem::remove(dir.File("peers/vigilaro"));
        }
        auto link = CreatePppdDialUp(options);
        // What cannot start is known before dialling: the jobs then go over the network.
        const std::string problem = link->SetupProblem(c.phone);
        const bool cannotStart = std::string(c.inLog).find("peer") != std::string::npos;
        EXPECT_EQ(problem.empty(), !cannotStart) << problem;
        link->SetDialParameters(c.phone, "", "");
        EXPECT_EQ(link->Dial(), c.up);
        EXPECT_EQ(link->IsConnected(), c.up);
        if (c.up) {
            EXPECT_NE(test::ReadFile(dir.File("log")).find(std::string(c.inLog)),
                      std::string::npos);
            EXPECT_NE(test::ReadFile(dir.File("log")).find("call myisp file /dev/fd/3"),
                      std::string::npos);
            EXPECT_TRUE(link->HangUp());
        } else {
            EXPECT_NE(link->ErrorText().find(c.inLog), std::string::npos) << link->ErrorText();
        }
        // Whatever happened, no pppd of ours is left behind.
        EXPECT_EQ(ProcessesWith("linkname vigilaro-" + std::to_string(::getpid()) + " "), 0);
    }
}

}  // namespace
}  // namespace vigilaro
