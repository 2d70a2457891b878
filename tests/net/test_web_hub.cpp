// The web view's hand-over between the program and the server threads: one encoding per frame
// shared by every viewer, the bounded event list, and only files the events named.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "net/web_server.h"
#include "picture/jpeg_codec.h"

namespace vigilaro {
namespace {

// A 64x48 BMP-order frame, rows padded to `rowBytes`: blue in the bottom half (the first rows),
// red in the top half.
PixelBuffer TwoBands(size_t rowBytes) {
    PixelBuffer px = AllocatePixels(rowBytes * 48);
    for (size_t y = 0; y < 48; ++y) {
        for (size_t x = 0; x < 64; ++x) {
            uint8_t* p = px.get() + y * rowBytes + x * 3;
            p[0] = y < 24 ? 255 : 0;
            p[1] = 0;
            p[2] = y < 24 ? 0 : 255;
        }
    }
    return px;
}

TEST(WebHubTest, ViewersShareOneEncodingOfEachFrame) {
    WebHub hub("/work");
    hub.SetCameras({"cam"});
    constexpr int kViewers = 8;
    std::vector<WebPicture> seen(kViewers);
    std::vector<std::thread> viewers;
    for (int i = 0; i < kViewers; ++i) {
        viewers.emplace_back([&hub, &seen, i] { hub.WaitPicture(0, 0, 10000, seen[i]); });
    }
    hub.PutFrame(0, TwoBands(64 * 3), 64, 48, 64 * 3);
    for (std::thread& t : viewers) {
        t.join();
    }
    ASSERT_TRUE(seen[0].jpeg);
    EXPECT_EQ(seen[0].jpeg->substr(0, 2), "\xff\xd8");
    for (const WebPicture& p : seen) {
        EXPECT_EQ(p.jpeg.get(), seen[0].jpeg.get()) << "each viewer got its own encoding";
        EXPECT_EQ(p.sequence, 1u);
    }
    // A camera that does not exist, and a stopped hub, end the wait.
    WebPicture none;
    EXPECT_FALSE(hub.WaitPicture(3, 0, 10, none));
    std::thread late([&hub, &none] { EXPECT_FALSE(hub.WaitPicture(0, 1, 10000, none)); });
    hub.Stop();
    late.join();
}

// The camera's frame comes as the grab holds it, bottom row first, blue-green-red, rows packed or
// padded; the JPEG shows it upright with its colours, read from memory, no file between.
TEST(WebHubTest, FramesInBmpOrderAreEncodedUpright) {
    WebHub hub("/work");
    hub.SetCameras({"packed", "padded"});
    hub.PutFrame(0, TwoBands(64 * 3), 64, 48, 64 * 3);
    hub.PutFrame(1, TwoBands(64 * 3 + 8), 64, 48, 64 * 3 + 8);
    for (size_t camera : {0u, 1u}) {
        WebPicture p;
        ASSERT_TRUE(hub.WaitPicture(camera, 0, 10000, p)) << camera;
        int32_t w = 0, h = 0;
        PixelBuffer rgb = JpegDecodeMemory(reinterpret_cast<const uint8_t*>(p.jpeg->data()),
                                           p.jpeg->size(), w, h);
        ASSERT_TRUE(rgb) << camera;
        ASSERT_EQ(w, 64);
        ASSERT_EQ(h, 48);
        const auto at = [&](int x, int y, int c) { return int{rgb[(y * 64 + x) * 3 + c]}; };
        // Picture order: top row first, red-green-blue.
        EXPECT_GT(at(10, 5, 0), 200) << camera << ": the top is red";
        EXPECT_LT(at(10, 5, 2), 60) << camera;
        EXPECT_GT(at(10, 42, 2), 200) << camera << ": the bottom is blue";
        EXPECT_LT(at(50, 42, 0), 60) << camera;
    }
}

TEST(WebHubTest, EventsAreBoundedAndOnlyTheirFilesAreServed) {
    WebHub hub("/work/run", 3);
    for (int i = 0; i < 5; ++i) {
        hub.AddEvent(PictureWritten{"pic" + std::to_string(i) + ".jpg"});
    }
    MotionDetected motion;
    motion.camera = "yard \"east\"";
    motion.files = {"/clips/a.mp4"};
    hub.AddEvent(motion);
    const std::string events = hub.EventsJson();
    EXPECT_EQ(events.find("pic2.jpg"), std::string::npos) << events;
    EXPECT_NE(events.find("pic4.jpg"), std::string::npos) << events;
    EXPECT_NE(events.find("\"yard \\\"east\\\"\""), std::string::npos) << events;
    // The program's one event encoding, numbered, with the names the files are served by.
    EXPECT_NE(events.find("{\"id\":5,\"event\":\"picture\",\"file\":\"pic4.jpg\",\"time\":\""),
              std::string::npos)
        << events;
    EXPECT_NE(events.find("\"files\":[\"/clips/a.mp4\"],\"names\":[\"a.mp4\"]}]}"),
              std::string::npos)
        << events;
    EXPECT_EQ(hub.EventFile("pic4.jpg"), "/work/run/pic4.jpg");
    EXPECT_EQ(hub.EventFile("a.mp4"), "/clips/a.mp4");
    for (const char* name : {"../pic4.jpg", "vglr.dat", "", "/clips/a.mp4"}) {
        EXPECT_FALSE(hub.EventFile(name)) << name;
    }
}

TEST(WebRange, SingleRangesOnlyAndTheirEdges) {
    struct Case {
        const char* header;
        uint64_t size;
        int want;  // 0: the whole file, 206 or 416
        uint64_t first, last;
    };
    for (const Case& c :
         {Case{"bytes=0-0", 10, 206, 0, 0}, Case{"bytes=9-", 10, 206, 9, 9},
          Case{"bytes=-20", 10, 206, 0, 9}, Case{"bytes=3-1000", 10, 206, 3, 9},
          Case{"bytes=10-", 10, 416, 0, 0}, Case{"bytes=-0", 10, 416, 0, 0},
          Case{"bytes=0-", 0, 416, 0, 0}, Case{"bytes=-5", 0, 416, 0, 0},
          Case{"bytes=5-3", 10, 0, 0, 0}, Case{"bytes=0-1,3-4", 10, 0, 0, 0},
          Case{"bytes=99999999999999999999-", 10, 0, 0, 0}, Case{"bytes= 1-2", 10, 0, 0, 0},
          Case{"bytes=-", 10, 0, 0, 0}, Case{"lines=1-2", 10, 0, 0, 0}, Case{"", 10, 0, 0, 0}}) {
        const auto got = ParseByteRange(c.header, c.size);
        ASSERT_EQ(got.has_value(), c.want != 0) << c.header;
        if (got) {
            EXPECT_EQ(got->satisfiable, c.want == 206) << c.header;
            if (got->satisfiable) {
                EXPECT_EQ(got->first, c.first) << c.header;
                EXPECT_EQ(got->last, c.last) << c.header;
            }
        }
    }
}

TEST(WebListen, AddressAndPort) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    for (const Case& c :
         {Case{"127.0.0.1:8443", true, "127.0.0.1", 8443}, Case{"[::1]:80", true, "::1", 80},
          Case{"0.0.0.0:0", true, "0.0.0.0", 0}, Case{"localhost:8443", false, "", 0},
          Case{"127.0.0.1", false, "", 0}, Case{"127.0.0.1:65536", false, "", 0},
          Case{"::1:80", false, "", 0}, Case{"127.0.0.1:-1", false, "", 0}}) {
        const auto got = ParseListen(c.text);
        ASSERT_EQ(got.has_value(), c.ok) << c.text;
        if (got) {
            EXPECT_EQ(got->first, c.host);
            EXPECT_EQ(got->second, c.port);
        }
    }
}

}  // namespace
}  // namespace vigilaro
