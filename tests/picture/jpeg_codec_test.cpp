// JPEG through libjpeg-turbo and the myjepg operations built on it.

#include "picture/jpeg_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <jpeglib.h>

#include "picture/bmp_file.h"
#include "picture/myjepg.h"
#include "picture/picture_error.h"
#include "picture_test_util.h"

namespace vigilaro {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

bool HasMarker(const std::vector<uint8_t>& f, uint8_t marker) {
    for (size_t i = 0; i + 1 < f.size(); ++i) {
        if (f[i] == 0xFF && f[i + 1] == marker) {
            return true;
        }
    }
    return false;
}

// A two-pixel picture, red then blue, must give a baseline file that decodes back to its 2 x 1
// size.
TEST(JpegEncode, TwoPixelPictureIsBaselineAndDecodes) {
    TempDir dir;
    const uint8_t redBlue[6] = {255, 0, 0, 0, 0, 255};
    ASSERT_TRUE(JpegEncode(dir.File("2x1.jpg"), redBlue, 2, 1, 1, 75));
    const std::vector<uint8_t> f = ReadBytes(dir.File("2x1.jpg"));
    // At least four bytes are needed before f[0] and f[1] are read. A JPEG file starts with the
    // SOI marker FF D8.
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 0xD8);
    // JPEG stuffs a 00 after every FF inside coded data, so FF followed by C0 or C2 can only come
    // from a real frame marker.
    EXPECT_TRUE(HasMarker(f, 0xC0));   // baseline frame
    EXPECT_FALSE(HasMarker(f, 0xC2));  // not progressive
    int32_t w = 0, h = 0;
    PixelBuffer px = JpegDecodeFile(dir.File("2x1.jpg"), w, h);
    ASSERT_TRUE(px);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
}

TEST(JpegEncode, RefusesEmptyInputAndUnwritablePaths) {
    TempDir dir;
    const uint8_t px[3] = {1, 2, 3};
    EXPECT_FALSE(JpegEncode(dir.File("a.jpg"), nullptr, 1, 1, 1, 75));
    EXPECT_FALSE(JpegEncode(dir.File("a.jpg"), px, 0, 1, 1, 75));
    EXPECT_FALSE(JpegEncode(dir.File("a.jpg"), px, 1, 0, 1, 75));
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.jpg")));
    // The folder does not exist, so opening the output fails and the encode must report false.
    EXPECT_FALSE(JpegEncode("/nonexistent-folder/a.jpg", px, 1, 1, 1, 75));
}

TEST(JpegEncode, GreyPicturesDecodeToThreeEqualBytes) {
    TempDir dir;
    const int w = 64, h = 48;
    const std::vector<uint8_t> picture = test::CameraPicture(w, h);
    ASSERT_TRUE(JpegEncode(dir.File("g.jpg"), picture.data(), w, h, 0, 90));
    int32_t dw = 0, dh = 0;
    PixelBuffer px = JpegDecodeFile(dir.File("g.jpg"), dw, dh);
    ASSERT_TRUE(px);
    ASSERT_EQ(dw, w);
    ASSERT_EQ(dh, h);
    double error = 0;
    // There are 64 * 48 = 3072 pixels. Each decoded pixel must carry one grey value in all three
    // bytes.
    for (size_t i = 0; i < static_cast<size_t>(w * h); ++i) {
        const uint8_t* p = &px[i * 3];
        ASSERT_EQ(p[0], p[1]);
        ASSERT_EQ(p[1], p[2]);
        const uint8_t* s = &picture[i * 3];
        // The expected grey uses the BT.601 luma weights, truncated. For example, pure red 255,0,0
        // gives 255 * 0.299 = 76.245, which becomes 76.
        const int grey = static_cast<int>(s[0] * 0.299 + s[1] * 0.587 + s[2] * 0.114);
        error += std::abs(grey - p[0]);
    }
    // JPEG is lossy, so the test bounds the mean absolute difference per pixel to under 4 levels,
    // not exact equality.
    EXPECT_LT(error / (w * h), 4.0);

    // The padded BMP-order load expands grey the same way.
    myjepg pic;
    ASSERT_TRUE(pic.LoadJpegFile(dir.File("g.jpg"), dw, dh));
    for (int r = 0; r < h; ++r) {
        // The myjepg buffer is bottom-up: picture row r sits at buffer row h-1-r, and rows are
        // RowBytes apart. Only the first w*3 bytes of each row are compared, so any padding is
        // ignored.
        const uint8_t* row = pic.pixels.get() + static_cast<size_t>(h - 1 - r) * pic.RowBytes();
        ASSERT_EQ(0, std::memcmp(row, &px[static_cast<size_t>(r) * w * 3], w * 3)) << r;
    }
}

