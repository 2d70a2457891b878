// The picture grabber against a local HTTP server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "net/web_grab.h"
#include "net_test_support.h"

namespace vigilaro {
namespace {

class WebGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string portFile = dir_.File("port");
        ASSERT_TRUE(
            server_.Start({"/usr/bin/python3", VIGILARO_NET_TEST_DIR "/http_server.py"}, portFile));
        for (int i = 0; i < 100 && port_ == 0; ++i) {
            const std::string text = test::ReadFile(portFile);
            if (text.rfind("PORT ", 0) == 0 && text.find('\n') != std::string::npos) {
                port_ = std::stoi(text.substr(5));
            } else {
                usleep(50000);
            }
        }
        ASSERT_NE(port_, 0) << "the HTTP server did not start";
    }
    std::string Url(const std::string& path, const std::string& login = "") const {
        return "http://" + login + "127.0.0.1:" + std::to_string(port_) + path;
    }

    test::TempDir dir_;
    test::ChildProcess server_;
    int port_ = 0;
};

TEST_F(WebGrabTest, PicturesRedirectsAndEmptyBodies) {
    CWebGrab grab;
    std::string page;
    int count = -1;
    ASSERT_TRUE(grab.GetPage(Url("/pic.jpg?size=100000"), page, count));
    EXPECT_EQ(count, 100000);
    EXPECT_EQ(page.substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(page.c_str()[count], '\0');  // one zero byte after the data

    ASSERT_TRUE(grab.GetFile(Url("/redirect"), dir_.File("r.jpg")));
    EXPECT_EQ(test::ReadFile(dir_.File("r.jpg")).size(), 5000u);

    ASSERT_TRUE(grab.GetPage(Url("/empty"), page, count));
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(grab.GetFile(Url("/empty"), dir_.File("e.jpg")));
    EXPECT_TRUE(std::filesystem::exists(dir_.File("e.jpg")));
    EXPECT_EQ(std::filesystem::file_size(dir_.File("e.jpg")), 0u);
}

TEST_F(WebGrabTest, EveryCallIsANewRequest) {
    CWebGrab grab;
    std::string first;
    std::string second;
    int count = 0;
    ASSERT_TRUE(grab.GetPage(Url("/count"), first, count));
    ASSERT_TRUE(grab.GetPage(Url("/count"), second, count));
    EXPECT_NE(first, second);
    EXPECT_NE(second.find("no-cache"), std::string::npos);
}

TEST_F(WebGrabTest, ErrorStatusesAndBrokenConnectionsFail) {
    CWebGrab grab;
    std::string page = "old";
    int count = 7;
    // An error page is not a picture: nothing stored, no file made.
    EXPECT_FALSE(grab.GetPage(Url("/missing"), page, count));
    EXPECT_EQ(grab.LastStatus(), 404);
    EXPECT_EQ(count, 7);
    EXPECT_FALSE(grab.GetFile(Url("/missing"), dir_.File("m.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("m.jpg")));

    // A body that breaks off: false, and the file keeps what came.
    EXPECT_FALSE(grab.GetFile(Url("/cut"), dir_.File("cut.jpg")));
    EXPECT_EQ(test::ReadFile(dir_.File("cut.jpg")).size(), 1000u);
    EXPECT_FALSE(grab.GetPage(Url("/cut"), page, count));

    // Nobody listening, and a name that does not resolve: no file.
    EXPECT_FALSE(grab.GetFile("http://127.0.0.1:" + std::to_string(test::FreePort()) + "/x.jpg",
                              dir_.File("n.jpg")));
    EXPECT_FALSE(grab.GetFile("http://no-such-host.invalid/x.jpg", dir_.File("n.jpg")));
    EXPECT_FALSE(std::filesystem::exists(dir_.File("n.jpg")));
    // Only HTTP and HTTPS are fetched.
    EXPECT_FALSE(grab.GetPage("file:///etc/passwd", page, count));
    EXPECT_FALSE(grab.GetPage("not a url", page, count));
}

TEST_F(WebGrabTest, ASilentServerTimesOut) {
    CWebGrab grab;
    grab.SetTimeout(1000);
    std::string page;
    int count = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(grab.GetPage(Url("/silent"), page, count));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(WebGrabTest, BasicAndDigestFromTheUrl) {
    CWebGrab grab;
    std::string page;
    int count = 0;
    ASSERT_TRUE(grab.GetPage(Url("/basic", "cam:s3cret@"), page, count));
    EXPECT_EQ(page, "basic ok");
    ASSERT_TRUE(grab.GetPage(Url("/digest", "cam:s3cret@"), page, count));
    EXPECT_EQ(page, "digest ok");
    EXPECT_FALSE(grab.GetPage(Url("/digest", "cam:wrong@"), page, count));
    EXPECT_EQ(grab.LastStatus(), 401);
    EXPECT_FALSE(grab.GetPage(Url("/basic"), page, count));
}

TEST(UrlForDisplay, MasksThePassword) {
    EXPECT_EQ(UrlForDisplay("http://cam:s3cret@10.0.0.5/pic.jpg"),
              "http://cam:***@10.0.0.5/pic.jpg");
    EXPECT_EQ(UrlForDisplay("http://cam@10.0.0.5/a@b"), "http://cam@10.0.0.5/a@b");
    EXPECT_EQ(UrlForDisplay("http://10.0.0.5:8080/x?u=a@b"), "http://10.0.0.5:8080/x?u=a@b");
}

}  // namespace
}  // namespace vigilaro
