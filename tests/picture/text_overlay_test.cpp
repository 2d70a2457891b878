// The texts stamped into pictures: formats, joining, placement and drawing.

#include "picture/text_overlay.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "picture/bmp_file.h"
#include "picture/myjepg.h"
#include "picture_test_util.h"

namespace vigilaro {
namespace {

using test::ReadBytes;
using test::TempDir;

// tm_year counts from 1900 and tm_mon from 0, so At(2025, 3, 14, ...) gives tm_year 125 and tm_mon
// 2. Fields not set here stay zero.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// Format 0 is day/month/year and 1 is month/day/year. Time format 0 is the 12-hour clock with
// AM/PM and 1 the 24-hour clock.
TEST(OverlayTexts, DateAndTimeFormats) {
    Settings s;
    const std::tm pi = At(2025, 3, 14, 13, 5, 9);
    s.pic_date_format = 0;
    EXPECT_EQ(OverlayDateText(s, pi), "14/03/2025");
    s.pic_date_format = 1;
    EXPECT_EQ(OverlayDateText(s, pi), "03/14/2025");

    struct Case {
        int hour, minute, second;
        const char* twelve;
        const char* twentyFour;
    };
    // The cases cover hour 0 as 12 AM, hour 12 as 12 PM, and the last second before noon and
    // before midnight.
    for (const Case& c :
         {Case{0, 30, 5, "12:30:05 AM", "00:30:05"}, Case{12, 0, 0, "12:00:00 PM", "12:00:00"},
          Case{13, 5, 9, "01:05:09 PM", "13:05:09"}, Case{11, 59, 59, "11:59:59 AM", "11:59:59"},
          Case{23, 0, 1, "11:00:01 PM", "23:00:01"}}) {
        const std::tm t = At(2025, 3, 14, c.hour, c.minute, c.second);
        s.pic_time_format = 0;
        EXPECT_EQ(OverlayTimeText(s, t), c.twelve);
        s.pic_time_format = 1;
        EXPECT_EQ(OverlayTimeText(s, t), c.twentyFour);
    }
}

// Enabled texts with the same position code join into one line: date, then time, then the free
// text, separated by single spaces. The case vectors fix the order of the lines OverlayLines
// returns.
TEST(OverlayTexts, TextsSharingAPositionAreJoined) {
    const std::tm t = At(2025, 3, 14, 13, 5, 9);
    const std::string date = "14/03/2025", time = "01:05:09 PM";
    struct Case {
        const char* name;
        bool d, t, x;
        int16_t dp, tp, xp;
        std::vector<OverlayLine> lines;
    };
    // The fields are the enabled flags for date, time and text, then their position codes, then
    // the expected lines. The position of a disabled text never matters: in "date only" all three
    // sit at 3.
    const std::vector<Case> cases = {
        {"all at 1", true, true, true, 1, 1, 1, {{date + " " + time + " hello", 1}}},
        {"date+time at 2, text at 1",
         true,
         true,
         true,
         2,
         2,
         1,
         {{date + " " + time, 2}, {"hello", 1}}},
        {"time+text at 0, date at 3", true, true, true, 3, 0, 0, {{time + " hello", 0}, {date, 3}}},
        {"date+text at 3, time at 2", true, true, true, 3, 2, 3, {{date + " hello", 3}, {time, 2}}},
        {"all apart", true, true, true, 0, 1, 2, {{date, 0}, {time, 1}, {"hello", 2}}},
        {"date only", true, false, false, 3, 3, 3, {{date, 3}}},
        {"date and text at 1, no time", true, false, true, 1, 1, 1, {{date + " hello", 1}}},
        {"none", false, false, false, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.pic_date = c.d;
        s.pic_time = c.t;
        s.pic_text = c.x;
        s.pic_date_pos = c.dp;
        s.pic_time_pos = c.tp;
        s.pic_text_pos = c.xp;
        s.pic_text_string = "hello";
        EXPECT_EQ(OverlayLines(s, t), c.lines);
    }
}

// A top code gives y 0 and a bottom code gives y = 480 - 17 = 463. Centring uses integer halves:
// 640 / 2 - 81 / 2 = 280, and 641 wide gives the same 280. A line wider than the picture (900 >
// 640) is pinned at x 0 rather than going negative.
TEST(OverlayTexts, PlacementByPositionCode) {
    const int h = 17;
    EXPECT_EQ(PlaceOverlayLine(kTopLeft, 80, h, 640, 480), (OverlayPoint{0, 0}));
    EXPECT_EQ(PlaceOverlayLine(kBottomLeft, 80, h, 640, 480), (OverlayPoint{0, 480 - h}));
    EXPECT_EQ(PlaceOverlayLine(kTopCenter, 81, h, 640, 480), (OverlayPoint{320 - 40, 0}));
    EXPECT_EQ(PlaceOverlayLine(kBottomCenter, 81, h, 641, 480), (OverlayPoint{320 - 40, 480 - h}));
    EXPECT_EQ(PlaceOverlayLine(kTopCenter, 900, h, 640, 480), (OverlayPoint{0, 0}));
}

TEST(OverlayFont, IsMonospacedWithAKnownCellHeight) {
    // Ten characters are exactly ten times one digit, and narrow and wide glyphs match in width.
    // The lower bound rules out a zero width passing these equalities.
    ASSERT_EQ(OverlayFontHeight(), 17) << "DejaVu Sans Mono missing?";
    const int one = OverlayTextWidth("0");
    EXPECT_GT(one, 4);
    EXPECT_EQ(OverlayTextWidth("14/03/2025"), 10 * one);
    EXPECT_EQ(OverlayTextWidth("iiii"), OverlayTextWidth("WWWW"));
}

// Changed pixels of a stamped picture, as a box in top-down coordinates.
struct Box {
    // The box starts empty, so the first changed pixel sets all four edges. A right of -1 with
    // count 0 means nothing changed.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int count = 0;
};

// Both buffers must be bottom-up, with 3 bytes a pixel, unpadded rows and at least w * h * 3
// bytes. With w 200 and h 60, top-down row 0 is stored row 59 at byte 59 * 600.
Box Changed(const std::vector<uint8_t>& before, const uint8_t* after, int w, int h) {
    Box b;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = (static_cast<size_t>(h - 1 - y) * w + static_cast<size_t>(x)) * 3;
            if (std::memcmp(&before[i], after + i, 3) != 0) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x);
                b.bottom = std::max(b.bottom, y);
                ++b.count;
            }
        }
    }
    return b;
}

