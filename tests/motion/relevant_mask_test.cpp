// The mask file: created when missing, read back, scaled for a size without one, and a damaged
// or foreign file never read past its end nor taken for a mask, but kept for the user.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/log.h"
#include "motion/relevant_mask.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

std::string MaskBytes(int w, int h, const std::string& body) {
    std::string s;
    s += static_cast<char>(w & 0xFF);
    s += static_cast<char>((w >> 8) & 0xFF);
    s += static_cast<char>(h & 0xFF);
    s += static_cast<char>((h >> 8) & 0xFF);
    return s + body;
}

TEST(RelevantMask, MissingFileMakesAndSavesAnEmptyMaskOfTheFrameSize) {
    TempDir dir;
    dir.Enter();
    Mask mask;
    LoadMask(mask, FrameSize{320, 240});
    EXPECT_EQ(mask.width, 320);
    EXPECT_EQ(mask.height, 240);
    EXPECT_EQ(mask.bytes, std::vector<uint8_t>(320 * 240, 0));
    const std::string file = ReadFile("mask_320x240.bin");
    ASSERT_EQ(file.size(), 4u + 320 * 240);
    EXPECT_EQ(file.substr(0, 4), std::string("\x40\x01\xF0\x00", 4));

    Mask none;
    NewMask(none, std::nullopt);
    EXPECT_EQ(none.width, 160);
    EXPECT_EQ(none.height, 120);
    EXPECT_TRUE(std::filesystem::exists("mask_160x120.bin"));
}

