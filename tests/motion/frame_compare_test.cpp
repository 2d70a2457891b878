// The changed share of relevant pixels between two small hand-made BMP pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "motion/frame_compare.h"
#include "motion/light_guard.h"
#include "picture/pixel_buffer.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::TempDir;
using test::WriteFile;

// Channels are kept in BMP byte order: MakeBmp writes b, g and r to the pixel's bytes 0, 1 and 2.
struct Pixel {
    uint8_t b = 0, g = 0, r = 0;
};

// A 24-bit BMP whose pixel (x, y), y from the top, is pixel(x, y). Header fields can be spoilt.
struct BmpShape {
    int32_t width = 4;
    int32_t height = 1;
    uint16_t planes = 1;
    uint32_t compression = 0;
    // Only the header gets this value; rows are still written for height, so -6 with height 6
    // labels bottom-up rows as top-down.
    int32_t headerHeight = 0;  // 0: height
    // Taken off after the rows are appended, so a cut of 1 loses the last byte of the file, which
    // belongs to the top picture row.
    size_t cut = 0;            // bytes dropped from the end
    std::function<Pixel(int, int)> pixel = [](int, int) { return Pixel{}; };
};

// Rows go into the file bottom-up: picture row y becomes file row height - 1 - y, so pixel(x, 0)
// lands in the last file row. The 14-byte file header, with its offset fixed at 54, comes before
// the info header and the pixel rows.
std::string MakeBmp(const BmpShape& shape) {
    const size_t stride = DibStride(shape.width);
    BitmapInfoHeader h;
    h.biWidth = shape.width;
    h.biHeight = shape.headerHeight ? shape.headerHeight : shape.height;
    h.biPlanes = shape.planes;
    h.biCompression = shape.compression;
    // Zero-filled, so padding past width * 3 bytes in each row stays zero unless a test overwrites
    // it.
    std::string rows(stride * static_cast<size_t>(shape.height), '\0');
    for (int y = 0; y < shape.height; ++y) {
        // With height 3, picture row 0 is file row 2 and picture row 2 is file row 0.
        const size_t fileRow = static_cast<size_t>(shape.height - 1 - y);
        for (int x = 0; x < shape.width; ++x) {
            const Pixel p = shape.pixel(x, y);
            char* at = rows.data() + fileRow * stride + static_cast<size_t>(x) * 3;
            at[0] = static_cast<char>(p.b);
            at[1] = static_cast<char>(p.g);
            at[2] = static_cast<char>(p.r);
        }
    }
    std::string file = "BM";
    // The size counts 14 file-header bytes, 40 info-header bytes and the padded rows.
    const uint32_t fileSize = static_cast<uint32_t>(14 + 40 + rows.size());
    const uint32_t offset = 54;
    file.append(reinterpret_cast<const char*>(&fileSize), 4);
    file.append(4, '\0');
    file.append(reinterpret_cast<const char*>(&offset), 4);
    file.append(reinterpret_cast<const char*>(&h), sizeof h);
    file += rows;
    file.resize(file.size() - shape.cut);
    return file;
}

// Mask bytes run row by row from the top, w * h of them; the tests treat 0 as not marked and any
// other value as marked.
Mask AllMask(int w, int h, uint8_t value = 1) {
    Mask m;
    m.width = static_cast<int16_t>(w);
    m.height = static_cast<int16_t>(h);
    m.bytes.assign(static_cast<size_t>(w) * static_cast<size_t>(h), value);
    return m;
}

class Compare : public ::testing::Test {
protected:
    // Both pictures are rewritten to the same two file names on every call, so later reads of
    // start.bmp and akt.bmp see the last pair Run wrote.
    float Run(const BmpShape& start, const BmpShape& akt, const Mask& mask, int16_t diff = 10) {
        WriteFile(dir.File("start.bmp"), MakeBmp(start));
        WriteFile(dir.File("akt.bmp"), MakeBmp(akt));
        return CompareFrames(mask, diff, dir.File("start.bmp"), dir.File("akt.bmp"));
    }
    TempDir dir;
};

