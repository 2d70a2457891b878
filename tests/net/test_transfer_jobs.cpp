// The transfer jobs driven tick by tick with a settable clock, against vsftpd and aiosmtpd on
// 127.0.0.1 and against scripted peers that refuse, stay silent or drop a file half-way.

#include "net/transfer_jobs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

#include "net/permanent_picture.h"
#include "net_test_support.h"
#include "settings/list_file.h"
#include "settings/toml_settings.h"

namespace vigilaro {
namespace {

using test::PeerSide;
using test::ScriptedServer;
using test::TempDir;
using Lines = std::vector<std::string>;

constexpr const char* kFtpPassword = "guest@example.com";

class FakeHost : public TransferHost {
public:
    void ShowStatusWindow() override {
        ++shows;
        created = true;
    }
    void HideStatusWindow() override { ++hides; }
    void AddStatusLine(const std::string& line) override {
        if (created) {
            lines.push_back(line);
        }
    }
    bool HasSelectedCamera() override { return camera; }
    bool TakePicture(const std::string& path) override {
        ++pictures;
        if (pictureFails) {
            return false;  // as a grab into a full disk: no new file
        }
        const std::string bytes = "picture " + std::to_string(pictures);
        test::WriteFile(path, bytes);
        for (const char* ext : {".jpg", ".gif"}) {
            const size_t dot = path.rfind('.');
            test::WriteFile(path.substr(0, dot) + ext, bytes);
        }
        return true;
    }
    void ConvertPicture(const std::string& bmpPath) override { converted.push_back(bmpPath); }
    void StartRecordingFor(const std::string& path, int seconds) override {
        recordings.push_back(path + " " + std::to_string(seconds));
    }
    bool TakeCameraPicture(const std::string& name, const std::string& path) override {
        test::WriteFile(path, "picture of " + name);
        cameraPictures.push_back(name + " " + path);
        return true;
    }
    void RecordCameraFor(const std::string& name, const std::string& path, int seconds) override {
        recordings.push_back(name + " " + path + " " + std::to_string(seconds));
    }
    bool DetectorRunning() override { return detector; }
    bool TransferTimeActive() override { return timeActive; }
    int64_t Now() override { return 1700000000 + ClockNowMs() / 1000; }

    Lines lines;
    int shows = 0, hides = 0, pictures = 0;
    bool created = false;
    bool camera = true, pictureFails = false, detector = false, timeActive = true;
    Lines converted, recordings, cameraPictures;
};

// Dials on the worker like the real one; connects on the dial numbered connectOn.
class FakeDialUp : public CWebWorld {
public:
    bool Available() const override { return true; }
    bool Dial() override {
        ++dials;
        seen = phone_ + "/" + user_ + "/" + password_;
        if (dials == connectOn) {
            connected_ = true;
            return true;
        }
        SetError("No dial tone");
        return false;
    }
    bool HangUp() override {
        ++hangUps;
        connected_ = false;
        return true;
    }
    int dials = 0, hangUps = 0, connectOn = -1;
    std::string seen;
};

class TransferJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        work.Enter();
        SetClockForTests(clock);
        SetLogSink([this](LogCategory, LogLevel level, const std::string& message) {
            const std::lock_guard<std::mutex> g(logLock);
            if (level != LogLevel::Debug) {
                logged.push_back(message);
            }
        });
        s.dial_before_send = false;
        s.ftp_host = "ftp://127.0.0.1/";
        s.ftp_user = "anonymous";
        s.ftp_password = kFtpPassword;
        s.ftp_take_pic = false;
        s.ftp_every = false;
        s.dial_password = "DialSecret";
        s.mail_password = "MailSecret";
    }
    void TearDown() override {
        jobs.reset();
        SetClockForTests(std::nullopt);
        SetLogSink({});
        for (const Lines* lines : {&host.lines, &logged}) {
            for (const std::string& line : *lines) {
                for (const char* secret : {kFtpPassword, "DialSecret", "MailSecret"}) {
                    EXPECT_EQ(line.find(secret), std::string::npos) << line;
                }
            }
        }
    }
    // How many log messages (debug ones left out) hold text.
    int LoggedWith(const std::string& text) {
        const std::lock_guard<std::mutex> g(logLock);
        return static_cast<int>(std::count_if(logged.begin(), logged.end(), [&](const auto& m) {
            return m.find(text) != std::string::npos;
        }));
    }
    TransferJobs& Jobs(int timeoutMs = 3000) {
        if (!jobs) {
            jobs = std::make_unique<TransferJobs>(s, host, dial, TransferTimeouts{timeoutMs});
        }
        return *jobs;
    }
    // One main-timer tick: the clock moves 100 ms and the jobs step. The worker then finishes
    // what the step gave it before the next tick, so every run is the same (the program never
    // waits for it).
    bool Tick() {
        clock += 100;
        SetClockForTests(clock);
        const bool busy = jobs->StepJobs(pendingMail, pendingFtp);
        jobs->Worker().WaitIdle();
        return busy;
    }
    // Ticks until no job runs; the ticks it took.
    int RunToEnd(int maxTicks = 3000) {
        for (int i = 1; i <= maxTicks; ++i) {
            Tick();
            if (!jobs->AnyRunning() && !pendingMail && !pendingFtp) {
                return i;
            }
        }
        ADD_FAILURE() << "the jobs did not end";
        return maxTicks;
    }
    void WriteList(const std::string& name, const Lines& entries) {
        SortedList list;
        for (const std::string& e : entries) {
            list.Add(e);
        }
        SaveListFile(list, name);
    }
    Lines TakeLines() { return std::exchange(host.lines, {}); }

    TempDir work;
    uint32_t clock = 1000000;
    Settings s;
    FakeHost host;
    FakeDialUp dial;
    bool pendingMail = false, pendingFtp = false;
    std::mutex logLock;
    Lines logged;
    std::unique_ptr<TransferJobs> jobs;
};

using test::StartHelper;

class VsftpdJobsTest : public TransferJobsTest {
protected:
    void SetUp() override {
        TransferJobsTest::SetUp();
        root = server.File("root");
        std::filesystem::create_directories(root + "/pics");
        std::vector<std::string> command = {"/usr/bin/python3",
                                            VIGILARO_NET_TEST_DIR "/vsftpd_server.py", root,
                                            "--log", server.File("vsftpd.log")};
        if (WithTls()) {
            // Explicit FTPS with a self-signed certificate made by the openssl tool.
            const std::string cert = server.File("ftp.pem"), key = server.File("ftp.key");
            ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt "
                                   "ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=camera-ftp "
                                   "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                                   key + " -out " + cert + " 2>/dev/null")
                                      .c_str()),
                      0);
            command.insert(command.end(), {"--cert", cert, "--key", key});
        }
        ftpPort = StartHelper(vsftpd, command, server.File("port"));
        ASSERT_NE(ftpPort, 0) << "vsftpd did not start (scripts/install-deps.sh installs it)";
        s.ftp_port = ftpPort;
    }
    virtual bool WithTls() const { return false; }
    TempDir server;
    std::string root;
    uint16_t ftpPort = 0;
    test::ChildProcess vsftpd;
};

class FtpsJobsTest : public VsftpdJobsTest {
protected:
    bool WithTls() const override { return true; }
};

