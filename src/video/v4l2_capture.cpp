/*
 * Implements the capture back end for a video device opened through V4l2Ops. Run, started by
 * Connect, reads RGB24 frames from the device and keeps only the newest in newest_. At the preview
 * rate it converts one of them to a bottom-up DIB for the frame slot; grabs, saves, clips and the
 * pre-event keeper all convert the same newest frame. When a read reports the device gone or
 * failed, Run closes it and tries to reopen it at the wanted size, pausing a second after each
 * failed attempt. deviceMutex_ guards the device and mutex_ the shared state, and where both are
 * held deviceMutex_ is taken first.
 */
#include "video/v4l2_capture.h"

#include <chrono>
#include <cstring>

#include "base/log.h"
#include "base/stopwatch.h"
#include "picture/bmp_file.h"

namespace vigilaro {

namespace {
// A frame wait short enough that the main thread gets the device within a tenth of a second.
constexpr int kFrameWaitMs = 100;
// The pause between reopen attempts while the device is missing.
constexpr auto kReconnectPause = std::chrono::seconds(1);

// Top-down RGB rows into a packed bottom-up blue-green-red DIB.
void RgbToDib(const uint8_t* rgb, uint32_t width, uint32_t height, std::vector<uint8_t>& dib) {
    // Each dib row is width*3 bytes with no padding. RGB row 0 lands in the DIB's last row, and
    // each pixel's red and blue bytes swap.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    dib.resize(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* s = rgb + static_cast<size_t>(y) * rowBytes;
        uint8_t* d = &dib[static_cast<size_t>(height - 1 - y) * rowBytes];
        for (size_t x = 0; x < rowBytes; x += 3) {
            d[x] = s[x + 2];
            d[x + 1] = s[x + 1];
            d[x + 2] = s[x];
        }
    }
}

}  // namespace

V4l2Capture::V4l2Capture(std::string path, V4l2Ops& ops) : path_(std::move(path)), device_(ops) {}

V4l2Capture::~V4l2Capture() {
    Disconnect();
}

// The caller holds deviceMutex_, as Connect and Run do. If sizing or streaming fails after
// opening, the device is closed again, so a failed attempt leaves it closed. width_ and height_
// take the size the device actually accepted, which may differ from the size asked for.
bool V4l2Capture::OpenAndStream() {
    if (!device_.Open(path_)) {
        return false;
    }
    uint32_t w, h;
    {
        MutexLock lock(mutex_);
        w = wantWidth_;
        h = wantHeight_;
    }
    if (!device_.SetSize(w, h) || !device_.StartStreaming()) {
        device_.Close();
        return false;
    }
    MutexLock lock(mutex_);
    width_ = device_.Width();
    height_ = device_.Height();
    return true;
}

bool V4l2Capture::Connect() {
    // When already connected, no second reader thread is started.
    if (connected_) {
        return true;
    }
    {
        MutexLock dev(deviceMutex_);
        // The size the device has now is the one wanted, until the format dialog changes it.
        if (!device_.Open(path_)) {
            return false;
        }
        {
            MutexLock lock(mutex_);
            wantWidth_ = device_.Width();
            wantHeight_ = device_.Height();
        }
        // The device is closed after its size is read, then opened again through the same path Run
        // uses for reconnecting.
        device_.Close();
        if (!OpenAndStream()) {
            return false;
        }
    }
    // present_ and connected_ are set before the thread starts, so grabs succeed as soon as the
    // first frame arrives.
    present_ = true;
    connected_ = true;
    {
        MutexLock lock(mutex_);
        stop_ = false;
    }
    thread_ = std::thread(&V4l2Capture::Run, this);
    return true;
}

void V4l2Capture::Disconnect() {
    // The recorder stops first, because its callback reads newest_. The thread is then stopped and
    // joined before the device is closed under its own lock.
    recorder_.Stop();
    {
        MutexLock lock(mutex_);
        stop_ = true;
    }
    wake_.NotifyAll();
    if (thread_.joinable()) {
        thread_.join();
    }
    MutexLock dev(deviceMutex_);
    device_.Close();
    connected_ = false;
    present_ = false;
}