TEST(JpegDecodeMemory, TruncatedDataStillGivesThePicture) {
    TempDir dir;
    const int w = 96, h = 64;
    const std::vector<uint8_t> picture = test::CameraPicture(w, h);
    ASSERT_TRUE(JpegEncode(dir.File("t.jpg"), picture.data(), w, h, 1, 75));
    std::vector<uint8_t> f = ReadBytes(dir.File("t.jpg"));
    int32_t dw = 0, dh = 0;
    // The whole file must decode first; otherwise the truncated case below would prove nothing.
    ASSERT_TRUE(JpegDecodeMemory(f.data(), f.size(), dw, dh));
    // The size is cut to two thirds with integer division, which drops the end of the coded data
    // and the end marker.
    f.resize(f.size() * 2 / 3);
    PixelBuffer px = JpegDecodeMemory(f.data(), f.size(), dw, dh);
    ASSERT_TRUE(px);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    // The top rows decoded from real data.
    EXPECT_NEAR(px[0], picture[0], 20);
}

TEST(JpegDecode, DamagedDataFailsAndReturns) {
    TempDir dir;
    int32_t w = 7, h = 7;
    const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 'x', 'y', 'z'};
    EXPECT_FALSE(JpegDecodeMemory(junk, sizeof junk, w, h));
    EXPECT_EQ(w, 0);
    // Zero length and a null pointer must both fail without reading anything.
    EXPECT_FALSE(JpegDecodeMemory(junk, 0, w, h));
    EXPECT_FALSE(JpegDecodeMemory(nullptr, 10, w, h));
    const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'};
    WriteBytes(dir.File("x.jpg"), text);
    EXPECT_FALSE(JpegDecodeFile(dir.File("x.jpg"), w, h));
    // The reason reaches the user, named by the file.
    EXPECT_EQ(ConversionError().rfind(dir.File("x.jpg") + ": ", 0), 0u) << ConversionError();
    EXPECT_FALSE(JpegDecodeFile(dir.File("missing.jpg"), w, h));
    // For a missing file, the message must carry the system's "No such file" text.
    EXPECT_NE(ConversionError().find("No such file"), std::string::npos) << ConversionError();
    // A header promising 65000 x 65000 pixels is refused before anything is allocated.
    const uint8_t huge[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0xFD, 0xE8,
                            0xFD, 0xE8, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xDA, 0x00,
                            0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0xD9};
    EXPECT_FALSE(JpegDecodeMemory(huge, sizeof huge, w, h));
    EXPECT_NE(ConversionError().find("65000x65000 refused"), std::string::npos)
        << ConversionError();
}