TEST(FolderPatterns, MasksPathsAndTemporaryNames) {
    struct Case {
        const char* mask;
        const char* name;
        bool matches;
    } cases[] = {{"*.*", "README", true},
                 {"*.*", "a.jpg", true},
                 {"*", "x", true},
                 {"*.jpg", "cam.jpg", true},
                 {"*.jpg", "cam.JPG", false},
                 {"cam?.gif", "cam1.gif", true},
                 {"*.jpg", "cam.jpg.part", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(MaskMatches(c.mask, c.name), c.matches) << c.mask << " " << c.name;
    }
    EXPECT_EQ(FolderMatchPath("out/*.jpg", "a.jpg"), "out/a.jpg");
    // Only '/' separates: a '\' belongs to the name, so this pattern names no folder.
    EXPECT_EQ(FolderMatchPath("c:\\temp\\*.*", "a.jpg"), "a.jpg");
    EXPECT_EQ(FolderMatchPath("out/x\\*.jpg", "a.jpg"), "out/a.jpg");
    EXPECT_EQ(FolderMatchPath("*.jpg", "a.jpg"), "a.jpg");
    for (const char* yes : {"cam.jpg", "cam.JPG", "x.gif", "x.GIF", "a.b.jpg"}) {
        EXPECT_TRUE(UsesTemporaryName(yes)) << yes;
    }
    for (const char* no : {"cam.Jpg", "cam.bmp", "jpg", "cam.jpeg", "cam.gIf"}) {
        EXPECT_FALSE(UsesTemporaryName(no)) << no;
    }
}

// A timed run: the list with a missing file between two present ones, a picture that could not
// be taken, then the files of a folder mask; temporary names for the JPG, delete after send.
TEST_F(VsftpdJobsTest, ATimedRunUploadsListAndFolderUnderTheTemporaryName) {
    const std::string picture = test::RandomBytes(200 * 1024, 7);
    std::filesystem::create_directories("out");
    test::WriteFile("cam.jpg", picture);
    test::WriteFile("notes.txt", "notes");
    test::WriteFile("out/a.gif", "gif");
    test::WriteFile("out/b.txt", "not matched");
    const std::string cam = work.File("cam.jpg"), missing = work.File("missing.jpg"),
                      notes = work.File("notes.txt"), shot = work.File("shot.jpg");
    WriteList(kFilesTimedList, {cam, missing, notes, shot});
    s.tr_unique_names = true;
    s.tr_delete_after_send = true;
    s.ftp_dir = "pics";
    s.ftp_folder_on = true;
    s.ftp_folder = "out/";
    s.ftp_folder_mask = "*.gif";
    s.ftp_take_pic = true;
    s.ftp_pic_file = work.File("shot.bmp");
    host.pictureFails = true;

    s.ftp_every = true;
    s.tr_ftp_on = true;
    s.ftp_interval_s = 5;
    Jobs().ScheduleJobs(true);
    for (int i = 0; i < 49; ++i) {
        Tick();
        Jobs().ScheduleJobs(false);
        ASSERT_FALSE(Jobs().FtpRunning()) << "before its interval, at tick " << i;
    }
    Tick();
    Jobs().ScheduleJobs(false);
    ASSERT_TRUE(Jobs().FtpRunning());
    EXPECT_TRUE(Jobs().ftpAutoStarted);
    RunToEnd();

    Lines got = TakeLines();
    const Lines want = {"",
                        "Taking Picture ...",
                        "Logon to FTP Server ...",
                        "Logon OK ...",
                        "Change Directory ...",
                        "Change Directory OK ...",
                        "Uploading Files ...",
                        "Upload: " + cam + " ",
                        "Upload: " + missing + " ",
                        "*",
                        "Upload: " + notes + " ",
                        "Upload: " + shot + " ",
                        "*",
                        "Upload: out/a.gif ",
                        "Uploading Files Finished ...",
                        "Logout from FTP Server ...",
                        "Finish !"};
    ASSERT_EQ(got.size(), want.size()) << testing::PrintToString(got);
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "*") {
            EXPECT_FALSE(got[i].empty() || got[i].rfind("Upload", 0) == 0) << got[i];
        } else {
            EXPECT_EQ(got[i], want[i]);
        }
    }
    EXPECT_TRUE(test::ReadFile(root + "/pics/cam.jpg") == picture);
    EXPECT_EQ(test::ReadFile(root + "/pics/notes.txt"), "notes");
    EXPECT_EQ(test::ReadFile(root + "/pics/a.gif"), "gif");
    EXPECT_FALSE(std::filesystem::exists(root + "/pics/dummy.dat"));
    // Sent files are gone, the rest stays.
    EXPECT_FALSE(std::filesystem::exists("cam.jpg"));
    EXPECT_FALSE(std::filesystem::exists("notes.txt"));
    EXPECT_FALSE(std::filesystem::exists("out/a.gif"));
    EXPECT_TRUE(std::filesystem::exists("out/b.txt"));
    EXPECT_EQ(host.hides, 1);  // started by the schedule: hidden at the end
    EXPECT_FALSE(Jobs().ftpAutoStarted);

    // The server saw the temporary name, then the rename; the text file went up as it is.
    const std::string log = test::ReadFile(server.File("vsftpd.log"));
    size_t at = 0;
    for (const char* command :
         {"STOR dummy.dat", "DELE cam.jpg", "RNFR dummy.dat", "RNTO cam.jpg", "STOR notes.txt"}) {
        const size_t next = log.find(command, at);
        ASSERT_NE(next, std::string::npos) << command << " in order in\n" << log;
        at = next;
    }
    EXPECT_EQ(log.find("STOR a.gif"), std::string::npos);  // a GIF goes by the temporary name
}

// The FTP job in explicit FTPS: refused until the fingerprint the log names is listed (nothing
// deleted), then passive and active runs that deliver every byte and only then delete.
TEST_F(FtpsJobsTest, TheJobTrustsTheListedFingerprintAndUploadsInTls) {
    const std::string clip = test::RandomBytes(3 * 1024 * 1024 + 3, 5);
    const std::string picture = test::RandomBytes(100 * 1024, 6);
    s.tr_unique_names = true;
    s.tr_delete_after_send = true;
    s.ftp_dir = "pics";
    auto writeFiles = [&] {
        test::WriteFile("clip.avi", clip);
        test::WriteFile("cam.jpg", picture);
        WriteList(kFilesTimedList, {work.File("clip.avi"), work.File("cam.jpg")});
    };
    writeFiles();
    test::WriteFile(kExtraSettingsFileName, "[ftp]\nsecurity = \"explicit\"\n");
    ASSERT_TRUE(Jobs().StartFtpJob());
    RunToEnd();
    EXPECT_FALSE(Jobs().FtpJob().runOk);
    EXPECT_EQ(TakeLines().back(), "Finish !");
    EXPECT_EQ(LoggedWith("tls: The certificate of 127.0.0.1 is not trusted (self-signed"), 3);
    EXPECT_TRUE(std::filesystem::exists("clip.avi"));
    EXPECT_TRUE(std::filesystem::exists("cam.jpg"));
    std::string line;
    {
        const std::lock_guard<std::mutex> g(logLock);
        for (const std::string& m : logged) {
            const size_t at = m.find("put this line in the [ftp] section of vigilaro.toml: ");
            if (at != std::string::npos) {
                line = m.substr(m.find("trusted_fingerprints = [", at));
            }
        }
    }
    ASSERT_FALSE(line.empty());
    test::WriteFile(kExtraSettingsFileName, "[ftp]\nsecurity = \"explicit\"\n" + line + "\n");
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        s.ftp_passive = passive;
        writeFiles();
        jobs.reset();
        ASSERT_TRUE(Jobs().StartFtpJob());
        RunToEnd();
        EXPECT_TRUE(Jobs().FtpJob().runOk);
        EXPECT_EQ(TakeLines(),
                  (Lines{"", "Logon to FTP Server ...", "Logon OK ...", "Change Directory ...",
                         "Change Directory OK ...", "Uploading Files ...",
                         "Upload: " + work.File("cam.jpg") + " ",
                         "Upload: " + work.File("clip.avi") + " ", "Uploading Files Finished ...",
                         "Logout from FTP Server ...", "Finish !"}));
        EXPECT_TRUE(test::ReadFile(root + "/pics/clip.avi") == clip);
        EXPECT_TRUE(test::ReadFile(root + "/pics/cam.jpg") == picture);
        EXPECT_FALSE(std::filesystem::exists("clip.avi"));
        EXPECT_FALSE(std::filesystem::exists("cam.jpg"));
        std::filesystem::remove(root + "/pics/clip.avi");
        std::filesystem::remove(root + "/pics/cam.jpg");
    }
    // Every upload went in TLS on a resumed session (vsftpd refuses it otherwise), and none was
    // taken for cut short.
    const std::string log = test::ReadFile(server.File("vsftpd.log"));
    EXPECT_NE(log.find("\"PROT P\""), std::string::npos);
    size_t uploads = 0;
    for (size_t at = log.find("OK UPLOAD"); at != std::string::npos;
         at = log.find("OK UPLOAD", at + 1)) {
        ++uploads;
    }
    EXPECT_EQ(uploads, 4u) << log;
    EXPECT_EQ(log.find("FAIL UPLOAD"), std::string::npos) << log;
}

// The permanent picture mode logs on with the same TLS choice and trust.
TEST_F(FtpsJobsTest, PictureModeUploadsInTls) {
    std::string fingerprint(128, '\0');
    FILE* printed = ::popen(
        ("openssl x509 -noout -fingerprint -sha256 -in " + server.File("ftp.pem")).c_str(), "r");
    ASSERT_NE(printed, nullptr);
    fingerprint.resize(std::fread(fingerprint.data(), 1, fingerprint.size(), printed));
    ::pclose(printed);
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    fingerprint = fingerprint.substr(0, fingerprint.find('\n'));
    test::WriteFile(kExtraSettingsFileName,
                    "[ftp]\nsecurity = \"explicit\"\n"
                    "trusted_fingerprints = [\"" +
                        fingerprint + "\"]\n");
    s.tr_ppm_on = true;
    s.ppm_dial_before_send = false;
    s.ppm_send_jpg = true;
    s.ppm_send_gif = false;
    s.tr_unique_names = true;
    s.ftp_dir = "pics";
    s.ppm_pic_file = work.File("cam.bmp");
    s.ppm_every = true;
    s.ppm_interval_s = 1;
    s.ppm_stop_after = true;
    s.ppm_stop_s = 2;
    s.ppm_restart_after = false;
    Jobs().StartPicModeJob();
    ASSERT_TRUE(Jobs().PicModeRunning());
    for (int i = 0; i < 60; ++i) {
        Tick();
    }
    const Lines got = TakeLines();
    auto count = [&](const std::string& line) { return std::count(got.begin(), got.end(), line); };
    EXPECT_EQ(count("Logon OK !"), 1) << testing::PrintToString(got);
    EXPECT_GE(count("Upload: " + work.File("cam.jpg") + " "), 2);
    EXPECT_EQ(test::ReadFile(root + "/pics/cam.jpg"), "picture " + std::to_string(host.pictures));
    const std::string log = test::ReadFile(server.File("vsftpd.log"));
    EXPECT_NE(log.find("\"PROT P\""), std::string::npos);
    EXPECT_EQ(log.find("FAIL UPLOAD"), std::string::npos) << log;
    Jobs().StopJobs();
}