// Rounding down: b against a is (10 + 10 + 11) / 3 = 31 / 3 = 10, and d against a is 1 / 3 = 0.
// Swapping the arguments gives the same value.
TEST(ColourDistanceTest, IsTheMeanOfTheChannelsRoundedDown) {
    const uint8_t a[3] = {0, 0, 0};
    const uint8_t b[3] = {10, 10, 11};
    const uint8_t c[3] = {255, 255, 255};
    const uint8_t d[3] = {0, 0, 1};
    EXPECT_EQ(ColourDistance(a, b), 10);
    EXPECT_EQ(ColourDistance(b, a), 10);
    EXPECT_EQ(ColourDistance(a, c), 255);
    EXPECT_EQ(ColourDistance(a, d), 0);
}

TEST_F(Compare, PixelRuleAtTheLimit) {
    // Four relevant pixels; the first one changes by the given channels.
    const struct {
        Pixel changed;
        float result;
    } cases[] = {
        {{10, 10, 10}, 0.0f},                       // distance 10: unchanged
        {{11, 11, 11}, 25.0f}, {{32, 0, 0}, 0.0f},  // one channel by 32: distance 10
        {{0, 33, 0}, 25.0f},   {{0, 0, 33}, 25.0f},
    };
    for (const auto& c : cases) {
        BmpShape start;
        BmpShape akt;
        // Captures c by reference, which is fine because Run calls the lambda within the same loop
        // pass.
        akt.pixel = [&](int x, int) { return x == 0 ? c.changed : Pixel{}; };
        // The pixel rule is strict: distance 10 with threshold 10 is unchanged, 11 is changed.
        // {32, 0, 0} gives 32 / 3 = 10, while {0, 33, 0} gives 11.
        EXPECT_EQ(Run(start, akt, AllMask(4, 1)), c.result);
        // The same cases with the pictures swapped, so the distance must not depend on which
        // picture is the reference.
        EXPECT_EQ(Run(akt, start, AllMask(4, 1)), c.result);
    }
}

TEST_F(Compare, WideRowsCountAsPixelByPixelAtEveryPixelThreshold) {
    // 131 pixels a row: whole vector blocks and a tail. Every channel difference occurs.
    BmpShape start, akt;
    start.width = akt.width = 131;
    start.height = akt.height = 3;
    start.pixel = [](int x, int y) {
        // The uint8_t casts wrap, so the channels run through many values across 131 columns.
        return Pixel{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(x * 13),
                     static_cast<uint8_t>(255 - x)};
    };
    akt.pixel = [](int x, int y) {
        return Pixel{static_cast<uint8_t>(x * 5 + 3 * y), static_cast<uint8_t>(x * 29 + y),
                     static_cast<uint8_t>(x * 2)};
    };
    Mask mask = AllMask(131, 3);
    // Index 5 is row 0, x 5, and index 140 is row 1, x 9 (140 - 131), so 391 of 393 pixels stay
    // marked.
    mask.bytes[5] = mask.bytes[140] = 0;
    // 255 is the largest distance possible, so under the strict rule nothing counts as changed at
    // threshold 255; at 0, any nonzero distance counts.
    for (int d : {0, 1, 2, 10, 31, 100, 254, 255}) {
        SCOPED_TRACE(d);
        const auto diff = static_cast<int16_t>(d);
        // The expected share comes from ColourDistance itself, pixel by pixel, so the row
        // comparison has to match that rule exactly at every width.
        int relevant = 0, changed = 0;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 131; ++x) {
                if (mask.bytes[static_cast<size_t>(y * 131 + x)] == 0) {
                    continue;
                }
                const Pixel p = start.pixel(x, y), q = akt.pixel(x, y);
                const uint8_t a[3] = {p.b, p.g, p.r}, b[3] = {q.b, q.g, q.r};
                ++relevant;
                changed += ColourDistance(a, b) > diff ? 1 : 0;
            }
        }
        EXPECT_FLOAT_EQ(Run(start, akt, mask, diff),
                        static_cast<float>(changed * 100.0 / relevant));
    }
}

