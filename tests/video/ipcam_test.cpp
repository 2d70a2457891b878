// The network camera against a local camera server (tests/video/camera_server.py): the worker
// and tick interplay on a settable clock, memory and disk modes, JPEG and BMP cameras,
// authentication, bad answers, clips read back by ffprobe, Motion-JPEG streams, and what a
// long run of failures leaves behind, and cameras over HTTPS. (The detector's view of two served
// pictures is tested with the program controller, in tests/app.)

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "net/web_grab.h"
#include "net_test_support.h"
#include "picture/avi_probe.h"
#include "picture/bmp_file.h"
#include "picture/myjepg.h"
#include "settings/settings_record.h"
#include "support/camera_host.h"
#include "support/temp_dir.h"
#include "video/camera_table.h"
#include "video/ipcam_list.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {
namespace {

using test::TempDir;

// Counts the entries of /proc/self/fd, one per open descriptor of the process. The iterator's own
// open directory is among them, but every call counts it the same way, so two counts still
// compare.
size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// Counts the entries of /proc/self/task, one per thread of this process, so a test can compare the
// count before and after a long run.
size_t Threads() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator()));
}

// Each test gets its own camera_server.py child on a port it picks. Its clock moves only when the
// test calls Advance, and its camera table sends temporary pictures to pictures_. Cameras come
// from Camera and are driven by Tick on the test's thread.
class IpCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server writes its port as a line "PORT n" to this file once it listens.
        const std::string portFile = dir_.File("port");
        ASSERT_TRUE(server_.Start({"/usr/bin/python3", VIGILARO_VIDEO_TEST_DIR "/camera_server.py"},
                                  portFile));
        // Polls up to 200 times with 50 ms sleeps, so for about 10 s, and stops as soon as port_
        // is set.
        for (int i = 0; i < 200 && port_ == 0; ++i) {
            const std::string text = test::ReadFile(portFile);
            // The prefix test and the newline together mean the line is complete. Without the
            // newline check, a half-written "PORT 41" of "PORT 41234" would be taken as port 41.
            if (text.rfind("PORT ", 0) == 0 && text.find('\n') != std::string::npos) {
                // substr(5) skips the five characters of "PORT "; stoi stops at the newline.
                port_ = std::stoi(text.substr(5));
            } else {
                usleep(50000);
            }
        }
        ASSERT_NE(port_, 0) << "the camera server did not start";
        // Points the cameras' temporary files at pictures_, which PictureFiles lists.
        settings_.ipcam_temp_dir = pictures_.Path() + "/";
        // The clock is fixed at now_ before any camera exists, so every interval is measured from
        // time the test makes.
        SetClockForTests(now_);
    }
    void TearDown() override {
        // The order matters: the table is emptied while the test clock still applies, and only
        // then is the real clock restored.
        cameras.Clear();
        SetClockForTests(std::nullopt);
    }

    std::string Url(const std::string& path, const std::string& login = "") const {
        return "http://" + login + "127.0.0.1:" + std::to_string(port_) + path;
    }
    // Fetches one of the server's control paths (/scene, /hits, /streaming) outside any camera. A
    // failed fetch gives "", so a check for "ok" fails instead of passing.
    std::string Get(const std::string& path) {
        CWebGrab grab;
        std::string page;
        int count = 0;
        return grab.GetPage(Url(path), page, count) ? page : "";
    }
    // Sets the scene the server draws from now on. The tests alternate 0 and 1 so that successive
    // pictures differ.
    void Scene(int n) { ASSERT_EQ(Get("/scene?n=" + std::to_string(n)), "ok"); }

    // Cameras are made through the table, so Clear destroys them. The 2 s timeout bounds every
    // failing download, and interval is in seconds, as Cycle's factor of 1000 shows. Connect and
    // PreviewOn both come first, since with the preview off a tick starts no download.
    VG_IPcamera* Camera(const std::string& url, int interval = 5) {
        VG_IPcamera* cam = cameras.CreateIpCamera();
        cam->SetTimeoutForTests(2000);
        cam->Configure(url, PictureNameFromUrl(url), false, 320, 240, interval, true);
        cam->Connect();
        cam->PreviewOn();
        return cam;
    }
    // Moves the clock past the camera's interval, lets the download run to its end and shows
    // its picture. True when the camera then has a picture.
    bool Cycle(VG_IPcamera& cam) {
        // One millisecond past the interval, since a tick at exactly the interval starts nothing.
        // An interval of 5 moves the clock 5001 ms.
        Advance(static_cast<uint32_t>(cam.interval) * 1000 + 1);
        cam.Tick();
        // Right after the tick the download is running, or it is already over with a picture or a
        // failure. Anything else means the tick started nothing.
        EXPECT_TRUE(cam.WorkerBusy() || cam.NewPicture() || cam.downloadFailed);
        // Waits for the download, so the next tick finds its result and not a download still
        // running.
        cam.JoinWorker();
        cam.Tick();
        return cam.HasPicture();
    }
    // The only place the test clock moves; now_ counts milliseconds as uint32_t, starting from
    // 1000000.
    void Advance(uint32_t ms) {
        now_ += ms;
        SetClockForTests(now_);
    }
    // Sorted, so the list does not depend on the order in which the directory returns its entries.
    std::vector<std::string> PictureFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(pictures_.Path())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    TempDir pictures_;
    test::ChildProcess server_;
    int port_ = 0;
    uint32_t now_ = 1000000;
    Settings settings_;
    myjepg currentPicture_;
    test::CountingCameraHost host_;
    EventBus bus_;  // outlives the cameras that may publish on it
    // Declared last, so it is destroyed first: before host_, settings_ and currentPicture_ it was
    // built from, and before bus_.
    CameraTable cameras{host_, settings_, currentPicture_};
};

