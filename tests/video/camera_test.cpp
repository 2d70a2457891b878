// The camera interface and the capture camera with windows in memory and scripted back ends:
// the title rule, selection, the window modes, the driver list and every grab path.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "picture/avi_probe.h"
#include "picture/bmp_file.h"
#include "picture/myjepg.h"
#include "platform/tone_input.h"
#include "settings/settings_record.h"
#include "support/camera_host.h"
#include "support/temp_dir.h"
#include "video/camera_memory.h"
#include "video/camera_subcommands.h"
#include "video/camera_table.h"
#include "video/test_capture.h"
#include "video/vg_camera.h"

namespace vigilaro {
namespace {

using test::TempDir;

// A preview window that records what the holder did to it.
class RecordingWindow : public PreviewWindow {
public:
    void SetCamera(VG_camera0*) override {}
    void Show(bool show) override { shown = show; }
    bool IsShown() const override { return shown; }
    PreviewRect WindowRect() const override { return rect; }
    void SetWindowRect(const PreviewRect& r) override { rect = r; }
    void SetVideoRect(const PreviewRect& r) override { video = r; }
    void SetTopMost(bool on) override { topMost = on; }
    void PaintCaptionTitle(const std::string&) override {}
    void SetWindowTitle(const std::string& text) override { title = text; }
    void Repaint() override {}

    bool shown = false;
    bool topMost = false;
    PreviewRect rect{100, 50, 0, 0};
    PreviewRect video;
    std::string title;
};

class RecordingFactory : public PreviewWindowFactory {
public:
    std::unique_ptr<PreviewWindow> CreatePreviewWindow(PreviewHolder&) override {
        auto w = std::make_unique<RecordingWindow>();
        last = w.get();
        return w;
    }
    ScreenMetrics Metrics() const override { return {20, 1024, 768, 1024, 740}; }
    RecordingWindow* last = nullptr;
};

// A capture back end that delivers one scripted frame.
class ScriptedBackend : public CaptureBackend {
public:
    bool Connect() override { return connected = true; }
    void Disconnect() override { connected = false; }
    bool Connected() const override { return connected; }
    bool GetStatus(CaptureStatus& s) override {
        s = status;
        return connected;
    }
    void SetPreview(bool on) override { preview = on; }
    void SetPreviewRate(uint32_t ms) override { previewMs = ms; }
    uint32_t VideoCompression() override { return frame.compression; }
    bool HasFrame() const override { return grabWorks; }
    bool GrabFrame(CaptureFrame& f) override {
        ++grabs;
        f = frame;
        return grabWorks;
    }
    bool SaveDib(const std::string& path) override {
        BmpFile bmp;
        std::vector<uint8_t> px(size_t{status.imageWidth} * status.imageHeight * 3, 0x40);
        return bmp.Write24(path, px.data(), static_cast<int32_t>(status.imageWidth),
                           static_cast<int32_t>(status.imageHeight));
    }
    bool GetSetup(CaptureSetup& s) override {
        s = setup;
        return connected;
    }
    bool SetSetup(const CaptureSetup& s) override {
        setup = s;
        return true;
    }
    bool SetCaptureFile(const std::string& p) override {
        file = p;
        return true;
    }
    bool StartCapture() override { return status.capturingNow = true; }
    void StopCapture() override { status.capturingNow = false; }
    FrameSlot<CaptureFrame>& Frames() override { return slot; }