TEST_F(Compare, EveryInstructionSetCountsAlike) {
    // Row widths around the vector sizes (16, 32 and 64 bytes, 3 bytes a pixel), so every copy
    // runs whole blocks and tails; pixels and mask from a fixed random sequence.
    uint32_t seed = 12345;
    // A fixed linear congruential sequence, taking bits 16 to 23, so every run sees the same
    // pixels and mask.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    const CompareRow rows[] = {CompareRow::Plain, CompareRow::Avx2, CompareRow::Avx512bw,
                               CompareRow::Avx512vbmi};
    std::vector<const char*> missing;
    for (CompareRow row : rows) {
        if (!CompareRowSupported(row)) {
            missing.push_back(CompareRowName(row));
        }
    }
    // With 3 bytes a pixel, 21 pixels are 63 bytes and 22 are 66, 85 are 255 and 86 are 258, so
    // each width lands just below or just above a 16, 32 or 64-byte block.
    for (int width : {1, 5, 15, 21, 22, 31, 33, 63, 64, 65, 85, 86, 127, 129, 200, 641}) {
        SCOPED_TRACE(width);
        std::vector<Pixel> a(static_cast<size_t>(width) * 2), b(a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = {next(), next(), next()};
            // Half the pixels close to the reference, so every threshold splits them.
            b[i] = next() & 1 ? Pixel{static_cast<uint8_t>(a[i].b + (next() & 15)), a[i].g,
                                      static_cast<uint8_t>(a[i].r - (next() & 15))}
                              : Pixel{next(), next(), next()};
        }
        BmpShape start, akt;
        start.width = akt.width = width;
        start.height = akt.height = 2;
        start.pixel = [&](int x, int y) { return a[static_cast<size_t>(y * width + x)]; };
        akt.pixel = [&](int x, int y) { return b[static_cast<size_t>(y * width + x)]; };
        Mask mask = AllMask(width, 2);
        for (uint8_t& m : mask.bytes) {
            // About a quarter of the bytes are 0; the rest are arbitrary bytes that may themselves
            // be 0, so mask values other than 1 also occur.
            m = next() % 4 == 0 ? 0 : next();
        }
        WriteFile(dir.File("start.bmp"), MakeBmp(start));
        WriteFile(dir.File("akt.bmp"), MakeBmp(akt));
        // Each file is loaded once and the same buffers feed every threshold and every routine.
        const RawDib ra = LoadRawDib(dir.File("start.bmp"));
        const RawDib rb = LoadRawDib(dir.File("akt.bmp"));
        for (int d : {0, 3, 10, 40, 255}) {
            const float plain =
                CompareDibsWith(CompareRow::Plain, ra, rb, mask, static_cast<int16_t>(d));
            // CompareDibs, with no routine named, must also give the Plain result.
            EXPECT_EQ(CompareDibs(ra, rb, mask, static_cast<int16_t>(d)), plain) << d;
            for (CompareRow row : rows) {
                if (CompareRowSupported(row)) {
                    // Results are compared with EXPECT_EQ, not approximately: every routine must
                    // reach the very same float.
                    EXPECT_EQ(CompareDibsWith(row, ra, rb, mask, static_cast<int16_t>(d)), plain)
                        << CompareRowName(row) << ", pixel threshold " << d;
                }
            }
        }
    }
    // The skip comes after all the comparisons, so the routines this processor supports are still
    // checked; the message names only the first one missing.
    if (!missing.empty()) {
        GTEST_SKIP() << "this processor lacks " << missing.front()
                     << (missing.size() > 1 ? " and more" : "");
    }
}

