/*
 * Checks the binary settings file. SettingsFields lists 199 numbered fields, each holding a member
 * pointer of one of six types. Saving writes them in table order through ByteWriter, and loading
 * reads them back through ByteReader into a Settings, passing the window rectangle and the
 * transfer switch to a SettingsHost. Passwords are stored protected by a key kept under
 * XDG_CONFIG_HOME, so each test points that variable at its own folder. Further tests cover files
 * cut short, damaged or oversized, damaged files kept aside, replacement through temporary files,
 * symlinks, read-only files and the default groups.
 */
#include "settings/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "platform/key_store.h"
#include "settings/byte_codec.h"
#include "settings/password_forms.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Records the rectangle the load asks the main window to move to, so a test can check whether the
// request was made.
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
    // Each test gets a fresh key folder, so keys never come from the real user configuration or
    // from an earlier test.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", keys.Path().c_str(), 1);
        path = dir.File("vglr.dat");
    }
    // Gives the encoded bytes as a string, for tests that cut or alter them before loading them
    // from memory.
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
        // f.member is a variant of member pointers; the generic lambda compares the two values
        // through whichever type the field has.
        std::visit([&](auto m) { EXPECT_EQ(a.*m, b.*m) << f.number << " " << f.name; }, f.member);
    }
}

// A sheet edits a copy; taking it over must not undo what the program wrote meanwhile.
TEST(ApplyEditedFields, TakesTheSheetsEditsAndKeepsWhatTheProgramChangedMeanwhile) {
    Settings live;
    const Settings before = live;
    Settings edited = before;
    edited.avi_fps = 25;                  // edited on the sheet
    edited.ftp_host = "ftp.example.org";  // text
    edited.avi_codec_options[4] = 40;     // a block
    live.md_counter_2 = 7;                // written by the detector while it was open
    live.view_main_hidden = true;         // and by the window
    live.avi_numbered = true;             // changed by both: the sheet left it alone

    Settings expected = live;
    expected.avi_fps = 25;
    expected.ftp_host = "ftp.example.org";
    expected.avi_codec_options[4] = 40;
    // Only fields that differ between before and edited are copied into live. avi_numbered is the
    // same in both, so live keeps its true, and the detector's and window's changes stay.
    ApplyEditedFields(live, before, edited);
    ExpectSameFields(live, expected);

    // A copy left as it was changes nothing.
    Settings untouched = live;
    // With before equal to edited, no field differs, so nothing is copied.
    ApplyEditedFields(live, edited, edited);
    ExpectSameFields(live, untouched);
}

TEST_F(SettingsFileTest, FieldTableIsComplete) {
    const auto fields = SettingsFields();
    // Exactly 199 fields, numbered 1 to 199 with no gap; these numbers are the ones quoted in
    // damage messages.
    ASSERT_EQ(fields.size(), 199u);
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].number, static_cast<int>(i + 1));
    }
}

TEST_F(SettingsFileTest, OnlyTheFixedTextFieldsAreCutToTheirLimit) {
    // The fixed text arrays: nine of 100 characters, five of 200. Every other text keeps its
    // length.
    const std::map<int, size_t> limits = {{50, 199}, {54, 199}, {58, 199}, {62, 199}, {64, 199},
                                          {94, 99},  {95, 99},  {96, 99},  {101, 99}, {102, 99},
                                          {103, 99}, {104, 99}, {116, 99}, {128, 99}};
    // Maps a field number to the length its 300-character text comes back with.
    Settings s;
    for (const FieldInfo& f : SettingsFields()) {
        std::visit(
            [&](auto m) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(s.*m)>, std::string>) {
                    // Each text gets 300 copies of a letter taken from its number; field 50, for
                    // example, gets 'A' + 24, which is 'Y'.
                    s.*m = std::string(300, static_cast<char>('A' + f.number % 26));
                }
            },
            f.member);
    }
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(s, host, path));
    Settings back;
    ASSERT_TRUE(LoadSettings(back, host, path).Complete());
    int texts = 0;
    for (const FieldInfo& f : SettingsFields()) {
        std::visit(
            [&](auto m) {
                if constexpr (std::is_same_v<std::remove_cvref_t<decltype(s.*m)>, std::string>) {
                    ++texts;
                    const auto limit = limits.find(f.number);
                    // Fields in the map come back cut to their limit; all others come back with
                    // all 300 characters.
                    const size_t expected = limit == limits.end() ? 300 : limit->second;
                    EXPECT_EQ(back.*m, (s.*m).substr(0, expected)) << f.number << " " << f.name;
                }
            },
            f.member);
    }
    // There are 39 text fields in all, 14 of them limited.
    EXPECT_EQ(texts, 39);
}

