// Motion-JPEG streams: the multipart parser fed in pieces of every size, the stream reader
// against scripted cameras that drop the connection, and the test camera over HTTPS.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "net/mjpeg_stream.h"
#include "net_test_support.h"

namespace vigilaro {
namespace {

// Only multipart/x-mixed-replace yields a boundary, and its type name matches in any letter case;
// quotes around the value are stripped, leading dashes inside them are kept, and parameters after
// the boundary are ignored. Any other type, a missing boundary or an empty string gives an empty
// result.
TEST(StreamBoundary, FromContentTypes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"multipart/x-mixed-replace; boundary=frame", "frame"},
        {"Multipart/X-Mixed-Replace;boundary=\"--my bound\"", "--my bound"},
        {"multipart/x-mixed-replace; boundary=abc; charset=x", "abc"},
        {"multipart/x-mixed-replace", ""},
        {"image/jpeg", ""},
        {"multipart/mixed; boundary=abc", ""},
        {"", ""},
    };
    for (const auto& [type, boundary] : cases) {
        EXPECT_EQ(StreamBoundary(type), boundary) << type;
    }
}

// Cuts the body into pieces of `piece` bytes, with the last one shorter, and feeds them in order,
// collecting every part the callback hands out.
std::vector<std::string> Parse(const std::string& boundary, const std::string& body, size_t piece,
                               size_t maxPart = 1000) {
    MultipartParser parser(boundary, maxPart);
    std::vector<std::string> parts;
    for (size_t at = 0; at < body.size(); at += piece) {
        const std::string chunk = body.substr(at, piece);
        parser.Feed(chunk.data(), chunk.size(),
                    [&](const char* data, size_t size) { parts.emplace_back(data, size); });
    }
    // After every piece has been fed, the parser may hold at most maxPart plus 64 bytes. This
    // bounds its buffer even for oversized parts or input that never contains a delimiter.
    EXPECT_LE(parser.Held(), maxPart + 64);
    return parts;
}

TEST(MultipartParser, PartsWithAndWithoutLengthsInPiecesOfAnySize) {
    // The Content-Length of 5 makes "A\r\n--" the whole first part. The second part has no length,
    // so it ends only at the next delimiter, which each case appends.
    const std::string withLength =
        "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 5\r\n\r\n"
        "A\r\n--\r\n--frame\r\nContent-Type: image/jpeg\r\n\r\nBBB\r\n";
    // The preamble before the first delimiter is skipped, lone line feeds end lines, and
    // "--frame--" closes the last part.
    const std::string bareLf =
        "preamble\n--frame\nContent-Type: image/jpeg\n\nCC\n--frame\n\nD\n--frame--\n";
    struct Case {
        const char* name;
        std::string boundary;
        std::string body;
        std::vector<std::string> parts;
    };
    // With the default maxPart of 1000, the 3000-byte part and the announced length of 99999 are
    // both over the limit. Each is dropped, and the parser picks up again at the next delimiter,
    // so only "ok" comes out.
    const std::vector<Case> cases = {
        // A length is trusted even when the part holds what looks like a delimiter.
        {"lengths, then none", "frame", withLength + "--frame\r\n", {"A\r\n--", "BBB"}},
        {"boundary announced with its dashes",
         "--frame",
         withLength + "--frame\r\n",
         {"A\r\n--", "BBB"}},
        {"bare line feeds and a closing delimiter", "frame", bareLf, {"CC", "D"}},
        {"a part far too long is dropped",
         "frame",
         "--frame\r\n\r\n" + std::string(3000, 'x') + "\r\n--frame\r\n\r\nok\r\n--frame\r\n",
         {"ok"}},
        {"a length beyond the limit is dropped",
         "frame",
         "--frame\r\nContent-Length: 99999\r\n\r\nxx\r\n--frame\r\n\r\nok\r\n--frame\r\n",
         {"ok"}},
        {"garbage without a delimiter", "frame", std::string(5000, '-'), {}},
    };
    for (const Case& c : cases) {
        // Pieces of 1, 3 and 7 bytes split delimiters and line ends across Feed calls. 4096
        // delivers most bodies in one call, but splits the 5000-byte garbage into 4096 and 904.
        for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}}) {
            EXPECT_EQ(Parse(c.boundary, c.body, piece), c.parts) << c.name << " piece " << piece;
        }
    }
}

std::string Jpeg(char tag) {
    // 4 header bytes, 100 tag bytes and 2 closing bytes make 106 bytes. The first two are the JPEG
    // start-of-image marker that a later test checks for.
    return std::string("\xFF\xD8\xFF\xE0", 4) + std::string(100, tag) + "\xFF\xD9";
}