TEST_F(Compare, SharesAndIdenticalPictures) {
    BmpShape start;
    start.pixel = [](int x, int) { return Pixel{static_cast<uint8_t>(x * 60), 7, 200}; };
    // Only pixel 2 is marked, and the identical pictures give 0 % for it.
    Mask one = AllMask(4, 1, 0);
    one.bytes[2] = 1;
    EXPECT_EQ(Run(start, start, one), 0.0f);
    BmpShape akt;
    akt.pixel = [](int x, int) { return x == 0 ? Pixel{255, 255, 255} : Pixel{}; };
    Mask three = AllMask(4, 1);
    three.bytes[3] = 0;
    // Pixel 0 goes from black to white, distance 255; pixels 0 to 2 are marked, so 1 of 3 changed,
    // exactly the float 100 / 3.
    EXPECT_EQ(Run(BmpShape{}, akt, three), 100.0f / 3.0f);
    EXPECT_FLOAT_EQ(Run(BmpShape{}, akt, three), 33.333332f);
}

// 322 * 3 = 966 pixel bytes, padded to 968 in each row.
TEST_F(Compare, MaskRowsRunFromTheTopAndPaddingIsSkipped) {
    // 322 pixels: rows padded to 968 bytes. Top-left 10 x 10 marked.
    const int w = 322;
    const int h = 20;
    Mask mask = AllMask(w, h, 0);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            // Mask rows count from the top, so this marks the first ten columns of the top ten
            // picture rows.
            mask.bytes[static_cast<size_t>(x + y * w)] = 1;
        }
    }
    BmpShape start;
    start.width = w;
    start.height = h;
    BmpShape topLeft = start;
    topLeft.pixel = [](int x, int y) { return x < 5 && y < 10 ? Pixel{99, 99, 99} : Pixel{}; };
    BmpShape bottomLeft = start;
    bottomLeft.pixel = [](int x, int y) { return x < 10 && y >= 10 ? Pixel{99, 99, 99} : Pixel{}; };
    // Half the marked square, 50 of 100 pixels, changes. If mask rows were read from the bottom,
    // this result and the next one would swap.
    EXPECT_EQ(Run(start, topLeft, mask), 50.0f);
    EXPECT_EQ(Run(start, bottomLeft, mask), 0.0f);

    // Padding bytes differ, pixels not: nothing changed.
    Mask all = AllMask(w, h);
    WriteFile(dir.File("start.bmp"), MakeBmp(start));
    std::string padded = MakeBmp(start);
    for (int row = 0; row < h; ++row) {
        // Offset 54 plus row * 968 plus 966 reaches the two padding bytes of each file row;
        // setting them to 0xFF must not count as a change.
        std::memset(padded.data() + 54 + static_cast<size_t>(row) * 968 + 966, 0xFF, 2);
    }
    WriteFile(dir.File("akt.bmp"), padded);
    EXPECT_EQ(CompareFrames(all, 10, dir.File("start.bmp"), dir.File("akt.bmp")), 0.0f);
}