// Each bad peer ends the run with its lines, deletes nothing, and the next run goes normally.
// A watched camera's detection upload: the listed files, then the camera's own detection
// pictures with their copies; the listed file is deleted after sending, the camera's pictures
// are kept. Outside the transfer hours the request is dropped, as the selected camera's is.
TEST_F(VsftpdJobsTest, AWatchedCamerasUploadCarriesItsOwnPictures) {
    test::WriteFile("listed.txt", "listed");
    WriteList(kFilesDetectionList, {work.File("listed.txt")});
    test::WriteFile("move_Yard_001.bmp", "bmp");
    test::WriteFile("move_Yard_001.gif", "gif");
    s.tr_delete_after_send = true;
    host.timeActive = false;
    Jobs().RequestCameraDetection("Yard", {work.File("move_Yard_001.bmp")}, false, true);
    RunToEnd();
    EXPECT_FALSE(std::filesystem::exists(root + "/listed.txt"));
    host.timeActive = true;
    Jobs().RequestCameraDetection("Yard", {work.File("move_Yard_001.bmp")}, false, true);
    EXPECT_TRUE(Tick());
    EXPECT_TRUE(Jobs().FtpRunning());
    RunToEnd();
    EXPECT_EQ(test::ReadFile(root + "/listed.txt"), "listed");
    EXPECT_EQ(test::ReadFile(root + "/move_Yard_001.bmp"), "bmp");
    EXPECT_EQ(test::ReadFile(root + "/move_Yard_001.gif"), "gif");
    EXPECT_FALSE(std::filesystem::exists("listed.txt"));
    EXPECT_TRUE(std::filesystem::exists("move_Yard_001.bmp"));
    EXPECT_TRUE(std::filesystem::exists("move_Yard_001.gif"));
}

TEST_F(VsftpdJobsTest, RefusingSilentAndDroppingServersEndTheRunAndTheNextRunWorks) {
    test::WriteFile("one.bin", test::RandomBytes(300 * 1024, 1));
    test::WriteFile("two.bin", "two");
    const std::string one = work.File("one.bin"), two = work.File("two.bin");
    WriteList(kFilesTimedList, {one, two});
    s.tr_delete_after_send = true;

    // Gives up its data connection and its control connection after 1000 bytes of a file.
    auto dropping = [](PeerSide& p) {
        p.Send("220 hi\r\n");
        p.ReadLine();
        p.Send("230 in\r\n");
        p.ReadLine();  // TYPE I
        p.Send("200 binary\r\n");
        p.ReadLine();  // PASV
        test::DataListener listener;
        listener.Start();
        p.Send("227 Entering Passive Mode (127,0,0,1," + std::to_string(listener.port / 256) + "," +
               std::to_string(listener.port % 256) + ")\r\n");
        p.ReadLine();  // STOR
        auto c = listener.listener.Accept(5000);
        p.Send("150 go\r\n");
        if (c) {
            char buf[1000];
            size_t got = 0;
            while (got < sizeof buf) {
                const ssize_t n = c->Receive(buf, sizeof buf - got);
                if (n <= 0) {
                    break;
                }
                got += static_cast<size_t>(n);
            }
            c->Abort();
        }
        p.Close();
    };
    struct Case {
        const char* name;
        bool ok;     // the run's result
        Lines want;  // "*" stands for the client's message
    } cases[] = {
        {"refused",
         false,
         {"", "Logon to FTP Server ...", "Try ...", "Try ...", "Try ...", "*", "Finish !"}},
        {"silent",
         false,
         {"", "Logon to FTP Server ...", "Try ...", "Try ...", "Try ...", "*", "Finish !"}},
        {"drops mid-file",
         true,
         {"", "Logon to FTP Server ...", "Logon OK ...", "Uploading Files ...",
          "Upload: " + one + " ", "*", "Upload: " + two + " ", "*", "Uploading Files Finished ...",
          "Logout from FTP Server ...", "Finish !"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScriptedServer> peer;
        if (std::string(c.name) == "refused") {
            s.ftp_port = test::FreePort();
        } else if (std::string(c.name) == "silent") {
            peer = std::make_unique<ScriptedServer>([](PeerSide& p) { p.ReadAll(); });
            s.ftp_port = peer->Port();
        } else {
            peer = std::make_unique<ScriptedServer>(dropping);
            s.ftp_port = peer->Port();
        }
        jobs.reset();
        Jobs(400);
        ASSERT_TRUE(Jobs().StartFtpJob());
        RunToEnd();
        EXPECT_EQ(Jobs().FtpJob().runOk, c.ok);
        const Lines got = TakeLines();
        ASSERT_EQ(got.size(), c.want.size()) << testing::PrintToString(got);
        for (size_t i = 0; i < got.size(); ++i) {
            if (c.want[i] == "*") {
                EXPECT_FALSE(got[i].empty()) << i;
            } else {
                EXPECT_EQ(got[i], c.want[i]);
            }
        }
        EXPECT_TRUE(std::filesystem::exists(one));
        EXPECT_TRUE(std::filesystem::exists(two));
        jobs.reset();  // closes what the failed logons left open, so the peer's script ends
        peer.reset();
    }

    // The same job object, the next run against a server that works.
    s.ftp_port = ftpPort;
    ASSERT_TRUE(Jobs().StartFtpJob());
    RunToEnd();
    EXPECT_EQ(TakeLines().back(), "Finish !");
    EXPECT_EQ(test::ReadFile(root + "/two.bin"), "two");
    EXPECT_FALSE(std::filesystem::exists(two));
}

// Three pictures once ended as one dummy.dat: a rename the server refuses is a failed upload,
// which says what failed and deletes nothing. (A folder takes the name here, so vsftpd refuses
// the DELE and the RNTO.)
TEST_F(VsftpdJobsTest, ARefusedRenameIsAFailedUploadAndKeepsTheFile) {
    std::filesystem::create_directories(root + "/cam.jpg/taken");
    test::WriteFile("cam.jpg", "picture");
    test::WriteFile("notes.txt", "notes");
    const std::string cam = work.File("cam.jpg"), notes = work.File("notes.txt");
    WriteList(kFilesTimedList, {cam, notes});
    s.tr_unique_names = true;
    s.tr_delete_after_send = true;
    ASSERT_TRUE(Jobs().StartFtpJob());
    RunToEnd();
    const Lines got = TakeLines();
    const auto at = std::find(got.begin(), got.end(), "Upload: " + cam + " ");
    ASSERT_NE(at, got.end()) << testing::PrintToString(got);
    ASSERT_NE(at + 1, got.end());
    EXPECT_EQ(at[1].rfind("Rename to cam.jpg failed: 550", 0), 0u) << at[1];
    EXPECT_TRUE(std::filesystem::exists("cam.jpg"));
    EXPECT_FALSE(std::filesystem::exists("notes.txt"));  // the next file went up as usual
    EXPECT_EQ(test::ReadFile(root + "/notes.txt"), "notes");
    EXPECT_EQ(LoggedWith("transfer: Rename to cam.jpg failed: 550"), 1);
}

TEST_F(VsftpdJobsTest, EmptyListAndAFolderMatchingNothing) {
    std::filesystem::create_directories("out");
    test::WriteFile("out/x.txt", "x");
    struct Case {
        bool listExists;
        bool folderOn;
        Lines middle;
    } cases[] = {
        {false, false, {"No Files to Transfer ..."}},
        {true, false, {"No Files to Transfer ..."}},
        {true, true, {"Can't find selected Directory or Files !", "Uploading Files Finished ..."}},
        {false, true, {"Can't find selected Directory or Files !", "Uploading Files Finished ..."}},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(kFilesTimedList);
        if (c.listExists) {
            WriteList(kFilesTimedList, {});
        }
        s.ftp_folder_on = c.folderOn;
        s.ftp_folder = "out/";
        s.ftp_folder_mask = "*.jpg";
        ASSERT_TRUE(Jobs().StartFtpJob());
        RunToEnd();
        Lines want = {"", "Logon to FTP Server ...", "Logon OK ...", "Uploading Files ..."};
        want.insert(want.end(), c.middle.begin(), c.middle.end());
        want.insert(want.end(), {"Logout from FTP Server ...", "Finish !"});
        EXPECT_EQ(TakeLines(), want) << c.listExists << c.folderOn;
    }
    EXPECT_TRUE(std::filesystem::exists("out/x.txt"));
}

// A '\' is an ordinary character of a Linux file name: two files whose names differ before
// a '\' keep two remote names instead of overwriting one.
TEST_F(VsftpdJobsTest, BackslashesInLocalNamesKeepTheirRemoteNamesApart) {
    std::filesystem::create_directories("out");
    test::WriteFile("out/a\\dup.jpg", "first");
    test::WriteFile("out/b\\dup.jpg", "second");
    WriteList(kFilesTimedList, {});
    s.ftp_folder_on = true;
    s.ftp_folder = "out/";
    s.ftp_folder_mask = "*.jpg";
    ASSERT_TRUE(Jobs().StartFtpJob());
    RunToEnd();
    EXPECT_TRUE(Jobs().FtpJob().runOk) << testing::PrintToString(TakeLines());
    EXPECT_EQ(test::ReadFile(root + "/a\\dup.jpg"), "first");
    EXPECT_EQ(test::ReadFile(root + "/b\\dup.jpg"), "second");
    EXPECT_FALSE(std::filesystem::exists(root + "/dup.jpg"));
}

// A folder of thousands of files goes up one file a step, and delete-after-send empties it of
// exactly the files that matched.
TEST_F(VsftpdJobsTest, AFolderOfThousandsOfFiles) {
    std::filesystem::create_directories("many");
    for (int i = 0; i < 2000; ++i) {
        test::WriteFile("many/f" + std::to_string(i) + ".txt", std::to_string(i));
    }
    test::WriteFile("many/keep.dat", "keep");
    WriteList(kFilesTimedList, {});
    s.ftp_folder_on = true;
    s.ftp_folder = "many/";
    s.ftp_folder_mask = "*.txt";
    s.tr_delete_after_send = true;
    s.tr_hide_status_window = true;  // 2000 lines are not what this test reads
    ASSERT_TRUE(Jobs().StartFtpJob());
    RunToEnd(20000);
    EXPECT_TRUE(Jobs().FtpJob().runOk);
    int onServer = 0;
    for (const auto& e : std::filesystem::directory_iterator(root)) {
        onServer += e.path().extension() == ".txt";
    }
    EXPECT_EQ(onServer, 2000);
    EXPECT_EQ(test::ReadFile(root + "/f1999.txt"), "1999");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator("many")) {
        left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"keep.dat"});
}