TEST(StampTexts, DrawsInsideTheLineCell) {
    const int w = 200, h = 60;
    const int cell = OverlayFontHeight();
    Settings s;
    s.pic_date = true;
    s.pic_date_pos = kTopLeft;
    // The checks below read 0x0000FF as red: its low byte ends up in the third byte of each pixel,
    // and the second byte is green.
    s.pic_text_color = 0x0000FF;  // red
    const std::tm t = At(2025, 3, 14, 13, 5, 9);
    const int cx = OverlayTextWidth("14/03/2025");
    // A uniform mid grey shows every changed pixel and lets blending be checked by direction.
    const std::vector<uint8_t> grey(static_cast<size_t>(w) * h * 3, 100);

    // Transparent: only glyph pixels change, towards red, inside the cell at (0, 0).
    std::vector<uint8_t> px = grey;
    // A stride of w * 3 has no padding, which Changed's indexing needs.
    ASSERT_TRUE(StampTexts(px.data(), w, h, static_cast<size_t>(w) * 3, s, t));
    Box b = Changed(grey, px.data(), w, h);
    EXPECT_GT(b.count, 40);
    EXPECT_GE(b.left, 0);
    EXPECT_GE(b.top, 0);
    EXPECT_LT(b.right, cx);
    EXPECT_LT(b.bottom, cell);
    // Only the direction is checked, so blended edge pixels between grey and red also pass.
    for (size_t i = 0; i < px.size(); i += 3) {
        EXPECT_LE(px[i], 100);      // blue never rises
        EXPECT_GE(px[i + 2], 100);  // red never falls
    }

    // Opaque, bottom centre: the whole cell is painted, nothing outside it.
    s.pic_date_pos = kBottomCenter;
    s.pic_back_transparent = false;
    s.pic_back_color = 0x00FF00;  // green
    px = grey;
    ASSERT_TRUE(StampTexts(px.data(), w, h, static_cast<size_t>(w) * 3, s, t));
    b = Changed(grey, px.data(), w, h);
    // The whole cell differs from grey, so the box is the cell: 100 - cx / 2 to 100 - cx / 2 + cx
    // - 1 across, the last cell rows down, and exactly cx * cell pixels.
    EXPECT_EQ(b.left, w / 2 - cx / 2);
    EXPECT_EQ(b.right, w / 2 - cx / 2 + cx - 1);
    EXPECT_EQ(b.top, h - cell);
    EXPECT_EQ(b.bottom, h - 1);
    EXPECT_EQ(b.count, cx * cell);
    // A corner of the cell is pure background (blue, green, red in memory).
    const uint8_t* corner = &px[static_cast<size_t>(w / 2 - cx / 2) * 3];  // bottom row, left
    EXPECT_EQ(corner[0], 0);
    EXPECT_EQ(corner[1], 255);
    EXPECT_EQ(corner[2], 0);

    // Rows at a stride, and a picture smaller than the text: clipped, no overrun.
    const int sw = 5, sh = 4;
    const size_t stride = DibStride(sw);
    // 64 sentinel bytes of 7 follow the picture. The text is wider than 5 pixels and its cell
    // taller than 4 rows, so any overrun would change them.
    std::vector<uint8_t> small(stride * sh + 64, 7);
    ASSERT_TRUE(StampTexts(small.data(), sw, sh, stride, s, t));
    for (size_t i = stride * sh; i < small.size(); ++i) {
        ASSERT_EQ(small[i], 7);
    }
}

