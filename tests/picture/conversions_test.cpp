// Picture names, ConvertPicture and `vigilaro convert` run in process.

#include "picture/conversions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "picture/bmp_file.h"
#include "picture/convert_command.h"
#include "picture/gif_writer.h"
#include "picture/text_overlay.h"
#include "picture_test_util.h"
#include "settings/settings_file.h"

namespace vigilaro {
namespace {

using test::InFolder;
using test::ReadBytes;
using test::TempDir;

// NumberedPictureName advances the counter on each call (0 gives test001, the next call test002),
// while LastPictureName only reads it and names the picture numbered last, taking the jpg
// extension while pic_convert_jpg is set. At 999 the next name is test1000, so the three-digit
// padding is a minimum width, not a limit.
TEST(PictureNames, NumberingAndTheLastPicture) {
    Settings s;
    s.pic_file_name = "test.bmp";
    s.pic_numbered = true;
    uint32_t counter = 0;
    s.pic_convert_jpg = true;
    EXPECT_EQ(LastPictureName(s, counter), "test001.jpg");
    s.pic_convert_jpg = false;
    EXPECT_EQ(LastPictureName(s, counter), "test001.bmp");
    EXPECT_EQ(NumberedPictureName(s, counter), "test001.bmp");
    EXPECT_EQ(NumberedPictureName(s, counter), "test002.bmp");
    EXPECT_EQ(LastPictureName(s, counter), "test002.bmp");
    counter = 999;
    EXPECT_EQ(NumberedPictureName(s, counter), "test1000.bmp");
    s.pic_numbered = false;
    s.pic_convert_jpg = true;
    EXPECT_EQ(LastPictureName(s, counter), "test.jpg");
}

// Only the part after the last separator counts, with backslash and slash both separating: the dot
// in "cam.pics" is never taken as the extension, and "shot" gets one appended. A ".BMP" in
// capitals is still replaced, and FileExtension returns the extension in its own case.
TEST(PictureNames, ExtensionIsReplacedAfterTheLastDotOfTheFileName) {
    EXPECT_EQ(ReplaceExtension("c:\\cam.pics\\test001.bmp", "jpg"), "c:\\cam.pics\\test001.jpg");
    EXPECT_EQ(ReplaceExtension("c:\\cam.pics\\test001.bmp", "gif"), "c:\\cam.pics\\test001.gif");
    EXPECT_EQ(ReplaceExtension("/srv/cam.pics/test001.BMP", "gif"), "/srv/cam.pics/test001.gif");
    EXPECT_EQ(ReplaceExtension("cam.pics/shot", "jpg"), "cam.pics/shot.jpg");
    EXPECT_EQ(FileExtension("a/b.c/d.JPG"), "JPG");
    EXPECT_EQ(FileExtension("a/b.c/d"), "");
}

class ConvertCommand : public ::testing::Test {
protected:
    // Each test starts from a fresh temporary folder holding only cam.bmp, a 64 x 48 camera-like
    // picture.
    void SetUp() override {
        const int w = 64, h = 48;
        const std::vector<uint8_t> px = test::CameraPicture(w, h);
        BmpFile bmp;
        ASSERT_TRUE(bmp.Write24(dir_.File("cam.bmp"), px.data(), w, h));
    }
    // InFolder makes the temporary folder the working folder for the call, so relative names in
    // args and the settings file of the working folder are found there.
    int Run(std::vector<std::string> args) {
        InFolder in(dir_.Path());
        return RunConvertCommand(args);
    }
    bool Exists(const std::string& name) { return std::filesystem::exists(dir_.File(name)); }
    // The settings go to the file RunConvertCommand reads from the working folder; the copy is
    // handed to SaveSettings instead of the caller's const object.
    void SaveWorkingFolderSettings(const Settings& s) {
        Settings copy = s;
        SettingsHost host;
        ASSERT_TRUE(SaveSettings(copy, host, dir_.File(kSettingsFileName)));
    }