TEST(MjpegStream, KeepsTheNewestWholePicture) {
    // Two pictures, then the connection breaks off in the middle of a third.
    test::ScriptedServer server([&](test::PeerSide& peer) {
        // Reads the request header lines up to the blank line before replying.
        while (!peer.ReadLine().empty()) {
        }
        std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n";
        for (char tag : {'a', 'b'}) {
            const std::string jpeg = Jpeg(tag);
            reply += "--b\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                     std::to_string(jpeg.size()) + "\r\n\r\n" + jpeg + "\r\n";
        }
        // This third part announces 5000 bytes but sends only two, and then the script ends.
        reply += "--b\r\nContent-Length: 5000\r\n\r\n\xFF\xD8";
        peer.Send(reply);
    });
    MjpegStream stream("http://127.0.0.1:" + std::to_string(server.Port()) + "/", 2000, 1 << 20);
    stream.Start();
    uint64_t seen = 0;
    std::string picture;
    // `seen` advances with each picture returned, so each call waits only for a picture later than
    // the last one.
    ASSERT_TRUE(stream.WaitNewer(&seen, picture, 3000));
    // Both pictures of the connection may have arrived: the newest is the one kept.
    while (stream.WaitNewer(&seen, picture, 300)) {
    }
    EXPECT_EQ(picture, Jpeg('b'));
    EXPECT_EQ(stream.Pictures(), 2u) << "the cut-off third picture is not taken";
    stream.Stop();
    // Once stopped, no newer picture can arrive.
    EXPECT_FALSE(stream.WaitNewer(&seen, picture, 10));
}

TEST(MjpegStream, StopEndsAStreamThatNeverAnswers) {
    test::ScriptedServer server([](test::PeerSide& peer) {
        while (!peer.ReadLine().empty()) {
        }
        // The server never answers the request, so the reader stays blocked in its read.
        peer.ReadAll();  // until the reader goes away
    });
    auto stream = std::make_unique<MjpegStream>(
        "http://127.0.0.1:" + std::to_string(server.Port()) + "/", 60000, 1 << 20);
    stream->Start();
    uint64_t seen = 0;
    std::string picture;
    EXPECT_FALSE(stream->WaitNewer(&seen, picture, 200));
    EXPECT_EQ(stream->Connections(), 1u);
    const auto start = std::chrono::steady_clock::now();
    // Destroying the stream must end that blocked read within 3 seconds.
    stream.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// The test camera over HTTPS with one of the test certificates.
std::string StartHttpsCamera(test::ChildProcess& camera, const test::TempDir& dir,
                             const std::string& certificate) {
    const test::Certificates& c = test::Certificates::Get();
    const uint16_t port = test::StartHelper(camera,
                                            {"/usr/bin/python3", VIGILARO_CAMERA_SERVER, "--tls",
                                             c.Pem(certificate), c.Key(certificate)},
                                            dir.File("port"));
    // A port of zero from StartHelper gives an empty URL, which the tests treat as a camera that
    // did not start.
    return port ? "https://127.0.0.1:" + std::to_string(port) + "/stream.mjpg?fps=10" : "";
}

TEST(MjpegStream, OverHttpsFromACameraTheStoreVouchesFor) {
    test::TempDir dir;
    test::ChildProcess camera;
    const std::string url = StartHttpsCamera(camera, dir, "good");
    ASSERT_FALSE(url.empty());
    MjpegStream stream(url, 5000, 1 << 22);
    stream.Start();
    uint64_t seen = 0;
    std::string picture;
    ASSERT_TRUE(stream.WaitNewer(&seen, picture, 10000));
    EXPECT_EQ(picture.substr(0, 2), "\xFF\xD8");
    // The "good" certificate is accepted on the first connection without any fingerprint list.
    EXPECT_EQ(stream.Connections(), 1u);
}

TEST(MjpegStream, ASelfSignedCameraIsLoggedOnceThenReadOnceListed) {
    test::TempDir dir;
    test::ChildProcess camera;
    const std::string url = StartHttpsCamera(camera, dir, "self");
    ASSERT_FALSE(url.empty());
    std::mutex mutex;
    std::vector<std::string> listed;
    std::vector<std::string> warnings;
    struct SinkReset {
        ~SinkReset() { SetLogSink({}); }
    } sinkReset;  // after the stream has ended, before what the sink uses goes
    // The sink is called from the stream's own thread as well, so it takes the mutex around
    // `warnings`.
    SetLogSink([&](LogCategory, LogLevel level, const std::string& m) {
        if (level == LogLevel::Warning) {
            const std::lock_guard lock(mutex);
            warnings.push_back(m);
        }
    });
    WebTrust trust;
    // The list is read again on later connection attempts, so the test can change it while the
    // stream runs.
    trust.fingerprints = [&] {
        const std::lock_guard lock(mutex);
        return listed;
    };
    MjpegStream stream(url, 5000, 1 << 22);
    stream.SetTrust(trust);
    stream.Start();
    uint64_t seen = 0;
    std::string picture;
    // With an empty list, the self-signed camera is refused on every try and gives no picture.
    EXPECT_FALSE(stream.WaitNewer(&seen, picture, 2500));
    EXPECT_GE(stream.Connections(), 2u) << "it keeps trying";
    const std::string fingerprint = test::ToolFingerprint(test::Certificates::Get().Pem("self"));
    {
        const std::lock_guard lock(mutex);
        // Several refused connections still produce just one warning. That warning carries the
        // configuration line that would list the camera's fingerprint.
        ASSERT_EQ(warnings.size(), 1u) << "one line for the whole run of refusals";
        EXPECT_NE(warnings[0].find("trusted_fingerprints = [\"" + fingerprint + "\"]"),
                  std::string::npos)
            << warnings[0];
        // Adding the fingerprint under the lock lets the next attempt succeed, which the final
        // wait confirms.
        listed = {fingerprint};
    }
    EXPECT_TRUE(stream.WaitNewer(&seen, picture, 10000));
}

}  // namespace
}  // namespace vigilaro
