// The picture grabber against a local HTTP server, also from several threads at once.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

TEST_F(WebGrabTest, ATricklingServerMeetsTheWholeDownloadDeadline) {
    // One byte every 0.3 s never stalls for the time-out, yet the download must end.
    CWebGrab grab;
    grab.SetTimeout(1000);
    std::string page;
    int count = 0;
    EXPECT_FALSE(grab.GetPage(Url("/trickle"), page, count));
    EXPECT_FALSE(grab.GetFile(Url("/trickle"), dir_.File("t.jpg")));
    grab.SetTimeout(30000);
    ASSERT_TRUE(grab.GetPage(Url("/trickle"), page, count)) << "whole within the time-out";
    EXPECT_EQ(count, 40);
}

TEST_F(WebGrabTest, GrabbersOnSeveralThreadsKeepTheirOwnConnections) {
    // A connection is never handed from one grabber to another (libcurl does not support a
    // connection cache shared by threads); each grabber keeps its own from call to call.
    CWebGrab first;
    CWebGrab second;
    std::string a, b, again;
    int count = 0;
    ASSERT_TRUE(first.GetPage(Url("/port"), a, count));
    ASSERT_TRUE(second.GetPage(Url("/port"), b, count));
    ASSERT_TRUE(first.GetPage(Url("/port"), again, count));
    EXPECT_NE(a, b);
    EXPECT_EQ(a, again);

    // Cameras download at once, each on its worker (ThreadSanitizer watches this run).
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            CWebGrab grab;
            for (int i = 0; i < 25; ++i) {
                std::string page;
                int n = 0;
                if (grab.GetPage(Url("/pic.jpg?size=20000"), page, n) && n == 20000) {
                    ++done;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(done.load(), 100);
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

// The same server over HTTPS with one of the test certificates (the authority's are trusted
// through SSL_CERT_FILE).
class WebGrabHttps {
public:
    explicit WebGrabHttps(const std::string& certificate) {
        const test::Certificates& c = test::Certificates::Get();
        port_ = test::StartHelper(server_,
                                  {"/usr/bin/python3", VIGILARO_NET_TEST_DIR "/http_server.py",
                                   "--tls", c.Pem(certificate), c.Key(certificate)},
                                  dir_.File("port"));
    }
    bool Started() const { return port_ != 0; }
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1",
                    const std::string& login = "") const {
        return "https://" + login + host + ":" + std::to_string(port_) + path;
    }

private:
    test::TempDir dir_;
    test::ChildProcess server_;
    uint16_t port_ = 0;
};

// A fingerprint list the test changes between downloads, and how often it was asked for.
struct Listed {
    std::vector<std::string> fingerprints;
    std::atomic<int> asked{0};
    WebTrust Trust() {
        WebTrust trust;
        trust.fingerprints = [this] {
            ++asked;
            return fingerprints;
        };
        return trust;
    }
};

TEST(WebGrabHttps, AnAuthorityOfTheStoreVouchesForTheNameOrAddress) {
    WebGrabHttps server("good");
    ASSERT_TRUE(server.Started());
    Listed listed;
    CWebGrab grab;
    grab.SetTrust(listed.Trust());
    std::string page;
    int count = 0;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        ASSERT_TRUE(grab.GetPage(server.Url("/pic.jpg?size=5000", host), page, count)) << host;
        EXPECT_EQ(count, 5000);
        EXPECT_EQ(grab.TlsRefusal().failure, TlsFailure::None);
    }
    // A redirect is checked against the address it leads to (the same server here).
    ASSERT_TRUE(grab.GetPage(server.Url("/redirect"), page, count));
    EXPECT_EQ(count, 5000);
    // Basic and Digest go over the encrypted connection as over plain HTTP.
    ASSERT_TRUE(grab.GetPage(server.Url("/basic", "127.0.0.1", "cam:s3cret@"), page, count));
    EXPECT_EQ(page, "basic ok");
    ASSERT_TRUE(grab.GetPage(server.Url("/digest", "localhost", "cam:s3cret@"), page, count));
    EXPECT_EQ(page, "digest ok");
    EXPECT_FALSE(grab.GetPage(server.Url("/digest", "127.0.0.1", "cam:wrong@"), page, count));
    EXPECT_EQ(grab.LastStatus(), 401);
    EXPECT_EQ(listed.asked.load(), 0) << "the settings are read only for a doubtful certificate";
}

TEST(WebGrabHttps, CertificatesNoAuthorityVouchesForAreRefusedUnlessListed) {
    const test::Certificates& c = test::Certificates::Get();
    struct Case {
        const char* certificate;
        const char* host;
        const char* reason;  // as OpenSSL words it
    };
    const Case cases[] = {
        {"self", "127.0.0.1", "self-signed certificate"},
        {"wronghost", "localhost", "hostname mismatch"},
        {"wronghost", "127.0.0.1", "IP address mismatch"},
        {"expired", "localhost", "certificate has expired"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.certificate) + " at " + k.host);
        WebGrabHttps server(k.certificate);
        ASSERT_TRUE(server.Started());
        const std::string fingerprint = test::ToolFingerprint(c.Pem(k.certificate));
        ASSERT_EQ(fingerprint.size(), 95u);
        Listed listed;
        CWebGrab grab;
        grab.SetTrust(listed.Trust());
        std::string page;
        int count = 0;
        // Refused, with the issuer, the fingerprint and the line that trusts it.
        EXPECT_FALSE(grab.GetPage(server.Url("/pic.jpg?size=100", k.host), page, count));
        EXPECT_EQ(grab.LastStatus(), 0) << "no request goes out";
        EXPECT_EQ(grab.TlsRefusal().failure, TlsFailure::Untrusted);
        const std::string& message = grab.TlsRefusal().message;
        EXPECT_NE(message.find(k.reason), std::string::npos) << message;
        EXPECT_NE(message.find("issued by CN="), std::string::npos) << message;
        EXPECT_NE(message.find("[cameras] section of vigilaro.toml: trusted_fingerprints = [\"" +
                               fingerprint + "\"]"),
                  std::string::npos)
            << message;
        test::TempDir files;
        EXPECT_FALSE(grab.GetFile(server.Url("/pic.jpg?size=100", k.host), files.File("p.jpg")));
        EXPECT_FALSE(std::filesystem::exists(files.File("p.jpg")));

        // The line added: the same grabber takes the picture on its next connection.
        std::string lower = fingerprint;
        for (char& ch : lower) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        listed.fingerprints = {lower};  // case does not matter
        ASSERT_TRUE(grab.GetPage(server.Url("/pic.jpg?size=100", k.host), page, count));
        EXPECT_EQ(count, 100);
        EXPECT_EQ(grab.TlsRefusal().failure, TlsFailure::None);

        // Another certificate at the same address is refused as a changed one.
        listed.fingerprints = {test::ToolFingerprint(c.Pem("self2"))};
        CWebGrab other;
        other.SetTrust(listed.Trust());
        EXPECT_FALSE(other.GetPage(server.Url("/pic.jpg?size=100", k.host), page, count));
        EXPECT_EQ(other.TlsRefusal().failure, TlsFailure::Changed);
        EXPECT_NE(other.TlsRefusal().message.find("has changed"), std::string::npos);
    }
}