TEST_F(IpCameraTest, DownloadsStartAfterTheIntervalAndNeverOverlap) {
    // delay=0.5 keeps each download running for about half a second, long enough for ticks to land
    // while the worker is busy.
    VG_IPcamera* cam = Camera(Url("/slow.jpg?delay=0.5"), 5);
    // At 5000 ms the interval has only been reached; the 5001 below passes it.
    Advance(5000);
    cam->Tick();
    EXPECT_FALSE(cam->WorkerBusy()) << "5 s are not more than the interval";
    Advance(1);
    cam->Tick();
    ASSERT_TRUE(cam->WorkerBusy());
    // Later ticks, even past the interval, start nothing while the worker runs.
    Advance(6000);
    cam->Tick();
    EXPECT_TRUE(cam->WorkerBusy());
    cam->JoinWorker();
    // The picture is ready but not yet shown: only a tick takes it up.
    EXPECT_TRUE(cam->NewPicture());
    EXPECT_TRUE(cam->WaitingForFirstPicture());
    // The picture waiting is taken up first; the next download starts on a later tick.
    cam->Tick();
    EXPECT_FALSE(cam->NewPicture());
    // The same tick starts the next download, because the clock reads 11001, which is 6000 ms
    // after the first download began.
    EXPECT_TRUE(cam->WorkerBusy()) << "the interval had passed: the next download starts";
    EXPECT_TRUE(cam->HasPicture());
    EXPECT_FALSE(cam->WaitingForFirstPicture());
    cam->JoinWorker();
    // /hits counts the server's requests: the two downloads and nothing from the tick made while
    // the worker was busy.
    EXPECT_EQ(Get("/hits"), "2");

    // No downloads while inactive or with the preview off.
    cam->PreviewOff();
    // A full minute on. With the preview off, the tick neither starts a download nor takes up the
    // picture that arrived at the JoinWorker above.
    Advance(60000);
    cam->Tick();
    EXPECT_FALSE(cam->WorkerBusy());
    EXPECT_TRUE(cam->NewPicture()) << "not taken up with the preview off";
}