    bool connected = false;
    bool preview = false;
    bool grabWorks = true;
    int grabs = 0;
    uint32_t previewMs = 0;
    CaptureStatus status{160, 120, false, false};
    CaptureSetup setup;
    CaptureFrame frame;
    std::string file;
    FrameSlot<CaptureFrame> slot;
};

// A network camera stand-in: only what the table asks of it.
class FakeIpCamera : public VG_camera0 {
public:
    explicit FakeIpCamera(CameraTable& table) : VG_camera0(table) { isIpCamera = true; }
    bool ActiveFlag() const override { return active; }
    bool Connect() override { return true; }
    void PreviewOn() override {}
    void PreviewOff() override {}
    void GetPreviewSize(int& w, int& h) override { w = 320, h = 240; }
    void ApplyScaleAndTitle() override {}
    void FullScreen() override {}
    void OnlyPreview() override {}
    bool LeaveFullScreen() override { return false; }
    void GetFrameSize(uint16_t& w, uint16_t& h) override { w = 320, h = 240; }
    void RefreshAudioFlag() override {}
    void SetPreviewTitle(const std::string&) override {}
    void ShowNameAsTitle() override {}
    std::string GetName() override { return "http://cam/pic.jpg"; }
    bool active = true;
};

class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        cameras.SetWindowFactory(&factory);
        work.Enter();
    }
    void TearDown() override {
        cameras.Release();
        EnableTestCaptureDriver(false);
    }
    // A capture camera bound to a driver entry, connected to a scripted back end.
    VG_camera* MakeCamera(ScriptedBackend*& backend, const std::string& name = "Cam") {
        DriverEntry e;
        e.driverIndex = static_cast<int32_t>(cameras.drivers.size());
        e.driverName = name;
        e.driverVersion = "1.0";
        cameras.drivers.reserve(kMaxDrivers);
        cameras.drivers.push_back(e);
        VG_camera* cam = cameras.CreateCaptureCamera();
        auto b = std::make_unique<ScriptedBackend>();
        backend = b.get();
        cam->UseBackendForTests(std::move(b));
        cam->SetDriver(&cameras.drivers.back(), 0);
        EXPECT_TRUE(cam->Connect());
        return cam;
    }

    RecordingFactory factory;
    test::CountingCameraHost host;
    TempDir work;
    Settings settings;
    myjepg currentPicture;
    CameraTable cameras{host, settings, currentPicture};
};

TEST_F(CameraTest, TitlesMarkTheSelectedCameraOnlyWhenThereAreTwo) {
    ScriptedBackend* b = nullptr;
    VG_camera* first = MakeCamera(b, "First");
    RecordingWindow* firstWindow = factory.last;
    first->selected = true;
    cameras.RefreshCameraTitles();
    EXPECT_EQ(firstWindow->title, "First 1.0");

    VG_camera* second = MakeCamera(b, "Second");
    RecordingWindow* secondWindow = factory.last;
    cameras.RefreshCameraTitles();
    EXPECT_EQ(firstWindow->title, "* First 1.0");
    EXPECT_EQ(secondWindow->title, "Second 1.0");
    EXPECT_EQ(second->GetName(), "Second 1.0");

    // An inactive network camera does not count.
    auto ip = std::make_unique<FakeIpCamera>(cameras);
    ip->active = false;
    cameras.ip[0] = std::move(ip);
    cameras.capture[1].reset();
    cameras.RefreshCameraTitles();
    EXPECT_EQ(firstWindow->title, "First 1.0");
    EXPECT_GE(host.changes, 3);
}

TEST_F(CameraTest, SelectionPrefersCaptureSlotsAndDoubleClicksSwitchOrToggleTheCaption) {
    ScriptedBackend* b = nullptr;
    VG_camera* cam = MakeCamera(b);
    RecordingWindow* camWindow = factory.last;
    cameras.ip[3] = std::make_unique<FakeIpCamera>(cameras);
    cameras.ip[3]->selected = true;
    cam->selected = true;
    EXPECT_EQ(cameras.SelectedCamera(), cam);
    EXPECT_TRUE(cameras.SelectedIsCaptureCamera());
    EXPECT_EQ(cameras.CameraCount(), 2);

    cameras.DeselectAllCameras();
    cameras.ip[3]->selected = true;
    EXPECT_TRUE(cameras.SelectedIsActiveIpCamera());

    // A double click on the video of a camera that is not selected selects it ...
    CamW video(cam, cam->holder);
    video.OnLeftDoubleClick();
    EXPECT_EQ(cameras.SelectedCamera(), cam);
    EXPECT_FALSE(cameras.ip[3]->selected);
    // ... on the selected one it toggles the caption strip, and the window loses its height.
    const int before = camWindow->rect.height;
    video.OnLeftDoubleClick();
    EXPECT_FALSE(cam->holder->IsCaptionShown());
    EXPECT_EQ(camWindow->rect.height, before - 20);
    EXPECT_EQ(camWindow->video.y, 0);

    // While switching is not allowed (detector running), a double click toggles the caption.
    cameras.DeselectAllCameras();
    cameras.ip[3]->selected = true;
    host.allowed = false;
    video.OnLeftDoubleClick();
    EXPECT_FALSE(cam->selected);
    EXPECT_TRUE(cam->holder->IsCaptionShown());

    video.OnRightDoubleClick();
    EXPECT_EQ(host.toggles, 1);
}

