// The person filter: pictures checked on the worker in order, boxes drawn into BMP and JPEG
// pictures, a burst of detections bounded, and OpenCV's HOG detector on pictures without and
// (where Debian's opencv-doc sample pictures are installed) with people.

#include "motion/person_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/bmp_file.h"
#include "picture/jpeg_codec.h"
#include "picture/pixel_buffer.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::TempDir;

// Finds a person wherever a picture's top-left corner is red.
class RedCornerDetector : public PersonDetector {
public:
    std::vector<PersonBox> Find(const uint8_t* rgb, int32_t width, int32_t height) override {
        ++calls;
        if (width >= 20 && height >= 20 && rgb[0] > 200 && rgb[1] < 80) {
            return {{4, 5, 10, 12}};
        }
        return {};
    }
    std::atomic<int> calls{0};
};

// A packed picture-order grey picture with its top-left 8 x 8 corner in the given colour (a
// block, so that it survives JPEG's colour subsampling).
std::vector<uint8_t> Picture(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3, 128);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            uint8_t* px = p.data() + (static_cast<size_t>(y) * w + x) * 3;
            px[0] = r;
            px[1] = g;
            px[2] = b;
        }
    }
    return p;
}

void WriteBmp(const std::string& path, std::vector<uint8_t> rgb, int w, int h) {
    SwapRedBlue(rgb.data(), w, h);
    FlipRows(rgb.data(), static_cast<size_t>(w) * 3, h);
    BmpFile bmp;
    ASSERT_TRUE(bmp.Write24(path, rgb.data(), w, h));
}

TEST(PersonFilter, BoxesAreDrawnIntoThePictureInItsOwnFormat) {
    TempDir dir;
    const int w = 32, h = 24;
    WriteBmp(dir.File("person.bmp"), Picture(w, h, 255, 0, 0), w, h);
    WriteBmp(dir.File("nobody.bmp"), Picture(w, h, 0, 0, 255), w, h);
    const auto red = Picture(w, h, 255, 0, 0);
    ASSERT_TRUE(JpegEncode(dir.File("person.jpg"), red.data(), w, h, 1, 100));
    std::filesystem::copy_file(dir.File("person.bmp"), dir.File("kept.bmp"));
    RedCornerDetector detector;
    struct Case {
        const char* file;
        bool draw;
        int persons;
        bool drawn;
    } cases[] = {
        {"person.bmp", true, 1, true},    {"kept.bmp", false, 1, false},
        {"nobody.bmp", true, 0, false},   {"person.jpg", true, 1, true},
        {"missing.bmp", true, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PersonCheck check = CheckPicture(detector, dir.File(c.file), c.draw);
        EXPECT_EQ(check.persons, c.persons);
        EXPECT_EQ(check.problem.empty(), c.persons >= 0) << check.problem;
        if (c.persons < 0) {
            continue;
        }
        int32_t rw = 0, rh = 0;
        PixelBuffer back = std::string(c.file).ends_with(".jpg")
                               ? JpegDecodeFile(dir.File(c.file), rw, rh)
                               : BmpFile().Read(dir.File(c.file), rw, rh);
        ASSERT_TRUE(back);
        // The box's bottom edge (rows 15 and 16) is green where drawn, also after JPEG's
        // smoothing; outside the box the picture stays.
        const uint8_t* edge = back.get() + (15 * static_cast<size_t>(rw) + 10) * 3;
        const bool green = edge[1] > edge[0] + 60 && edge[1] > edge[2] + 60;
        EXPECT_EQ(green, c.drawn);
        const uint8_t* outside = back.get() + (20 * static_cast<size_t>(rw) + 30) * 3;
        EXPECT_NEAR(outside[1], 128, 6);
    }
}

TEST(PersonFilter, TheWorkerChecksInOrderAndABurstIsBounded) {
    TempDir dir;
    const int w = 32, h = 24;
    WriteBmp(dir.File("person.bmp"), Picture(w, h, 255, 0, 0), w, h);
    WriteBmp(dir.File("nobody.bmp"), Picture(w, h, 0, 0, 255), w, h);
    auto owned = std::make_unique<RedCornerDetector>();
    RedCornerDetector* detector = owned.get();
    PersonChecker checker(std::move(owned));
    EXPECT_FALSE(checker.TakeResult());
    checker.Check(dir.File("person.bmp"), false);
    checker.Check(dir.File("nobody.bmp"), false);
    checker.WaitIdle();
    std::optional<PersonCheck> first = checker.TakeResult();
    std::optional<PersonCheck> second = checker.TakeResult();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->picture, dir.File("person.bmp"));
    EXPECT_EQ(first->persons, 1);
    EXPECT_EQ(second->persons, 0);
    EXPECT_FALSE(checker.TakeResult());

    // Many more than it holds: every picture gets a result, the ones dropped say so, and no
    // more than the bound wait at any time.
    constexpr int kBurst = 40;
    for (int i = 0; i < kBurst; ++i) {
        checker.Check(dir.File("person.bmp"), false);
    }
    checker.WaitIdle();
    int results = 0, dropped = 0;
    while (std::optional<PersonCheck> r = checker.TakeResult()) {
        ++results;
        dropped += r->persons < 0 ? 1 : 0;
    }
    EXPECT_EQ(results, kBurst);
    EXPECT_EQ(detector->calls.load(), 2 + kBurst - dropped);
    EXPECT_GE(kBurst - dropped, 1);
}

