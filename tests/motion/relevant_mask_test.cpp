// The mask file: created when missing, read back, and a damaged or foreign file never read
// past its end nor taken for a mask.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

TEST(RelevantMask, DamagedOrForeignFileIsTakenAsMissing) {
    const std::string ones(6, '\1');
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header cut", std::string("\3\0\2", 3)},
        {"short body", MaskBytes(3, 2, ones.substr(0, 5))},
        {"long body", MaskBytes(3, 2, ones + '\1')},
        {"sizes of another frame", MaskBytes(2, 3, ones)},
        {"huge sizes, tiny file", MaskBytes(32767, 32767, ones)},
        {"negative sizes", MaskBytes(-3, -2, ones)},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.Enter();
        WriteFile("mask_3x2.bin", c.bytes);
        Mask mask;
        EXPECT_FALSE(ReadMaskFile("mask_3x2.bin", FrameSize{3, 2}, mask)) << c.what;
        LoadMask(mask, FrameSize{3, 2});
        EXPECT_EQ(mask.width, 3) << c.what;
        EXPECT_EQ(mask.bytes, std::vector<uint8_t>(6, 0)) << c.what;
        EXPECT_EQ(ReadFile("mask_3x2.bin"), MaskBytes(3, 2, std::string(6, '\0'))) << c.what;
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
