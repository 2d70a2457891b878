// The camera watch (offline after a silence, once; back when pictures flow) and the disk guard
// with a free-space probe of the test's own: a disk of fixed size whose free space is what the
// files in the folder leave.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "motion/camera_watch.h"
#include "motion/disk_guard.h"
#include "settings/settings_record.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteFile;

// Each case replays one camera's reports against a silence time of 30000, in the same units as the
// report times. A Lost comes only once the time since the last delivered picture reaches that
// silence time: after a picture at 0, 29999 gives nothing and 30000 gives Lost. It is not repeated
// while the silence lasts, and a Back needs a delivered picture, not mere presence.
TEST(CameraWatchTest, OfflineOnceAfterTheSilenceAndBackWhenPicturesFlow) {
    using C = CameraWatch::Change;
    struct Look {
        uint64_t at;
        // present false stands for an unplugged camera; delivered means a picture arrived with
        // this report.
        bool present, delivered;
        C expected;
    };
    struct Case {
        const char* name;
        std::vector<Look> looks;
    } cases[] = {
        {"silent for the set time, said once, then back",
         {{0, true, true, C::None},
          {20000, true, false, C::None},
          {29999, true, false, C::None},
          {30000, true, false, C::Lost},
          {90000, true, false, C::None},
          {91000, true, true, C::Back},
          {92000, true, true, C::None}}},
        {"a camera still starting is not offline",
         {{0, true, false, C::None}, {60000, true, false, C::None}, {61000, true, true, C::None}}},
        {"unplugged is offline at once; back when it delivers again",
         {{0, true, true, C::None},
          {100, false, false, C::Lost},
          {200, false, false, C::None},
          {300, true, false, C::None},
          {400, true, true, C::Back}}},
        {"pictures within the time keep it online",
         {{0, true, true, C::None}, {29000, true, true, C::None}, {58000, true, false, C::None}}},
    };
    // A fresh watch for each case, because the watch keeps per-camera state from one report to the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraWatch watch;
        for (const Look& l : c.looks) {
            EXPECT_EQ(watch.Look("cam", l.present, l.delivered, l.at, 30000), l.expected)
                << "at " << l.at;
        }
    }
    // Each camera on its own.
    CameraWatch watch;
    // With a silence time of 1000 both cameras deliver at 0. At 1000 camera a has been silent
    // exactly that long and is lost, while b's picture at the same moment keeps it online, which
    // shows that state is kept per name.
    watch.Look("a", true, true, 0, 1000);
    watch.Look("b", true, true, 0, 1000);
    EXPECT_EQ(watch.Look("a", true, false, 1000, 1000), C::Lost);
    EXPECT_EQ(watch.Look("b", true, true, 1000, 1000), C::None);
    EXPECT_TRUE(watch.Offline("a"));
    EXPECT_FALSE(watch.Offline("b"));
}

// A disk of `size` bytes holding the regular files of one folder.
class FolderDisk : public FreeSpaceProbe {
public:
    FolderDisk(std::string folder, uint64_t size) : folder_(std::move(folder)), size_(size) {}
    // The folder argument is ignored. Free space is the fixed size minus the sizes of the regular
    // files directly in the folder, not in subfolders; six 10 KiB files on a 100 KiB disk leave 40
    // KiB.
    std::optional<uint64_t> FreeBytes(const std::string&) override {
        uint64_t used = 0;
        for (const auto& e : fs::directory_iterator(folder_)) {
            if (e.is_regular_file()) {
                used += e.file_size();
            }
        }
        // Clamped at zero so that files larger than the disk cannot wrap the unsigned subtraction.
        return used >= size_ ? 0 : size_ - used;
    }

private:
    std::string folder_;
    uint64_t size_;
};