// Each case below must give -1, the value for no result, except the one with planes 2 in the new
// picture.
TEST_F(Compare, NoResultCases) {
    BmpShape good;
    good.width = 8;
    good.height = 6;
    BmpShape changed = good;
    changed.pixel = [](int, int) { return Pixel{200, 200, 200}; };
    const Mask mask = AllMask(8, 6);

    // Copies good and applies one change, so each variant differs from good in a single field.
    const auto variant = [&](auto spoil) {
        BmpShape s = good;
        spoil(s);
        return s;
    };
    const BmpShape otherSize = variant([](BmpShape& s) {
        s.width = 16;
        s.height = 12;
    });
    const BmpShape compressed = variant([](BmpShape& s) { s.compression = 1; });
    const BmpShape twoPlanes = variant([](BmpShape& s) { s.planes = 2; });
    // The negative header height marks top-down rows; rows are still written for height 6.
    const BmpShape topDown = variant([](BmpShape& s) { s.headerHeight = -6; });
    const BmpShape cut = variant([](BmpShape& s) { s.cut = 1; });

    EXPECT_EQ(Run(good, changed, AllMask(8, 6, 0)), -1.0f) << "no relevant pixel";
    EXPECT_EQ(Run(good, changed, AllMask(4, 3)), -1.0f) << "mask of another size";
    EXPECT_EQ(Run(otherSize, changed, mask), -1.0f) << "reference of another size";
    EXPECT_EQ(Run(good, otherSize, mask), -1.0f) << "new picture of another size";
    EXPECT_EQ(Run(compressed, changed, mask), -1.0f) << "reference compressed";
    EXPECT_EQ(Run(good, compressed, mask), -1.0f) << "new picture compressed";
    EXPECT_EQ(Run(twoPlanes, changed, mask), -1.0f) << "reference planes not 1";
    BmpShape changedTwoPlanes = changed;
    changedTwoPlanes.planes = 2;
    // Planes 2 in the new picture is still compared, and every pixel has changed, so the result is
    // 100 %.
    EXPECT_EQ(Run(good, changedTwoPlanes, mask), 100.0f) << "only the reference's planes count";
    EXPECT_EQ(Run(topDown, changed, mask), -1.0f) << "top-down reference";
    EXPECT_EQ(Run(cut, changed, mask), -1.0f) << "reference one byte short";
    EXPECT_EQ(Run(good, cut, mask), -1.0f) << "new picture one byte short";

    WriteFile(dir.File("start.bmp"), MakeBmp(good));
    // A missing file on either side gives no result.
    EXPECT_EQ(CompareFrames(mask, 10, dir.File("start.bmp"), dir.File("none.bmp")), -1.0f);
    EXPECT_EQ(CompareFrames(mask, 10, dir.File("none.bmp"), dir.File("start.bmp")), -1.0f);
    // A file holding only the two signature bytes.
    WriteFile(dir.File("akt.bmp"), "BM");
    EXPECT_EQ(CompareFrames(mask, 10, dir.File("start.bmp"), dir.File("akt.bmp")), -1.0f);
}

TEST_F(Compare, HeaderSizeBeyondTheBlockIsNoResult) {
    BmpShape good;
    std::string file = MakeBmp(good);
    // Offset 14 is where the info header starts; the four bytes written here replace the header's
    // size field with a value far larger than the file.
    const uint32_t hugeHeader = 0xFFFFFF00u;
    std::memcpy(file.data() + 14, &hugeHeader, 4);
    WriteFile(dir.File("start.bmp"), file);
    WriteFile(dir.File("akt.bmp"), MakeBmp(good));
    EXPECT_EQ(CompareFrames(AllMask(4, 1), 10, dir.File("start.bmp"), dir.File("akt.bmp")), -1.0f);
}

