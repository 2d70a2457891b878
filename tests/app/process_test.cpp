// The program as a user meets it: started in a working folder, stopped by a signal, started
// twice, given bad options.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "settings/settings_file.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using namespace std::chrono_literals;
using test::Process;
using test::ReadFile;
using test::TempDir;

constexpr const char* kRunning = "is running headless";

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(runtime.Path().c_str(), 0700);
        ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    }
    std::map<std::string, std::string> Env() const {
        return {{"XDG_RUNTIME_DIR", runtime.Path()},
                {"XDG_CONFIG_HOME", config.Path()},
                {"QT_QPA_PLATFORM", "offscreen"}};
    }
    std::unique_ptr<Process> Start(bool headless = true) {
        std::vector<std::string> args{"--workdir", work.Path()};
        if (headless) {
            args.push_back("--headless");
        }
        return std::make_unique<Process>(VIGILARO_BINARY, args, Env());
    }
    TempDir work, runtime, config;
};

TEST_F(ProgramTest, StartsTicksAndSavesSettingsWhenStopped) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        std::filesystem::remove(work.File("vglr.dat"));
        auto p = Start();
        ASSERT_TRUE(p->WaitForOutput(kRunning, 20s)) << p->Output();
        EXPECT_FALSE(p->Wait(300ms).has_value()) << "it must keep running until stopped";
        EXPECT_FALSE(std::filesystem::exists(work.File("vglr.dat")));
        p->Signal(sig);
        EXPECT_EQ(p->Wait(20s), 0) << sig << p->Output();

        Settings s;
        SettingsHost host;
        const LoadResult r = LoadSettings(s, host, work.File("vglr.dat"));
        EXPECT_TRUE(r.Complete());
        EXPECT_EQ(s.ftp_password, "Mirendoxe");
        EXPECT_EQ(s.view_fps, 20);
    }
}

TEST_F(ProgramTest, KeepsWhatTheSettingsFileHeld) {
    Settings s;
    s.avi_fps = 42;
    s.ftp_password = "s3cret";
    s.start_transfer = true;
    s.tr_ftp_on = true;
    s.pic_text_string = "front door";
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(s, host, work.File("vglr.dat")));

    auto p = Start();
    ASSERT_TRUE(p->WaitForOutput(kRunning, 20s)) << p->Output();
    EXPECT_NE(p->Output().find("timed transfers"), std::string::npos) << p->Output();
    p->Signal(SIGTERM);
    ASSERT_EQ(p->Wait(20s), 0);

    Settings back;
    EXPECT_TRUE(LoadSettings(back, host, work.File("vglr.dat")).Complete());
    EXPECT_EQ(back.avi_fps, 42);
    EXPECT_EQ(back.ftp_password, "s3cret");
    EXPECT_EQ(back.pic_text_string, "front door");
    EXPECT_TRUE(back.tr_switch_at_exit);  // the switch was on, as start_transfer asked
    EXPECT_EQ(ReadFile(work.File("vglr.dat")).find("s3cret"), std::string::npos);
    EXPECT_EQ(p->Output().find("s3cret"), std::string::npos);
}