// deviceMutex_ is locked and unlocked by hand because each branch releases it at a different
// point. ReadFrame waits at most kFrameWaitMs with the device lock held, which bounds how long
// Controls, SetControl or SetFormat wait on the main thread.
void V4l2Capture::Run() {
    std::vector<uint8_t> raw;
    uint32_t rawWidth = 0, rawHeight = 0;
    Stopwatch sincePreview;
    sincePreview.Clear();
    CaptureFrame previewFrame;
    for (;;) {
        {
            MutexLock lock(mutex_);
            if (stop_) {
                return;
            }
        }
        deviceMutex_.lock();
        if (!device_.Streaming()) {
            // The device is not streaming, for instance after a read found it gone and closed it;
            // reopening uses the wanted size.
            const bool back = OpenAndStream();
            deviceMutex_.unlock();
            if (back) {
                LogInfo(LogCategory::Video, path_ + " is back");
                present_ = true;
                continue;
            }
            // The pause is a wait on wake_, which Disconnect notifies after setting stop_; the
            // loop checks stop_ each time it wakes.
            const auto deadline = std::chrono::steady_clock::now() + kReconnectPause;
            MutexLock lock(mutex_);
            while (!stop_ && wake_.WaitUntil(mutex_, deadline)) {
            }
            continue;
        }
        const V4l2Device::ReadResult r =
            device_.ReadFrame(kFrameWaitMs, [&](const uint8_t* rgb, uint32_t w, uint32_t h) {
                // Copies w*h*3 bytes into raw, so nothing of the device's buffer is kept after the
                // read.
                raw.assign(rgb, rgb + static_cast<size_t>(w) * h * 3);
                rawWidth = w;
                rawHeight = h;
            });
        // Closing here sends the next loop through the reopen branch, and present_ false makes
        // grabs and status fail meanwhile.
        if (r == V4l2Device::ReadResult::Gone || r == V4l2Device::ReadResult::Failed) {
            device_.Close();
            deviceMutex_.unlock();
            present_ = false;
            LogWarning(LogCategory::Video, path_ + " is gone; waiting for it to come back");
            continue;
        }
        deviceMutex_.unlock();
        // Any other result, such as no frame within the wait, simply loops and checks stop_ again.
        if (r != V4l2Device::ReadResult::Frame) {
            continue;
        }
        bool toPreview = false;
        {
            MutexLock lock(mutex_);
            // The swap hands the new frame over without a copy, and raw gets the old buffer to
            // overwrite next time. newestNumber_ counts every frame read.
            newest_.swap(raw);
            width_ = rawWidth;
            height_ = rawHeight;
            ++newestNumber_;
            // Only the preview conversion happens under mutex_; the Put into the slot comes after
            // the lock is released.
            if (preview_ && sincePreview.ElapsedMs(previewMs_)) {
                sincePreview.Start();
                toPreview = true;
                previewFrame.width = width_;
                previewFrame.height = height_;
                previewFrame.compression = 0;
                previewFrame.bitsPerPixel = 24;
                RgbToDib(newest_.data(), width_, height_, previewFrame.data);
            }
        }
        if (toPreview) {
            frames_.Put(previewFrame);
        }
    }
}

bool V4l2Capture::GetStatus(CaptureStatus& status) {
    if (!connected_ || !present_) {
        return false;
    }
    MutexLock lock(mutex_);
    status.imageWidth = width_;
    status.imageHeight = height_;
    status.audioHardwarePresent = AudioInputPresent();
    status.capturingNow = recorder_.Running();
    return true;
}

void V4l2Capture::SetPreview(bool on) {
    MutexLock lock(mutex_);
    preview_ = on;
}

void V4l2Capture::SetPreviewRate(uint32_t millisecondsPerFrame) {
    MutexLock lock(mutex_);
    previewMs_ = millisecondsPerFrame;
}

// Returns false before the first frame, after SetFormat has cleared it, or while the device is
// gone. Otherwise the newest RGB frame is converted afresh on each call.
bool V4l2Capture::NewestAsDib(CaptureFrame& frame) {
    if (!connected_ || !present_) {
        return false;
    }
    MutexLock lock(mutex_);
    if (newest_.empty()) {
        return false;
    }
    frame.width = width_;
    frame.height = height_;
    frame.compression = 0;
    frame.bitsPerPixel = 24;
    RgbToDib(newest_.data(), width_, height_, frame.data);
    return true;
}

bool V4l2Capture::HasFrame() const {
    if (!DevicePresent()) {
        return false;
    }
    MutexLock lock(mutex_);
    return !newest_.empty();
}