TEST_F(IpCameraTest, MemoryDiskAndBmpCamerasShowAndGrab) {
    // Each case names its server path, an optional login and the storage mode, and lists the files
    // expected in pictures_, with "NN" standing for the camera's number.
    struct Case {
        const char* name;
        std::string path;
        std::string login;
        bool disk;
        std::vector<std::string> files;  // in the temporary folder afterwards
    };
    const std::vector<Case> cases = {
        {"memory", "/snap.jpg?w=640&h=480", "", false, {}},
        {"disk", "/snap.jpg?w=640&h=480", "", true, {"NNsnap.jpg"}},
        {"bmp in memory mode uses files", "/snap.bmp?w=640&h=480", "", false, {"NNsnap.bmp"}},
        {"bmp of one bit a pixel", "/snap.bmp?w=640&h=480&bits=1", "", false, {"NNsnap.bmp"}},
        {"bmp stored top row first", "/snap.bmp?w=640&h=480&topdown=1", "", true, {"NNsnap.bmp"}},
        {"jpeg followed by padding", "/padded.jpg?w=640&h=480&pad=4096", "", false, {}},
        {"basic", "/basic/snap.jpg?w=640&h=480", "cam:s3cret@", false, {}},
        {"digest", "/digest/snap.jpg?w=640&h=480", "cam:s3cret@", true, {"NNsnap.jpg"}},
    };
    for (const Case& c : cases) {
        // Every case starts from an empty table and an empty temporary folder, so files from an
        // earlier case cannot count.
        cameras.Clear();
        std::filesystem::remove_all(pictures_.Path());
        std::filesystem::create_directory(pictures_.Path());
        cameras.SetIpCamSaveToDisk(c.disk);
        VG_IPcamera* cam = Camera(Url(c.path, c.login));
        // Cycle returns true only once the picture is shown, and the size checks below read that
        // shown picture.
        ASSERT_TRUE(Cycle(*cam)) << c.name;
        uint16_t w = 0, h = 0;
        cam->GetFrameSize(w, h);
        EXPECT_EQ(w, 640) << c.name;
        EXPECT_EQ(h, 480) << c.name;
        int pw = 0, ph = 0;
        cam->GetPreviewSize(pw, ph);
        EXPECT_EQ(pw, 640) << c.name;
        std::vector<std::string> want;
        for (std::string f : c.files) {
            // Puts the camera's number in place of the two letters NN: camera 3 turns "NNsnap.jpg"
            // into "3snap.jpg".
            want.push_back(f.replace(0, 2, std::to_string(cam->number)));
        }
        EXPECT_EQ(PictureFiles(), want) << c.name << ": no _tmp file stays";
        // A JPEG camera in memory mode keeps the picture as it came, in memory only.
        EXPECT_EQ(cam->memoryPicture.empty(), !c.files.empty()) << c.name;
        const std::string grab = dir_.File("grab.bmp");
        std::filesystem::remove(grab);
        // The grab is a BMP file whatever form the camera sent; its header and rows are read back
        // below.
        ASSERT_TRUE(cam->GrabToFileNamed(grab)) << c.name;
        BmpFile bmp;
        int32_t bw = 0, bh = 0;
        EXPECT_TRUE(bmp.Read(grab, bw, bh)) << c.name << ": " << bmp.status;
        EXPECT_EQ(bw, 640) << c.name;
        EXPECT_EQ(bh, 480) << c.name;
        // Showing the picture also sets the width of the table's current picture.
        EXPECT_EQ(currentPicture_.width, 640) << c.name;
        // The comparison reads grabs as 24-bit rows stored bottom row first, whatever form the
        // camera sent: the floor of the scene (red 60) comes first, the wall (red 90) last.
        const std::string bytes = test::ReadFile(grab);
        // 54 bytes are the BMP file header and information header together, so pixel data must
        // follow them.
        ASSERT_GT(bytes.size(), 54u) << c.name;
        const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
        // Offset 28 holds the bits per pixel, and offsets 22 to 25 hold the height as a
        // little-endian value. A positive 480 means the rows are stored bottom first.
        EXPECT_EQ(at(28), 24) << c.name;
        EXPECT_EQ(at(22) | at(23) << 8 | at(24) << 16 | at(25) << 24, 480) << c.name;
        // For the one-bit picture only the header is checked.
        if (c.path.find("bits=1") == std::string::npos) {
            // Offset 10 holds where the pixels begin. Adding 2 gives the red byte of the first
            // pixel, since each pixel is stored as blue, green, red.
            const size_t pixels = at(10) | at(11) << 8;
            EXPECT_LT(at(pixels + 2), 75) << c.name << ": the bottom row is the floor";
            // The file's last byte is the red of the top row's last pixel. A row is 640 × 3 = 1920
            // bytes, a multiple of four, so no padding follows it. The threshold 75 lies between
            // the red values 60 and 90.
            EXPECT_GT(at(bytes.size() - 1), 75) << c.name << ": the top row is the wall";
        }
    }
}