// The light guard on a steady textured scene (40 x 30, brightness 60 to 140): a change of light
// is one of most of the picture whose mean brightness moves; a moving object, a small change
// of light or a scene rearranged without a new brightness are not.
TEST_F(Compare, LightGuardTellsAChangeOfLightFromMotion) {
    constexpr int kW = 40, kH = 30;
    // Brightness 60 to 139, the same in every channel, in a diagonal pattern.
    const auto scene = [](int x, int y) {
        return static_cast<uint8_t>(60 + (x * 7 + y * 13) % 80);
    };
    const auto shifted = [&](int delta) {
        return [=](int x, int y) {
            // std::clamp keeps shifted values within 0 to 255 before the cast, so large shifts
            // saturate instead of wrapping.
            const uint8_t v = static_cast<uint8_t>(std::clamp(scene(x, y) + delta, 0, 255));
            return Pixel{v, v, v};
        };
    };
    Mask left = AllMask(kW, kH, 0);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW / 2; ++x) {
            // Marks the left 20 columns of all 30 rows.
            left.bytes[static_cast<size_t>(y * kW + x)] = 1;
        }
    }
    struct Case {
        const char* name;
        std::function<Pixel(int, int)> after;
        Mask mask;
        bool guardOn;
        bool light;
    } cases[] = {
        {"lamp switched on", shifted(+80), AllMask(kW, kH), true, true},
        {"sun behind a cloud", shifted(-50), AllMask(kW, kH), true, true},
        {"the guard is off", shifted(+80), AllMask(kW, kH), false, false},
        {"a slight change of light", shifted(+20), AllMask(kW, kH), true, false},
        {"a dark object moving in",
         [&](int x, int y) {
             // A black 12 x 20 block, 240 of the 1200 pixels.
             const uint8_t v = x >= 10 && x < 22 && y >= 5 && y < 25 ? 0 : scene(x, y);
             return Pixel{v, v, v};
         },
         AllMask(kW, kH), true, false},
        {"every pixel changed, brightness steady",
         [&](int x, int y) {
             // Values stay within 20 to 179, so the cast never wraps; the sign alternates with the
             // parity of x + y.
             const uint8_t v = static_cast<uint8_t>(scene(x, y) + ((x + y) % 2 ? 40 : -40));
             return Pixel{v, v, v};
         },
         AllMask(kW, kH), true, false},
        // A lamp lighting the left half: the half of the picture is not most of it, but the
        // whole of the relevant part when only that half is marked.
        {"half lit, whole picture marked",
         [&](int x, int y) { return x < kW / 2 ? shifted(+90)(x, y) : shifted(0)(x, y); },
         AllMask(kW, kH), true, false},
        {"half lit, that half marked",
         [&](int x, int y) { return x < kW / 2 ? shifted(+90)(x, y) : shifted(0)(x, y); }, left,
         true, true},
    };
    BmpShape before;
    before.width = kW;
    before.height = kH;
    before.pixel = shifted(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpShape after = before;
        after.pixel = c.after;
        // MeanBrightnessOfFiles then reads the two files this Run has just written.
        const float difference = Run(before, after, c.mask);
        float meanBefore = -1, meanAfter = -1;
        ASSERT_TRUE(MeanBrightnessOfFiles(c.mask, dir.File("start.bmp"), dir.File("akt.bmp"),
                                          meanBefore, meanAfter));
        LightGuard guard;
        // With the guard off, the lamp case is expected not to count as a change of light.
        guard.on = c.guardOn;
        EXPECT_EQ(IsLightChange(guard, difference, meanBefore, meanAfter), c.light)
            << difference << " % changed, brightness " << meanBefore << " to " << meanAfter;
    }
}

TEST_F(Compare, MeanBrightnessOfTheMarkedPixelsOnly) {
    BmpShape shape;
    // Pixels 0 and 1 have channel mean (30 + 60 + 90) / 3 = 60 and pixels 2 and 3 have 255.
    shape.pixel = [](int x, int) { return x < 2 ? Pixel{30, 60, 90} : Pixel{255, 255, 255}; };
    WriteFile(dir.File("a.bmp"), MakeBmp(shape));
    const RawDib dib = LoadRawDib(dir.File("a.bmp"));
    Mask firstTwo = AllMask(4, 1);
    firstTwo.bytes[2] = firstTwo.bytes[3] = 0;
    EXPECT_FLOAT_EQ(MeanBrightness(dib, firstTwo), 60.0f);
    // All four marked: (60 + 60 + 255 + 255) / 4 = 157.5.
    EXPECT_FLOAT_EQ(MeanBrightness(dib, AllMask(4, 1)), 157.5f);
    EXPECT_EQ(MeanBrightness(dib, AllMask(4, 1, 0)), -1.0f);
    // No marked pixel, or a mask wider than the picture, gives -1.
    EXPECT_EQ(MeanBrightness(dib, AllMask(5, 1)), -1.0f);
}

}  // namespace
}  // namespace vigilaro
