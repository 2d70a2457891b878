/*
 * Builds the capture driver list from the V4L2 devices, adding the test driver when a call or the
 * VIGILARO_TEST_CAMERA variable enables it, and creates the back end for an entry of that list.
 */
#include "video/capture_backend.h"

#include <atomic>
#include <cstdlib>

#include "platform/v4l2_device.h"
#include "video/test_capture.h"
#include "video/v4l2_capture.h"

namespace vigilaro {

namespace {
std::atomic<bool> testDriverEnabled{false};
}  // namespace

void EnableTestCaptureDriver(bool on) {
    testDriverEnabled = on;
}

// Either switch turns the test driver on: the flag set by EnableTestCaptureDriver, or the variable
// set to anything but "0".
bool TestCaptureDriverEnabled() {
    const char* env = std::getenv("VIGILARO_TEST_CAMERA");
    return testDriverEnabled || (env && *env && std::string(env) != "0");
}

std::vector<CaptureDeviceInfo> EnumerateCaptureDevices() {
    std::vector<CaptureDeviceInfo> devices;
    for (const V4l2Info& v : ListV4l2Devices()) {
        devices.push_back({v.card, v.version, v.path, false});
    }
    if (TestCaptureDriverEnabled()) {
        devices.push_back({kTestDriverName, "7.2", {}, true});
    }
    return devices;
}

std::unique_ptr<CaptureBackend> CreateCaptureBackend(const CaptureDeviceInfo& device) {
    if (device.testDriver) {
        // VIGILARO_TEST_CAMERA may name a folder of pictures to replay.
        const char* env = std::getenv("VIGILARO_TEST_CAMERA");
        std::string folder = env ? env : "";
        // The value "1" only enables the driver; any other value is taken as the folder to replay.
        if (folder == "1") {
            folder.clear();
        }
        return std::make_unique<TestCapture>(folder);
    }
    return std::make_unique<V4l2Capture>(device.path);
}

}  // namespace vigilaro