TEST_F(CameraTest, OnlyPreviewCentresTheVideoAndLeavingRestoresThePosition) {
    ScriptedBackend* b = nullptr;
    VG_camera* cam = MakeCamera(b);
    RecordingWindow* w = factory.last;
    cam->MovePreviewTo(300, 200);
    cam->SetPreviewSize(true, 320, 240);
    cam->OnlyPreview();
    EXPECT_TRUE(cam->holder->IsFullScreen());
    EXPECT_EQ(w->rect, (PreviewRect{0, 0, 1024, 768}));
    EXPECT_EQ(w->video, (PreviewRect{352, 264, 320, 240}));

    CamW video(cam, cam->holder);
    EXPECT_FALSE(video.OnLeftDown());  // no dragging in full screen
    video.OnLeftUp();
    EXPECT_FALSE(cam->holder->IsFullScreen());
    EXPECT_EQ(w->rect, (PreviewRect{300, 200, 320, 260}));
    EXPECT_EQ(w->video, (PreviewRect{0, 20, 320, 240}));
    EXPECT_FALSE(cam->LeaveFullScreen());  // nothing to leave

    cam->FullScreen();
    EXPECT_TRUE(cam->VideoScaled());
    EXPECT_EQ(w->video, (PreviewRect{0, 0, 1024, 768}));
}

TEST_F(CameraTest, DriverListAndStartupCamera) {
    // No device: the no-device window and no camera.
    EXPECT_EQ(cameras.EnumerateDrivers(), static_cast<int16_t>(cameras.drivers.size()));
    if (cameras.drivers.empty()) {
        EXPECT_FALSE(cameras.CreateStartupCamera());
        EXPECT_FALSE(cameras.HasSelectedCamera());
        ASSERT_TRUE(cameras.noDeviceHolder);
        EXPECT_EQ(cameras.noDeviceHolder->title, "No valid video device available !");
        EXPECT_TRUE(factory.last->shown);
        EXPECT_EQ(factory.last->rect.width, 320);
    }

    // With the test driver listed, the startup camera binds to the stored name, or to the
    // first driver when that name is unknown.
    EnableTestCaptureDriver(true);
    cameras.Clear();
    ASSERT_TRUE(cameras.CreateStartupCamera());
    const DriverEntry& test = cameras.drivers.back();
    EXPECT_EQ(test.driverName, kTestDriverName);
    cameras.SelectDriverByName(test.DisplayName(0));
    VG_camera* cam = cameras.FirstCaptureCamera();
    ASSERT_EQ(cameras.SelectedCamera(), cam);
    EXPECT_EQ(cam->GetName(), std::string(kTestDriverName) + " 7.2");
    EXPECT_TRUE(cam->QueryStatus());

    cameras.Clear();
    ASSERT_TRUE(cameras.CreateStartupCamera());
    cameras.SelectDriverByName("No Such Camera 0.1");
    EXPECT_EQ(cameras.FirstCaptureCamera()->GetDriverEntry(), &cameras.drivers.front());
    EXPECT_EQ(cameras.FirstCaptureCamera()->GetDriverPosition(), 0);
}