// The window stays alive: while the server holds its logon reply, ticks return at once, the
// job keeps its step, and it goes on when the reply comes.
TEST_F(TransferJobsTest, TicksGoOnWhileANetworkOperationWaits) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ScriptedServer peer([released](PeerSide& p) {
        p.Send("220 hi\r\n");
        p.ReadLine();
        released.wait();
        p.Send("230 in\r\n");
        p.ReadAll();
    });
    s.ftp_port = peer.Port();
    s.tr_ftp_on = true;
    WriteList(kFilesTimedList, {});
    ASSERT_TRUE(Jobs(10000).StartFtpJob());
    bool none = false;
    // Up to the logon, which stays with the worker.
    for (int i = 0; i < 50 && Jobs().FtpJob().step != JobStep::LogOn; ++i) {
        Tick();
    }
    ASSERT_EQ(Jobs().FtpJob().step, JobStep::LogOn);
    clock += 600;
    SetClockForTests(clock);
    EXPECT_TRUE(Jobs().StepJobs(none, none));  // hands the logon to the worker
    for (int i = 0; i < 20; ++i) {
        clock += 100;
        SetClockForTests(clock);
        EXPECT_TRUE(Jobs().StepJobs(none, none));  // would hang here if the tick waited
        EXPECT_EQ(Jobs().FtpJob().step, JobStep::LogOn);
    }
    EXPECT_FALSE(Jobs().Worker().Idle());
    EXPECT_EQ(host.lines.back(), "Logon to FTP Server ...");
    release.set_value();
    Jobs().Worker().WaitIdle();
    Tick();
    EXPECT_EQ(host.lines.back(), "Logon OK ...");
    // Switching the transfer off while it waits ends the job at once, without waiting.
    Jobs().StopJobs();
    EXPECT_FALSE(Jobs().FtpRunning());
    EXPECT_EQ(host.lines.back(), "Logout from FTP server !");
}

// Each step after the upload under the temporary name must succeed; a DELE that finds no old
// file (550) is fine, as RNTO then tells whether the name could be taken.
TEST_F(TransferJobsTest, EveryStepOfTheTemporaryNameMustSucceed) {
    struct Case {
        const char *dele, *rnfr, *rnto;
        std::string failure;  // the status line, empty when the upload went up
    } cases[] = {
        {"250 deleted", "350 ready", "250 renamed", ""},
        {"550 no such file", "350 ready", "250 renamed", ""},
        {"450 file busy", "350 ready", "250 renamed", "Delete cam.jpg failed: 450 file busy"},
        {"250 deleted", "550 no dummy.dat", "", "Rename dummy.dat failed: 550 no dummy.dat"},
        {"250 deleted", "350 ready", "553 not allowed",
         "Rename to cam.jpg failed: 553 not allowed"},
    };
    s.tr_unique_names = true;
    s.tr_delete_after_send = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dele + std::string(" ") + c.rnfr + " " + c.rnto);
        test::WriteFile("cam.jpg", "picture");
        WriteList(kFilesTimedList, {work.File("cam.jpg")});
        ScriptedServer peer(test::PassiveTransfer(
            [&](PeerSide& p, PeerSide& d) {
                const std::string got = d.ReadAll();
                p.Send("226 ok\r\n");
                for (std::string line = p.ReadLine(); !line.empty() && line != "QUIT";
                     line = p.ReadLine()) {
                    const std::string verb = line.substr(0, 4);
                    p.Send((verb == "SIZE"   ? "213 " + std::to_string(got.size())
                            : verb == "DELE" ? std::string(c.dele)
                            : verb == "RNFR" ? std::string(c.rnfr)
                                             : std::string(c.rnto)) +
                           "\r\n");
                }
            },
            ""));
        s.ftp_port = peer.Port();
        jobs.reset();
        ASSERT_TRUE(Jobs().StartFtpJob());
        RunToEnd();
        const Lines got = TakeLines();
        EXPECT_EQ(std::filesystem::exists("cam.jpg"), !c.failure.empty());
        if (!c.failure.empty()) {
            EXPECT_EQ(std::count(got.begin(), got.end(), c.failure), 1)
                << testing::PrintToString(got);
        }
        jobs.reset();
    }
}

// Delete after send deletes only the file that was sent: one that grew or was replaced while it
// went up is kept for the next run.
TEST_F(TransferJobsTest, AFileChangedWhileItWentUpIsKept) {
    const std::string path = work.File("cam.avi");
    struct Case {
        const char* what;
        std::function<void()> change;
        bool kept;
    } cases[] = {
        {"unchanged", [] {}, false},
        {"grew", [&] { std::ofstream(path, std::ios::app) << "more frames"; }, true},
        {"replaced",
         [&] {
             test::WriteFile(path + ".new", "another clip");
             std::filesystem::rename(path + ".new", path);
         },
         true},
    };
    s.tr_delete_after_send = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(path, test::RandomBytes(50000, 9));
        WriteList(kFilesTimedList, {path});
        ScriptedServer peer(test::PassiveTransfer(
            [&](PeerSide&, PeerSide& d) {
                c.change();
                d.ReadAll();
            },
            "226 ok\r\n"));
        s.ftp_port = peer.Port();
        jobs.reset();
        ASSERT_TRUE(Jobs().StartFtpJob());
        RunToEnd();
        const Lines got = TakeLines();
        EXPECT_EQ(std::filesystem::exists(path), c.kept);
        EXPECT_EQ(std::count(got.begin(), got.end(), "Changed while sent, kept: " + path),
                  c.kept ? 1 : 0)
            << testing::PrintToString(got);
        jobs.reset();
    }
}