// Both grabs give the same 24-bit DIB, since the frames kept are always RGB24.
bool V4l2Capture::GrabFrame(CaptureFrame& frame) {
    return NewestAsDib(frame);
}

bool V4l2Capture::GrabDib(CaptureFrame& frame) {
    return NewestAsDib(frame);
}

bool V4l2Capture::SaveDib(const std::string& path) {
    CaptureFrame frame;
    if (!NewestAsDib(frame)) {
        return false;
    }
    BmpFile bmp;
    return bmp.Write24(path, frame.data.data(), static_cast<int32_t>(frame.width),
                       static_cast<int32_t>(frame.height));
}

bool V4l2Capture::StartCapture() {
    std::string file;
    CaptureSetup setup;
    {
        // The file and setup are copied under the lock; the recorder's callback then takes the
        // lock itself through NewestAsDib.
        MutexLock lock(mutex_);
        file = captureFile_;
        setup = setup_;
    }
    if (!connected_ || file.empty()) {
        return false;
    }
    // Runs on the recorder's thread.
    return recorder_.Start(
        file, setup, [this](CaptureFrame& frame) { return NewestAsDib(frame); },
        setup.captureAudio ? CreateAudioInput() : nullptr);
}

void V4l2Capture::KeepPreEvent(double seconds) {
    uint32_t frameTime = 0;
    {
        MutexLock lock(mutex_);
        frameTime = setup_.microSecPerFrame;
    }
    // Runs on the recorder's keeper thread.
    recorder_.KeepPreEvent(seconds, frameTime,
                           [this](CaptureFrame& frame) { return NewestAsDib(frame); });
}

bool V4l2Capture::GetSetup(CaptureSetup& setup) {
    if (!connected_) {
        return false;
    }
    MutexLock lock(mutex_);
    setup = setup_;
    return true;
}

bool V4l2Capture::SetSetup(const CaptureSetup& setup) {
    if (!connected_) {
        return false;
    }
    MutexLock lock(mutex_);
    setup_ = setup;
    return true;
}

bool V4l2Capture::SetCaptureFile(const std::string& path) {
    if (!connected_ || path.empty()) {
        return false;
    }
    MutexLock lock(mutex_);
    captureFile_ = path;
    return true;
}

std::vector<CaptureControl> V4l2Capture::Controls() {
    MutexLock dev(deviceMutex_);
    return device_.Controls();
}

bool V4l2Capture::SetControl(uint32_t id, int32_t value) {
    MutexLock dev(deviceMutex_);
    return device_.SetControl(id, value);
}

std::vector<CaptureFormatChoice> V4l2Capture::FormatChoices() {
    std::vector<CaptureFormatChoice> choices;
    MutexLock dev(deviceMutex_);
    for (const V4l2FormatSize& s : device_.FormatSizes()) {
        // A format without a description is shown by its fourcc text.
        choices.push_back(
            {s.description.empty() ? FourCcText(s.fourcc) : s.description, s.width, s.height});
    }
    return choices;
}

CaptureFormatChoice V4l2Capture::CurrentFormat() {
    MutexLock lock(mutex_);
    // The format is always reported as RGB24, since libv4l2 converts to it and only the size
    // varies.
    return {"RGB24", width_, height_};
}

bool V4l2Capture::SetFormat(const CaptureFormatChoice& choice) {
    MutexLock dev(deviceMutex_);
    {
        MutexLock lock(mutex_);
        wantWidth_ = choice.width;
        wantHeight_ = choice.height;
        // Clearing newest_ keeps grabs from returning a frame of the old size until the first
        // frame of the new size arrives.
        newest_.clear();
    }
    // libv4l2 converts whatever the device sends to RGB24; the size is what changes. Without
    // the device (unplugged) the size waits for it.
    if (!device_.IsOpen()) {
        return true;
    }
    // The device lock is held throughout, so Run cannot read while streaming stops and restarts.
    // width_ and height_ take what the device accepted, and the result is false when either the
    // sizing or the restart failed.
    device_.StopStreaming();
    const bool sized = device_.SetSize(choice.width, choice.height);
    const bool streaming = device_.StartStreaming();
    MutexLock lock(mutex_);
    width_ = device_.Width();
    height_ = device_.Height();
    return sized && streaming;
}

}  // namespace vigilaro