TEST_F(CameraTest, GrabsWriteTwentyFourBitPicturesFromEveryFrameFormat) {
    ScriptedBackend* b = nullptr;
    VG_camera* cam = MakeCamera(b);
    ASSERT_TRUE(cam->QueryStatus());
    const size_t pixels = 160 * 120;
    BmpFile bmp;
    int32_t w = 0, h = 0;

    // 16-bit 5-5-5: 0x7FFF is white, 0x001F pure blue.
    b->frame = {};
    b->frame.bitsPerPixel = 16;
    b->frame.data.assign(pixels * 2, 0);
    b->frame.data[0] = 0xFF;
    b->frame.data[1] = 0x7F;
    b->frame.data[2] = 0x1F;
    b->frame.data[3] = 0x00;
    EXPECT_TRUE(cam->GrabToFileNamed("555.bmp"));
    PixelBuffer px = bmp.Read("555.bmp", w, h);
    ASSERT_TRUE(px) << bmp.status;
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    // The file's first pixels are the bottom row: last row of the picture order.
    const uint8_t* bottom = &px[size_t{119} * 160 * 3];
    EXPECT_EQ((std::vector<int>{bottom[0], bottom[1], bottom[2]}),
              (std::vector<int>{255, 255, 255}));
    EXPECT_EQ((std::vector<int>{bottom[3], bottom[4], bottom[5]}), (std::vector<int>{0, 0, 255}));

    // 32-bit: the first three bytes of every pixel.
    b->frame.bitsPerPixel = 32;
    b->frame.data.assign(pixels * 4, 0);
    for (size_t i = 0; i < pixels; ++i) {
        b->frame.data[i * 4] = 10, b->frame.data[i * 4 + 1] = 20, b->frame.data[i * 4 + 2] = 30;
        b->frame.data[i * 4 + 3] = 99;
    }
    cam->GrabToFileNamed("32.bmp");
    px = bmp.Read("32.bmp", w, h);
    ASSERT_TRUE(px);
    EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{30, 20, 10}));

    // A compressed format goes through the DIB save; the file is 24-bit.
    b->frame.compression = kFourCcYuy2;
    b->grabs = 0;
    cam->GrabToFileNamed("yuv.bmp");
    EXPECT_EQ(b->grabs, 0);
    ASSERT_TRUE(bmp.Read("yuv.bmp", w, h));

    // A frame that is never delivered, or a zero size, writes nothing. The grab tries once and
    // never waits: the camera says no frame is ready, and callers ask again on a later tick.
    b->frame.compression = 0;
    b->grabWorks = false;
    b->grabs = 0;
    EXPECT_FALSE(cam->FrameReady());
    cam->GrabToFileNamed("none.bmp");
    EXPECT_EQ(b->grabs, 1);
    EXPECT_FALSE(std::filesystem::exists("none.bmp"));
    b->grabWorks = true;
    b->status.imageWidth = 0;
    cam->QueryStatus();
    cam->GrabToFileNamed("zero.bmp");
    EXPECT_FALSE(std::filesystem::exists("zero.bmp"));
}

TEST_F(CameraTest, RatesAndRecordingRules) {
    ScriptedBackend* b = nullptr;
    VG_camera* cam = MakeCamera(b);
    cam->SetPreviewRate(20);
    EXPECT_EQ(b->previewMs, 50u);
    cam->SetRecordingRate(15);
    EXPECT_EQ(b->setup.microSecPerFrame, 66666u);
    EXPECT_TRUE(b->preview);
    EXPECT_TRUE(b->setup.yield);

    EXPECT_TRUE(cam->StartRecordingFor("a.avi", 10));
    EXPECT_TRUE(b->setup.limitEnabled);
    EXPECT_EQ(b->setup.timeLimit, 10);
    // A second start while recording is refused and changes nothing.
    EXPECT_FALSE(cam->StartRecordingFor("b.avi", 20));
    EXPECT_EQ(b->file, "a.avi");
    EXPECT_EQ(b->setup.timeLimit, 10);
    cam->StopRecording();
    EXPECT_FALSE(cam->IsRecording());
}

// Video Format and Video Source answered as a user would; the window size left alone.
class ChoosingDialogs : public CameraDialogs {
public:
    void VideoSource(VG_camera& camera) override {
        camera.Backend()->SetControl(camera.Backend()->Controls().at(0).id, brightness);
    }
    void VideoFormat(VG_camera& camera) override { camera.Backend()->SetFormat(format); }
    void VideoDisplay(VG_camera&) override {}
    void VideoCompression(VG_camera&) override {}
    void PreviewWindowSize(VG_camera&, Settings&) override {}
    CaptureFormatChoice format{kFormatYuyv, 320, 240};
    int32_t brightness = 20;
};