// Quit (and SIGTERM) ends the jobs: an upload that would take minutes more is abandoned once
// the network time-out has passed, and its file stays.
TEST_F(TransferJobsTest, QuitAbandonsALongUploadAfterTheTimeOut) {
    // Sparse: a gigabyte that costs no disk.
    test::WriteFile("big.avi", "");
    std::filesystem::resize_file("big.avi", uintmax_t{1} << 30);
    WriteList(kFilesTimedList, {work.File("big.avi")});
    s.tr_delete_after_send = true;
    std::atomic<bool> reading{false};
    ScriptedServer peer(test::PassiveTransfer(
        [&](PeerSide&, PeerSide& d) {
            reading = true;
            // About 6 MB/s, steadily enough that no send waits a whole time-out: the file
            // would take minutes.
            std::vector<char> buf(64 * 1024);
            while (d.Connection().Receive(buf.data(), buf.size()) > 0) {
                usleep(10000);
            }
        },
        "226 ok\r\n"));
    s.ftp_port = peer.Port();
    ASSERT_TRUE(Jobs(1000).StartFtpJob());
    for (int i = 0; i < 100 && Jobs().FtpJob().step != JobStep::UploadListed; ++i) {
        Tick();
    }
    ASSERT_EQ(Jobs().FtpJob().step, JobStep::UploadListed);
    clock += 600;
    SetClockForTests(clock);
    bool none = false;
    Jobs().StepJobs(none, none);  // hands the upload to the worker
    for (int i = 0; i < 500 && !reading; ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(reading);
    usleep(1500000);  // longer than one time-out: the upload goes on
    const auto start = std::chrono::steady_clock::now();
    Jobs().StopFtpJob();  // what Quit does, then the jobs end
    jobs.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(std::filesystem::exists("big.avi"));
    EXPECT_EQ(LoggedWith("abandoned"), 1);
}

// The threads of this process.
int ThreadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// The Stop button, the transfer switched off and Quit while the logon is still on the worker,
// against a server that never answers it and one that takes it only after the stop. The job
// ends at once and its result is dropped; a logon that still succeeds is logged off rather
// than left open; the file stays; and nothing is left running, no thread and no session.
TEST_F(TransferJobsTest, StoppingDuringALogonEndsTheJobAndLeavesNothingBehind) {
    enum class How { StopButton, SwitchOff, Quit };
    struct Case {
        const char* what;
        bool pictureMode;
        How how;
        bool answersAfterStop;  // else the server never answers the logon
    } cases[] = {
        {"FTP job, Stop, silent server", false, How::StopButton, false},
        {"FTP job, Stop, late logon", false, How::StopButton, true},
        {"FTP job, switched off, late logon", false, How::SwitchOff, true},
        {"FTP job, Quit, silent server", false, How::Quit, false},
        {"FTP job, Quit, late logon", false, How::Quit, true},
        {"picture mode, switched off, late logon", true, How::SwitchOff, true},
        {"picture mode, Quit, silent server", true, How::Quit, false},
    };
    const std::string cam = work.File("cam.jpg");
    s.tr_delete_after_send = true;
    s.tr_ftp_on = true;
    s.ppm_dial_before_send = false;
    s.ppm_send_jpg = true;
    s.ppm_send_gif = false;
    s.ppm_pic_file = work.File("shot.bmp");
    // A thread started and ended first: a sanitizer's runtime starts a thread of its own with
    // the process's first one, and it must be counted before, not as one left behind.
    std::thread([] {}).join();
    const int threadsBefore = ThreadCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFile(cam, "picture");
        WriteList(kFilesTimedList, {cam});
        s.tr_ppm_on = c.pictureMode;
        std::atomic<bool> asked{false}, closed{false};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::mutex seenLock;
        Lines seen;  // what the server got after the logon
        ScriptedServer peer([&, released](PeerSide& p) {
            p.Send("220 hi\r\n");
            p.ReadLine();  // USER
            asked = true;
            if (c.answersAfterStop) {
                released.wait();
                p.Send("230 in\r\n");
            }
            for (std::string line = p.ReadLine(); p.Open(); line = p.ReadLine()) {
                const std::lock_guard<std::mutex> g(seenLock);
                seen.push_back(line);
            }
            closed = true;
        });
        s.ftp_port = peer.Port();
        jobs.reset();
        if (c.pictureMode) {
            Jobs(1500).StartPicModeJob();
            ASSERT_TRUE(Jobs().PicModeRunning());
        } else {
            ASSERT_TRUE(Jobs(1500).StartFtpJob());
        }
        // Ticks that never wait for the worker, as the program's timer, up to the logon.
        bool none = false;
        for (int i = 0; i < 1000 && !asked; ++i) {
            clock += 100;
            SetClockForTests(clock);
            Jobs().StepJobs(none, none);
            usleep(5000);
        }
        ASSERT_TRUE(asked);
        TakeLines();

        switch (c.how) {
            case How::StopButton:
                Jobs().StopFtpJob();
                break;
            case How::SwitchOff:
                Jobs().StopJobs();
                break;
            case How::Quit:
                Jobs().StopJobs();
                Jobs().StopFtpJob();
                break;
        }
        EXPECT_FALSE(Jobs().AnyRunning());
        release.set_value();
        if (c.how == How::Quit) {
            jobs.reset();  // waits at most a time-out for the logon, then abandons it
        } else {
            // The job is over: a tick finds nothing to do, whatever the worker still holds.
            clock += 1000;
            SetClockForTests(clock);
            EXPECT_FALSE(Jobs().StepJobs(none, none));
            EXPECT_TRUE(Jobs().Worker().WaitIdleFor(20000)) << "the logon outlived its time-out";
            EXPECT_FALSE(Tick());
        }
        // The session is closed by the logoff queued behind the logon, not by the end of the
        // job object (which outlives it here unless the program quits), and well before the
        // server's own 10-second time-out would end it.
        for (int i = 0; i < 1000 && !closed; ++i) {
            usleep(5000);
        }
        EXPECT_TRUE(closed) << "the session was left open";
        if (c.answersAfterStop) {
            const std::lock_guard<std::mutex> g(seenLock);
            EXPECT_NE(std::find(seen.begin(), seen.end(), "QUIT"), seen.end())
                << testing::PrintToString(seen);
        }
        const Lines got = TakeLines();
        for (const std::string& line : got) {
            EXPECT_EQ(line.find("Logon OK"), std::string::npos) << testing::PrintToString(got);
        }
        if (c.how == How::StopButton) {
            EXPECT_EQ(got, (Lines{"Transfer stopped !!", "Finish !"}));
        }
        EXPECT_TRUE(std::filesystem::exists(cam));
        jobs.reset();
        peer.Join();
        // A joined thread leaves the process's list a moment after its joiner wakes.
        for (int i = 0; i < 200 && ThreadCount() != threadsBefore; ++i) {
            usleep(5000);
        }
        EXPECT_EQ(ThreadCount(), threadsBefore);
    }
}

TEST_F(TransferJobsTest, QuitAbandonsALongMailAfterTheTimeOut) {
    test::WriteFile("big.avi", "");
    std::filesystem::resize_file("big.avi", uintmax_t{1} << 30);
    WriteList(kAttachTimedList, {work.File("big.avi")});
    WriteList(kMailToList, {"a@example.com"});
    s.tr_delete_after_send = true;
    std::atomic<bool> reading{false};
    std::atomic<uint64_t> received{0};
    ScriptedServer server([&](PeerSide& p) {
        p.Send("220 ready\r\n");
        for (std::string line = p.ReadLine(); p.Open(); line = p.ReadLine()) {
            if (line != "DATA") {
                p.Send("250 ok\r\n");
                continue;
            }
            p.Send("354 go\r\n");
            reading = true;
            // Steadily, so that no send waits a whole time-out: the message would take minutes.
            std::vector<char> buf(64 * 1024);
            for (long n; (n = p.Connection().Receive(buf.data(), buf.size())) > 0;) {
                received += static_cast<uint64_t>(n);
                usleep(10000);
            }
            return;
        }
    });
    s.mail_smtp_server = "127.0.0.1:" + std::to_string(server.Port());
    s.mail_from_address = "cam@example.com";
    ASSERT_TRUE(Jobs(1000).StartMailJob());
    // Steps without waiting for the worker, as the program's timer does.
    for (int i = 0; i < 500 && !reading; ++i) {
        clock += 100;
        SetClockForTests(clock);
        bool none = false;
        Jobs().StepJobs(none, none);
        usleep(10000);
    }
    ASSERT_TRUE(reading);
    usleep(1500000);    // longer than one time-out: the message goes on
    Jobs().StopJobs();  // what Quit does, then the jobs end
    jobs.reset();
    server.Join();
    EXPECT_LT(received, uint64_t{1} << 30);  // the server never got the whole message
    EXPECT_TRUE(std::filesystem::exists("big.avi"));
    EXPECT_EQ(LoggedWith("abandoned"), 1);
}

TEST_F(TransferJobsTest, DialUpAttemptsPausesAndHangUp) {
    s.dial_before_send = true;
    s.dial_attempts = 3;
    s.dial_pause_s = 2;
    s.dial_phone = "0123";
    s.dial_user = "me";
    s.ftp_port = test::FreePort();
    WriteList(kFilesTimedList, {});
    // Never connects: three attempts with a pause between, one line a second.
    ASSERT_TRUE(Jobs(300).StartFtpJob());
    RunToEnd();
    EXPECT_EQ(TakeLines(),
              (Lines{"", "Attempt to connect no. 1", "Dial Up ...", "No dial tone",
                     "2 sec. to wait ", "1 sec. to wait ", "Attempt to connect no. 2",
                     "Dial Up ...", "No dial tone", "2 sec. to wait ", "1 sec. to wait ",
                     "Attempt to connect no. 3", "Dial Up ...", "No dial tone", "Finish !"}));
    EXPECT_FALSE(Jobs().FtpJob().runOk);
    EXPECT_EQ(dial.dials, 3);
    EXPECT_EQ(dial.seen, "0123/me/DialSecret");
    EXPECT_EQ(dial.hangUps, 0);

    // Connects on the first dial: the link is hung up at the end, even after a failed logon.
    dial.dials = 0;
    dial.connectOn = 1;
    ASSERT_TRUE(Jobs().StartFtpJob());
    RunToEnd();
    const Lines got = TakeLines();
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(Lines(got.begin(), got.begin() + 5),
              (Lines{"", "Attempt to connect no. 1", "Dial Up ...", "Connection OK ...",
                     "Logon to FTP Server ..."}));
    EXPECT_EQ(Lines(got.end() - 3, got.end()),
              (Lines{"Hang up ...", "Hang up OK ...", "Finish !"}));
    EXPECT_EQ(dial.hangUps, 1);
    EXPECT_FALSE(dial.IsConnected());
}