    TempDir dir_;
};

TEST_F(ConvertCommand, OptionsChooseTheConversions) {
    EXPECT_EQ(Run({"cam.bmp", "--jpg", "--gif", "--quality", "90"}), 0);
    EXPECT_TRUE(Exists("cam.jpg"));
    EXPECT_TRUE(Exists("cam.gif"));
    // Nothing else is left behind (the 8-bit stage of the GIF).
    EXPECT_EQ(test::FileNames(dir_.Path()),
              (std::vector<std::string>{"cam.bmp", "cam.gif", "cam.jpg"}));
    // Converting again at quality 20 must give a smaller JPEG, which shows that --quality reaches
    // the encoder.
    const auto q90 = ReadBytes(dir_.File("cam.jpg")).size();
    EXPECT_EQ(Run({"cam.bmp", "--jpg", "--quality", "20"}), 0);
    EXPECT_LT(ReadBytes(dir_.File("cam.jpg")).size(), q90);
}

// The settings choose GIF only; a --jpg option replaces that choice rather than adding to it, and
// the BMP is rewritten only when --overlay is given.
TEST_F(ConvertCommand, UsesTheSettingsOfTheWorkingFolderUnlessOverridden) {
    Settings s;
    s.pic_convert_gif = true;
    s.pic_convert_jpg = false;
    s.pic_jpg_quality = 20;
    s.pic_text = true;
    s.pic_text_string = "cam 1";
    SaveWorkingFolderSettings(s);
    const auto original = ReadBytes(dir_.File("cam.bmp"));

    EXPECT_EQ(Run({"cam.bmp"}), 0);
    EXPECT_TRUE(Exists("cam.gif"));
    EXPECT_FALSE(Exists("cam.jpg"));
    EXPECT_EQ(ReadBytes(dir_.File("cam.bmp")), original);  // no --overlay: untouched

    std::filesystem::remove(dir_.File("cam.gif"));
    EXPECT_EQ(Run({"cam.bmp", "--jpg"}), 0);  // the option replaces the settings' choice
    EXPECT_TRUE(Exists("cam.jpg"));
    EXPECT_FALSE(Exists("cam.gif"));
    const auto q20 = ReadBytes(dir_.File("cam.jpg")).size();
    EXPECT_EQ(Run({"cam.bmp", "--jpg", "--quality", "95"}), 0);
    EXPECT_GT(ReadBytes(dir_.File("cam.jpg")).size(), q20);

    EXPECT_EQ(Run({"cam.bmp", "--overlay"}), 0);
    EXPECT_NE(ReadBytes(dir_.File("cam.bmp")), original);
}

// A palette picture as ImageMagick writes it (a 124-byte info header, the colour table after
// it) keeps its colours when the texts are stamped into it: only the text's rows change.
TEST_F(ConvertCommand, OverlayKeepsTheColoursOfAPalettePicture) {
    const std::string pal = dir_.File("pal.bmp");
    ASSERT_TRUE(test::Shell("/usr/bin/convert " + dir_.File("cam.bmp") +
                            " -colors 40 -type palette -compress none " + pal));
    // Offset 14 holds the size of the info header, so this confirms the 124-byte layout the test
    // is about.
    ASSERT_EQ(test::Le32At(ReadBytes(pal), 14), 124u);
    const std::vector<uint8_t> before = test::MagickRgb(pal, dir_.File("x.rgb"));
    Settings s;
    s.pic_text = true;
    s.pic_text_string = "cam 1";
    s.pic_text_pos = kBottomCenter;
    SaveWorkingFolderSettings(s);
    ASSERT_EQ(Run({"pal.bmp", "--overlay"}), 0);
    const std::vector<uint8_t> after = test::MagickRgb(pal, dir_.File("x.rgb"));
    ASSERT_EQ(after.size(), before.size());
    // The text is stamped at the bottom centre, so the top (48 − font height) rows of the
    // top-first RGB dump, 64 × 3 bytes each, must match byte for byte. The ASSERT_GT keeps the
    // check from being empty when the font is as tall as the picture.
    const size_t untouched = static_cast<size_t>(48 - OverlayFontHeight()) * 64 * 3;
    ASSERT_GT(untouched, 0u);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<ptrdiff_t>(untouched),
                           after.begin()));
    EXPECT_NE(before, after);
}

// Usage errors exit with 2: no arguments, no conversion chosen, quality 101, --quality without a
// value, an unknown option. File errors exit with 1. A broken BMP leaves no partial JPEG or GIF
// behind and is itself left at its 6 bytes.
TEST_F(ConvertCommand, FailuresGiveAMessageAndANonZeroExit) {
    EXPECT_EQ(Run({}), 2);
    EXPECT_EQ(Run({"cam.bmp"}), 2);  // defaults choose no conversion
    EXPECT_EQ(Run({"cam.bmp", "--jpg", "--quality", "101"}), 2);
    EXPECT_EQ(Run({"cam.bmp", "--jpg", "--quality"}), 2);
    EXPECT_EQ(Run({"cam.bmp", "--png"}), 2);
    EXPECT_EQ(Run({"missing.bmp", "--jpg"}), 1);
    test::WriteBytes(dir_.File("bad.bmp"), {'B', 'M', 1, 2, 3, 4});
    EXPECT_EQ(Run({"bad.bmp", "--jpg", "--gif"}), 1);
    EXPECT_FALSE(Exists("bad.jpg"));
    EXPECT_FALSE(Exists("bad.gif"));
    EXPECT_EQ(test::FileNames(dir_.Path()), (std::vector<std::string>{"bad.bmp", "cam.bmp"}));
    EXPECT_EQ(ReadBytes(dir_.File("bad.bmp")).size(), 6u);
}

}  // namespace
}  // namespace vigilaro