class DiskGuardTest : public ::testing::Test {
protected:
    // A file of kb KiB written `age` minutes ago.
    void Put(const std::string& name, int kb, int age) {
        // The modification time is set back after writing so that the guard's oldest-first order
        // follows age: a file put with age 50 counts as older than one with age 40.
        WriteFile(dir.File(name), std::string(static_cast<size_t>(kb) * 1024, 'x'));
        fs::last_write_time(dir.File(name),
                            fs::file_time_type::clock::now() - std::chrono::minutes(age));
    }
    // Sorted because directory iteration order is unspecified; subdirectories are listed too.
    std::vector<std::string> Left() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
    // Numbered pictures, numbered clips in a subfolder and an unnumbered permanent picture, so the
    // pattern test covers each kind.
    Settings s = [] {
        Settings named;
        named.md_pic_file = "move_.bmp";
        named.md_pic_numbered = true;
        named.md_avi_file = "clips/move_.avi";  // another folder
        named.md_avi_numbered = true;
        named.pic_file_name = "test.bmp";
        named.pic_numbered = false;
        return named;
    }();
};

// A numbered name needs at least three digits. Another picture or clip extension than the one set
// still matches, and each pattern is tied to its folder, so the same name in a subfolder or
// elsewhere is not the program's.
TEST_F(DiskGuardTest, OnlyTheProgramsOwnNamesAreItsFiles) {
    const auto patterns = OwnFilePatterns(s, dir.Path());
    const std::string d = dir.Path() + "/";
    struct Case {
        std::string path;
        bool own;
    } cases[] = {
        {d + "move_001.bmp", true},
        {d + "move_1234.jpg", true},
        {d + "move_042.gif", true},
        {d + "clips/move_007.avi", true},
        {d + "clips/move_007.mp4", true},
        {d + "test.bmp", true},
        {d + "test.jpg", true},
        {d + "video.bmp", true},  // the permanent picture's default
        {d + "move_01.bmp", false},
        {d + "move_001.bmp.txt", false},
        {d + "move_abc.bmp", false},
        {d + "move_001.avi", false},  // clips are in clips/
        {d + "test001.bmp", false},   // not numbered
        {d + "holiday.jpg", false},
        {d + "start.bmp", false},
        {d + "sub/move_001.bmp", false},
        {"/elsewhere/move_001.bmp", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsOwnFile(patterns, c.path), c.own) << c.path;
    }
}

TEST_F(DiskGuardTest, BelowTheFloorTheOldestOwnFilesGoAndDiskLowIsRaisedOnce) {
    // The clips are moved into the main folder here so that move_001.avi counts as an own file.
    s.md_avi_file = "move_.avi";
    Put("move_001.bmp", 10, 50);
    Put("holiday.jpg", 10, 60);  // older, but not ours
    Put("move_002.bmp", 10, 40);
    Put("move_001.avi", 10, 30);
    Put("move_003.bmp", 10, 20);
    Put("move_004.bmp", 10, 0);  // just written: kept
    FolderDisk disk(dir.Path(), 100 * 1024);
    DiskGuard guard(disk);
    DiskGuardLimits limits;

    // 40 KiB free, 55 asked for: the two oldest of ours go.
    limits.freeMinBytes = 55 * 1024;
    // 60 KiB used leaves 40 KiB. Removing move_001.bmp (50 min) gives 50 KiB, still under 55, and
    // move_002.bmp (40 min) gives 60 KiB, so deletion stops there; holiday.jpg, though older, is
    // left alone.
    DiskCheck check = guard.Check(s, dir.Path(), limits);
    EXPECT_EQ(check.deleted,
              (std::vector<std::string>{dir.File("move_001.bmp"), dir.File("move_002.bmp")}));
    EXPECT_FALSE(check.raiseLow);

    // 90 KiB cannot be had without others' files or the newest: all old ones of ours go, and
    // "disk low" is raised once.
    limits.freeMinBytes = 90 * 1024;
    // From 60 KiB free, deleting move_001.avi and move_003.bmp reaches 80 KiB. Only the protected
    // newest file and the foreign one remain, so 90 KiB is out of reach and the shortfall is
    // reported.
    check = guard.Check(s, dir.Path(), limits);
    EXPECT_EQ(check.deleted,
              (std::vector<std::string>{dir.File("move_001.avi"), dir.File("move_003.bmp")}));
    EXPECT_TRUE(check.raiseLow);
    EXPECT_EQ(check.lowFolder, dir.Path());
    // 100 KiB less holiday.jpg and move_004.bmp, 10 KiB each.
    EXPECT_EQ(check.lowFreeBytes, 80u * 1024);
    EXPECT_EQ(Left(), (std::vector<std::string>{"holiday.jpg", "move_004.bmp"}));
    // There is nothing left to delete and the low state is already raised, so the guard stays
    // quiet.
    check = guard.Check(s, dir.Path(), limits);
    EXPECT_TRUE(check.deleted.empty());
    EXPECT_FALSE(check.raiseLow) << "said once";

    // Room again, then low again: said again.
    limits.freeMinBytes = 50 * 1024;
    // 80 KiB meets the 50 KiB floor, which clears the low state so that the next shortfall raises
    // it anew.
    EXPECT_FALSE(guard.Check(s, dir.Path(), limits).raiseLow);
    EXPECT_FALSE(guard.Low());
    limits.freeMinBytes = 90 * 1024;
    EXPECT_TRUE(guard.Check(s, dir.Path(), limits).raiseLow);
    EXPECT_EQ(Left(), (std::vector<std::string>{"holiday.jpg", "move_004.bmp"}));
}

