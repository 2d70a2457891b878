// Pictures loaded for the windows: the image shows the file the right way up, in its colours.

#include "ui/screen_loader.h"

#include <gtest/gtest.h>

#include <QColor>

#include "picture/bmp_file.h"
#include "picture/jpeg_codec.h"
#include "picture/myjepg.h"
#include "picture/picture_test_util.h"

namespace vigilaro {
namespace {

using test::TempDir;

// 322 x 4 (rows need padding): top rows red, bottom rows blue, in picture order.
std::vector<uint8_t> RedOverBlue() {
    // Each row is 322 × 3 = 966 bytes, which is not a multiple of four, so a 24-bit BMP row needs
    // two padding bytes; the four rows make 3864 bytes, all black to start with.
    std::vector<uint8_t> px(322 * 3 * 4, 0);
    for (size_t i = 0; i < px.size(); i += 3) {
        // The first half of the buffer is the top two rows: there byte 0 of each pixel (red in
        // this order) gets 250 and byte 2 gets 0, and the bottom two rows get the reverse.
        const bool top = i < px.size() / 2;
        px[i] = top ? 250 : 0;
        px[i + 2] = top ? 0 : 250;
    }
    return px;
}

void ExpectRedOverBlue(const QImage& image) {
    ASSERT_EQ(image.width(), 322);
    ASSERT_EQ(image.height(), 4);
    // Samples the first and last column of the top and bottom rows; the limits of 200 and 50 leave
    // room for JPEG loss around the 250 values.
    for (int x : {0, 321}) {
        const QColor top = image.pixelColor(x, 0);
        const QColor bottom = image.pixelColor(x, 3);
        EXPECT_GT(top.red(), 200);
        EXPECT_LT(top.blue(), 50);
        EXPECT_GT(bottom.blue(), 200);
        EXPECT_LT(bottom.red(), 50);
    }
}

TEST(ScreenLoader, BmpAndJpegShowTheSamePicture) {
    TempDir dir;
    std::vector<uint8_t> px = RedOverBlue();
    // The JPEG is written from the pixels as built, before they are reordered for the BMP below.
    ASSERT_TRUE(JpegEncode(dir.File("p.jpg"), px.data(), 322, 4, 1, 95));
    // The BMP copy gets its red and blue bytes swapped and its rows reversed, bottom row first, as
    // 24-bit BMP stores them; the loader has to undo both for the two files to look alike.
    SwapRedBlue(px.data(), 322, 4);
    FlipRows(px.data(), 322 * 3, 4);
    BmpFile bmp;
    ASSERT_TRUE(bmp.Write24(dir.File("p.bmp"), px.data(), 322, 4));

    for (const char* name : {"p.bmp", "p.jpg"}) {
        SCOPED_TRACE(name);
        QImage image;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(LoadPictureToScreen(dir.File(name), image, w, h));
        EXPECT_EQ(w, 322);
        EXPECT_EQ(h, 4);
        ExpectRedOverBlue(image);
    }

    const std::vector<uint8_t> jpeg = test::ReadBytes(dir.File("p.jpg"));
    QImage image;
    int32_t w = 0, h = 0;
    // The same JPEG bytes decoded from memory must give the same picture as the file.
    ASSERT_TRUE(LoadJpegMemoryToScreen(jpeg.data(), jpeg.size(), image, w, h));
    ExpectRedOverBlue(image);
}

TEST(ScreenLoader, ExtensionsAreComparedExactly) {
    TempDir dir;
    QImage image;
    int32_t w = 0, h = 0;
    // A name with neither picture extension counts as success and leaves the image null.
    EXPECT_TRUE(LoadPictureToScreen(dir.File("clip.avi"), image, w, h));  // nothing to load
    EXPECT_TRUE(image.isNull());
    EXPECT_FALSE(LoadPictureToScreen(dir.File("missing.bmp"), image, w, h));
    // A missing file fails whatever the case of its extension, and so does a BMP cut off after
    // three bytes.
    EXPECT_FALSE(LoadPictureToScreen(dir.File("missing.JPG"), image, w, h));
    test::WriteBytes(dir.File("bad.BMP"), {'B', 'M', 1});
    EXPECT_FALSE(LoadPictureToScreen(dir.File("bad.BMP"), image, w, h));
}

}  // namespace
}  // namespace vigilaro
