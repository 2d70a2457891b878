#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/key_store.h"
#include "settings/byte_codec.h"
#include "settings/password_forms.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class RecordingHost : public SettingsHost {
public:
    void MoveMainWindow(const WindowRect& rect) override {
        moved = true;
        movedTo = rect;
    }
    bool moved = false;
    WindowRect movedTo;
};

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", keys.Path().c_str(), 1);
        path = dir.File("vglr.dat");
    }
    std::string Encoded(Settings s) {
        SettingsHost host;
        const auto bytes = EncodeSettings(s, host);
        return std::string(bytes.begin(), bytes.end());
    }
    TempDir keys;
    TempDir dir;
    std::string path;
};

// Field by field equality through the field table, so a new field cannot be forgotten.
void ExpectSameFields(const Settings& a, const Settings& b) {
    for (const FieldInfo& f : SettingsFields()) {
        std::visit([&](auto m) { EXPECT_EQ(a.*m, b.*m) << f.number << " " << f.name; }, f.member);
    }
}

TEST_F(SettingsFileTest, FieldTableIsComplete) {
    const auto fields = SettingsFields();
    ASSERT_EQ(fields.size(), 199u);
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].number, static_cast<int>(i + 1));
    }
    int limited99 = 0, limited199 = 0;
    for (const FieldInfo& f : fields) {
        limited99 += f.maxLength == 99;
        limited199 += f.maxLength == 199;
    }
    EXPECT_EQ(limited99, 9);
    EXPECT_EQ(limited199, 5);
}

TEST_F(SettingsFileTest, DefaultFileReadsBackFieldByField) {
    Settings written;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(written, host, path));

    const std::string bytes = ReadFile(path);
    // Fixed-width fields first: 103 flags, 44 int32, 10 int16, 2 float32 and the 44-byte block.
    EXPECT_EQ(bytes.substr(0, 12), std::string("\0\0\0\0\0\0\0\0\x01\0\0\0", 12));
    // Passwords are never in the file as they are, nor scrambled.
    for (const char* secret : {"Kortuv", "Mirendoxe"}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
        EXPECT_EQ(bytes.find(ScramblePassword(secret)), std::string::npos) << secret;
    }

    Settings read;
    read.avi_fps = 1;
    read.dial_password.clear();
    read.ftp_host.clear();
    RecordingHost readHost;
    const LoadResult r = LoadSettings(read, readHost, path);
    EXPECT_TRUE(r.Complete());
    EXPECT_EQ(r.bytesUsed, bytes.size());
    ExpectSameFields(read, written);
    EXPECT_EQ(read.dial_password, "Kortuv");
    EXPECT_EQ(read.ftp_password, "Mirendoxe");
    EXPECT_EQ(read.md_ftp_pic_file, "ftp_pic.bmp");
    EXPECT_EQ(read.ftp_folder, "outgoing/");
}

TEST_F(SettingsFileTest, ChangedValuesSurviveARoundTrip) {
    Settings s;
    s.avi_fps = 500;  // outside what the windows allow: stored unchanged
    s.md_confirm_count = 0;
    s.md_interval_s = 0.1f;
    s.pic_text_color = 0x00123456;
    s.mail_password = "p\xE4ss word";
    s.mail_body = std::string(70000, 'b');
    s.avi_codec_options[4] = 'M';
    s.avi_codec_options[5] = 'J';
    s.avi_codec_options[43] = 0xFF;
    s.ipcam_save_to_disk = true;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(s, host, path));

    Settings back;
    SettingsHost readHost;
    EXPECT_TRUE(LoadSettings(back, readHost, path).Complete());
    ExpectSameFields(back, s);
    EXPECT_TRUE(readHost.EffectiveSaveToDisk());
}