TEST(PersonFilter, WithoutADetectorEveryCheckSaysSo) {
    PersonChecker checker(nullptr);
    checker.Check("any.bmp", true);
    checker.WaitIdle();
    const std::optional<PersonCheck> r = checker.TakeResult();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->persons, -1);
    EXPECT_FALSE(r->problem.empty());
}

// OpenCV's detector finds nobody in a scene without people.
TEST(PersonFilter, HogFindsNobodyInAnEmptyScene) {
    std::unique_ptr<PersonDetector> hog = CreateHogPersonDetector();
    if (!hog) {
        GTEST_SKIP() << "built without OpenCV";
    }
    const int w = 640, h = 480;
    std::vector<uint8_t> scene(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = scene.data() + (static_cast<size_t>(y) * w + x) * 3;
            // A wall, a floor and a window: edges, but nothing shaped like a person.
            const bool window = x > 400 && x < 560 && y > 60 && y < 200;
            p[0] = p[1] = p[2] = static_cast<uint8_t>(y > 320 ? 90 : window ? 230 : 160);
        }
    }
    EXPECT_TRUE(hog->Find(scene.data(), w, h).empty());
    EXPECT_TRUE(hog->Find(scene.data(), 40, 40).empty()) << "smaller than a person";
}

// People walking: a frame of OpenCV's own sample clip (Debian's opencv-doc), taken out with
// ffmpeg. The persons are found and boxed in the saved picture.
TEST(PersonFilter, HogFindsThePeopleWalkingInOpenCvsSampleClip) {
    const std::string clip = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";
    std::unique_ptr<PersonDetector> hog = CreateHogPersonDetector();
    if (!hog || !std::filesystem::exists(clip) || !std::filesystem::exists("/usr/bin/ffmpeg")) {
        GTEST_SKIP() << "needs OpenCV, opencv-doc's sample clip and ffmpeg";
    }
    TempDir dir;
    const std::string frame = dir.File("people.bmp");
    ASSERT_EQ(std::system(("/usr/bin/ffmpeg -v error -ss 3 -i " + clip +
                           " -frames:v 1 -pix_fmt bgr24 -y " + frame)
                              .c_str()),
              0);
    std::filesystem::copy_file(frame, dir.File("before.bmp"));
    const PersonCheck check = CheckPicture(*hog, frame, true);
    EXPECT_GE(check.persons, 1);
    EXPECT_TRUE(check.problem.empty()) << check.problem;
    EXPECT_NE(test::ReadFile(frame), test::ReadFile(dir.File("before.bmp"))) << "boxes drawn";
}

}  // namespace
}  // namespace vigilaro