TEST(RelevantMask, SavedMaskLoadsBackWithoutTemporaryFilesLeft) {
    TempDir dir;
    dir.Enter();
    Mask mask;
    mask.width = 3;
    mask.height = 2;
    mask.bytes = {1, 0, 0, 0, 1, 1};
    ASSERT_TRUE(SaveMask(mask));
    EXPECT_EQ(ReadFile("mask_3x2.bin"), MaskBytes(3, 2, std::string("\1\0\0\0\1\1", 6)));
    Mask loaded;
    LoadMask(loaded, FrameSize{3, 2});
    EXPECT_EQ(loaded.bytes, mask.bytes);
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(".")) {
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST(RelevantMask, SaveReplacesTheOldFileInsteadOfRewritingIt) {
    // A second name of the old file still shows the old mask whole: the new bytes went to a
    // new file, so a crash while saving cannot leave a half-written mask.
    TempDir dir;
    dir.Enter();
    const std::string old = MaskBytes(3, 2, std::string(6, '\1'));
    WriteFile("mask_3x2.bin", old);
    std::filesystem::create_hard_link("mask_3x2.bin", "held.bin");
    Mask mask;
    mask.width = 3;
    mask.height = 2;
    mask.bytes.assign(6, 0);
    ASSERT_TRUE(SaveMask(mask));
    EXPECT_EQ(ReadFile("held.bin"), old);
    EXPECT_EQ(ReadFile("mask_3x2.bin"), MaskBytes(3, 2, std::string(6, '\0')));
}

TEST(RelevantMask, DamagedOrForeignFileIsKeptAsideAndNeverRead) {
    const std::string ones(6, '\1');
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header cut", std::string("\3\0\2", 3)},
        {"short body", MaskBytes(3, 2, ones.substr(0, 5))},
        {"long body: one stray byte", MaskBytes(3, 2, ones + '\1')},
        {"sizes of another frame", MaskBytes(2, 3, ones)},
        {"huge sizes, tiny file", MaskBytes(32767, 32767, ones)},
        {"negative sizes", MaskBytes(-3, -2, ones)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.Enter();
        std::vector<std::string> log;
        SetLogSink([&](LogCategory, LogLevel, const std::string& m) { log.push_back(m); });
        WriteFile("mask_3x2.bin", c.bytes);
        WriteFile("mask_3x2.bin.damaged", "kept from an earlier time");
        Mask mask;
        EXPECT_FALSE(ReadMaskFile("mask_3x2.bin", FrameSize{3, 2}, mask));
        const MaskLoad load = LoadMask(mask, FrameSize{3, 2});
        SetLogSink(nullptr);
        // The user's bytes are kept under a name that replaces nothing; the detector runs
        // without areas and says so.
        EXPECT_EQ(ReadFile("mask_3x2.bin.damaged.1"), c.bytes);
        EXPECT_EQ(ReadFile("mask_3x2.bin.damaged"), "kept from an earlier time");
        EXPECT_TRUE(load.damagedFileKept);
        EXPECT_EQ(load.result, MaskLoad::Empty);
        EXPECT_NE(load.note.find("kept as mask_3x2.bin.damaged.1"), std::string::npos) << load.note;
        EXPECT_EQ(log, std::vector<std::string>{load.note});
        EXPECT_EQ(mask.width, 3);
        EXPECT_EQ(mask.bytes, std::vector<uint8_t>(6, 0));
        EXPECT_EQ(ReadFile("mask_3x2.bin"), MaskBytes(3, 2, std::string(6, '\0')));
    }
}

TEST(RelevantMask, AnotherSizeReadsItsOwnFileOrScalesTheMaskHeld) {
    TempDir dir;
    dir.Enter();
    // The 4 x 2 mask marks its right half.
    Mask mask;
    mask.width = 4;
    mask.height = 2;
    mask.bytes = {0, 0, 1, 1, 0, 0, 1, 1};
    ASSERT_TRUE(SaveMask(mask));
    WriteFile("mask_2x1.bin", MaskBytes(2, 1, std::string("\1\0", 2)));

    MaskLoad load = LoadMask(mask, FrameSize{8, 3});  // no file for 8 x 3: scaled
    EXPECT_EQ(load.result, MaskLoad::Scaled);
    EXPECT_NE(load.note.find("the 4x2 mask is scaled to it"), std::string::npos) << load.note;
    ASSERT_EQ(mask.width, 8);
    ASSERT_EQ(mask.height, 3);
    const std::vector<uint8_t> row = {0, 0, 0, 0, 1, 1, 1, 1};
    std::vector<uint8_t> rows;
    for (int y = 0; y < 3; ++y) {
        rows.insert(rows.end(), row.begin(), row.end());
    }
    EXPECT_EQ(mask.bytes, rows);
    Mask saved;
    ASSERT_TRUE(ReadMaskFile("mask_8x3.bin", FrameSize{8, 3}, saved));
    EXPECT_EQ(saved.bytes, rows);

    load = LoadMask(mask, FrameSize{2, 1});  // its own file wins
    EXPECT_EQ(load.result, MaskLoad::Read);
    EXPECT_TRUE(load.note.empty());
    EXPECT_EQ(mask.bytes, (std::vector<uint8_t>{1, 0}));

    Mask none;
    none.width = 4;
    none.height = 2;
    none.bytes.assign(8, 0);
    load = LoadMask(none, FrameSize{5, 5});  // nothing to scale: empty, and said
    EXPECT_EQ(load.result, MaskLoad::Empty);
    EXPECT_NE(load.note.find("No mask for 5x5"), std::string::npos) << load.note;
    EXPECT_EQ(none.bytes, std::vector<uint8_t>(25, 0));

    // Nearest neighbour both ways: a single marked pixel of 3 x 3 shrinks to the centre of 1 x 1
    // and grows to the middle third of 6 x 6.
    Mask dot;
    dot.width = 3;
    dot.height = 3;
    dot.bytes = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(ScaledMask(dot, FrameSize{1, 1}).bytes, std::vector<uint8_t>{1});
    const Mask grown = ScaledMask(dot, FrameSize{6, 6});
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(grown.bytes[static_cast<size_t>(y * 6 + x)],
                      (x == 2 || x == 3) && (y == 2 || y == 3) ? 1 : 0)
                << x << "," << y;
        }
    }
}

TEST(RelevantMask, FileReadWithoutExpectedSizeTakesItsOwn) {
    TempDir dir;
    WriteFile(dir.File("m.bin"), MaskBytes(2, 1, std::string("\1\0", 2)));
    Mask mask;
    ASSERT_TRUE(ReadMaskFile(dir.File("m.bin"), std::nullopt, mask));
    EXPECT_EQ(mask.width, 2);
    EXPECT_EQ(mask.height, 1);
    EXPECT_EQ(mask.bytes, (std::vector<uint8_t>{1, 0}));
}

}  // namespace
}  // namespace vigilaro
