// The V4L2 device layer against a device in memory: what it is, the sizes it offers, streaming,
// and a device unplugged in the middle of a stream.

#include "platform/v4l2_device.h"

#include <gtest/gtest.h>

#include "platform/fake_v4l2.h"

namespace vigilaro {
namespace {

using test::FakeV4l2;

TEST(V4l2Device, ListsCaptureDevicesWithCardAndVersion) {
    FakeV4l2 fake;
    fake.path = "/dev/video3";
    std::vector<V4l2Info> found = ListV4l2Devices(fake);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "/dev/video3");
    EXPECT_EQ(found[0].card, "Fake Camera");
    EXPECT_EQ(found[0].version, "6.1.7");

    fake.canCapture = false;  // an output or metadata node is no camera
    EXPECT_TRUE(ListV4l2Devices(fake).empty());
}

TEST(V4l2Device, TakesTheNearestSizeTheDeviceOffers) {
    FakeV4l2 fake;
    V4l2Device dev(fake);
    ASSERT_TRUE(dev.Open("/dev/video0"));
    EXPECT_TRUE(dev.SetSize(800, 600));
    EXPECT_EQ(dev.Width(), 640u);
    EXPECT_EQ(dev.Height(), 480u);
    EXPECT_TRUE(dev.SetFrameRate(15));
    EXPECT_EQ(fake.fps, 15u);

    std::vector<V4l2FormatSize> sizes = dev.FormatSizes();
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[2].width, 1280u);
    EXPECT_EQ(sizes[2].description, "YUYV 4:2:2");

    std::vector<DeviceControl> controls = dev.Controls();
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].name, "Brightness");
    EXPECT_EQ(controls[0].value, 128);
    EXPECT_TRUE(dev.SetControl(controls[0].id, 200));
    EXPECT_EQ(dev.Controls()[0].value, 200);
    EXPECT_FALSE(dev.SetControl(controls[0].id, 999));  // refused, old value kept
    EXPECT_EQ(dev.Controls()[0].value, 200);

    fake.refuseRgb = true;  // frames libv4l2 cannot convert would be misread: refused
    EXPECT_FALSE(dev.SetSize(320, 240));
    EXPECT_FALSE(dev.LastError().empty());
}

TEST(V4l2Device, StreamsPackedRgbRowsAndReportsAnUnpluggedDevice) {
    for (uint32_t padding : {0u, 8u}) {
        FakeV4l2 fake;
        fake.padding = padding;
        fake.unplugAfterFrames = 5;
        V4l2Device dev(fake);
        ASSERT_TRUE(dev.Open("/dev/video0"));
        ASSERT_TRUE(dev.SetSize(320, 240));
        ASSERT_TRUE(dev.StartStreaming());

        int frames = 0;
        V4l2Device::ReadResult r;
        while ((r = dev.ReadFrame(100, [&](const uint8_t* rgb, uint32_t w, uint32_t h) {
                   ++frames;
                   ASSERT_EQ(w, 320u);
                   ASSERT_EQ(h, 240u);
                   // Last pixel of the last row: the rows arrive packed, in order.
                   const uint8_t* last = rgb + (size_t{h} * w - 1) * 3;
                   EXPECT_EQ(last[0], frames);
                   EXPECT_EQ(last[1], static_cast<uint8_t>(h - 1));
                   EXPECT_EQ(last[2], static_cast<uint8_t>(w - 1));
               })) == V4l2Device::ReadResult::Frame) {
        }
        EXPECT_EQ(r, V4l2Device::ReadResult::Gone) << padding;
        EXPECT_EQ(frames, 5);

        // Closing an unplugged device releases every buffer; when it comes back it streams.
        dev.Close();
        EXPECT_EQ(fake.mapped, 0);
        fake.PlugIn();
        ASSERT_TRUE(dev.Open("/dev/video0"));
        ASSERT_TRUE(dev.StartStreaming());
        EXPECT_EQ(dev.ReadFrame(100, [](const uint8_t*, uint32_t, uint32_t) {}),
                  V4l2Device::ReadResult::Frame);
    }
}

}  // namespace
}  // namespace vigilaro