// A second start is turned away with a message and an error code. On the desktop (offscreen
// here) it first asks the running copy to bring its window forward; a headless copy has none.
TEST_F(ProgramTest, ASecondStartSaysSoAndTheDesktopBringsTheRunningWindowForward) {
    const std::string socket = runtime.File("Vigilaro 7.2.socket");
    const struct {
        bool firstHeadless, secondHeadless;
        bool broughtForward;
    } cases[] = {{true, true, false}, {false, false, true}, {true, false, false}};
    for (const auto& c : cases) {
        const std::string which = std::string(c.firstHeadless ? "headless" : "desktop") + " then " +
                                  (c.secondHeadless ? "headless" : "desktop");
        std::filesystem::remove(socket);
        auto first = Start(c.firstHeadless);
        for (int i = 0; i < 400 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(std::filesystem::exists(socket)) << which << first->Output();
        auto second = Start(c.secondHeadless);
        EXPECT_EQ(second->Wait(20s), 1) << which;
        EXPECT_NE(second->Output().find("Vigilaro 7.2 is already running for this user"),
                  std::string::npos)
            << which << second->Output();
        EXPECT_EQ(second->Output().find("brought forward") != std::string::npos, c.broughtForward)
            << which << second->Output();
        if (c.broughtForward) {
            EXPECT_TRUE(first->WaitForOutput("another start asked for the window", 10s))
                << which << first->Output();
        }
        EXPECT_FALSE(first->Wait(200ms).has_value()) << "the first copy must keep running";
        first->Signal(SIGTERM);
        EXPECT_EQ(first->Wait(20s), 0) << which << first->Output();
    }
}

TEST_F(ProgramTest, CommandLineMistakesAndTheSettingsCommand) {
    {
        Process p(VIGILARO_BINARY, {"--no-such-option"}, Env());
        EXPECT_EQ(p.Wait(10s), 2);
        EXPECT_EQ(p.Output(), "vigilaro: unknown option --no-such-option (see vigilaro --help)\n");
    }
    {
        Process p(VIGILARO_BINARY, {"--workdir", work.File("missing")}, Env());
        EXPECT_EQ(p.Wait(10s), 1);
        EXPECT_NE(p.Output().find("cannot change into"), std::string::npos);
    }
    {
        // No display and no --headless: say so instead of failing inside Qt.
        auto env = Env();
        env["QT_QPA_PLATFORM"] = "";
        env["DISPLAY"] = "";
        env["WAYLAND_DISPLAY"] = "";
        Process p(VIGILARO_BINARY, {"--workdir", work.Path()}, env);
        EXPECT_EQ(p.Wait(10s), 1);
        EXPECT_NE(p.Output().find("--headless"), std::string::npos);
    }
    {
        Process p(VIGILARO_BINARY, {"--workdir", work.Path(), "settings"}, Env());
        EXPECT_EQ(p.Wait(10s), 1);
        EXPECT_NE(p.Output().find("there is no settings file vglr.dat"), std::string::npos);
    }

    Settings s;
    s.mail_password = "letmein";
    s.pic_text_string = "Gate \"2\"";
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(s, host, work.File("vglr.dat")));
    Process p(VIGILARO_BINARY, {"--workdir", work.Path(), "settings"}, Env());
    ASSERT_EQ(p.Wait(10s), 0);
    const std::string& out = p.Output();
    EXPECT_NE(out.find("  1 avi_numbered             0\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 44 md_interval_s            30\n"), std::string::npos) << out;
    EXPECT_NE(out.find("116 pic_text_string          \"Gate \\\"2\\\"\"\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("157 mail_password            ******** (set)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("199 ipcam_save_to_disk       0\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("letmein"), std::string::npos);
    EXPECT_EQ(out.find("Kortuv"), std::string::npos);

    // A file cut short says where it ends.
    const std::string bytes = ReadFile(work.File("vglr.dat"));
    test::WriteFile(work.File("short.dat"), bytes.substr(0, 14));
    Process cut(VIGILARO_BINARY, {"--workdir", work.Path(), "settings", "short.dat"}, Env());
    ASSERT_EQ(cut.Wait(10s), 0);
    EXPECT_NE(cut.Output().find("ends inside field 4 (start_transfer)"), std::string::npos)
        << cut.Output();
    EXPECT_NE(cut.Output().find("  5 start_fullscreen         0  (default)"), std::string::npos);
}

TEST_F(ProgramTest, ServiceAccountWithoutAWritableHomeKeepsItsPasswords) {
    // Passwords protected under the user's key, plus one in the old plain form.
    Settings s;
    s.ftp_password = "s3cret";
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(s, host, work.File("vglr.dat")));

    // The same user as a service: no configuration folder it can write (below a regular file,
    // which stops root too), so neither the key above nor a new one in ~/.config is reachable.
    test::WriteFile(config.File("file"), "x");
    auto env = Env();
    env["XDG_CONFIG_HOME"] = "";
    env["HOME"] = config.File("file/home");
    auto run = [&] {
        Process p(VIGILARO_BINARY, {"--workdir", work.Path(), "--headless"}, env);
        EXPECT_TRUE(p.WaitForOutput(kRunning, 20s)) << p.Output();
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(20s), 0) << p.Output();
        EXPECT_EQ(p.Output().find("s3cret"), std::string::npos);
    };
    run();
    // The user still reads every password the service could not open.
    Settings back;
    ASSERT_TRUE(LoadSettings(back, host, work.File("vglr.dat")).Complete());
    EXPECT_EQ(back.ftp_password, "s3cret");
    EXPECT_EQ(back.dial_password, "Kortuv");

    // A password the service can open (an old plain one) is written protected, with a key of the
    // working folder that the service reads again next time.
    Settings legacy;
    legacy.mail_user = "MARKERUSER";  // field 156, just before the (empty) mail password
    const std::vector<uint8_t> bytes = EncodeSettings(legacy, host);
    std::string file(bytes.begin(), bytes.end());
    const std::string empty("MARKERUSER\0", 11);
    ASSERT_NE(file.find(empty), std::string::npos);
    file.replace(file.find(empty), empty.size(), "MARKERUSER\x0Aplain-pass");
    test::WriteFile(work.File("vglr.dat"), file);
    run();
    const std::string saved = ReadFile(work.File("vglr.dat"));
    EXPECT_EQ(saved.find("plain-pass"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(work.File(".vigilaro/key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Process show(VIGILARO_BINARY, {"--workdir", work.Path(), "settings"}, env);
    ASSERT_EQ(show.Wait(10s), 0);
    EXPECT_NE(show.Output().find("157 mail_password            ******** (set)"), std::string::npos)
        << show.Output();

    // Run from another folder, the command finds the working folder's key beside the file. A
    // password no key here opens (the user's key is out of the service's reach) is set, never
    // shown as empty.
    TempDir elsewhere;
    Process away(VIGILARO_BINARY,
                 {"--workdir", elsewhere.Path(), "settings", work.File("vglr.dat")}, env);
    ASSERT_EQ(away.Wait(10s), 0);
    EXPECT_NE(away.Output().find("157 mail_password            ******** (set)\n"),
              std::string::npos)
        << away.Output();
    EXPECT_NE(away.Output().find("102 ftp_password             (set, cannot be read here)\n"),
              std::string::npos)
        << away.Output();
    EXPECT_EQ(away.Output().find("(empty)"), std::string::npos) << away.Output();
}

TEST_F(ProgramTest, ProtectedLinkedAndDamagedSettingsFiles) {
    Settings s;
    s.avi_fps = 42;
    s.cam_driver_name = "usb camera";
    SettingsHost host;
    const std::string dat = work.File("vglr.dat");

    // Read-only: the user protected it; it is left as it was, with a message.
    ASSERT_TRUE(SaveSettings(s, host, dat));
    const std::string before = ReadFile(dat);
    ::chmod(dat.c_str(), 0444);
    {
        auto p = Start();
        ASSERT_TRUE(p->WaitForOutput(kRunning, 20s)) << p->Output();
        p->Signal(SIGTERM);
        EXPECT_EQ(p->Wait(20s), 0);
        EXPECT_NE(p->Output().find("read-only"), std::string::npos) << p->Output();
    }
    EXPECT_EQ(ReadFile(dat), before);
    std::filesystem::remove(dat);

    // A link: written through to the file it names.
    std::filesystem::create_directory(work.File("etc"));
    ASSERT_TRUE(SaveSettings(s, host, work.File("etc/cam.dat")));
    std::filesystem::create_symlink("etc/cam.dat", dat);
    {
        auto p = Start();
        ASSERT_TRUE(p->WaitForOutput(kRunning, 20s)) << p->Output();
        p->Signal(SIGTERM);
        EXPECT_EQ(p->Wait(20s), 0);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dat));
    EXPECT_NE(ReadFile(work.File("etc/cam.dat")), before) << "the exit save wrote the target";
    std::filesystem::remove(dat);

    // Damaged: the message names the field, and the file is kept before it is replaced.
    std::string damaged = before;
    // Field 17's prefix becomes FF, so "us" reads as a length of 29557 characters.
    const size_t driverName = 12 * 4 + 2 * 4 + 44 + 4;
    ASSERT_EQ(damaged[driverName], 10);
    damaged[driverName] = static_cast<char>(0xFF);
    test::WriteFile(dat, damaged);
    {
        auto p = Start();
        ASSERT_TRUE(p->WaitForOutput(kRunning, 20s)) << p->Output();
        p->Signal(SIGTERM);
        EXPECT_EQ(p->Wait(20s), 0);
        EXPECT_NE(p->Output().find("field 17 (cam_driver_name)"), std::string::npos) << p->Output();
    }
    EXPECT_EQ(ReadFile(dat + ".damaged"), damaged);
    Settings back;
    EXPECT_TRUE(LoadSettings(back, host, dat).Complete());
}

}  // namespace
}  // namespace vigilaro