TEST_F(SettingsFileTest, DefaultFileReadsBackFieldByField) {
    Settings written;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(written, host, path));

    // By default the first three flags are false, false and true, four bytes each.
    const std::string bytes = ReadFile(path);
    // Fixed-width fields first: 103 flags, 44 int32, 10 int16, 2 float32 and the 44-byte block.
    EXPECT_EQ(bytes.substr(0, 12), std::string("\0\0\0\0\0\0\0\0\x01\0\0\0", 12));
    // Passwords are never in the file as they are, nor scrambled.
    for (const char* secret : {"Kortuv", "Mirendoxe"}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
        EXPECT_EQ(bytes.find(ScramblePassword(secret)), std::string::npos) << secret;
    }

    Settings read;
    // These start from values that differ from the defaults, so the load has to overwrite them.
    read.avi_fps = 1;
    read.dial_password.clear();
    read.ftp_host.clear();
    RecordingHost readHost;
    const LoadResult r = LoadSettings(read, readHost, path);
    EXPECT_TRUE(r.Complete());
    // bytesUsed equal to the file size means the load consumed every byte with nothing left over.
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
    // 0.1f has no exact binary form; the exact comparison through the table needs the very same
    // float bits back.
    s.md_interval_s = 0.1f;
    s.pic_text_color = 0x00123456;
    s.mail_password = "p\xE4ss word";
    // 70000 characters need the 32-bit form of the string length prefix.
    s.mail_body = std::string(70000, 'b');
    s.avi_codec_options[4] = 'M';
    s.avi_codec_options[5] = 'J';
    // A block byte above 0x7F must come back unchanged.
    s.avi_codec_options[43] = 0xFF;
    s.ipcam_save_to_disk = true;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(s, host, path));

    Settings back;
    SettingsHost readHost;
    EXPECT_TRUE(LoadSettings(back, readHost, path).Complete());
    ExpectSameFields(back, s);
    // The load also passes the stored save-to-disk flag on to the host.
    EXPECT_TRUE(readHost.EffectiveSaveToDisk());
}

