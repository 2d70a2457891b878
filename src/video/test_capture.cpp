/*
 * Implements the test driver's capture back end; every frame comes from RenderLocked under mutex_.
 * That frame is the next loadable picture of the replay list, scaled to the frame size, or, once
 * none is left, the TestScene rendered at the time since Connect. Run, started by Connect, renders
 * at the preview rate into the frame slot, while grabs, clip recording and the pre-event keeper
 * render on demand from their own threads through the same method. Only GrabFrame converts to the
 * chosen format; DIB grabs and clips stay 24-bit. SimulateUnplug makes grabs, setup and status
 * fail until SimulatePlugIn, without stopping the thread.
 */
#include "video/test_capture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "base/log.h"
#include "base/stopwatch.h"
#include "picture/bmp_file.h"
#include "picture/jpeg_codec.h"

namespace vigilaro {

namespace {

// The id of the only control Controls offers; SetControl refuses any other.
constexpr uint32_t kBrightnessControl = 1;
// Render takes timeMs modulo this period, so the box moves during the first 4000 ms and stands at
// the right edge for the remaining 4000.
constexpr uint32_t kScenePeriodMs = 8000;
constexpr uint32_t kSceneMovingMs = 4000;

// Saturates to a byte: -3 gives 0 and 300 gives 255.
uint8_t Clamp(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The sizes that SetFormat snaps to and FormatChoices lists, smallest first; on a tie in
// SetFormat's distance the earlier entry wins.
const std::vector<std::pair<uint32_t, uint32_t>>& Sizes() {
    static const std::vector<std::pair<uint32_t, uint32_t>> sizes = {
        {160, 120}, {320, 240}, {640, 480}, {800, 600}, {1280, 720}, {1920, 1080}};
    return sizes;
}

const std::vector<std::string>& Formats() {
    static const std::vector<std::string> formats = {kFormatRgb24, kFormatRgb32, kFormatRgb555,
                                                     kFormatYuyv};
    return formats;
}

// Packed 24-bit DIB rows into the frame's own format.
void ConvertFrame(const std::vector<uint8_t>& dib, const std::string& format, CaptureFrame& out) {
    // dib must hold width*height*3 bytes; out's width and height are already set by the render.
    const size_t pixels = static_cast<size_t>(out.width) * out.height;
    if (format == kFormatRgb32) {
        out.compression = 0;
        out.bitsPerPixel = 32;
        out.data.resize(pixels * 4);
        for (size_t i = 0; i < pixels; ++i) {
            out.data[i * 4] = dib[i * 3];
            out.data[i * 4 + 1] = dib[i * 3 + 1];
            out.data[i * 4 + 2] = dib[i * 3 + 2];
            out.data[i * 4 + 3] = 0;
        }
    } else if (format == kFormatRgb555) {
        out.compression = 0;
        out.bitsPerPixel = 16;
        out.data.resize(pixels * 2);
        for (size_t i = 0; i < pixels; ++i) {
            // Each channel keeps its top five bits and red goes highest, stored little-endian.
            // Magenta (255, 0, 255) gives 31<<10 | 31 = 0x7C1F, written as the bytes 0x1F then
            // 0x7C.
            const unsigned b = dib[i * 3] >> 3, g = dib[i * 3 + 1] >> 3, r = dib[i * 3 + 2] >> 3;
            const unsigned v = (r << 10) | (g << 5) | b;
            out.data[i * 2] = static_cast<uint8_t>(v & 0xFF);
            out.data[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
        }
    } else if (format == kFormatYuyv) {
        // Bottom-up like the other formats; two pixels share their colour difference.
        out.compression = kFourCcYuy2;
        out.bitsPerPixel = 16;
        out.data.resize(pixels * 2);
        for (size_t i = 0; i + 1 < pixels; i += 2) {
            int y[2], u = 0, v = 0;
            for (int k = 0; k < 2; ++k) {
                const int b = dib[(i + k) * 3], g = dib[(i + k) * 3 + 1], r = dib[(i + k) * 3 + 2];
                // These are the integer RGB-to-YUV coefficients of BT.601. White (255, 255, 255)
                // gives Y = 56228/256 + 16 = 235, and U = V = 128 once the pair's two values are
                // summed and halved below.
                y[k] = (66 * r + 129 * g + 25 * b + 128) / 256 + 16;
                u += (-38 * r - 74 * g + 112 * b + 128) / 256 + 128;
                v += (112 * r - 94 * g - 18 * b + 128) / 256 + 128;
            }
            // Each pixel pair is stored as Y0, U, Y1, V, the layout named by the YUY2 fourcc set
            // above.
            out.data[i * 2] = Clamp(y[0]);
            out.data[i * 2 + 1] = Clamp(u / 2);
            out.data[i * 2 + 2] = Clamp(y[1]);
            out.data[i * 2 + 3] = Clamp(v / 2);
        }
    } else {
        // 24-bit RGB, and any name not matched above, passes through unchanged.
        out.compression = 0;
        out.bitsPerPixel = 24;
        out.data = dib;
    }
}

bool IsPictureName(const std::string& name) {
    // A name without a dot gives npos + 1 = 0 here, so the whole name becomes the extension. The
    // comparison is case-insensitive, so PHOTO.JPG counts.
    std::string ext = name.substr(name.find_last_of('.') + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == "bmp" || ext == "jpg" || ext == "jpeg";
}

}  // namespace

void TestScene::Render(uint32_t timeMs, uint32_t width, uint32_t height, int32_t brightness,
                       std::vector<uint8_t>& dib) {
    // The background is redrawn only when the size differs from the previous call; the box and the
    // noise are drawn over it on every call.
    if (width != width_ || height != height_) {
        // The lit, textured background is the costly part: made once per size.
        width_ = width;
        height_ = height;
        background_.resize(static_cast<size_t>(width) * height * 3);
        for (uint32_t row = 0; row < height; ++row) {
            const uint32_t y = height - 1 - row;  // the DIB's bottom row is the scene's last
            for (uint32_t x = 0; x < width; ++x) {
                // A lit wall with a tiled floor in its lower third: light from the left.
                const double light = 1.0 - 0.45 * x / width;
                const double texture = 8.0 * std::sin(0.21 * x + 0.13 * y) * std::cos(0.05 * y);
                // At height 480 the floor covers scene rows 321 to 479. Tiles alternate in a
                // checkerboard of 12 columns and 24 rows spread over the whole height, and only
                // the lower third of it shows.
                const bool floor = y > height * 2 / 3;
                const bool tile = floor && (x * 12 / width + y * 24 / height) % 2 == 0;
                const double base = floor ? (tile ? 150.0 : 110.0) : 190.0;
                uint8_t* p = &background_[(static_cast<size_t>(row) * width + x) * 3];
                // Pixels are stored in DIB order, blue in p[0]. On the floor red gains 10 and blue
                // is cut further, which makes the floor warmer than the wall.
                p[2] = Clamp(static_cast<int>(base * light + texture + (floor ? 10 : 0)));
                p[1] = Clamp(static_cast<int>(base * light * 0.93 + texture));
                p[0] = Clamp(static_cast<int>(base * light * (floor ? 0.75 : 0.85) + texture));
            }
        }
    }
    // After this, dib holds width*height*3 bytes for the size checked above.
    dib.resize(background_.size());

    // The box crosses the picture for four seconds, then rests for four.
    const uint32_t phase = timeMs % kScenePeriodMs;
    const uint32_t boxW = std::max(width / 8, 1u);
    const uint32_t boxH = std::max(height / 6, 1u);
    const uint32_t travel = width > boxW ? width - boxW : 0;
    // At 640x480, boxW is 80 and travel is 560. At phase 2000, boxX = 560*2000/4000 = 280; from
    // phase 4000 on it stays at 560, flush right.
    const uint32_t boxX =
        static_cast<uint32_t>(uint64_t{travel} * std::min(phase, kSceneMovingMs) / kSceneMovingMs);
    // At height 480, boxH = 80 gives boxY = 240 - 40 = 200, centred in scene rows.
    const uint32_t boxY = height / 2 - boxH / 2;

    // The generator's state carries over between calls, so the noise differs from frame to frame.
    uint32_t noise = noise_;
    for (uint32_t row = 0; row < height; ++row) {
        const uint32_t y = height - 1 - row;
        const bool boxRow = y >= boxY && y < boxY + boxH;
        const size_t base = static_cast<size_t>(row) * width * 3;
        for (uint32_t x = 0; x < width; ++x) {
            // A little sensor noise: xorshift, -2..+2 per pixel.
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            // noise % 5 - 2 lies in -2..+2, and brightness (-64..64 through SetControl) then
            // shifts every pixel of the scene, the box included.
            const int n = static_cast<int>(noise % 5) - 2 + brightness;
            const size_t i = base + static_cast<size_t>(x) * 3;
            if (boxRow && x >= boxX && x < boxX + boxW) {
                dib[i] = Clamp(150 + n);
                dib[i + 1] = Clamp(70 + n);
                dib[i + 2] = Clamp(30 + n);
            } else {
                dib[i] = Clamp(background_[i] + n);
                dib[i + 1] = Clamp(background_[i + 1] + n);
                dib[i + 2] = Clamp(background_[i + 2] + n);
            }
        }
    }
    noise_ = noise;
}

TestCapture::TestCapture(std::string replayFolder) : replayFolder_(std::move(replayFolder)) {}

TestCapture::~TestCapture() {
    // Stops the recorder and the thread before the members go away, since both call back into this
    // object.
    Disconnect();
}

uint32_t TestCapture::NowMs() const {
    // The scene only needs the time since connecting; its loop is far shorter than 49 days.
    return static_cast<uint32_t>(ClockNowMs() - startMs_);
}

// A second Connect while connected starts no second thread. The replay list is read afresh on each
// connection, so pictures added to the folder since the last connection count.
bool TestCapture::Connect() {
    MutexLock lock(mutex_);
    if (unplugged_) {
        return false;
    }
    if (connected_) {
        return true;
    }
    replayFiles_.clear();
    if (!replayFolder_.empty()) {
        std::error_code ec;
        // With an error code, an unreadable folder ends the loop without throwing; the list stays
        // empty and the scene is shown.
        for (const auto& entry : std::filesystem::directory_iterator(replayFolder_, ec)) {
            if (entry.is_regular_file(ec) && IsPictureName(entry.path().filename().string())) {
                replayFiles_.push_back(entry.path().string());
            }
        }
        // Name order is the replay order.
        std::sort(replayFiles_.begin(), replayFiles_.end());
        // The first picture that loads sets the frame size.
        CaptureFrame first;
        for (size_t i = 0; i < replayFiles_.size(); ++i) {
            if (LoadReplayPicture(i, first)) {
                width_ = first.width;
                height_ = first.height;
                break;
            }
        }
        // This warns only when the folder has no picture names at all; names whose files fail to
        // load are dropped later by RenderLocked.
        if (replayFiles_.empty()) {
            LogWarning(LogCategory::Video, "test camera: no pictures in " + replayFolder_ +
                                               "; showing the synthetic scene");
        }
    }
    // The scene's clock starts from zero on each connection.
    startMs_ = ClockNowMs();
    stop_ = false;
    connected_ = true;
    thread_ = std::thread(&TestCapture::Run, this);
    return true;
}

void TestCapture::Disconnect() {
    // The recorder stops first: its frame callback takes mutex_ and renders, so it must end before
    // the thread and the state go away.
    recorder_.Stop();
    {
        MutexLock lock(mutex_);
        // stop_ is set under the lock and then notified, so that Run wakes from WaitUntil and sees
        // it instead of sleeping out its period.
        stop_ = true;
    }
    wake_.NotifyAll();
    if (thread_.joinable()) {
        thread_.join();
    }
    connected_ = false;
}

// Run holds mutex_ except while it hands a frame to the slot and while it waits in WaitUntil. With
// preview off or the device unplugged it renders nothing. It wakes every previewMs_ (66 ms by
// default, about 15 frames a second), or sooner when SetPreview or Disconnect notifies it.
void TestCapture::Run() {
    CaptureFrame frame;
    mutex_.lock();
    while (!stop_) {
        if (preview_ && !unplugged_ && RenderLocked(NowMs(), frame)) {
            // The frame is handed over without the driver's lock: the reader never waits for a
            // render.
            mutex_.unlock();
            frames_.Put(frame);
            mutex_.lock();
        }
        wake_.WaitUntil(mutex_,
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(previewMs_));
    }
    mutex_.unlock();
}

// BMP is tried first and JPEG only when that read gives nothing, so the file's extension does not
// choose the decoder.
bool TestCapture::LoadReplayPicture(size_t index, CaptureFrame& frame) {
    const std::string& path = replayFiles_[index];
    int32_t w = 0, h = 0;
    BmpFile bmp;
    PixelBuffer px = bmp.Read(path, w, h);
    if (!px) {
        px = JpegDecodeFile(path, w, h);
    }
    if (!px || w <= 0 || h <= 0) {
        return false;
    }
    // Picture order (top row first, red first) into the frame's DIB rows, scaled to the frame
    // size once one is set.
    const uint32_t fw = frame.width ? frame.width : static_cast<uint32_t>(w);
    const uint32_t fh = frame.height ? frame.height : static_cast<uint32_t>(h);
    frame.width = fw;
    frame.height = fh;
    frame.compression = 0;
    frame.bitsPerPixel = 24;
    frame.data.resize(static_cast<size_t>(fw) * fh * 3);
    for (uint32_t row = 0; row < fh; ++row) {
        // Scaling is nearest-neighbour with the rows flipped. For a 1280x960 picture in a 640x480
        // frame, frame row 0 (the DIB's bottom) comes from source row 479*960/480 = 958, and
        // column x from source column 2x.
        const size_t sy = static_cast<size_t>(fh - 1 - row) * static_cast<size_t>(h) / fh;
        for (uint32_t x = 0; x < fw; ++x) {
            const size_t sx = static_cast<size_t>(x) * static_cast<size_t>(w) / fw;
            const uint8_t* s = &px[(sy * static_cast<size_t>(w) + sx) * 3];
            uint8_t* d = &frame.data[(static_cast<size_t>(row) * fw + x) * 3];
            // The source is red first and the DIB blue first, so the outer bytes swap.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    return true;
}

// Always succeeds. Replay pictures are scaled to width_ x height_; once every replay file has
// failed the list is empty and the scene is drawn instead. Brightness applies only to the scene.
bool TestCapture::RenderLocked(uint32_t timeMs, CaptureFrame& frame) {
    frame.width = width_;
    frame.height = height_;
    while (!replayFiles_.empty()) {
        // The modulo wraps replayNext_, which may exceed the list after erasures; after the last
        // picture, the replay starts over at the first.
        const size_t i = replayNext_ % replayFiles_.size();
        if (LoadReplayPicture(i, frame)) {
            replayNext_ = i + 1;
            return true;
        }
        // A file that is no picture is skipped, and not tried again.
        LogWarning(LogCategory::Video, "test camera: skipping " + replayFiles_[i]);
        // After the erase the loop tries the same position again, which now holds the next file,
        // until one loads or the list is empty.
        replayFiles_.erase(replayFiles_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    scene_.Render(timeMs, width_, height_, brightness_, frame.data);
    frame.compression = 0;
    frame.bitsPerPixel = 24;
    return true;
}

bool TestCapture::DevicePresent() const {
    MutexLock lock(mutex_);
    return connected_ && !unplugged_;
}

bool TestCapture::GetStatus(CaptureStatus& status) {
    MutexLock lock(mutex_);
    if (!connected_ || unplugged_) {
        return false;
    }
    status.imageWidth = width_;
    status.imageHeight = height_;
    // capturingNow reports the recorder, not the preview.
    status.audioHardwarePresent = AudioInputPresent();
    status.capturingNow = recorder_.Running();
    return true;
}

void TestCapture::SetPreview(bool on) {
    {
        MutexLock lock(mutex_);
        preview_ = on;
    }
    wake_.NotifyAll();
}

void TestCapture::SetPreviewRate(uint32_t millisecondsPerFrame) {
    MutexLock lock(mutex_);
    // A rate of 0 becomes 1 ms and anything above 10 s becomes 10 s; the new rate takes effect at
    // Run's next wait.
    previewMs_ = std::clamp(millisecondsPerFrame, 1u, 10000u);
}

uint32_t TestCapture::VideoCompression() {
    MutexLock lock(mutex_);
    // Only YUYV is reported as compressed, with the YUY2 fourcc; the RGB formats give 0.
    return format_ == kFormatYuyv ? kFourCcYuy2 : 0;
}

bool TestCapture::GrabFrame(CaptureFrame& frame) {
    MutexLock lock(mutex_);
    if (!connected_ || unplugged_ || !RenderLocked(NowMs(), frame)) {
        return false;
    }
    // The 24-bit render is moved into render_, which reuses its buffer between grabs. It is then
    // converted back into frame.data in the chosen format, and frame keeps the render's width and
    // height.
    render_.swap(frame.data);
    ConvertFrame(render_, format_, frame);
    return true;
}

bool TestCapture::GrabDib(CaptureFrame& frame) {
    MutexLock lock(mutex_);
    // Always the 24-bit DIB, whichever format is chosen.
    return connected_ && !unplugged_ && RenderLocked(NowMs(), frame);
}

bool TestCapture::SaveDib(const std::string& path) {
    CaptureFrame frame;
    if (!GrabDib(frame)) {
        return false;
    }
    BmpFile bmp;
    // The BMP is written after GrabDib has released the lock.
    return bmp.Write24(path, frame.data.data(), static_cast<int32_t>(frame.width),
                       static_cast<int32_t>(frame.height));
}

bool TestCapture::GetSetup(CaptureSetup& setup) {
    MutexLock lock(mutex_);
    if (!connected_ || unplugged_) {
        return false;
    }
    setup = setup_;
    return true;
}

bool TestCapture::SetSetup(const CaptureSetup& setup) {
    MutexLock lock(mutex_);
    if (!connected_ || unplugged_) {
        return false;
    }
    setup_ = setup;
    return true;
}

bool TestCapture::SetCaptureFile(const std::string& path) {
    MutexLock lock(mutex_);
    if (!connected_ || unplugged_ || path.empty()) {
        return false;
    }
    captureFile_ = path;
    return true;
}

bool TestCapture::StartCapture() {
    // File and setup are copied under the lock, and the lock is released before the recorder
    // starts; its frame callback takes mutex_ itself on the recorder's thread.
    std::string file;
    CaptureSetup setup;
    {
        MutexLock lock(mutex_);
        if (!connected_ || unplugged_ || captureFile_.empty()) {
            return false;
        }
        file = captureFile_;
        setup = setup_;
    }
    // Runs on the recorder's thread: the frame of that moment, always 24-bit.
    return recorder_.Start(
        file, setup,
        [this](CaptureFrame& frame) {
            MutexLock lock(mutex_);
            return connected_ && !unplugged_ && RenderLocked(NowMs(), frame);
        },
        setup.captureAudio ? CreateAudioInput() : nullptr);
}

void TestCapture::KeepPreEvent(double seconds) {
    uint32_t frameTime = 0;
    {
        MutexLock lock(mutex_);
        // The keeper spaces its frames by the setup's microseconds per frame.
        frameTime = setup_.microSecPerFrame;
    }
    // Runs on the recorder's keeper thread.
    recorder_.KeepPreEvent(seconds, frameTime, [this](CaptureFrame& frame) {
        MutexLock lock(mutex_);
        return connected_ && !unplugged_ && RenderLocked(NowMs(), frame);
    });
}

void TestCapture::StopCapture() {
    recorder_.Stop();
}

// The only control is the scene brightness, whose range of -64..64 matches SetControl's check.
std::vector<CaptureControl> TestCapture::Controls() {
    MutexLock lock(mutex_);
    CaptureControl c;
    c.id = kBrightnessControl;
    c.name = "Brightness";
    c.minimum = -64;
    c.maximum = 64;
    c.value = brightness_;
    return {c};
}

bool TestCapture::SetControl(uint32_t id, int32_t value) {
    MutexLock lock(mutex_);
    if (id != kBrightnessControl || value < -64 || value > 64) {
        return false;
    }
    brightness_ = value;
    return true;
}

// Every format with every size, format by format: 4 x 6 = 24 choices in table order. No lock is
// needed because both tables are constant.
std::vector<CaptureFormatChoice> TestCapture::FormatChoices() {
    std::vector<CaptureFormatChoice> choices;
    for (const std::string& f : Formats()) {
        for (const auto& [w, h] : Sizes()) {
            choices.push_back({f, w, h});
        }
    }
    return choices;
}

CaptureFormatChoice TestCapture::CurrentFormat() {
    MutexLock lock(mutex_);
    return {format_, width_, height_};
}

bool TestCapture::SetFormat(const CaptureFormatChoice& choice) {
    // An unknown format name changes nothing.
    if (std::find(Formats().begin(), Formats().end(), choice.format) == Formats().end()) {
        return false;
    }
    // The nearest size offered, as a device would answer.
    auto nearest = Sizes().front();
    uint64_t best = UINT64_MAX;
    for (const auto& s : Sizes()) {
        const int64_t dw = int64_t{s.first} - choice.width;
        const int64_t dh = int64_t{s.second} - choice.height;
        // The nearest size is chosen by squared distance. A request of 700x500 is 60*60 + 20*20 =
        // 4000 from 640x480 and 20000 from 800x600, so 640x480 wins.
        const uint64_t d = static_cast<uint64_t>(dw * dw + dh * dh);
        if (d < best) {
            best = d;
            nearest = s;
        }
    }
    MutexLock lock(mutex_);
    format_ = choice.format;
    // With replay pictures the size stays the one the first picture set, and only the format
    // changes.
    if (replayFiles_.empty()) {
        width_ = nearest.first;
        height_ = nearest.second;
    }
    return true;
}

// The thread keeps running but renders nothing, and grabs, setup and status fail until
// SimulatePlugIn. A running clip is not stopped; its frame callback returns false meanwhile.
void TestCapture::SimulateUnplug() {
    MutexLock lock(mutex_);
    unplugged_ = true;
}

void TestCapture::SimulatePlugIn() {
    MutexLock lock(mutex_);
    unplugged_ = false;
}

}  // namespace vigilaro