TEST_F(SettingsFileTest, StoredFormsOfOlderFiles) {
    // Field 116 holds at most 99 characters.
    Settings probe;
    probe.pic_text_string = std::string(150, 't');
    const std::string longText = Encoded(probe);
    Settings read;
    SettingsHost host;
    LoadSettingsFromBytes(read, host, reinterpret_cast<const uint8_t*>(longText.data()),
                          longText.size());
    EXPECT_EQ(read.pic_text_string, std::string(99, 't'));

    // Build a file whose three password fields hold the old forms.
    ByteWriter w;
    Settings legacy;
    for (const FieldInfo& f : SettingsFields()) {
        if (f.number == 1) {
            w.Int32(2);  // a flag stored as 2
        } else if (f.number == 94 || f.number == 102) {
            w.String("\x9E\x9E\x9E");
        } else if (f.number == 157) {
            w.String("plain secret");
        } else {
            std::visit(
                [&](auto m) {
                    using T = std::remove_cvref_t<decltype(legacy.*m)>;
                    if constexpr (std::is_same_v<T, bool>)
                        w.Flag(legacy.*m);
                    else if constexpr (std::is_same_v<T, int32_t>)
                        w.Int32(legacy.*m);
                    else if constexpr (std::is_same_v<T, int16_t>)
                        w.Int16(legacy.*m);
                    else if constexpr (std::is_same_v<T, float>)
                        w.Float32(legacy.*m);
                    else if constexpr (std::is_same_v<T, std::string>)
                        w.String(legacy.*m);
                    else
                        w.Bytes((legacy.*m).data(), 44);
                },
                f.member);
        }
    }
    Settings old;
    EXPECT_TRUE(LoadSettingsFromBytes(old, host, w.Data().data(), w.Data().size()).Complete());
    EXPECT_EQ(old.dial_password, "abc");
    EXPECT_EQ(old.ftp_password, "abc");
    EXPECT_EQ(old.mail_password, "plain secret");
    EXPECT_TRUE(old.avi_numbered);

    // Written back, all three are protected and still read as before.
    SettingsHost saveHost;
    ASSERT_TRUE(SaveSettings(old, saveHost, path));
    const std::string saved = ReadFile(path);
    EXPECT_EQ(saved.substr(0, 4), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(saved.find("plain secret"), std::string::npos);
    Settings again;
    LoadSettings(again, host, path);
    EXPECT_EQ(again.dial_password, "abc");
    EXPECT_EQ(again.mail_password, "plain secret");
}

TEST_F(SettingsFileTest, ProtectedPasswordOfAnotherUserReadsEmpty) {
    Settings s;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(s, host, path));
    struct stat st {};
    ASSERT_EQ(::stat(KeyFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TempDir otherKeys;
    ::setenv("XDG_CONFIG_HOME", otherKeys.Path().c_str(), 1);
    Settings other;
    LoadSettings(other, host, path);
    EXPECT_EQ(other.dial_password, "");
    EXPECT_EQ(other.ftp_password, "");
    EXPECT_EQ(other.dial_user, "luckyuser");
    ::setenv("XDG_CONFIG_HOME", keys.Path().c_str(), 1);
}

TEST_F(SettingsFileTest, FileEndingEarlyKeepsDefaultsForTheRest) {
    Settings changed;
    changed.avi_numbered = true;
    changed.pic_numbered = true;
    changed.start_systray_icon = false;
    changed.avi_fps = 33;
    changed.cam_driver_name = "camera driver";
    changed.view_fps = 7;
    const std::string full = Encoded(changed);

    struct Case {
        const char* what;
        size_t length;
        int fieldsRead;
    };
    const size_t driverName = 12 * 4 + 2 * 4 + 44 + 4;  // offset of field 17
    const Case cases[] = {
        {"empty file", 0, 0},
        {"inside field 1", 3, 0},
        {"first three fields", 12, 3},
        {"inside the string of field 17", driverName + 5, 16},
        {"before field 18", driverName + 14, 17},
    };
    for (const Case& c : cases) {
        WriteFile(path, full.substr(0, c.length));
        Settings s;
        SettingsHost host;
        const LoadResult r = LoadSettings(s, host, path);
        EXPECT_TRUE(r.fileFound) << c.what;
        EXPECT_EQ(r.fieldsRead, c.fieldsRead) << c.what;
        EXPECT_EQ(s.avi_numbered, c.fieldsRead >= 1) << c.what;
        EXPECT_EQ(s.start_systray_icon, c.fieldsRead < 3) << c.what;
        EXPECT_EQ(s.avi_fps, c.fieldsRead >= 13 ? 33 : 15) << c.what;
        EXPECT_EQ(s.cam_driver_name, c.fieldsRead >= 17 ? "camera driver" : "") << c.what;
        EXPECT_EQ(s.view_fps, 20) << c.what;
        EXPECT_EQ(s.pic_file_name, "test.bmp") << c.what;

        Settings flags;
        const LoadResult f = ReadStartupFlags(flags, path);
        EXPECT_EQ(f.fieldsRead, std::min(c.fieldsRead, 3)) << c.what;
        EXPECT_EQ(flags.pic_numbered, c.fieldsRead >= 2) << c.what;
        EXPECT_EQ(flags.avi_fps, 15) << c.what;
    }

    // A length prefix far larger than the rest of the file.
    std::string bad =
        full.substr(0, driverName) + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 7) + "xy";
    WriteFile(path, bad);
    Settings s;
    SettingsHost host;
    EXPECT_EQ(LoadSettings(s, host, path).fieldsRead, 16);
    EXPECT_EQ(s.cam_driver_name, "");

    // No file at all.
    Settings none;
    EXPECT_FALSE(LoadSettings(none, host, dir.File("missing.dat")).fileFound);
}

TEST_F(SettingsFileTest, TransferSwitchFollowsStartupOptionAndActivations) {
    struct Case {
        bool startTransfer, mailOn, ftpOn, ppmOn, expected;
    };
    const Case cases[] = {
        {true, false, false, false, false},  // all three activations off: switch off
        {true, false, true, false, true},
        {true, false, false, true, true},
        {false, true, true, true, false},
    };
    for (const Case& c : cases) {
        Settings s;
        s.start_transfer = c.startTransfer;
        s.tr_mail_on = c.mailOn;
        s.tr_ftp_on = c.ftpOn;
        s.tr_ppm_on = c.ppmOn;
        const std::string bytes = Encoded(s);
        Settings read;
        SettingsHost host;
        host.SetTransferSwitch(!c.expected);
        LoadSettingsFromBytes(read, host, reinterpret_cast<const uint8_t*>(bytes.data()),
                              bytes.size());
        EXPECT_EQ(host.TransferSwitch(), c.expected)
            << c.startTransfer << c.mailOn << c.ftpOn << c.ppmOn;
    }
}

TEST_F(SettingsFileTest, WindowRectIsReadButOnlyUsedWhenAsked) {
    for (bool lastPosition : {false, true}) {
        Settings s;
        s.start_last_position = lastPosition;
        s.view_main_left = 10;
        s.view_main_top = 20;
        s.view_main_right = 470;
        s.view_main_bottom = 320;
        const std::string bytes = Encoded(s);
        Settings read;
        RecordingHost host;
        LoadSettingsFromBytes(read, host, reinterpret_cast<const uint8_t*>(bytes.data()),
                              bytes.size());
        EXPECT_EQ(read.view_main_right, 470);
        EXPECT_EQ(host.moved, lastPosition);
        if (lastPosition) {
            EXPECT_EQ(host.movedTo.bottom, 320);
        }
    }
}

TEST_F(SettingsFileTest, DefaultGroups) {
    Settings s;
    s.dial_before_send = false;
    s.ppm_dial_before_send = false;
    s.ftp_port = 2121;             // transfer group
    s.md_threshold_pct = 5.0f;     // detector group
    s.view_video_running = false;  // detector group
    s.pic_jpg_quality = 20;        // picture group
    s.avi_fps = 50;                // start-up value: no group resets it
    s.tr_ftp_on = true;            // set by the main window's construction only

    SetTransferDefaults(s);
    EXPECT_EQ(s.ftp_port, 21);
    EXPECT_TRUE(s.dial_before_send);
    EXPECT_TRUE(s.ppm_dial_before_send);
    EXPECT_EQ(s.md_threshold_pct, 5.0f);
    SetDetectorDefaults(s);
    EXPECT_EQ(s.md_threshold_pct, 60.0f);
    EXPECT_TRUE(s.view_video_running);
    EXPECT_EQ(s.pic_jpg_quality, 20);
    SetPictureDefaults(s);
    EXPECT_EQ(s.pic_jpg_quality, 75);
    EXPECT_EQ(s.avi_fps, 50);
    EXPECT_TRUE(s.tr_ftp_on);
    SetConstructionValues(s);
    EXPECT_FALSE(s.tr_ftp_on);
    EXPECT_TRUE(s.view_preview_caption);
}

TEST_F(SettingsFileTest, FailedSaveKeepsTheOldFile) {
    Settings s;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(s, host, path));
    const std::string before = ReadFile(path);

    // A folder in the way of the rename: the write fails and leaves nothing behind.
    const std::string blocked = dir.File("blocked");
    std::filesystem::create_directory(blocked);
    WriteFile(blocked + "/inside", "x");
    EXPECT_FALSE(SaveSettings(s, host, blocked));
    // A folder that does not exist.
    EXPECT_FALSE(SaveSettings(s, host, dir.File("no/such/folder/vglr.dat")));

    EXPECT_EQ(ReadFile(path), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u) << "a temporary file was left behind";
}

}  // namespace
}  // namespace vigilaro