// OverlayFile stamps a BMP on disk. With every text off, the unchanged write time shows it left
// the file alone.
TEST(OverlayFile, StampsTheFileOnlyWhenTextsAreWanted) {
    TempDir dir;
    const int w = 160, h = 120;
    std::vector<uint8_t> px = test::CameraPicture(w, h);
    BmpFile bmp;
    ASSERT_TRUE(bmp.Write24(dir.File("o.bmp"), px.data(), w, h));
    const auto before = ReadBytes(dir.File("o.bmp"));
    const auto stamp = std::filesystem::last_write_time(dir.File("o.bmp"));

    Settings s;
    s.pic_date = s.pic_time = s.pic_text = false;
    myjepg pic;
    EXPECT_TRUE(pic.OverlayFile(dir.File("o.bmp"), s));
    EXPECT_EQ(std::filesystem::last_write_time(dir.File("o.bmp")), stamp);

    s.pic_text = true;
    s.pic_text_string = "Hof";
    s.pic_text_pos = kBottomLeft;
    EXPECT_TRUE(pic.OverlayFile(dir.File("o.bmp"), s));
    const auto after = ReadBytes(dir.File("o.bmp"));
    ASSERT_EQ(after.size(), before.size());
    // Both sides skip the 54-byte header; 160 * 3 = 480 bytes a row needs no padding, so Changed
    // can compare the pixels.
    const Box b =
        Changed(std::vector<uint8_t>(before.begin() + 54, before.end()), after.data() + 54, w, h);
    EXPECT_GT(b.count, 20);
    // The text is at bottom left, so changes stay within the last 17 rows: top is at least 120 -
    // 17 = 103.
    EXPECT_GE(b.top, h - OverlayFontHeight());
    // Stamping a file leaves no decoded pixels behind in the object.
    EXPECT_FALSE(pic.pixels);

    // A file that cannot be read stays as it is.
    test::WriteBytes(dir.File("bad.bmp"), {'B', 'M', 0});
    // Three bytes are too short to be a BMP: the call fails and the file keeps its size.
    EXPECT_FALSE(pic.OverlayFile(dir.File("bad.bmp"), s));
    EXPECT_EQ(ReadBytes(dir.File("bad.bmp")).size(), 3u);

    // The own pixels of a decoded (padded) picture.
    EXPECT_FALSE(pic.OverlayBuffer(s));  // no pixels
    // 322 * 3 = 966 bytes of pixels a row, so a 968 stride leaves padding bytes 966 and 967. Byte
    // 966 staying zero in every row shows the drawing keeps to the row's pixels.
    pic.width = 322;
    pic.height = 20;
    pic.stride = 968;
    pic.pixels = AllocatePixels(968 * 20);
    std::memset(pic.pixels.get(), 0, 968 * 20);
    EXPECT_TRUE(pic.OverlayBuffer(s));
    for (int r = 0; r < 20; ++r) {
        EXPECT_EQ(pic.pixels[static_cast<size_t>(r) * 968 + 966], 0);  // padding untouched
    }
}

}  // namespace
}  // namespace vigilaro