// Loads give BMP order with rows padded to the DIB stride; they must hold exactly what the
// picture-order decoder gives, turned around.
TEST(MyJepg, LoadedJpegIsThePaddedBmpOrderOfTheDecodedPicture) {
    TempDir dir;
    // The width is 322, so a row holds 322 * 3 = 966 bytes. Rounded up to a multiple of 4 this is
    // 968, which leaves two padding bytes per row at 966 and 967.
    const int w = 322, h = 30;
    const std::vector<uint8_t> picture = test::CameraPicture(w, h);
    ASSERT_TRUE(JpegEncode(dir.File("p.jpg"), picture.data(), w, h, 1, 80));
    int32_t dw = 0, dh = 0;
    PixelBuffer decoded = JpegDecodeFile(dir.File("p.jpg"), dw, dh);
    ASSERT_TRUE(decoded);
    // Swapping red and blue and flipping the rows turns the picture-order decode into the BMP
    // order that myjepg is expected to hold.
    SwapRedBlue(decoded.get(), dw, dh);
    FlipRows(decoded.get(), static_cast<size_t>(w) * 3, h);

    // The file load and the memory load must both give the same padded rows.
    for (bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory);
        myjepg pic;
        int32_t lw = 0, lh = 0;
        const std::vector<uint8_t> f = ReadBytes(dir.File("p.jpg"));
        ASSERT_TRUE(fromMemory ? pic.LoadJpegMemory(f.data(), f.size(), lw, lh)
                               : pic.LoadJpegFile(dir.File("p.jpg"), lw, lh));
        EXPECT_EQ(lw, w);
        EXPECT_EQ(lh, h);
        EXPECT_EQ(pic.stride, 968);
        for (int r = 0; r < h; ++r) {
            const uint8_t* row = pic.pixels.get() + static_cast<size_t>(r) * 968;
            ASSERT_EQ(0, std::memcmp(row, &decoded[static_cast<size_t>(r) * w * 3], w * 3)) << r;
            // The padding bytes must be zero, not left over from earlier data.
            EXPECT_EQ(row[966], 0);
            EXPECT_EQ(row[967], 0);
        }
        // A copy carries the padded rows.
        const myjepg copy = pic;
        EXPECT_EQ(copy.stride, 968);
        EXPECT_EQ(0, std::memcmp(copy.pixels.get(), pic.pixels.get(), 968 * h));

        // SaveBmp writes a correct 322-pixel BMP and releases the pixels.
        ASSERT_TRUE(pic.SaveBmp(dir.File("p.bmp"), lw, lh));
        // After SaveBmp the pixels are gone, so the myjepg can no longer be saved from.
        EXPECT_FALSE(pic.pixels);
        BmpFile bmp;
        int32_t bw = 0, bh = 0;
        PixelBuffer back = bmp.Read(dir.File("p.bmp"), bw, bh);
        ASSERT_TRUE(back) << bmp.status;
        EXPECT_EQ(bw, w);
        // The same swap and flip applied to what Read returns must reproduce the BMP-order
        // reference exactly.
        SwapRedBlue(back.get(), bw, bh);
        FlipRows(back.get(), static_cast<size_t>(w) * 3, bh);
        EXPECT_EQ(0, std::memcmp(back.get(), decoded.get(), static_cast<size_t>(w) * 3 * h));
    }
}