TEST_F(TransferJobsTest, ScheduleWaitsForTheTimeWindowAndForThePictureMode) {
    s.tr_ftp_on = true;
    s.ftp_every = true;
    s.ftp_interval_s = 2;
    s.ftp_port = test::FreePort();
    host.timeActive = false;
    Jobs(200).ScheduleJobs(true);
    for (int i = 0; i < 30; ++i) {  // one interval passes outside the window
        Tick();
        Jobs().ScheduleJobs(false);
    }
    EXPECT_FALSE(Jobs().FtpRunning());
    host.timeActive = true;
    for (int i = 0; i < 9; ++i) {  // the next try is one interval after the skipped one
        Tick();
        Jobs().ScheduleJobs(false);
        EXPECT_FALSE(Jobs().FtpRunning()) << i;
    }
    for (int i = 0; i < 11 && !Jobs().FtpRunning(); ++i) {
        Tick();
        Jobs().ScheduleJobs(false);
    }
    EXPECT_TRUE(Jobs().FtpRunning());
    Jobs().StopJobs();

    // The picture mode holds everything else: a detection e-mail waits for it.
    s.tr_ppm_on = true;
    s.ppm_dial_before_send = false;
    Jobs().StartPicModeJob();
    ASSERT_TRUE(Jobs().PicModeRunning());
    pendingMail = true;
    for (int i = 0; i < 5; ++i) {  // up to its picture loop
        EXPECT_TRUE(Tick());
    }
    const int before = host.pictures;
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(Tick());
    }
    EXPECT_TRUE(pendingMail);
    EXPECT_FALSE(Jobs().MailRunning());
    EXPECT_EQ(host.pictures - before, 10);  // one picture a tick, without uploads
    Jobs().StopJobs();
    EXPECT_FALSE(Jobs().PicModeRunning());

    // A detection e-mail outside the window is dropped, and with it its mode.
    host.timeActive = false;
    EXPECT_TRUE(Tick());
    EXPECT_FALSE(pendingMail);
    EXPECT_FALSE(Jobs().MailRunning());
    EXPECT_FALSE(Jobs().detectionTrigger);
}

TEST_F(TransferJobsTest, PictureModeWithoutUploadWritesNothingAndNeedsACamera) {
    s.tr_ppm_on = true;
    s.ppm_dial_before_send = false;
    s.ppm_pic_file = work.File("video.bmp");
    host.camera = false;
    Jobs().StartPicModeJob();
    EXPECT_FALSE(Jobs().PicModeRunning());
    host.camera = true;
    host.timeActive = false;
    Jobs().StartPicModeJob();
    EXPECT_FALSE(Jobs().PicModeRunning());
    host.timeActive = true;
    Jobs().StartPicModeJob();
    ASSERT_TRUE(Jobs().PicModeRunning());
    host.timeActive = false;  // once started it runs past the window's end
    s.ppm_every = true;
    s.ppm_interval_s = 2;
    for (int i = 0; i < 50; ++i) {
        Tick();
    }
    EXPECT_TRUE(Jobs().PicModeRunning());
    EXPECT_GE(host.pictures, 2);
    EXPECT_LE(host.pictures, 4);
    EXPECT_EQ(host.shows, 0);
    EXPECT_TRUE(host.lines.empty());
}

// Cycles of three seconds with a five-second pause, a JPG a second, each on the server under
// the temporary name.
TEST_F(VsftpdJobsTest, PictureModeCyclesPutTheNewestPictureOnTheServer) {
    s.tr_ppm_on = true;
    s.ppm_dial_before_send = false;
    s.ppm_send_jpg = true;
    s.ppm_send_gif = false;
    s.tr_unique_names = true;
    s.ftp_dir = "pics";
    s.ppm_pic_file = work.File("cam.bmp");
    s.ppm_every = true;
    s.ppm_interval_s = 1;
    s.ppm_stop_after = true;
    s.ppm_stop_s = 3;
    s.ppm_restart_after = true;
    s.ppm_restart_s = 5;
    Jobs().StartPicModeJob();
    ASSERT_TRUE(Jobs().PicModeRunning());
    for (int i = 0; i < 130; ++i) {
        Tick();
    }
    const Lines got = TakeLines();
    auto count = [&](const std::string& line) { return std::count(got.begin(), got.end(), line); };
    EXPECT_EQ(count("Logon OK !"), 2) << testing::PrintToString(got);
    EXPECT_EQ(count("Logout from FTP server !"), 2);
    EXPECT_EQ(count("Finish !"), 2);
    EXPECT_EQ(count("Change directory OK !"), 2);
    EXPECT_GE(count("Upload: " + work.File("cam.jpg") + " "), 5);
    EXPECT_EQ(host.hides, 2);
    EXPECT_EQ(test::ReadFile(root + "/pics/cam.jpg"), "picture " + std::to_string(host.pictures));
    EXPECT_FALSE(std::filesystem::exists(root + "/pics/dummy.dat"));
    EXPECT_FALSE(std::filesystem::exists(root + "/pics/cam.gif"));

    Jobs().StopJobs();
    EXPECT_FALSE(Jobs().PicModeRunning());
}

// Dial-up asked for on a machine without pppd: the FTP run and the picture mode say so in the
// status window (the log once) and send over the network the machine has.
TEST_F(VsftpdJobsTest, WithoutPppdTheJobsSayItAndSendOverTheNetwork) {
    const std::unique_ptr<CWebWorld> noPppd = CreatePppdDialUp(PppdOptions{});
    struct Restore {
        std::unique_ptr<TransferJobs>& jobs;
        ~Restore() { jobs.reset(); }  // before the dial-up it borrows
    } restore{jobs};
    jobs = std::make_unique<TransferJobs>(s, host, *noPppd, TransferTimeouts{3000});
    s.dial_before_send = true;
    s.ppm_dial_before_send = true;
    test::WriteFile("cam.jpg", "jpeg");
    WriteList(kFilesTimedList, {work.File("cam.jpg")});
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(Jobs().StartFtpJob());
        RunToEnd();
        EXPECT_TRUE(Jobs().FtpJob().runOk);
        const Lines got = TakeLines();
        ASSERT_GE(got.size(), 3u) << testing::PrintToString(got);
        EXPECT_EQ(got[1], kDialUpNotAvailable) << testing::PrintToString(got);
        EXPECT_EQ(got[2], "Sending over the existing network connection ...");
        EXPECT_EQ(test::ReadFile(root + "/cam.jpg"), "jpeg");
        std::filesystem::remove(root + "/cam.jpg");
    }

    s.tr_ppm_on = true;
    s.ppm_send_jpg = true;
    s.ppm_send_gif = false;
    s.ppm_pic_file = work.File("shot.bmp");
    s.ppm_every = true;
    s.ppm_interval_s = 1;
    Jobs().StartPicModeJob();
    for (int i = 0; i < 40 && !std::filesystem::exists(root + "/shot.jpg"); ++i) {
        Tick();
    }
    Jobs().StopJobs();
    const Lines got = TakeLines();
    EXPECT_NE(std::find(got.begin(), got.end(), kDialUpNotAvailable), got.end())
        << testing::PrintToString(got);
    EXPECT_EQ(test::ReadFile(root + "/shot.jpg").rfind("picture ", 0), 0u);
    EXPECT_EQ(LoggedWith("dial-up before sending is on"), 1);
}

// A picture that cannot be written (a full disk) leaves the old one on disk: it is not
// uploaded again and again; the mode says so once, tries less and less often, and says once
// when pictures come again.
TEST_F(VsftpdJobsTest, PictureModeWaitsQuietlyWhileNoPictureCanBeWritten) {
    s.tr_ppm_on = true;
    s.ppm_dial_before_send = false;
    s.ppm_send_jpg = true;
    s.ppm_send_gif = false;
    s.ppm_pic_file = work.File("cam.bmp");
    s.ppm_every = true;
    s.ppm_interval_s = 1;
    const std::string upload = "Upload: " + work.File("cam.jpg") + " ";
    const auto uploads = [&] {
        const Lines got = TakeLines();
        return std::count(got.begin(), got.end(), upload);
    };
    Jobs().StartPicModeJob();
    ASSERT_TRUE(Jobs().PicModeRunning());
    for (int i = 0; i < 30; ++i) {
        Tick();
    }
    EXPECT_GE(uploads(), 2);

    host.pictureFails = true;
    const int before = host.pictures;
    for (int i = 0; i < 200; ++i) {  // 20 s
        Tick();
    }
    EXPECT_LE(uploads(), 1);  // at most the good picture taken just before
    EXPECT_GE(host.pictures - before, 2);
    EXPECT_LE(host.pictures - before, 5);  // tries 2, 4, 8, ... s apart, not every second
    EXPECT_EQ(LoggedWith("No picture could be written to " + s.ppm_pic_file), 1);

    host.pictureFails = false;
    for (int i = 0; i < 400; ++i) {  // 40 s: the next try works
        Tick();
    }
    EXPECT_GE(uploads(), 2);
    EXPECT_EQ(LoggedWith("Pictures are written again"), 1);
    EXPECT_EQ(LoggedWith("No picture could be written"), 1);
    Jobs().StopJobs();
}