TEST_F(IpCameraTest, PicturesAreDecodedOnTheWorker) {
    // Once the worker has ended, the window thread only shows the picture: it no longer needs
    // the downloaded bytes.
    for (const bool disk : {false, true}) {
        cameras.Clear();
        cameras.SetIpCamSaveToDisk(disk);
        VG_IPcamera* cam = Camera(Url("/snap.jpg?w=200&h=100"));
        Advance(5001);
        cam->Tick();
        cam->JoinWorker();
        ASSERT_TRUE(cam->NewPicture()) << disk;
        // The picture's file goes away before the tick that shows it. In memory mode there may be
        // no such file, and remove then just returns false.
        std::filesystem::remove(cam->GetTempName());
        cam->Tick();
        EXPECT_TRUE(cam->HasPicture()) << disk;
        uint16_t w = 0, h = 0;
        cam->GetFrameSize(w, h);
        EXPECT_EQ(w, 200) << disk;
        EXPECT_EQ(h, 100) << disk;
        EXPECT_TRUE(cam->GrabToFileNamed(dir_.File("grab.bmp"))) << disk;
    }
}

// In each mode, the setting is switched to the other one while a download is under way.
TEST_F(IpCameraTest, APictureInFlightWhenTheStorageModeChangesIsStillShown) {
    for (const bool disk : {false, true}) {
        cameras.Clear();
        cameras.SetIpCamSaveToDisk(disk);
        VG_IPcamera* cam = Camera(Url("/snap.jpg?w=160&h=120"));
        Advance(5001);
        cam->Tick();
        cameras.SetIpCamSaveToDisk(!disk);  // the Settings sheet closes meanwhile
        cam->JoinWorker();
        cam->Tick();
        EXPECT_TRUE(cam->HasPicture()) << disk;
        EXPECT_TRUE(cam->GrabToFileNamed(dir_.File("grab.bmp"))) << disk;
        EXPECT_TRUE(Cycle(*cam)) << "the next one in the new mode";
    }
}

// Every bad answer is tried in both storage modes, each time after a good picture is shown and
// followed by a good answer again.
TEST_F(IpCameraTest, BadAnswersKeepTheLastPictureAndFailGrabs) {
    struct Case {
        const char* name;
        std::string url;
    };
    // FreePort gives a port on which nothing listens, for the case of a refused connection.
    const std::string deadUrl = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/x.jpg";
    const std::vector<Case> cases = {
        {"404", Url("/missing.jpg")},
        {"401 without a password", Url("/basic/snap.jpg")},
        {"401 with a wrong password", Url("/digest/snap.jpg", "cam:wrong@")},
        {"an HTML page", Url("/page.jpg")},
        {"a truncated JPEG", Url("/cut.jpg")},
        {"a 50 MB body", Url("/huge.jpg")},
        {"a camera that never answers", Url("/silent.jpg")},
        {"a camera trickling a byte every 0.4 s", Url("/trickle.jpg")},
        {"a picture of 8192 x 8192", Url("/big.jpg?w=8192&h=8192")},
        {"a picture 8193 wide", Url("/big.jpg?w=8193&h=8")},
        {"nothing listening", deadUrl},
    };
    for (const bool disk : {false, true}) {
        cameras.SetIpCamSaveToDisk(disk);
        for (const Case& c : cases) {
            cameras.Clear();
            // A fresh camera gets a good picture first, so that there is a last picture to keep.
            VG_IPcamera* cam = Camera(Url("/snap.jpg"));
            ASSERT_TRUE(Cycle(*cam)) << c.name;
            // In disk mode these are the bytes of the shown picture's file, compared with the file
            // after the failure.
            const std::string shown = disk ? test::ReadFile(cam->GetTempName()) : "";
            // The same picture name, so the picture shown is kept.
            cam->Configure(c.url, "snap.jpg", false, 320, 240, 5, true);
            const auto start = std::chrono::steady_clock::now();
            // Here Cycle's false means HasPicture is false after the failed download, while
            // PictureLoaded below still holds the earlier picture.
            EXPECT_FALSE(Cycle(*cam)) << c.name;
            const auto took = std::chrono::steady_clock::now() - start;
            // The 2 s timeout set in Camera must bound even the silent, trickling and huge
            // answers; 5 s leaves room for that.
            EXPECT_LT(took, std::chrono::seconds(5)) << c.name << ": the worker ends in time";
            EXPECT_TRUE(cam->PictureLoaded()) << c.name;
            // A grab after a failure returns false and leaves no file behind.
            EXPECT_FALSE(cam->GrabToFileNamed(dir_.File("no.bmp"))) << c.name;
            EXPECT_FALSE(std::filesystem::exists(dir_.File("no.bmp"))) << c.name;
            if (disk) {
                EXPECT_EQ(test::ReadFile(cam->GetTempName()), shown) << c.name;
            }
            // The next interval tries again, and a good answer brings the picture back.
            cam->Configure(Url("/snap.jpg"), "snap.jpg", false, 320, 240, 5, true);
            EXPECT_TRUE(Cycle(*cam)) << c.name;
        }
    }
}