TEST_F(SettingsFileTest, StoredFormsOfOlderFiles) {
    // Field 116 holds at most 99 characters.
    Settings probe;
    probe.pic_text_string = std::string(150, 't');
    const std::string longText = Encoded(probe);
    Settings read;
    SettingsHost host;
    // The encoding carries all 150 characters, but the load yields only 99.
    LoadSettingsFromBytes(read, host, reinterpret_cast<const uint8_t*>(longText.data()),
                          longText.size());
    EXPECT_EQ(read.pic_text_string, std::string(99, 't'));

    // Build a file whose three password fields hold the old forms.
    ByteWriter w;
    Settings legacy;
    // Every field is written in table order with the codec's own writers, except field 1 and the
    // three password fields, which get stored forms of their own.
    for (const FieldInfo& f : SettingsFields()) {
        if (f.number == 1) {
            w.Int32(2);  // a flag stored as 2
        } else if (f.number == 94 || f.number == 102) {
            // An older scrambled form for the dial and FTP passwords.
            w.String("\x9E\x9E\x9E");
        } else if (f.number == 157) {
            // The mail password is stored in the clear.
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
    // A flag stored as 2 reads as true.
    EXPECT_TRUE(old.avi_numbered);

    // Written back, all three are protected and still read as before.
    SettingsHost saveHost;
    ASSERT_TRUE(SaveSettings(old, saveHost, path));
    const std::string saved = ReadFile(path);
    // Field 1 is written back as 1, not the 2 it was read from.
    EXPECT_EQ(saved.substr(0, 4), std::string("\x01\0\0\0", 4));
    EXPECT_EQ(saved.find("plain secret"), std::string::npos);
    Settings again;
    LoadSettings(again, host, path);
    EXPECT_EQ(again.dial_password, "abc");
    EXPECT_EQ(again.mail_password, "plain secret");
}

// The stored bytes of one field of an encoded file.
std::string FieldBytes(const std::string& file, int number) {
    // Decodes every field in order into a scratch Settings only to move the reader forward. It
    // returns the raw bytes from where the wanted field begins to where it ends, prefix included;
    // a number not in the table gives an empty string.
    Settings s;
    ByteReader in(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    size_t begin = 0;
    for (const FieldInfo& f : SettingsFields()) {
        if (f.number == number) {
            begin = in.Offset();
        }
        std::visit(
            [&](auto m) {
                using T = std::remove_cvref_t<decltype(s.*m)>;
                if constexpr (std::is_same_v<T, bool>)
                    in.Flag(s.*m);
                else if constexpr (std::is_same_v<T, int32_t>)
                    in.Int32(s.*m);
                else if constexpr (std::is_same_v<T, int16_t>)
                    in.Int16(s.*m);
                else if constexpr (std::is_same_v<T, float>)
                    in.Float32(s.*m);
                else if constexpr (std::is_same_v<T, std::string>)
                    in.String(s.*m);
                else
                    in.Bytes((s.*m).data(), 44);
            },
            f.member);
        if (f.number == number) {
            return file.substr(begin, in.Offset() - begin);
        }
    }
    return {};
}

TEST_F(SettingsFileTest, ProtectedPasswordOfAnotherUserReadsEmptyAndIsKept) {
    Settings s;
    s.mail_password = "m41l";
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(s, host, path));
    struct stat st {};
    ASSERT_EQ(::stat(KeyFilePath().c_str(), &st), 0);
    // The key file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string original = ReadFile(path);

    // Another account (or a key folder that is gone): the passwords read as empty, and a save
    // writes back what was stored, so the owner still has them.
    TempDir otherKeys;
    ::setenv("XDG_CONFIG_HOME", otherKeys.Path().c_str(), 1);
    // Under a different key folder the stored passwords cannot be opened and read as empty, while
    // unprotected fields load as usual.
    Settings other;
    LoadSettings(other, host, path);
    EXPECT_EQ(other.dial_password, "");
    EXPECT_EQ(other.ftp_password, "");
    EXPECT_EQ(other.mail_password, "");
    EXPECT_EQ(other.dial_user, "luckyuser");
    other.dial_user = "changed";
    // Passwords that read empty are saved back as the bytes that were stored, while other edits
    // such as dial_user are still written.
    ASSERT_TRUE(SaveSettings(other, host, path));
    ::setenv("XDG_CONFIG_HOME", keys.Path().c_str(), 1);

    const std::string resaved = ReadFile(path);
    for (int field : {94, 102, 157}) {
        // The comparison is byte for byte, prefix included.
        EXPECT_EQ(FieldBytes(resaved, field), FieldBytes(original, field)) << field;
    }
    Settings back;
    LoadSettings(back, host, path);
    // Back under the first key folder, all three passwords open again.
    EXPECT_EQ(back.dial_password, "Kortuv");
    EXPECT_EQ(back.ftp_password, "Mirendoxe");
    EXPECT_EQ(back.mail_password, "m41l");
    EXPECT_EQ(back.dial_user, "changed");
}

TEST_F(SettingsFileTest, OnlyAChangedPasswordIsProtectedAnew) {
    Settings s;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(s, host, path));
    const std::string first = ReadFile(path);

    // Loaded and saved unchanged: the same bytes.
    Settings loaded;
    LoadSettings(loaded, host, path);
    ASSERT_TRUE(SaveSettings(loaded, host, path));
    // Unchanged passwords keep their stored bytes, so saving an unchanged load gives a
    // byte-identical file.
    EXPECT_EQ(ReadFile(path), first);

    // One password changed: that field is protected anew, never in the clear; the others stay.
    loaded.ftp_password = "n3w-secret";
    ASSERT_TRUE(SaveSettings(loaded, host, path));
    const std::string second = ReadFile(path);
    EXPECT_EQ(second.find("n3w-secret"), std::string::npos);
    EXPECT_EQ(second.find(ScramblePassword("n3w-secret")), std::string::npos);
    // substr(1) drops a one-byte length prefix, which holds only while the protected form is under
    // 255 bytes.
    EXPECT_TRUE(IsProtectedForm(FieldBytes(second, 102).substr(1)));
    EXPECT_NE(FieldBytes(second, 102), FieldBytes(first, 102));
    // The untouched dial password keeps its earlier bytes exactly.
    EXPECT_EQ(FieldBytes(second, 94), FieldBytes(first, 94));
    Settings back;
    LoadSettings(back, host, path);
    EXPECT_EQ(back.ftp_password, "n3w-secret");
    EXPECT_EQ(back.dial_password, "Kortuv");

    // Cleared: stored empty.
    back.dial_password.clear();
    ASSERT_TRUE(SaveSettings(back, host, path));
    Settings cleared;
    LoadSettings(cleared, host, path);
    // Unlike a password that could not be opened, a cleared one is stored as empty.
    EXPECT_EQ(cleared.dial_password, "");
    EXPECT_EQ(cleared.ftp_password, "n3w-secret");
}

TEST_F(SettingsFileTest, KeyGoesToTheWorkingFolderWhenTheConfigFolderCannotBeWritten) {
    // A configuration folder below a regular file cannot be made, not even by root.
    WriteFile(keys.File("not-a-folder"), "x");
    ::setenv("XDG_CONFIG_HOME", keys.File("not-a-folder/config").c_str(), 1);
    TempDir work;
    work.Enter();
    Settings s;
    s.mail_password = "svc-pass";
    SettingsHost host;
    // The relative path puts the file, and the fallback key folder, in the working folder.
    ASSERT_TRUE(SaveSettings(s, host, "vglr.dat"));
    const std::string bytes = ReadFile("vglr.dat");
    EXPECT_EQ(bytes.find("svc-pass"), std::string::npos);
    EXPECT_EQ(bytes.find("Kortuv"), std::string::npos);

    struct stat st {};
    // The fallback folder is owner-only (0700) and its key file is owner read/write (0600), as in
    // the usual key folder.
    ASSERT_EQ(::stat(".vigilaro/key", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(".vigilaro", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Settings back;
    LoadSettings(back, host, "vglr.dat");
    EXPECT_EQ(back.mail_password, "svc-pass");
    // The default dial password is also protected with the fallback key and reads back.
    EXPECT_EQ(back.dial_password, "Kortuv");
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
    // 104 bytes: the sixteen fields before field 17 are fifteen of four bytes plus the 44-byte
    // block.
    const size_t driverName = 12 * 4 + 2 * 4 + 44 + 4;  // offset of field 17
    // "camera driver" is 13 characters behind a one-byte prefix, so field 17 fills bytes 104 to
    // 117. A cut at length 118 keeps it whole, and a cut at 109 loses it.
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
        // A field is taken only when it is whole, and fields not reached keep their defaults; for
        // example, a 12-byte cut reads flags 1 to 3 but leaves avi_fps, field 13, at 15.
        EXPECT_EQ(s.avi_numbered, c.fieldsRead >= 1) << c.what;
        EXPECT_EQ(s.start_systray_icon, c.fieldsRead < 3) << c.what;
        EXPECT_EQ(s.avi_fps, c.fieldsRead >= 13 ? 33 : 15) << c.what;
        EXPECT_EQ(s.cam_driver_name, c.fieldsRead >= 17 ? "camera driver" : "") << c.what;
        // view_fps lies beyond field 18, so no cut here reaches it and it stays 20 in every case.
        EXPECT_EQ(s.view_fps, 20) << c.what;
        EXPECT_EQ(s.pic_file_name, "test.bmp") << c.what;

        Settings flags;
        const LoadResult f = ReadStartupFlags(flags, path);
        // ReadStartupFlags reads at most the first three fields and leaves the rest, such as
        // avi_fps, at their defaults.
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
    // The load stops at field 17 after 16 fields, and the text keeps its default instead of an
    // allocation for the claimed length.
    EXPECT_EQ(LoadSettings(s, host, path).fieldsRead, 16);
    EXPECT_EQ(s.cam_driver_name, "");

    // No file at all.
    Settings none;
    // A missing file is reported as not found rather than as damaged.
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
        // The host starts at the opposite of the expected value, so only a load that really sets
        // the switch passes.
        host.SetTransferSwitch(!c.expected);
        LoadSettingsFromBytes(read, host, reinterpret_cast<const uint8_t*>(bytes.data()),
                              bytes.size());
        // In these cases the switch turns on only when start_transfer is set and the FTP or ppm
        // activation is on; it stays off with all activations off or start_transfer clear.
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
        // The rectangle always loads into the settings; MoveMainWindow is called only when
        // start_last_position is set.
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

    // Each group resets only its own fields: the transfer group leaves the detector threshold
    // alone.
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
    // Only SetConstructionValues touches tr_ftp_on and view_preview_caption.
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
    // The path names a folder, and renaming a file onto a folder fails.
    EXPECT_FALSE(SaveSettings(s, host, blocked));
    // A folder that does not exist.
    EXPECT_FALSE(SaveSettings(s, host, dir.File("no/such/folder/vglr.dat")));

    EXPECT_EQ(ReadFile(path), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        ++entries;
    }
    // Only vglr.dat and the blocked folder remain; each failed save removed its temporary file.
    EXPECT_EQ(entries, 2u) << "a temporary file was left behind";
}

TEST_F(SettingsFileTest, FileLargerThanMemoryIsRefusedAndKept) {
    // Sparse: a terabyte that takes no disk. Reading it whole would end the program.
    { std::ofstream(path, std::ios::binary) << "x"; }
    // 1 << 40 is 1099511627776 bytes, the number the warning must quote.
    ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 40), 0);
    std::vector<std::string> warnings;
    SetLogSink([&](LogCategory, LogLevel, const std::string& m) { warnings.push_back(m); });
    Settings s;
    s.avi_fps = 7;
    SettingsHost host;
    const LoadResult r = LoadSettings(s, host, path);
    Settings flags;
    const LoadResult f = ReadStartupFlags(flags, path);
    SetLogSink(nullptr);
    EXPECT_TRUE(r.fileFound);
    EXPECT_TRUE(r.refused);
    EXPECT_TRUE(f.refused);
    EXPECT_EQ(s.avi_fps, 7) << "a refused file changes nothing";
    // Both reads refuse the file, but only one warning is logged across them.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("1099511627776 bytes"), std::string::npos) << warnings[0];

    // The next save keeps it beside the new file instead of losing it.
    ASSERT_TRUE(SaveSettings(s, host, path));
    struct stat st {};
    // The save moves the refused file aside to path.damaged, at full size, before writing the new
    // one.
    ASSERT_EQ(::stat((path + ".damaged").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t{1} << 40);
    Settings back;
    EXPECT_TRUE(LoadSettings(back, host, path).Complete());
    EXPECT_EQ(back.avi_fps, 7);
}

TEST_F(SettingsFileTest, FileThatLoadsInPartIsNamedAndKeptBeforeItIsReplaced) {
    Settings changed;
    changed.cam_driver_name = "usb camera";
    changed.ftp_user = "camuser";
    const std::string full = Encoded(changed);
    // One damaged length byte: field 17's prefix now claims more than the file holds.
    const size_t driverName = 12 * 4 + 2 * 4 + 44 + 4;
    // Field 17's one-byte prefix is 10, the length of "usb camera".
    ASSERT_EQ(full[driverName], 10);
    std::string damaged = full;
    damaged[driverName] = static_cast<char>(0xFF);  // now "FF 75 73": 29557 characters
    WriteFile(path, damaged);
    WriteFile(path + ".damaged", "kept from an earlier time");

    std::vector<std::string> warnings;
    SetLogSink([&](LogCategory, LogLevel, const std::string& m) { warnings.push_back(m); });
    Settings s;
    SettingsHost host;
    const LoadResult r = LoadSettings(s, host, path);
    EXPECT_EQ(r.fieldsRead, 16);
    // Fields after 17 are not read, so ftp_user keeps its default instead of "camuser".
    EXPECT_EQ(s.ftp_user, "prouduser");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("damaged at field 17 (cam_driver_name)"), std::string::npos)
        << warnings[0];
    // DescribeDamage gives the same text the load logged.
    EXPECT_EQ(DescribeDamage(r, path), warnings[0]);

    // Saved twice: the damaged file is kept once, under a name that replaces nothing.
    ASSERT_TRUE(SaveSettings(s, host, path));
    ASSERT_TRUE(SaveSettings(s, host, path));
    SetLogSink(nullptr);
    EXPECT_EQ(ReadFile(path + ".damaged"), "kept from an earlier time");
    // path.damaged is taken, so the damaged file goes to the first free numbered name. The second
    // save keeps no further copy.
    EXPECT_EQ(ReadFile(path + ".damaged.1"), damaged);
    EXPECT_FALSE(FileExists(path + ".damaged.2"));
    EXPECT_NE(warnings.back().find(path + ".damaged.1"), std::string::npos) << warnings.back();

    // Cut short at a field boundary, and followed by bytes no field takes.
    struct Case {
        std::string bytes, says;
    };
    // Each case expects this text somewhere in the description; the whole file expects none.
    const Case cases[] = {
        {full.substr(0, driverName), "ends before field 17 (cam_driver_name)"},
        {full + "junk", "4 bytes after field 199"},
        {full, ""},
    };
    for (const Case& c : cases) {
        Settings t;
        const LoadResult cr = LoadSettingsFromBytes(
            t, host, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        const std::string said = DescribeDamage(cr, "vglr.dat");
        EXPECT_EQ(said.empty(), c.says.empty()) << said;
        // find of an empty string gives 0, so for the whole file only the emptiness check above
        // has force.
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

TEST_F(SettingsFileTest, ReadOnlyFileIsLeftAlone) {
    Settings s;
    SettingsHost host;
    ASSERT_TRUE(SaveSettings(s, host, path));
    const std::string before = ReadFile(path);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    s.avi_fps = 99;
    // A file without write permission is refused rather than replaced, and its mode stays 0444.
    EXPECT_FALSE(SaveSettings(s, host, path));
    EXPECT_EQ(ReadFile(path), before);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(SettingsFileTest, LinkedFileIsWrittenThroughTheLink) {
    std::filesystem::create_directory(dir.File("real"));
    struct Case {
        const char* what;
        std::string target;      // what the link says
        std::string targetPath;  // where that is
        bool exists;
    };
    const Case cases[] = {
        {"relative link", "real/settings.dat", dir.File("real/settings.dat"), true},
        {"absolute link", dir.File("real/abs.dat"), dir.File("real/abs.dat"), true},
        {"link to a file not made yet", "real/new.dat", dir.File("real/new.dat"), false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path);
        if (c.exists) {
            WriteFile(c.targetPath, "old");
            ::chmod(c.targetPath.c_str(), 0640);
        }
        std::filesystem::create_symlink(c.target, path);
        Settings s;
        s.avi_fps = 61;
        SettingsHost host;
        // The save writes to where the link points and leaves the link itself in place with its
        // text unchanged.
        ASSERT_TRUE(SaveSettings(s, host, path)) << c.what;
        EXPECT_TRUE(std::filesystem::is_symlink(path)) << c.what;
        EXPECT_EQ(std::filesystem::read_symlink(path).string(), c.target) << c.what;
        Settings back;
        EXPECT_TRUE(LoadSettings(back, host, c.targetPath).Complete()) << c.what;
        EXPECT_EQ(back.avi_fps, 61) << c.what;
        if (c.exists) {
            struct stat st {};
            ::stat(c.targetPath.c_str(), &st);
            // A target that existed keeps its 0640 mode through the save.
            EXPECT_EQ(st.st_mode & 0777, 0640u) << c.what;
        }
    }
    // A loop of links is refused, and stays.
    std::filesystem::remove(path);
    // vglr.dat links to itself, so it never resolves; the save fails and the link stays.
    std::filesystem::create_symlink("vglr.dat", path);
    Settings s;
    SettingsHost host;
    EXPECT_FALSE(SaveSettings(s, host, path));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}

TEST_F(SettingsFileTest, TemporaryFilesOfAKilledSaveAreCleanedUp) {
    const time_t hourAgo = std::time(nullptr) - 3600;
    auto make = [&](const std::string& name, time_t mtime) {
        WriteFile(dir.File(name), "partial");
        // Sets both the access and modification times to mtime.
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, dir.File(name).c_str(), times, 0);
    };
    make("vglr.dat.tmpAb12Cd", hourAgo);  // a save killed an hour ago: removed
    make("vglr.dat.tmpLive01", hourAgo);  // a save still at work (it holds the lock): kept
    make("vglr.dat.tmpFresh1", std::time(nullptr));  // made just now, not locked yet: kept
    make("vglr.dat.tmp-notes", hourAgo);             // the user's own file: kept
    make("other.dat.tmpAb12Cd", hourAgo);            // another file's: not this save's business
    UniqueFd live(::open(dir.File("vglr.dat.tmpLive01").c_str(), O_RDONLY));
    // An exclusive flock on the file marks it as belonging to a save still at work.
    ASSERT_EQ(::flock(live.Get(), LOCK_EX), 0);

    Settings s;
    SettingsHost host;
    // The four vglr.dat temporary names have the same length, content and, apart from the fresh
    // one, the same age. Only the lock, the age and the '-' in tmp-notes set them apart, and
    // other.dat's file is outside this save's own name.
    ASSERT_TRUE(SaveSettings(s, host, path));
    EXPECT_FALSE(FileExists(dir.File("vglr.dat.tmpAb12Cd")));
    for (const char* kept : {"vglr.dat.tmpLive01", "vglr.dat.tmpFresh1", "vglr.dat.tmp-notes",
                             "other.dat.tmpAb12Cd"}) {
        EXPECT_TRUE(FileExists(dir.File(kept))) << kept;
    }
}

}  // namespace
}  // namespace vigilaro