TEST(WebGrabHttps, WithoutTrustGivenOnlyTheStoreCounts) {
    WebGrabHttps server("self");
    ASSERT_TRUE(server.Started());
    CWebGrab grab;
    std::string page;
    int count = 0;
    EXPECT_FALSE(grab.GetPage(server.Url("/pic.jpg?size=100"), page, count));
    EXPECT_EQ(grab.TlsRefusal().failure, TlsFailure::Untrusted);
}

TEST(UrlForDisplay, MasksThePassword) {
    EXPECT_EQ(UrlForDisplay("http://cam:s3cret@10.0.0.5/pic.jpg"),
              "http://cam:***@10.0.0.5/pic.jpg");
    EXPECT_EQ(UrlForDisplay("http://cam@10.0.0.5/a@b"), "http://cam@10.0.0.5/a@b");
    EXPECT_EQ(UrlForDisplay("http://10.0.0.5:8080/x?u=a@b"), "http://10.0.0.5:8080/x?u=a@b");
}

TEST(UrlForDisplay, MasksPasswordsWithDelimitersAndInQueries) {
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        // A password as typed, with the characters that end a host.
        {"http://cam:pa/ss@10.0.0.5/pic.jpg", "http://cam:***@10.0.0.5/pic.jpg"},
        {"http://cam:p?ss@cam.local/pic.jpg", "http://cam:***@cam.local/pic.jpg"},
        {"http://cam:p#ss@cam.local:81/pic.jpg", "http://cam:***@cam.local:81/pic.jpg"},
        {"http://cam:12/34@[::1]/pic.jpg", "http://cam:***@[::1]/pic.jpg"},
        {"http://cam:a@b@10.0.0.5/pic.jpg", "http://cam:***@10.0.0.5/pic.jpg"},
        {"cam:s3cret@10.0.0.5/pic.jpg", "cam:***@10.0.0.5/pic.jpg"},
        // Password parameters of the query, in any case, wherever they stand.
        {"http://10.0.0.5/snapshot.cgi?user=admin&pwd=s3cret",
         "http://10.0.0.5/snapshot.cgi?user=admin&pwd=***"},
        {"http://10.0.0.5/s.jpg?PASSWORD=x&res=1", "http://10.0.0.5/s.jpg?PASSWORD=***&res=1"},
        {"http://10.0.0.5/s.jpg?pass=a;passwd=b&pw=c#top",
         "http://10.0.0.5/s.jpg?pass=***;passwd=***&pw=***#top"},
        {"http://cam:p?pwd=x@10.0.0.5/s.jpg?pw=y", "http://cam:***@10.0.0.5/s.jpg?pw=***"},
        // Nothing to mask: names that merely contain "pw", empty values, no query.
        {"http://10.0.0.5/s.jpg?pwdhint=a&user=pwd&pw=",
         "http://10.0.0.5/s.jpg?pwdhint=a&user=pwd&pw="},
        {"http://10.0.0.5:8080/pwd/pic.jpg", "http://10.0.0.5:8080/pwd/pic.jpg"},
        {"http://10.0.0.5:8080/x?u=a@b&pwd=c", "http://10.0.0.5:8080/x?u=a@b&pwd=***"},
        {"http://user@10.0.0.5/pic.jpg", "http://user@10.0.0.5/pic.jpg"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlForDisplay(c.url), c.shown) << c.url;
    }
}

}  // namespace
}  // namespace vigilaro