TEST_F(IpCameraTest, ANewAddressForgetsThePictureUntilItsFirstArrives) {
    VG_IPcamera* cam = Camera(Url("/snap.jpg?w=640&h=480"));
    ASSERT_TRUE(Cycle(*cam));
    // In flight for the old address when the address changes: not shown.
    Advance(5001);
    cam->Tick();
    // The new address is configured while the old address's download is still in flight. The frame
    // size falls back at once to the configured 320 × 240.
    cam->Configure(Url("/snap.bmp?w=160&h=120"), "snap.bmp", false, 320, 240, 5);
    uint16_t w = 0, h = 0;
    cam->GetFrameSize(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    cam->JoinWorker();
    // This tick finds the old address's picture and does not show it, so the size stays 320 and
    // HasPicture is false.
    cam->Tick();
    cam->GetFrameSize(w, h);
    EXPECT_EQ(w, 320) << "the old address's picture was shown";
    EXPECT_FALSE(cam->HasPicture());
    // Only the new address's own download brings a picture, at its size of 160 × 120.
    ASSERT_TRUE(Cycle(*cam));
    cam->GetFrameSize(w, h);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
}

TEST_F(IpCameraTest, ClipsHoldEachPictureForTheDuplicateCount) {
    // Recording runs at 15 frames a second, with each camera picture written 4 times.
    settings_.avi_fps = 15;
    settings_.avi_ipcam_duplicate = 4;
    settings_.avi_codec_chosen = false;
    VG_IPcamera* cam = Camera(Url("/snap.jpg"), 3);
    const std::string clip = dir_.File("clip.avi");
    // StartRecording needs a shown picture; before the first one it fails and creates no file.
    EXPECT_FALSE(cam->StartRecording(clip)) << "no picture yet";
    EXPECT_FALSE(std::filesystem::exists(clip));
    ASSERT_TRUE(Cycle(*cam));
    // A clip of 10 s. Cycles of 3001 ms bring pictures at 3001, 6002 and 9003 ms after the start,
    // all inside the clip, and the one at 12004 ms ends it.
    ASSERT_TRUE(cam->StartRecordingFor(clip, 10));
    EXPECT_FALSE(cam->StartRecording(clip)) << "already recording";
    for (int scene : {1, 0, 1}) {
        Scene(scene);
        ASSERT_TRUE(Cycle(*cam));
    }
    EXPECT_TRUE(cam->IsRecording());
    // The first new picture 10 s or more after the start ends the clip (the fourth 3 s cycle).
    Scene(0);
    Cycle(*cam);
    EXPECT_FALSE(cam->IsRecording());
    const test::ProbeView p = test::Probe(clip);
    ASSERT_EQ(p.exitCode, 0) << p.output;
    // 16 frames are 4 pictures, each held for the duplicate count of 4, while only 4 are read as
    // frames.
    EXPECT_EQ(p["streams.stream.0.nb_frames"], "16");
    EXPECT_EQ(p["streams.stream.0.nb_read_frames"], "4");
    // The rate is avi_fps, so each picture lasts 4/15 s in the clip.
    EXPECT_EQ(p["streams.stream.0.r_frame_rate"], "15/1");

    // A failed download ends a recording at the next new picture, with a clip that plays.
    const std::string second = dir_.File("second.avi");
    ASSERT_TRUE(cam->StartRecording(second));
    ASSERT_TRUE(Cycle(*cam));
    // A failing download in the middle of the recording, which goes on through it.
    cam->Configure(Url("/missing.jpg"), "snap.jpg", false, 320, 240, 3, true);
    EXPECT_FALSE(Cycle(*cam));
    EXPECT_TRUE(cam->IsRecording());
    cam->Configure(Url("/snap.jpg"), "snap.jpg", false, 320, 240, 3, true);
    // The next good picture ends this recording; the clip read back has 2 pictures.
    EXPECT_TRUE(Cycle(*cam));
    EXPECT_FALSE(cam->IsRecording());
    const test::ProbeView q = test::Probe(second);
    ASSERT_EQ(q.exitCode, 0) << q.output;
    EXPECT_EQ(q["streams.stream.0.nb_read_frames"], "2");
}

TEST_F(IpCameraTest, ADetectionClipBeginsWithThePicturesShownInTheSecondsBefore) {
    settings_.avi_fps = 15;
    // 3 copies of each picture at 15 fps, so each picture lasts 0.2 s.
    settings_.avi_ipcam_duplicate = 3;
    settings_.avi_codec_chosen = false;
    struct Case {
        const char* name;
        double before;
        int pictures;  // in the clip: kept, the current one, two recorded
    };
    // Pictures every 2 s; 5 s before the detection hold the two before the current one.
    for (const Case& c : {Case{"none.avi", 0, 3}, Case{"kept.avi", 5, 5}, Case{"kept.mp4", 5, 5}}) {
        // none.avi keeps nothing, so its clip holds 3 pictures: the current one and two recorded.
        SCOPED_TRACE(c.name);
        cameras.Clear();
        VG_IPcamera* cam = Camera(Url("/snap.jpg"), 2);
        cam->KeepPreEvent(c.before);
        for (int scene : {1, 0, 1, 0}) {
            Scene(scene);
            ASSERT_TRUE(Cycle(*cam));
        }
        // With 5 s kept and pictures 2 s apart, 3 pictures are held: the two before the current
        // one, and the current one.
        EXPECT_EQ(cam->PreEventPictures(), c.before > 0 ? 3u : 0u);
        const std::string clip = dir_.File(c.name);
        ASSERT_TRUE(cam->StartRecordingFor(clip, 60));
        EXPECT_EQ(cam->PreEventPictures(), 0u) << "the clip took them";
        for (int scene : {1, 0}) {
            Scene(scene);
            ASSERT_TRUE(Cycle(*cam));
        }
        EXPECT_EQ(cam->PreEventPictures(), 0u) << "pictures of a clip are not kept";
        cam->StopRecording();
        const test::ProbeView p = test::Probe(clip);
        ASSERT_EQ(p.exitCode, 0) << p.output;
        EXPECT_EQ(p["streams.stream.0.nb_read_frames"], std::to_string(c.pictures));
        // The duration is pictures × 3 copies ÷ 15 fps: 5 pictures give 1.0 s and 3 give 0.6 s.
        EXPECT_NEAR(p.Number("format.duration"), c.pictures * 3 / 15.0, 0.05);
        cam->KeepPreEvent(0);
    }
}

TEST_F(IpCameraTest, MotionJpegStreamsAreReadAndReconnected) {
    for (const bool disk : {false, true}) {
        cameras.Clear();
        cameras.SetIpCamSaveToDisk(disk);
        // The server drops the connection after every third picture.
        VG_IPcamera* cam = Camera(Url("/stream.mjpg?fps=25&drop=3&w=200&h=100"), 0);
        ASSERT_TRUE(Cycle(*cam)) << disk;
        EXPECT_TRUE(cam->Streaming());
        Scene(1);
        // The first picture plus eight more, at three per connection, means at least two
        // reconnections happen during the loop.
        for (int i = 0; i < 8; ++i) {
            EXPECT_TRUE(Cycle(*cam)) << "picture " << i << (disk ? " disk" : " memory");
        }
        uint16_t w = 0, h = 0;
        cam->GetFrameSize(w, h);
        EXPECT_EQ(w, 200);
        const std::string grab = dir_.File("stream.bmp");
        ASSERT_TRUE(cam->GrabToFileNamed(grab));
        // The newest picture shows the box of scene 1.
        BmpFile bmp;
        int32_t bw = 0, bh = 0;
        const PixelBuffer pixels = bmp.Read(grab, bw, bh);
        ASSERT_TRUE(pixels);
        // The pixel at 3/8 of the height and of the width. For 200 × 100 that is row 37 and column
        // 75, at offset (37 × 200 + 75) × 3 = 22425, with rows taken as 600 bytes, a multiple of
        // four.
        const uint8_t* box = pixels.get() + (static_cast<size_t>(bh) * 3 / 8 * bw + bw * 3 / 8) * 3;
        EXPECT_GT(box[0], 200);
        Scene(0);
        // The camera turns to single pictures: after the stream's connection drops, its
        // pictures are fetched one by one again.
        ASSERT_EQ(Get("/streaming?on=0"), "ok");
        // At most five cycles: the stream's connection drops after at most three more pictures.
        for (int i = 0; i < 5 && cam->Streaming(); ++i) {
            Cycle(*cam);
        }
        EXPECT_FALSE(cam->Streaming()) << disk;
        EXPECT_TRUE(Cycle(*cam)) << disk;
        EXPECT_TRUE(Cycle(*cam)) << disk;
        ASSERT_EQ(Get("/streaming?on=1"), "ok");
        // Configuring the stream's address again takes the camera back to streaming.
        cam->Configure(Url("/stream.mjpg?fps=25&drop=3&w=200&h=100"), "", false, 320, 240, 0, true);
        ASSERT_TRUE(Cycle(*cam)) << "back to a stream";
        EXPECT_TRUE(cam->Streaming());
        // Deactivated: the stream's connection is closed.
        cam->Deactivate();
        EXPECT_FALSE(cam->Streaming());
    }
}

TEST_F(IpCameraTest, AnHttpsCameraRefusedIsLoggedOnceAndComesBackOnceItsFingerprintIsListed) {
    const test::Certificates& certificates = test::Certificates::Get();
    test::ChildProcess server;
    // A second server that speaks TLS with the certificate and key named "self", writing to its
    // own port file.
    const uint16_t port =
        test::StartHelper(server,
                          {"/usr/bin/python3", VIGILARO_VIDEO_TEST_DIR "/camera_server.py", "--tls",
                           certificates.Pem("self"), certificates.Key("self")},
                          dir_.File("https-port"));
    ASSERT_NE(port, 0);
    const std::string base = "127.0.0.1:" + std::to_string(port);
    // vigilaro.toml is read from the working folder, as the program's is.
    TempDir work;
    const std::filesystem::path before = std::filesystem::current_path();
    // The working folder changes for this test; Restore below puts it back.
    std::filesystem::current_path(work.Path());
    std::mutex mutex;
    std::vector<std::string> refusals;
    // Its destructor runs on every way out of the test, early ASSERT returns included. It drops
    // the log sink before the captured locals go and restores the folder.
    struct Restore {
        std::filesystem::path folder;
        ~Restore() {
            SetLogSink({});
            std::filesystem::current_path(folder);
        }
    } restore{before};
    // Keeps only the warnings that name trusted_fingerprints. The mutex guards refusals, because
    // the sink may be called from the camera's worker while the test reads the list.
    SetLogSink([&](LogCategory, LogLevel level, const std::string& m) {
        if (level == LogLevel::Warning && m.find("trusted_fingerprints") != std::string::npos) {
            const std::lock_guard lock(mutex);
            refusals.push_back(m);
        }
    });
    const std::string fingerprint = test::ToolFingerprint(certificates.Pem("self"));
    // The window hears of the refusal as an event, once for the run of refusals too.
    std::vector<CertificateRefused> told;
    // With Poll delivery the callback runs only when the test calls Drain, on the test's own
    // thread.
    EventBus::Subscription window = bus_.Subscribe(
        "window", 16,
        [&](const Event& e) {
            if (const auto* r = std::get_if<CertificateRefused>(&e)) {
                told.push_back(*r);
            }
        },
        Delivery::Poll);
    cameras.SetEventBus(&bus_);

    // A Digest login over HTTPS with an interval of 1 s. The login must stay out of both the event
    // and the log.
    VG_IPcamera* cam = Camera("https://cam:s3cret@" + base + "/digest/snap.jpg", 1);
    // Three refused cycles, yet the checks below expect one event and one log line.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(Cycle(*cam)) << i;
    }
    window.Drain();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].section, "cameras");
    EXPECT_EQ(told[0].fingerprint, fingerprint);
    // host holds the server's address but not its login.
    EXPECT_NE(told[0].host.find(base), std::string::npos) << told[0].host;
    EXPECT_EQ(told[0].host.find("s3cret"), std::string::npos) << told[0].host;
    {
        const std::lock_guard lock(mutex);
        ASSERT_EQ(refusals.size(), 1u) << "one line for the run of refusals";
        EXPECT_NE(refusals[0].find("[cameras] section of vigilaro.toml: trusted_fingerprints = "
                                   "[\"" +
                                   fingerprint + "\"]"),
                  std::string::npos)
            << refusals[0];
        EXPECT_EQ(refusals[0].find("s3cret"), std::string::npos) << "no password in the log";
    }
    // Listing the fingerprint in the [cameras] section of vigilaro.toml in the working folder is
    // enough: the next cycle succeeds with no restart.
    test::WriteFile(work.File("vigilaro.toml"),
                    "[cameras]\ntrusted_fingerprints = [\"" + fingerprint + "\"]\n");
    EXPECT_TRUE(Cycle(*cam)) << "Digest over HTTPS, without a restart";
    EXPECT_TRUE(Cycle(*cam));

    // A Motion-JPEG camera at the same server is trusted by the same line.
    cam->Configure("https://" + base + "/stream.mjpg?fps=25", "", false, 320, 240, 0, true);
    ASSERT_TRUE(Cycle(*cam));
    EXPECT_TRUE(cam->Streaming());
    cam->Deactivate();
}