TEST(MyJepg, SaveJpegNeedsPixelsAndReleasesThem) {
    TempDir dir;
    myjepg pic;
    // With no pixels loaded, SaveJpeg fails and creates no file.
    EXPECT_FALSE(pic.SaveJpeg(dir.File("none.jpg"), 75));
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.jpg")));

    const int w = 50, h = 20;
    std::vector<uint8_t> picture = test::CameraPicture(w, h);
    ASSERT_TRUE(JpegEncode(dir.File("ref.jpg"), picture.data(), w, h, 1, 75));
    // The same picture in BMP order, as a myjepg holds it after a BMP load.
    BmpFile bmp;
    // This converts the picture to BMP order in place, so Write24 stores it as a myjepg would hold
    // it.
    SwapRedBlue(picture.data(), w, h);
    FlipRows(picture.data(), static_cast<size_t>(w) * 3, h);
    ASSERT_TRUE(bmp.Write24(dir.File("src.bmp"), picture.data(), w, h));
    ASSERT_TRUE(pic.LoadBmp(dir.File("src.bmp")));
    ASSERT_TRUE(pic.SaveJpeg(dir.File("mine.jpg"), 75));
    EXPECT_FALSE(pic.pixels);
    // The bytes are identical to a direct JpegEncode of the picture-order source at quality 75. So
    // SaveJpeg must turn the BMP order back before encoding.
    EXPECT_EQ(ReadBytes(dir.File("mine.jpg")), ReadBytes(dir.File("ref.jpg")));
    // This second save fails because the first one released the pixels.
    EXPECT_FALSE(pic.SaveJpeg(dir.File("again.jpg"), 75));

    // BmpToJpeg gives the same file again.
    ASSERT_TRUE(pic.BmpToJpeg(dir.File("src.bmp"), dir.File("conv.jpg"), 75));
    EXPECT_EQ(ReadBytes(dir.File("conv.jpg")), ReadBytes(dir.File("ref.jpg")));
    // A missing BMP source fails and must leave no output JPEG.
    EXPECT_FALSE(pic.BmpToJpeg(dir.File("missing.bmp"), dir.File("m.jpg"), 75));
    EXPECT_FALSE(std::filesystem::exists(dir.File("m.jpg")));
}

TEST(MyJepg, JpegToBmpConversions) {
    TempDir dir;
    myjepg pic;
    // A missing input must not leave an empty out.bmp.
    EXPECT_FALSE(pic.JpegFileToBmp(dir.File("missing.jpg"), dir.File("out.bmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.bmp")));
    const int w = 33, h = 9;
    const std::vector<uint8_t> picture = test::CameraPicture(w, h);
    ASSERT_TRUE(JpegEncode(dir.File("s.jpg"), picture.data(), w, h, 1, 95));
    ASSERT_TRUE(pic.JpegFileToBmp(dir.File("s.jpg"), dir.File("a.bmp")));
    const std::vector<uint8_t> f = ReadBytes(dir.File("s.jpg"));
    ASSERT_TRUE(pic.JpegMemoryToBmp(f.data(), f.size(), dir.File("b.bmp")));
    // The file and memory paths must write byte-identical BMPs from the same JPEG.
    EXPECT_EQ(ReadBytes(dir.File("a.bmp")), ReadBytes(dir.File("b.bmp")));
    const uint8_t junk[4] = {1, 2, 3, 4};
    // Four bytes that are not a JPEG fail, and no c.bmp may be created.
    EXPECT_FALSE(pic.JpegMemoryToBmp(junk, sizeof junk, dir.File("c.bmp")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("c.bmp")));
}

// A YCCK JPEG as Adobe's programs write it (inks inverted), made with libjpeg itself: neither
// Pillow nor ImageMagick writes one.
bool WriteYcckJpeg(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    // With the standard libjpeg error manager, a library error ends the process through its
    // default error exit rather than returning false.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    // The input is four-component CMYK. jpeg_set_defaults reads in_color_space, so it must run
    // after these fields are set and before jpeg_set_colorspace switches the output to YCCK, where
    // C, M and Y are stored as YCC and K is kept.
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCCK);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 3];
            // k is the largest of R, G and B, so the brightest channel sets the inverted black. A
            // value of 255 means no black ink.
            const uint8_t k = std::max({p[0], p[1], p[2]});  // inverted: 255 - black ink
            uint8_t* q = &row[static_cast<size_t>(x) * 4];
            for (int c = 0; c < 3; ++c) {
                // Each channel is scaled by 255 / k with rounding. For example, 200,100,50 gives k
                // = 200 and values 255, 128 and 64, and multiplying back by k/255 returns about
                // 200, 100 and 50. A black pixel (k = 0) is written as all zeros to avoid dividing
                // by zero.
                q[c] = k == 0 ? uint8_t{0} : static_cast<uint8_t>((p[c] * 255 + k / 2) / k);
            }
            q[3] = k;
        }
        JSAMPROW r = row.data();
        // Scanlines are written one at a time from the single reused row buffer.
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The result of fclose is returned so that a failed final flush reports false.
    return std::fclose(f) == 0;
}