TEST_F(CameraTest, VideoFormatAndControlsAreKeptForTheNextStart) {
    const auto Start = [&] {
        cameras.Clear();
        cameras.drivers.clear();
        DriverEntry e;
        e.driverName = "USB Cam: HD/2";
        e.driverVersion = "1.0";
        cameras.drivers.push_back(e);
        VG_camera* cam = cameras.CreateCaptureCamera();
        cam->UseBackendForTests(std::make_unique<TestCapture>());
        cam->SetDriver(&cameras.drivers.back(), 0);
        EXPECT_TRUE(cam->Connect());
        return cam;
    };
    const std::string file = "camera_USB_Cam__HD_2.ini";
    ChoosingDialogs dialogs;
    SetCameraDialogs(&dialogs);
    VG_camera* cam = Start();
    cam->VideoFormatDialog();
    cam->VideoSourceDialog();
    SetCameraDialogs(nullptr);
    ASSERT_TRUE(std::filesystem::exists(file));

    // The next start gives the device what was chosen, before its first frame is shown.
    cam = Start();
    EXPECT_EQ(cam->Backend()->CurrentFormat(), dialogs.format);
    EXPECT_EQ(cam->Backend()->Controls().at(0).value, 20);
    uint16_t w = 0, h = 0;
    cam->GetFrameSize(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    // A damaged file is set aside and the device keeps its own settings.
    std::filesystem::remove(file + ".damaged");
    {
        std::ofstream out(file);
        out << "format=" << kFormatYuyv << "\nwidth=wide\n";
    }
    cam = Start();
    EXPECT_EQ(cam->Backend()->CurrentFormat(), (CaptureFormatChoice{kFormatRgb24, 640, 480}));
    EXPECT_EQ(cam->Backend()->Controls().at(0).value, 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(file + ".damaged"));
}

TEST(CameraMemory, ReadsItsOwnTextAndRefusesAnythingElse) {
    CameraMemory m;
    m.format = CaptureFormatChoice{"YUYV 4:2:2", 1280, 720};
    m.controls = {{9963776, 128}, {9963777, -3}};
    CameraMemory back;
    ASSERT_TRUE(ParseCameraMemory(FormatCameraMemory(m), back));
    EXPECT_EQ(back.format, m.format);
    EXPECT_EQ(back.controls, m.controls);

    const struct {
        std::string text;
        bool good;
    } cases[] = {
        {"", true},
        {"# comment\n\ncontrol.5 = 7\nlater.key=1\r\n", true},
        {"format=RGB24\nwidth=640\n", false},  // no height
        {"width=0\nheight=480\nformat=x\n", false},
        {"control.5=seven\n", false},
        {"control.x=7\n", false},
        {"control.5=99999999999\n", false},
        {"just text\n", false},
    };
    for (const auto& c : cases) {
        CameraMemory parsed;
        EXPECT_EQ(ParseCameraMemory(c.text, parsed), c.good) << c.text;
    }
    EXPECT_EQ(CameraMemoryFile("Vigilaro Test Camera"), "camera_Vigilaro_Test_Camera.ini");
    EXPECT_EQ(CameraMemoryFile("../../etc/x"), "camera_.._.._etc_x.ini");
}

// `vigilaro record` records sound as the program's clips do: when the settings ask for it
// (audio is on by default) and an input exists.
TEST_F(CameraTest, RecordCommandRecordsSoundWhenTheSettingsAskForIt) {
    test::ToneProvider tones;
    SetAudioInputProvider(&tones);
    EnableTestCaptureDriver(true);
    ASSERT_EQ(RunRecordCommand({"sound.avi", "--seconds", "1"}), 0);
    SetAudioInputProvider(nullptr);
    const test::ProbeView v = test::Probe("sound.avi", "packets");
    EXPECT_EQ(v["streams.stream.0.codec_type"], "video") << v.output;
    EXPECT_EQ(v["streams.stream.1.codec_type"], "audio");
    EXPECT_EQ(v["streams.stream.1.sample_rate"], "8000");
}

}  // namespace
}  // namespace vigilaro
