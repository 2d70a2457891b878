// The web view's hand-over between the program and the server threads: one encoding per frame
// shared by every viewer, the bounded event list, and only files the events named.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/web_server.h"

namespace vigilaro {
namespace {

class WebHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/web-hub-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + folder).c_str()); }

    static PixelBuffer Grey(uint8_t value) {
        PixelBuffer px = AllocatePixels(64 * 48 * 3);
        std::fill(px.get(), px.get() + 64 * 48 * 3, value);
        return px;
    }

    std::string folder;
};

TEST_F(WebHubTest, ViewersShareOneEncodingOfEachFrame) {
    WebHub hub("/work", folder);
    hub.SetCameras({"cam"});
    constexpr int kViewers = 8;
    std::vector<WebPicture> seen(kViewers);
    std::vector<std::thread> viewers;
    for (int i = 0; i < kViewers; ++i) {
        viewers.emplace_back([&hub, &seen, i] { hub.WaitPicture(0, 0, 10000, seen[i]); });
    }
    hub.PutFrame(0, Grey(90), 64, 48);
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

TEST_F(WebHubTest, EventsAreBoundedAndOnlyTheirFilesAreServed) {
    WebHub hub("/work/run", folder, 3);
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