TEST_F(DiskGuardTest, TheCeilingForOwnFilesDeletesTheOldestOverIt) {
    // The clips folder must exist before Put can write into it.
    fs::create_directory(dir.File("clips"));
    Put("clips/move_001.avi", 30, 90);
    Put("move_001.bmp", 10, 80);
    Put("clips/notes.txt", 50, 100);
    Put("move_002.bmp", 10, 70);
    Put("clips/move_002.avi", 30, 60);
    // 1 GiB keeps the 1 KiB floor met, so only the ceiling acts.
    FolderDisk disk(dir.Path(), 1 << 30);  // room enough
    DiskGuard guard(disk);
    DiskGuardLimits limits;
    limits.freeMinBytes = 1024;
    limits.ownMaxBytes = 45 * 1024;
    // Own files sum to 80 KiB against a 45 KiB ceiling. Deleting the oldest, clips/move_001.avi
    // (30 KiB), leaves 50; deleting move_001.bmp leaves 40 and deletion stops. notes.txt, the
    // oldest and largest file, is not own and stays.
    const DiskCheck check = guard.Check(s, dir.Path(), limits);
    EXPECT_EQ(check.deleted,
              (std::vector<std::string>{dir.File("clips/move_001.avi"), dir.File("move_001.bmp")}));
    EXPECT_FALSE(check.raiseLow);
    EXPECT_TRUE(fs::exists(dir.File("clips/notes.txt")));
    EXPECT_TRUE(fs::exists(dir.File("clips/move_002.avi")));
}

TEST_F(DiskGuardTest, RealFreeSpaceOfATmpfs) {
    TempDir mountPoint;
    // Mounting needs privileges, so the test is skipped where the mount fails.
    if (::system(
            ("mount -t tmpfs -o size=1m tmpfs " + mountPoint.Path() + " 2>/dev/null").c_str()) !=
        0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    // An absolute pattern makes the files on the tmpfs own files even though the guard is given
    // the test folder.
    s.md_pic_file = mountPoint.Path() + "/move_.bmp";
    for (int i = 1; i <= 6; ++i) {
        const std::string name = mountPoint.Path() + "/move_00" + std::to_string(i) + ".bmp";
        WriteFile(name, std::string(150 * 1024, 'x'));
        // Ages of 59 down to 54 minutes make move_001.bmp the oldest, so it must be the first one
        // deleted.
        fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::minutes(60 - i));
    }
    WriteFile(mountPoint.Path() + "/other.bin", std::string(100 * 1024, 'x'));
    StatvfsProbe probe;
    DiskGuard guard(probe);
    DiskGuardLimits limits;
    limits.freeMinBytes = 400 * 1024;
    const DiskCheck check = guard.Check(s, dir.Path(), limits);
    // Free space and file presence are read before unmounting, because afterwards the path shows
    // the empty directory underneath.
    const uint64_t free = probe.FreeBytes(mountPoint.Path()).value_or(0);
    const bool otherKept = fs::exists(mountPoint.Path() + "/other.bin");
    ::system(("umount " + mountPoint.Path()).c_str());
    EXPECT_FALSE(check.deleted.empty());
    EXPECT_EQ(check.deleted.front(), mountPoint.Path() + "/move_001.bmp");
    EXPECT_GE(free, 400u * 1024);
    EXPECT_TRUE(otherKept);
    EXPECT_FALSE(check.raiseLow);
}

}  // namespace
}  // namespace vigilaro