// CMYK and YCCK JPEGs decode to the colours Pillow sees in them, in both layouts.
TEST(JpegDecode, CmykAndYcckPicturesGiveTheirColours) {
    TempDir dir;
    const int w = 61, h = 35;
    const std::vector<uint8_t> picture = test::CameraPicture(w, h);
    // The BMP source for ImageMagick and Pillow is the same picture in BMP order, as Write24
    // expects.
    std::vector<uint8_t> bmpOrder = picture;
    SwapRedBlue(bmpOrder.data(), w, h);
    FlipRows(bmpOrder.data(), static_cast<size_t>(w) * 3, h);
    BmpFile bmp;
    ASSERT_TRUE(bmp.Write24(dir.File("src.bmp"), bmpOrder.data(), w, h));
    const std::string python = VIGILARO_PYTHON;
    // ImageMagick and Pillow each write a CMYK JPEG in their own style. Together with the YCCK
    // file, this gives three differently made inputs.
    ASSERT_TRUE(test::Shell("/usr/bin/convert " + dir.File("src.bmp") + " -colorspace CMYK " +
                            dir.File("magick.jpg")));
    ASSERT_TRUE(test::Shell(python + " -c \"from PIL import Image; Image.open('" +
                            dir.File("src.bmp") + "').convert('CMYK').save('" +
                            dir.File("pillow.jpg") + "', quality=95)\""));
    ASSERT_TRUE(WriteYcckJpeg(dir.File("ycck.jpg"), picture, w, h));
    for (const char* name : {"magick.jpg", "pillow.jpg", "ycck.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.File(name);
        int32_t rw = 0, rh = 0;
        PixelBuffer px = JpegDecodeFile(path, rw, rh);
        ASSERT_TRUE(px);
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        // Only the first w*h*3 bytes are taken, exactly one RGB picture, for Pillow to compare.
        const std::vector<uint8_t> ours(px.get(), px.get() + picture.size());
        WriteBytes(dir.File("ours.rgb"), ours);
        EXPECT_TRUE(test::PillowAgrees("rgb " + path + " " + dir.File("ours.rgb") + " 61 35 1"));

        int32_t stride = 0;
        PixelBuffer dib = JpegDecodeFileToDib(path, rw, rh, stride);
        ASSERT_TRUE(dib);
        // The DIB decode must use the same row stride that DibStride gives for this width.
        ASSERT_EQ(stride, static_cast<int32_t>(DibStride(w)));
        std::vector<uint8_t> rows = ours;
        SwapRedBlue(rows.data(), w, h);
        FlipRows(rows.data(), static_cast<size_t>(w) * 3, h);
        // Each DIB row must equal the BMP-order form of the picture-order decode, so both layouts
        // give the same colours.
        for (int y = 0; y < h; ++y) {
            EXPECT_EQ(
                0, std::memcmp(dib.get() + static_cast<size_t>(y) * DibStride(w),
                               &rows[static_cast<size_t>(y) * w * 3], static_cast<size_t>(w) * 3));
        }
    }
}

TEST(JpegIndependentReader, PillowSeesAPictureCloseToTheSource) {
    TempDir dir;
    const int w = 320, h = 240;
    const std::vector<uint8_t> picture = test::CameraPicture(w, h);
    // A 320 x 240 picture is encoded at quality 75. An independent reader, Pillow, then checks the
    // decoded result against the raw source bytes.
    ASSERT_TRUE(JpegEncode(dir.File("c.jpg"), picture.data(), w, h, 1, 75));
    WriteBytes(dir.File("c.rgb"), picture);
    EXPECT_TRUE(
        test::PillowAgrees("rgb " + dir.File("c.jpg") + " " + dir.File("c.rgb") + " 320 240 8"));
}

}  // namespace
}  // namespace vigilaro
