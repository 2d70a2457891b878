/*
 * Tests the reading and writing of the extra TOML settings file. It covers a full round trip with
 * owner-only file mode, defaults for a missing file or key, one warning and the default for each
 * bad value, and copying a damaged file aside as ".damaged". It also checks that other tools' keys
 * survive a rewrite, that secrets are stored protected or kept as stored when they cannot be read,
 * and what the settings command prints. The fixture gives each test its own key folder through
 * XDG_CONFIG_HOME and records every log message, so a test can check what was logged.
 */
#include "settings/toml_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "base/log.h"
#include "platform/key_store.h"
#include "settings/settings_command.h"
#include "settings/settings_file.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class TomlSettingsTest : public ::testing::Test {
protected:
    // Pointing XDG_CONFIG_HOME at this test's own keys folder keeps secret protection apart from
    // the user's real configuration. ASecretOfAnotherMachineIsKeptAsStored later swaps it to show
    // that a different folder cannot read stored secrets. The final argument 1 overwrites any
    // existing value.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", keys.Path().c_str(), 1);
        // The extra settings file sits in dir, apart from the key folder, so a test can write,
        // damage or delete it without touching keys.
        path = dir.File(kExtraSettingsFileName);
        // Only the message text is kept; category and level are dropped, and Logged searches these
        // texts.
        SetLogSink([this](LogCategory, LogLevel, const std::string& m) { logged.push_back(m); });
    }
    // The sink lambda captures this, so it is cleared before the fixture and its logged vector are
    // destroyed.
    void TearDown() override { SetLogSink(nullptr); }
    // Returns true if any recorded message contains part as a substring, and false when nothing
    // was logged.
    bool Logged(const std::string& part) const {
        for (const std::string& m : logged) {
            if (m.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    TempDir keys;
    TempDir dir;
    std::string path;
    std::vector<std::string> logged;
};

// A fingerprint of 32 colon-separated hex pairs, the form trusted_fingerprints accepts; the
// two-pair "AB:CD" in the wrong-value cases is rejected.
const std::string kFingerprint =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:"
    "67:89";

// Fills every section the tests compare with set values: two stream cameras, two watch overrides,
// a webhook and both secrets. A round trip, a reset to defaults or a leaked secret therefore shows
// up in the comparisons.
ExtraSettings Changed() {
    ExtraSettings s;
    s.mail.security = "tls";
    s.mail.trustedFingerprints = {kFingerprint};
    s.ftp.security = "explicit";
    s.cameras.trustedFingerprints = {kFingerprint};
    s.streamCameras.push_back(
        {"Garage", "rtsp://u:p@host:8554/s", "rtsp://host/low", "udp", true, true});
    s.streamCameras.push_back({"Gate", "rtsp://gate/s", "", "tcp", false, false});
    s.watch = {{"Vigilaro Test Camera 7.2", true}, {"Door", false}};
    s.watchOverrides.push_back({"Door", 30, 15, 2, "22:00-06:00,12:00-13:00", 90, true});
    // The second override holds zeros, "always" and an unset person filter, so the round trip also
    // checks that an empty optional stays unset.
    s.watchOverrides.push_back({"Garage", 0, 0, 0, "always", 0, std::nullopt});
    s.clips = {"mp4", 5};
    s.events = {60, false, true, 0, 80, 40, 500, "/usr/bin/logger camera offline", false, true};
    s.mqtt.enabled = true;
    s.mqtt.host = "broker.lan";
    s.mqtt.port = 8883;
    s.mqtt.user = "cam";
    // Secrets are set through plain; the tests search written files for these exact texts to prove
    // they are never stored in the clear.
    s.mqtt.password.plain = "mqtt-Secret-42";
    s.mqtt.prefix = "home/cams";
    s.mqtt.discovery = false;
    s.mqtt.allowAnonymousCommands = true;
    Webhook hook;
    hook.url = "https://example.org/hook";
    hook.events = {"motion", "disk_low"};
    hook.secret.plain = "hook-Secret-17";
    s.webhooks.push_back(hook);
    s.web = {true, "0.0.0.0:9443", false, "my.crt", "my.key", true, 10, 5, 2, 60};
    return s;
}

// DescribeExtraSettings masks secrets, so the plain secret texts are compared on their own. The
// ASSERT on the webhook counts stops the loop from indexing past the shorter vector.
void ExpectSameKnownKeys(const ExtraSettings& a, const ExtraSettings& b) {
    EXPECT_EQ(DescribeExtraSettings(a), DescribeExtraSettings(b));
    EXPECT_EQ(a.mqtt.password.plain, b.mqtt.password.plain);
    ASSERT_EQ(a.webhooks.size(), b.webhooks.size());
    for (size_t i = 0; i < a.webhooks.size(); ++i) {
        EXPECT_EQ(a.webhooks[i].secret.plain, b.webhooks[i].secret.plain);
    }
}

TEST_F(TomlSettingsTest, EveryKeySurvivesAWriteAndARead) {
    ExtraSettings written = Changed();
    ASSERT_TRUE(WriteExtraSettings(path, written));
    ExtraSettings read;
    const ExtraLoadResult r = ReadExtraSettings(path, read);
    EXPECT_TRUE(r.fileFound);
    EXPECT_FALSE(r.damaged);
    // gtest evaluates the streamed message only when the expectation fails, so front() is reached
    // only when warnings is not empty.
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    ExpectSameKnownKeys(written, read);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file (0600), since it holds the protected secrets.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TomlSettingsTest, AMissingFileOrKeyMeansTheDefault) {
    ExtraSettings s = Changed();
    // Reading a missing file reports fileFound false and still resets s, which held Changed(), to
    // every default.
    EXPECT_FALSE(ReadExtraSettings(path, s).fileFound);
    ExpectSameKnownKeys(s, ExtraSettings{});

    // A file with a single key raises no warnings; that key is read and all others keep their
    // defaults.
    WriteFile(path, "[mqtt]\nport = 1884\n");
    ExtraSettings partial;
    EXPECT_TRUE(ReadExtraSettings(path, partial).warnings.empty());
    ExtraSettings expected;
    expected.mqtt.port = 1884;
    ExpectSameKnownKeys(partial, expected);
    // Clips stay AVI, and detection clips begin 3 s early.
    EXPECT_EQ(partial.clips.format, "avi");
    EXPECT_EQ(partial.clips.preEventSeconds, 3);
}

// Each text holds exactly one bad value. The read must not count as damage, must give exactly one
// warning that begins with the key path, must log it, and must leave every value at its default.
// Key paths number array tables from 1 and keep quoted keys quoted, as in watch."Door".
TEST_F(TomlSettingsTest, AWrongValueIsReportedAndItsDefaultUsed) {
    struct Case {
        const char* text;
        const char* key;
    };
    const Case cases[] = {
        {"[mail]\nsecurity = \"bogus\"\n", "mail.security"},
        {"[mail]\nsecurity = 3\n", "mail.security"},
        {"[ftp]\nsecurity = \"tls\"\n", "ftp.security"},
        {"[mail]\ntrusted_fingerprints = [\"AB:CD\"]\n", "mail.trusted_fingerprints"},
        {"[cameras]\ntrusted_fingerprints = [\"AB:CD\"]\n", "cameras.trusted_fingerprints"},
        {"[[stream_camera]]\ntransport = \"http\"\n", "stream_camera[1].transport"},
        {"[[stream_camera]]\nactive = \"yes\"\n", "stream_camera[1].active"},
        {"[watch]\n\"Door\" = 1\n", "watch.\"Door\""},
        {"[[watch_override]]\nthreshold_pct = 101\n", "watch_override[1].threshold_pct"},
        {"[[watch_override]]\nhours = \"8-17\"\n", "watch_override[1].hours"},
        {"[[watch_override]]\nhours = \"08:00-24:00\"\n", "watch_override[1].hours"},
        {"[[watch_override]]\nperson_filter = \"on\"\n", "watch_override[1].person_filter"},
        {"[clips]\nformat = \"mkv\"\n", "clips.format"},
        {"[clips]\npre_event_seconds = -1\n", "clips.pre_event_seconds"},
        {"[events]\noffline_after_seconds = 0\n", "events.offline_after_seconds"},
        {"[events]\ndisk_free_min_mb = 1.5\n", "events.disk_free_min_mb"},
        {"[events]\nlight_guard_changed_pct = 0\n", "events.light_guard_changed_pct"},
        {"[events]\nlight_guard_brightness_step = 256\n", "events.light_guard_brightness_step"},
        {"[events]\nown_files_max_mb = -1\n", "events.own_files_max_mb"},
        {"[mqtt]\nport = 70000\n", "mqtt.port"},
        {"[mqtt]\nport = \"1883\"\n", "mqtt.port"},
        {"[mqtt]\nenabled = 1\n", "mqtt.enabled"},
        {"[[webhook]]\nevents = [\"everything\"]\n", "webhook[1].events"},
        {"[web]\ntls = \"no\"\n", "web.tls"},
        {"mqtt = 5\n", "mqtt"},
        {"webhook = \"x\"\n", "webhook"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        logged.clear();
        WriteFile(path, c.text);
        ExtraSettings s;
        const ExtraLoadResult r = ReadExtraSettings(path, s);
        EXPECT_FALSE(r.damaged);
        ASSERT_EQ(r.warnings.size(), 1u);
        // rfind with start position 0 only matches at the front, so this checks that the warning
        // begins with the key path.
        EXPECT_EQ(r.warnings[0].rfind(c.key, 0), 0u) << r.warnings[0];
        EXPECT_TRUE(Logged(c.key));
        ExtraSettings expected;
        // Cases with an array table still create one element, so expected gets the same number of
        // default elements.
        for (size_t i = 0; i < s.streamCameras.size(); ++i) {
            expected.streamCameras.emplace_back();
        }
        for (size_t i = 0; i < s.webhooks.size(); ++i) {
            // A webhook whose events list was rejected ends up with no events, not the default
            // list a fresh Webhook holds.
            expected.webhooks.emplace_back().events.clear();
        }
        for (size_t i = 0; i < s.watchOverrides.size(); ++i) {
            expected.watchOverrides.emplace_back();
        }
        ExpectSameKnownKeys(s, expected);
    }
}

// Accepts only the exact word "always" or one or two HH:MM-HH:MM windows separated by a comma,
// with two-digit fields. Times become minutes after midnight: "22:00-06:30" gives from 1320 and to
// 390, a window that crosses midnight. The bad list rejects an empty text, another case of the
// word, a one-digit hour, minute 60, hour 24, a trailing comma or junk, another separator and a
// trailing space.
TEST(WatchHoursTest, ReadsAlwaysOneOrTwoWindowsAndNothingElse) {
    const auto always = ParseWatchHours("always");
    ASSERT_TRUE(always);
    EXPECT_TRUE(always->always);
    const auto night = ParseWatchHours("22:00-06:30");
    ASSERT_TRUE(night);
    EXPECT_FALSE(night->always);
    EXPECT_EQ(night->from, 22 * 60);
    EXPECT_EQ(night->to, 6 * 60 + 30);
    EXPECT_FALSE(night->second);
    const auto two = ParseWatchHours("06:30-08:30,18:00-23:59");
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->second);
    EXPECT_EQ(two->from2, 18 * 60);
    EXPECT_EQ(two->to2, 23 * 60 + 59);
    for (const char* bad : {"", "Always", "6:30-08:30", "06:30-08:60", "24:00-01:00",
                            "06:30-08:30,", "06:30-08:30,x", "06:30/08:30", "06:30-08:30 "}) {
        EXPECT_FALSE(ParseWatchHours(bad)) << bad;
    }
}

TEST_F(TomlSettingsTest, TheWatchTableAndTheOverridesReadAsWritten) {
    WriteFile(path,
              "[[stream_camera]]\nname = \"Yard\"\nurl = \"rtsp://yard/s\"\nwatch = true\n"
              "[watch]\n\"Vigilaro Test Camera 7.2\" = true\n\"Door\" = false\n"
              "[[watch_override]]\ncamera = \"Yard\"\nthreshold_pct = 25\nact_after = 3\n"
              "hours = \"20:00-07:00\"\noffline_after_seconds = 300\nperson_filter = false\n"
              "[events]\nperson_filter = true\n");
    ExtraSettings s;
    EXPECT_TRUE(ReadExtraSettings(path, s).warnings.empty());
    ASSERT_EQ(s.streamCameras.size(), 1u);
    EXPECT_TRUE(s.streamCameras[0].watch);
    EXPECT_EQ(s.watch,
              (std::map<std::string, bool>{{"Vigilaro Test Camera 7.2", true}, {"Door", false}}));
    ASSERT_EQ(s.watchOverrides.size(), 1u);
    // Keys the override text leaves out read as 0, such as the field between threshold_pct and
    // act_after.
    EXPECT_EQ(s.watchOverrides[0], (WatchOverride{"Yard", 25, 0, 3, "20:00-07:00", 300, false}));
    // A camera's own offline time and person filter; the others keep [events]'.
    EXPECT_EQ(OfflineAfterSecondsFor(s, "Yard"), 300);
    // Door has no override, so its offline time comes from [events], which this text leaves at 30
    // s; its person filter is the true that [events] sets.
    EXPECT_EQ(OfflineAfterSecondsFor(s, "Door"), 30);
    EXPECT_FALSE(PersonFilterFor(s, "Yard"));
    EXPECT_TRUE(PersonFilterFor(s, "Door"));
}

TEST_F(TomlSettingsTest, ADamagedFileIsKeptAndTheDefaultsUsed) {
    struct Case {
        std::string text;
        const char* reported;
    };
    const Case cases[] = {
        {"[mqtt]\nport = 1884\nhost = \"a\n", "line 3"},
        {"[mqtt]\n[mqtt]\n", "line 2"},
        {"[clips]\nformat = \"mp4\"\n" + std::string(kMaxExtraSettingsFileSize, '#'), "MiB"},
        {std::string("port = \"\xff\"\n"), "line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        // Removing the previous copy makes each case prove that it wrote its own ".damaged" file.
        std::filesystem::remove(path + ".damaged");
        WriteFile(path, c.text);
        ExtraSettings s = Changed();
        const ExtraLoadResult r = ReadExtraSettings(path, s);
        EXPECT_TRUE(r.damaged);
        EXPECT_NE(r.damage.find(c.reported), std::string::npos) << r.damage;
        ASSERT_TRUE(r.keptAs.has_value());
        EXPECT_EQ(*r.keptAs, path + ".damaged");
        // mayReplace tells the caller that the damaged file has been kept and may now be
        // overwritten.
        EXPECT_TRUE(r.mayReplace);
        EXPECT_EQ(ReadFile(path + ".damaged"), c.text);
        EXPECT_TRUE(Logged(path + ".damaged"));
        ExpectSameKnownKeys(s, ExtraSettings{});
        // The rewrite holds the defaults and reads back clean.
        ASSERT_TRUE(WriteExtraSettings(path, s));
        ExtraSettings again;
        EXPECT_FALSE(ReadExtraSettings(path, again).damaged);
    }
    // Looking only (as `vigilaro settings` does) keeps nothing.
    std::filesystem::remove(path + ".damaged");
    WriteFile(path, "[mqtt\n");
    ExtraSettings s;
    // The third argument false makes a look-only read: the damage is still found, but nothing is
    // copied aside.
    EXPECT_FALSE(ReadExtraSettings(path, s, false).keptAs.has_value());
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
}

// Keys the reader does not know are kept on a rewrite: at the top level, in a known table, inside
// one stream_camera entry, and in whole tables of another tool. The writer reformats them, with
// strings in single quotes and arrays spaced, so the checks look for that form. Renaming the first
// camera leaves the second untouched.
TEST_F(TomlSettingsTest, KeysOfOtherToolsSurviveARewrite) {
    WriteFile(path,
              "top = \"kept\"\n"
              "[mqtt]\nport = 1884\nqos = 1\n"
              "[[stream_camera]]\nname = \"A\"\nonvif = true\n"
              "[[stream_camera]]\nname = \"B\"\n"
              "[other_tool]\nlist = [1, 2]\n[other_tool.deep]\nx = \"y\"\n");
    ExtraSettings s;
    ASSERT_TRUE(ReadExtraSettings(path, s).warnings.empty());
    s.mqtt.port = 1885;
    s.streamCameras[0].name = "A2";
    ASSERT_TRUE(WriteExtraSettings(path, s));
    const std::string text = ReadFile(path);
    for (const char* kept : {"top = 'kept'", "qos = 1", "onvif = true", "[other_tool]",
                             "list = [ 1, 2 ]", "[other_tool.deep]", "x = 'y'"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " missing from\n" << text;
    }
    ExtraSettings again;
    ReadExtraSettings(path, again);
    EXPECT_EQ(again.mqtt.port, 1885);
    ASSERT_EQ(again.streamCameras.size(), 2u);
    EXPECT_EQ(again.streamCameras[0].name, "A2");
    EXPECT_EQ(again.streamCameras[1].name, "B");
}

TEST_F(TomlSettingsTest, SecretsAreNeverWrittenInTheClear) {
    ExtraSettings s = Changed();
    ASSERT_TRUE(WriteExtraSettings(path, s));
    const std::string first = ReadFile(path);
    EXPECT_EQ(first.find("mqtt-Secret-42"), std::string::npos) << first;
    EXPECT_EQ(first.find("hook-Secret-17"), std::string::npos) << first;
    for (const auto& [key, value] : DescribeExtraSettings(s)) {
        EXPECT_EQ(value.find("Secret"), std::string::npos) << key;
    }

    // Unchanged secrets are written back as stored; a changed one is stored anew.
    ExtraSettings read;
    ReadExtraSettings(path, read);
    // Rewriting an unchanged read gives a byte-identical file, because each secret's stored form
    // is written back rather than produced anew.
    ASSERT_TRUE(WriteExtraSettings(path, read));
    EXPECT_EQ(ReadFile(path), first);
    read.mqtt.password.plain = "other-Secret-99";
    ASSERT_TRUE(WriteExtraSettings(path, read));
    // Only the changed password is stored anew; it reads back as the new text, and the webhook
    // secret reads back unchanged.
    EXPECT_EQ(ReadFile(path).find("other-Secret-99"), std::string::npos);
    ReadExtraSettings(path, read);
    EXPECT_EQ(read.mqtt.password.plain, "other-Secret-99");
    EXPECT_EQ(read.webhooks[0].secret.plain, "hook-Secret-17");

    // A secret another tool wrote in the clear is read, and protected on the next write.
    WriteFile(path, "[mqtt]\npassword = \"typed-Secret-5\"\n[[webhook]]\nsecret = \"w-Secret\"\n");
    ReadExtraSettings(path, read);
    EXPECT_EQ(read.mqtt.password.plain, "typed-Secret-5");
    ASSERT_TRUE(WriteExtraSettings(path, read));
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.find("typed-Secret-5"), std::string::npos) << text;
    EXPECT_EQ(text.find("w-Secret"), std::string::npos) << text;
}

TEST_F(TomlSettingsTest, ASecretOfAnotherMachineIsKeptAsStored) {
    ExtraSettings s = Changed();
    ASSERT_TRUE(WriteExtraSettings(path, s));
    const std::string first = ReadFile(path);
    // Another user: a fresh key folder cannot turn the stored form back.
    TempDir otherKeys;
    ::setenv("XDG_CONFIG_HOME", otherKeys.Path().c_str(), 1);
    ExtraSettings read;
    // With the other key folder, the stored secrets cannot be turned back: the password is marked
    // unreadable and has no plain text. Changed stores two secrets, and two warnings are expected.
    const ExtraLoadResult r = ReadExtraSettings(path, read);
    EXPECT_TRUE(read.mqtt.password.Unreadable());
    EXPECT_EQ(read.mqtt.password.plain, "");
    EXPECT_EQ(r.warnings.size(), 2u);
    ASSERT_TRUE(WriteExtraSettings(path, read));
    // An unreadable secret is written back exactly as stored, so the file is unchanged and stays
    // usable where its key exists.
    EXPECT_EQ(ReadFile(path), first);
    bool shown = false;
    for (const auto& [key, value] : DescribeExtraSettings(read)) {
        shown |= key == "mqtt.password" && value == "(set, cannot be read here)";
    }
    EXPECT_TRUE(shown);
}

TEST_F(TomlSettingsTest, TheSettingsCommandPrintsBothFilesWithSecretsMasked) {
    Settings settings;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(settings, host, dir.File(kSettingsFileName)));
    const auto masked = [](const std::string& url) { return "(url of " + url.substr(0, 4) + ")"; };
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunSettingsCommand({dir.File(kSettingsFileName)}, masked), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // Before the extra file exists, the command says every key has its default and lists no mqtt
    // keys.
    EXPECT_NE(out.find(path + ": none, every key has its default\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("mqtt."), std::string::npos) << out;

    ExtraSettings s = Changed();
    ASSERT_TRUE(WriteExtraSettings(path, s));

    testing::internal::CaptureStdout();
    EXPECT_EQ(RunSettingsCommand({dir.File(kSettingsFileName)}, masked), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("mail_password"), std::string::npos) << out;
    EXPECT_NE(out.find(path + ": "), std::string::npos) << out;
    // Keys are printed in a padded column; secrets show only as set and never as plain text.
    EXPECT_NE(out.find("mqtt.port                        8883"), std::string::npos) << out;
    EXPECT_NE(out.find("mqtt.password                    ******** (set)"), std::string::npos);
    EXPECT_NE(out.find("webhook[1].secret                ******** (set)"), std::string::npos);
    EXPECT_NE(out.find("(url of rtsp)"), std::string::npos) << out;
    EXPECT_EQ(out.find("Secret"), std::string::npos) << out;
    EXPECT_EQ(out.find("u:p@"), std::string::npos) << out;

    // A damaged file is reported with its position and not kept by merely looking at it.
    WriteFile(path, "[mqtt]\nport = \n");
    testing::internal::CaptureStdout();
    // A damaged file is reported by line with exit status 0, and a look-only read leaves no
    // ".damaged" copy behind.
    EXPECT_EQ(RunSettingsCommand({dir.File(kSettingsFileName)}, masked), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("line 2"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
}

}  // namespace
}  // namespace vigilaro