class SmtpJobsTest : public TransferJobsTest {
protected:
    void SetUp() override {
        TransferJobsTest::SetUp();
        const uint16_t port = StartHelper(
            smtp, {"/usr/bin/python3", VIGILARO_NET_TEST_DIR "/smtp_store.py", mailbox.Path()},
            mailbox.File("port"));
        ASSERT_NE(port, 0) << "aiosmtpd did not start (scripts/install-deps.sh installs it)";
        s.mail_smtp_server = "127.0.0.1:" + std::to_string(port);
        s.mail_subject = "Motion at the door";
        s.mail_body = "See the picture.";
        s.mail_from_address = "cam@example.com";
    }
    // The summary of message n as the email package read it.
    std::string Summary(int n) {
        for (int i = 0; i < 100; ++i) {
            if (std::filesystem::exists(mailbox.File(std::to_string(n) + ".txt"))) {
                return test::ReadFile(mailbox.File(std::to_string(n) + ".txt"));
            }
            usleep(50000);
        }
        return {};
    }
    TempDir mailbox;
    test::ChildProcess smtp;
};

TEST_F(SmtpJobsTest, ADetectionMailCarriesItsPicture) {
    WriteList(kMailToList, {"a@example.com", "b@example.com"});
    WriteList(kAttachDetectionList, {work.File("door.jpg")});
    WriteList(kAttachTimedList, {work.File("other.txt")});
    s.md_mail_take_pic = true;
    s.md_mail_pic_file = work.File("door.bmp");
    s.tr_delete_after_send = true;
    pendingMail = true;
    Jobs();
    EXPECT_TRUE(Tick());
    EXPECT_TRUE(Jobs().MailRunning());
    EXPECT_TRUE(Jobs().mailAutoStarted);
    RunToEnd();
    EXPECT_EQ(TakeLines(), (Lines{"", "Taking Picture ...", "Sending Email ...",
                                  "Attach File: " + work.File("door.jpg"), "Try to connect ...",
                                  "Connection OK !", "Email Sending OK !", "Finish !"}));
    EXPECT_EQ(host.hides, 1);
    EXPECT_FALSE(Jobs().detectionTrigger);
    const std::string summary = Summary(1);
    EXPECT_NE(summary.find("to a@example.com,b@example.com\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("subject Motion at the door\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("body See the picture.\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("attachment door.jpg 9\n"), std::string::npos) << summary;
    EXPECT_EQ(test::ReadFile(mailbox.File("1-door.jpg")), "picture 1");
    EXPECT_FALSE(std::filesystem::exists("door.jpg"));  // sent, so deleted
}

// Two watched cameras fire while a run is under way: each gets an e-mail of its own once the job
// is free, with its name in the subject, the picture and clip taken from it, its detection
// pictures (and their JPEG copies) beside the listed file, and a second detection of a camera
// still waiting joins its e-mail. Its pictures stay on disk: they are the detection's record.
TEST_F(SmtpJobsTest, WatchedCamerasGetAnEMailEachWithTheirOwnPictures) {
    WriteList(kMailToList, {"a@example.com"});
    test::WriteFile("listed.txt", "listed");
    WriteList(kAttachDetectionList, {work.File("listed.txt")});
    for (const char* name : {"move_Yard_001", "move_Yard_002", "move_Gate_001"}) {
        test::WriteFile(std::string(name) + ".bmp", name);
    }
    test::WriteFile("move_Yard_001.jpg", "jpeg copy");
    s.md_mail_take_pic = true;
    s.md_mail_pic_file = work.File("mail.bmp");
    s.md_mail_avi = true;
    s.md_mail_avi_s = 1;
    s.md_mail_avi_file = work.File("mail.avi");
    s.tr_delete_after_send = true;
    ASSERT_TRUE(Jobs().StartMailJob());  // a timed run under way
    Tick();
    Jobs().RequestCameraDetection("Yard", {"move_Yard_001.bmp"}, true, false);
    Jobs().RequestCameraDetection("Gate", {"move_Gate_001.bmp"}, true, false);
    Jobs().RequestCameraDetection("Yard", {"move_Yard_002.bmp", "gone.bmp", "clip.avi"}, true,
                                  false);
    for (int run = 0; run < 3; ++run) {
        RunToEnd();
    }
    EXPECT_EQ(host.cameraPictures,
              (Lines{"Yard " + work.File("mail.bmp"), "Gate " + work.File("mail.bmp")}));
    EXPECT_EQ(host.recordings, (Lines{"Yard " + work.File("mail.avi") + " 1",
                                      "Gate " + work.File("mail.avi") + " 1"}));
    const std::string yard = Summary(2);
    EXPECT_NE(yard.find("subject Motion at the door - Yard\n"), std::string::npos) << yard;
    for (const char* attached :
         {"attachment listed.txt ", "attachment move_Yard_001.bmp ",
          "attachment move_Yard_001.jpg ", "attachment move_Yard_002.bmp "}) {
        EXPECT_NE(yard.find(attached), std::string::npos) << attached << "\n" << yard;
    }
    EXPECT_EQ(yard.find("Gate"), std::string::npos) << yard;
    EXPECT_EQ(yard.find("clip.avi"), std::string::npos) << yard;
    const std::string gate = Summary(3);
    EXPECT_NE(gate.find("subject Motion at the door - Gate\n"), std::string::npos) << gate;
    EXPECT_NE(gate.find("attachment move_Gate_001.bmp "), std::string::npos) << gate;
    EXPECT_EQ(gate.find("Yard"), std::string::npos) << gate;
    EXPECT_TRUE(std::filesystem::exists("move_Yard_001.bmp"));
    EXPECT_TRUE(std::filesystem::exists("move_Gate_001.bmp"));
    EXPECT_FALSE(Jobs().MailRunning());
}

// A camera's offline and back e-mails: the mail settings' server, sender and recipients with
// their own subject and text, one after the other, outside the transfer hours too, with no
// clip, picture or listed file; the next ordinary run has the settings' mail again.
TEST_F(SmtpJobsTest, TextMailsGoInTurnWithTheirOwnTextAndNoAttachment) {
    WriteList(kMailToList, {"a@example.com"});
    test::WriteFile("report.txt", "report\n");
    WriteList(kAttachTimedList, {work.File("report.txt")});
    s.tr_delete_after_send = true;
    s.mail_avi = true;
    s.mail_take_pic = true;
    host.timeActive = false;
    Jobs().RequestTextMail({"Camera Door offline", "camera Door offline since 03:01:02"});
    Jobs().RequestTextMail({"Camera Door back", "camera Door back at 03:04:05"});
    RunToEnd();
    RunToEnd();
    const std::string first = Summary(1);
    EXPECT_EQ(first,
              "to a@example.com\nsubject Camera Door offline\n"
              "body camera Door offline since 03:01:02\n");
    const std::string second = Summary(2);
    EXPECT_EQ(second,
              "to a@example.com\nsubject Camera Door back\nbody camera Door back at 03:04:05\n");
    EXPECT_TRUE(std::filesystem::exists("report.txt"));
    EXPECT_EQ(host.pictures, 0);
    EXPECT_TRUE(host.recordings.empty());

    s.mail_avi = false;
    s.mail_take_pic = false;
    host.timeActive = true;
    ASSERT_TRUE(Jobs().StartMailJob());
    RunToEnd();
    const std::string third = Summary(3);
    EXPECT_NE(third.find("subject Motion at the door\n"), std::string::npos) << third;
    EXPECT_NE(third.find("attachment report.txt "), std::string::npos) << third;
}

TEST_F(SmtpJobsTest, NoRecipientsOrNoServerEndTheRunWithTheirLines) {
    test::WriteFile("report.txt", "report\n");
    WriteList(kAttachTimedList, {work.File("report.txt")});
    s.tr_delete_after_send = true;
    // No list, and an empty one: nothing is sent and no server is asked.
    for (bool listExists : {false, true}) {
        std::filesystem::remove(kMailToList);
        if (listExists) {
            WriteList(kMailToList, {});
        }
        ASSERT_TRUE(Jobs().StartMailJob());
        RunToEnd();
        EXPECT_EQ(TakeLines(), (Lines{"", "Sending Email ...", "Finish !"}));
    }
    // A server that refuses: three tries, each building the message anew.
    WriteList(kMailToList, {"a@example.com"});
    s.mail_smtp_server = "127.0.0.1:" + std::to_string(test::FreePort());
    ASSERT_TRUE(Jobs().StartMailJob());
    RunToEnd();
    const std::string attach = "Attach File: " + work.File("report.txt");
    EXPECT_EQ(TakeLines(), (Lines{"", "Sending Email ...", attach, "Try to connect ...", attach,
                                  "Try to connect ...", attach, "Try to connect ...",
                                  "Connection Error !", "Finish !"}));
    EXPECT_TRUE(std::filesystem::exists("report.txt"));  // not sent, not deleted
    EXPECT_FALSE(std::filesystem::exists(mailbox.File("1.txt")));
}

TEST_F(SmtpJobsTest, ManyAttachmentsUnderALowOpenFileLimitAndTheUnsendableAreNamed) {
    // 1,100 pictures with at most 256 descriptors: each file is opened in its turn, so all of
    // them go and are deleted. A folder and a file gone since it was listed cannot be sent:
    // they are named, and the rest still goes.
    Lines listed;
    for (int i = 0; i < 1100; ++i) {
        listed.push_back(work.File("cam" + std::to_string(10000 + i) + ".jpg"));
        test::WriteFile(listed.back(), "picture " + std::to_string(i));
    }
    std::filesystem::create_directory(work.File("folder.jpg"));
    Lines all = listed;
    all.push_back(work.File("folder.jpg"));
    all.push_back(work.File("gone.jpg"));
    WriteList(kAttachTimedList, all);
    WriteList(kMailToList, {"a@example.com"});
    s.tr_delete_after_send = true;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{before};
    // The server parses and stores 1,100 parts before it answers: a busy machine needs time.
    ASSERT_TRUE(Jobs(60000).StartMailJob());
    RunToEnd();
    const Lines got = TakeLines();
    auto has = [&](const std::string& line) {
        return std::find(got.begin(), got.end(), line) != got.end();
    };
    EXPECT_TRUE(has("Email Sending OK !"));
    EXPECT_TRUE(has("Attachment not sent: " + work.File("folder.jpg") + ": not a regular file"));
    EXPECT_TRUE(has("Attachment not sent: " + work.File("gone.jpg") +
                    ": cannot open: No such file or directory"));
    const std::string summary = Summary(1);
    size_t attachments = 0;
    for (size_t at = summary.find("\nattachment "); at != std::string::npos;
         at = summary.find("\nattachment ", at + 1)) {
        ++attachments;
    }
    EXPECT_EQ(attachments, 1100u);
    EXPECT_NE(summary.find("\nattachment cam11099.jpg 12\n"), std::string::npos);
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                            [](const std::string& f) { return std::filesystem::exists(f); }),
              0);
    EXPECT_TRUE(std::filesystem::is_directory(work.File("folder.jpg")));
}

TEST_F(SmtpJobsTest, MailForSomeRecipientsOnlyKeepsTheAttachments) {
    test::WriteFile("door.jpg", "door");
    WriteList(kAttachTimedList, {work.File("door.jpg")});
    WriteList(kMailToList, {"a@example.com", "nobody@example.com"});
    s.tr_delete_after_send = true;
    ASSERT_TRUE(Jobs().StartMailJob());
    RunToEnd();
    EXPECT_EQ(
        TakeLines(),
        (Lines{"", "Sending Email ...", "Attach File: " + work.File("door.jpg"),
               "Try to connect ...", "Connection OK !", "Email sent: 1 of 2 recipients accepted",
               "Recipient refused: <nobody@example.com>: 550 5.1.1 <nobody@example.com>: "
               "Recipient address rejected: User unknown",
               "Attachments kept: not every recipient accepted the message", "Finish !"}));
    EXPECT_NE(Summary(1).find("to a@example.com\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists("door.jpg"));
}

TEST_F(SmtpJobsTest, TheJobUsesTheTlsChoiceAndTheTrustOfVigilaroToml) {
    // A server with implicit TLS and a self-signed certificate made by the openssl tool.
    const std::string cert = work.File("mail.pem");
    const std::string key = work.File("mail.key");
    ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                           "-days 2 -subj /CN=mail -addext subjectAltName=IP:127.0.0.1 -keyout " +
                           key + " -out " + cert + " 2>/dev/null")
                              .c_str()),
              0);
    test::TempDir box;
    test::ChildProcess tlsServer;
    const uint16_t port = StartHelper(
        tlsServer,
        {"/usr/bin/python3", VIGILARO_NET_TEST_DIR "/smtp_store.py", box.Path(), "tls", cert, key},
        box.File("port"));
    ASSERT_NE(port, 0);
    s.mail_smtp_server = "127.0.0.1:" + std::to_string(port);
    test::WriteFile("door.jpg", "door");
    WriteList(kAttachTimedList, {work.File("door.jpg")});
    WriteList(kMailToList, {"a@example.com"});
    s.tr_delete_after_send = true;
    // Not trusted yet: every try is refused, the log names the line that trusts it, and the
    // picture stays.
    test::WriteFile(kExtraSettingsFileName, "[mail]\nsecurity = \"tls\"\n");
    ASSERT_TRUE(Jobs().StartMailJob());
    RunToEnd();
    EXPECT_EQ(TakeLines().back(), "Finish !");
    EXPECT_EQ(LoggedWith("tls: The certificate of 127.0.0.1 is not trusted (self-signed"), 3);
    EXPECT_TRUE(std::filesystem::exists("door.jpg"));
    std::string line;
    {
        const std::lock_guard<std::mutex> g(logLock);
        for (const std::string& m : logged) {
            const size_t at = m.find("trusted_fingerprints = [");
            if (at != std::string::npos) {
                line = m.substr(at);
            }
        }
    }
    ASSERT_FALSE(line.empty());
    // With that line the next run goes in TLS, and the sent picture is deleted.
    test::WriteFile(kExtraSettingsFileName, "[mail]\nsecurity = \"tls\"\n" + line + "\n");
    ASSERT_TRUE(Jobs().StartMailJob());
    RunToEnd();
    EXPECT_EQ(TakeLines(),
              (Lines{"", "Sending Email ...", "Attach File: " + work.File("door.jpg"),
                     "Try to connect ...", "Connection OK !", "Email Sending OK !", "Finish !"}));
    for (int i = 0; i < 100 && !std::filesystem::exists(box.File("1.txt")); ++i) {
        usleep(50000);
    }
    EXPECT_NE(test::ReadFile(box.File("1.txt")).find("attachment door.jpg 4\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("door.jpg"));
}

TEST_F(TransferJobsTest, AnAttachmentChangedWhileTheMailIsSentIsKept) {
    // A server that grows one picture and replaces another (same size, new file) while it
    // takes the message: only the untouched one is deleted.
    for (const char* name : {"same.jpg", "grown.jpg", "replaced.jpg"}) {
        test::WriteFile(name, "picture");
    }
    ScriptedServer server([&](PeerSide& p) {
        p.Send("220 ready\r\n");
        for (std::string line = p.ReadLine(); p.Open(); line = p.ReadLine()) {
            if (line == "QUIT") {
                p.Send("221 bye\r\n");
                return;
            }
            if (line != "DATA") {
                p.Send("250 ok\r\n");
                continue;
            }
            p.Send("354 go\r\n");
            for (std::string l = p.ReadLine(); l != "." && p.Open(); l = p.ReadLine()) {
            }
            test::WriteFile(work.File("grown.jpg"), "picture, and more");
            test::WriteFile(work.File("new.jpg"), "picture");
            std::filesystem::rename(work.File("new.jpg"), work.File("replaced.jpg"));
            p.Send("250 queued\r\n");
        }
    });
    WriteList(kAttachTimedList,
              {work.File("same.jpg"), work.File("grown.jpg"), work.File("replaced.jpg")});
    WriteList(kMailToList, {"a@example.com"});
    s.mail_smtp_server = "127.0.0.1:" + std::to_string(server.Port());
    s.mail_from_address = "cam@example.com";
    s.tr_delete_after_send = true;
    ASSERT_TRUE(Jobs().StartMailJob());
    RunToEnd();
    server.Join();
    const Lines got = TakeLines();
    EXPECT_NE(std::find(got.begin(), got.end(), "Email Sending OK !"), got.end());
    for (const char* name : {"grown.jpg", "replaced.jpg"}) {
        EXPECT_NE(std::find(got.begin(), got.end(),
                            "Kept, changed while it was sent: " + work.File(name)),
                  got.end())
            << name;
        EXPECT_TRUE(std::filesystem::exists(name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists("same.jpg"));
}

TEST_F(TransferJobsTest, StatusWindowSwitchedOffGetsNothing) {
    s.tr_hide_status_window = true;
    s.ftp_port = test::FreePort();
    WriteList(kFilesTimedList, {});
    ASSERT_TRUE(Jobs(200).StartFtpJob());
    RunToEnd();
    EXPECT_EQ(host.shows, 0);
    EXPECT_EQ(host.hides, 0);
    EXPECT_TRUE(host.lines.empty());
    // A run without a window (headless) still tells its failure, and its steps, in the log.
    EXPECT_EQ(LoggedWith("transfer: Unable to connect to server"), 1);
    EXPECT_EQ(LoggedWith("transfer: Try ..."), 3);
    EXPECT_EQ(LoggedWith("transfer: Finish !"), 1);
}

}  // namespace
}  // namespace vigilaro