TEST_F(IpCameraTest, ThousandsOfFailuresLeakNothing) {
    const std::string deadUrl = "http://127.0.0.1:" + std::to_string(test::FreePort()) + "/x.jpg";
    VG_IPcamera* cam = Camera(Url("/snap.jpg"), 0);
    // One good download comes first, so the counts below are taken after the camera has already
    // fetched a picture.
    ASSERT_TRUE(Cycle(*cam));
    const size_t fds = OpenDescriptors();
    const size_t threads = Threads();
    // In each mode, 1000 refused connections and 200 not-found answers, so 2400 failures in all,
    // with the clock moving 1 ms per cycle.
    for (const bool disk : {false, true}) {
        cameras.SetIpCamSaveToDisk(disk);
        cam->Configure(deadUrl, "snap.jpg", false, 320, 240, 0, true);
        for (int i = 0; i < 1000; ++i) {
            ASSERT_FALSE(Cycle(*cam));
        }
        cam->Configure(Url("/missing.jpg"), "snap.jpg", false, 320, 240, 0, true);
        for (int i = 0; i < 200; ++i) {
            ASSERT_FALSE(Cycle(*cam));
        }
    }
    // A kept connection to the server may have been closed meanwhile, never one opened.
    EXPECT_LE(OpenDescriptors(), fds);
    EXPECT_EQ(Threads(), threads);
    // Through all of it, the last good picture stays loaded.
    EXPECT_TRUE(cam->PictureLoaded());
}

TEST_F(IpCameraTest, DestroyingACameraAbandonsADownloadUnderWay) {
    VG_IPcamera* cam = Camera(Url("/silent.jpg"));
    // A 60 s deadline, so the download from a server that never answers is still running when the
    // table is cleared.
    cam->SetTimeoutForTests(60000);
    Advance(5001);
    cam->Tick();
    ASSERT_TRUE(cam->WorkerBusy());
    const auto start = std::chrono::steady_clock::now();
    // Clear must return in under 3 s, far short of the 60 s deadline.
    cameras.Clear();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace vigilaro
