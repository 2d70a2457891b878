/*
 * Adapts a capture back end to the camera interface. Connect builds the back end from the driver
 * entry, or takes the one injected for tests, then restores the stored settings and caches status,
 * caps and set-up. Almost every later call first checks that the back end is connected and then
 * refreshes the cached copy it needs. Grabs choose a path by the back end's compression: a saved
 * DIB re-read and rewritten as 24-bit BMP, or a raw frame converted to packed 24-bit at the status
 * size. Dialogs go through the process-wide CameraDialogs pointer and do nothing while it is null.
 */
#include "video/vg_camera.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "picture/avi_file.h"
#include "picture/bmp_file.h"
#include "picture/pixel_buffer.h"
#include "settings/settings_record.h"
#include "video/camera_memory.h"
#include "video/camera_table.h"
#include "video/preview_holder.h"

namespace vigilaro {

namespace {

// Set once by the desktop program; null in tests and scripts, which makes every dialog method a
// no-op.
CameraDialogs* cameraDialogs = nullptr;
// File-scope, so it is shared by all cameras: while one camera's format dialog is open, another
// camera's call also returns at once.
bool formatDialogOpen = false;

// The one BMP writer of the frame grabs.
BmpFile& GrabWriter() {
    // One writer shared by every grab through the frame path, so its status text is whatever the
    // last grab left.
    static BmpFile writer;
    return writer;
}

// A grab that cannot be written whole (a full disk) leaves no file: a cut picture must never
// pass for the new one and be sent.
void WriteGrab(BmpFile& writer, const std::string& file, const uint8_t* pixels, int32_t width,
               int32_t height) {
    if (!writer.Write24(file, pixels, width, height)) {
        // Saved before std::remove, which may itself overwrite errno, so the message reports the
        // write's own failure.
        const int err = errno;
        std::remove(file.c_str());
        LogWarning(LogCategory::Video,
                   "the picture " + file + " could not be written: " +
                       (err == ENOSPC || err == EDQUOT ? std::string("disk full") : writer.status) +
                       " (" + std::strerror(err) + ")");
    }
}

}  // namespace

void SetCameraDialogs(CameraDialogs* dialogs) {
    cameraDialogs = dialogs;
}

VG_camera::VG_camera(CameraTable& table) : VG_camera0(table) {}

VG_camera::~VG_camera() {
    if (backend_) {
        backend_->Disconnect();
    }
}

void VG_camera::UseBackendForTests(std::unique_ptr<CaptureBackend> backend) {
    testBackend_ = std::move(backend);
}

bool VG_camera::Live() const {
    return backend_ && backend_->Connected();
}

void VG_camera::SetDriver(DriverEntry* entry, int position) {
    driverEntry = entry;
    driverPosition = static_cast<int16_t>(position);
    CreatePreview();
}

bool VG_camera::Connect() {
    if (!driverEntry || !holder) {
        return false;
    }
    holder->SetTitleSilently(GetName());
    if (backend_) {
        backend_->Disconnect();
    }
    // The test back end is moved out, so only the first Connect after UseBackendForTests uses it;
    // later calls build one from the driver entry. The old back end is disconnected first, so two
    // never run at once.
    backend_ = testBackend_ ? std::move(testBackend_) : CreateCaptureBackend(driverEntry->device);
    if (!backend_ || !backend_->Connect()) {
        LogWarning(LogCategory::Video, "cannot connect to " + GetName());
        return false;
    }
    // The format and the controls the user chose for this device last time, before the first
    // frame is shown.
    RestoreCameraSettings(*backend_, driverEntry->driverName);
    // Queried after the restore, so the cached status and set-up hold the restored format rather
    // than the driver's default.
    QueryStatus();
    PreviewOn();
    RefreshAudioFlag();
    SetCaptureDefaults();
    InstallFrameCallback();
    holder->FitToPicture();
    return true;
}

void VG_camera::InstallFrameCallback() {
    // The back end hands every grabbed frame over with its format: there is nothing else to
    // install, only whether the device is there to deliver them.
    frameCallbackInstalled = Live() ? 1 : 0;
}

bool VG_camera::QueryStatus() {
    return Live() && backend_->GetStatus(status);
}

bool VG_camera::QueryCaps() {
    if (!Live()) {
        return false;
    }
    // Only the overlay and display-dialog flags come from the back end; the source and format
    // dialogs are reported for every connected back end.
    caps.hasOverlay = backend_->HasOverlay();
    caps.hasVideoSourceDialog = true;
    caps.hasVideoFormatDialog = true;
    caps.hasVideoDisplayDialog = backend_->HasDisplayDialog();
    return true;
}

CaptureCaps VG_camera::GetCaps() {
    QueryCaps();
    return caps;
}

bool VG_camera::QuerySetup() {
    return Live() && backend_->GetSetup(setup);
}

bool VG_camera::IsRecording() {
    return QueryStatus() && status.capturingNow;
}

void VG_camera::SetPreviewRate(int fps) {
    if (fps <= 0) {
        return;
    }
    if (Live()) {
        // Milliseconds per frame by integer division: 15 fps gives 66 ms. The rate is still stored
        // while unconnected, but it reaches a back end only through a later call.
        backend_->SetPreviewRate(static_cast<uint32_t>(1000 / fps));
    }
    previewRate = static_cast<int16_t>(fps);
}

void VG_camera::PreviewOn() {
    // QueryCaps doubles as the connected check, so previewOn changes only when the back end is
    // there.
    if (QueryCaps()) {
        backend_->SetPreview(true);
        previewOn = true;
    }
}

void VG_camera::PreviewOff() {
    if (QueryCaps()) {
        backend_->SetPreview(false);
        previewOn = false;
    }
}

void VG_camera::GetPreviewSize(int& width, int& height) {
    // Not connected: status keeps the values from the last successful query.
    QueryStatus();
    if (useUserSize) {
        width = userWidth;
        height = userHeight;
    } else {
        width = static_cast<int>(status.imageWidth);
        height = static_cast<int>(status.imageHeight);
    }
}

void VG_camera::SetScale(bool on) {
    // A call while unconnected leaves scale_ as it was.
    if (Live()) {
        scale_ = on;
        if (holder && holder->Window()) {
            holder->Window()->Repaint();
        }
    }
}

void VG_camera::ApplyScaleAndTitle() {
    SetScale(useUserSize);
    if (holder) {
        holder->SetTitleSilently(GetName());
    }
}

void VG_camera::FullScreen() {
    if (!holder || holder->IsFullScreen()) {
        return;
    }
    SetScale(true);
    holder->EnterFullScreen();
}

void VG_camera::OnlyPreview() {
    if (!holder || holder->IsFullScreen()) {
        return;
    }
    SetScale(useUserSize);
    holder->EnterOnlyPreview();
}

bool VG_camera::LeaveFullScreen() {
    if (!holder || !holder->IsFullScreen()) {
        return false;
    }
    SetScale(useUserSize);
    holder->LeaveFullScreen(false);
    holder->SetTitleSilently(GetName());
    return true;
}

void VG_camera::GetFrameSize(uint16_t& width, uint16_t& height) {
    // No query: the size is the one cached by the last QueryStatus, truncated to 16 bits.
    width = static_cast<uint16_t>(status.imageWidth);
    height = static_cast<uint16_t>(status.imageHeight);
}

void VG_camera::VideoFormatDialog() {
    // A second call while the dialog is open returns at once.
    if (formatDialogOpen) {
        return;
    }
    formatDialogOpen = true;
    if (cameraDialogs && Live()) {
        cameraDialogs->VideoFormat(*this);
        // Stored only after the dialog closes, so the next Connect restores what the user chose
        // here.
        if (driverEntry) {
            RememberCameraSettings(*backend_, driverEntry->driverName);
        }
    }
    QueryStatus();
    if (holder) {
        // Fitted once for the new format and again after the preview size dialog may have changed
        // the user size.
        holder->FitToPicture();
    }
    Settings& s = table_.settings();
    if (cameraDialogs) {
        cameraDialogs->PreviewWindowSize(*this, s);
    }
    SetPreviewSize(s.view_user_size, s.view_user_width, s.view_user_height);
    if (holder) {
        holder->FitToPicture();
    }
    formatDialogOpen = false;
}

void VG_camera::VideoSourceDialog() {
    if (cameraDialogs && Live()) {
        cameraDialogs->VideoSource(*this);
        if (driverEntry) {
            RememberCameraSettings(*backend_, driverEntry->driverName);
        }
    }
}

void VG_camera::VideoDisplayDialog() {
    if (cameraDialogs && Live() && backend_->HasDisplayDialog()) {
        cameraDialogs->VideoDisplay(*this);
    }
}

void VG_camera::VideoCompressionDialog() {
    if (cameraDialogs && Live()) {
        cameraDialogs->VideoCompression(*this);
    }
}

void VG_camera::RefreshAudioFlag() {
    // Both queries must succeed; otherwise the flag keeps its previous value.
    if (QuerySetup() && QueryStatus()) {
        audioFlag = setup.captureAudio || status.audioHardwarePresent;
    }
}

void VG_camera::SetCaptureDefaults() {
    if (QuerySetup()) {
        setup.yield = true;
        setup.abortLeftMouse = false;
        setup.abortRightMouse = false;
        backend_->SetSetup(setup);
    }
}

namespace {
// The clip codec: the stored choice, or Motion-JPEG at quality 75 until one is chosen.
std::array<uint8_t, 44> ClipCodec(const Settings& s) {
    // Returns a 44-byte option block that is passed to the set-up as it is.
    return s.avi_codec_chosen ? s.avi_codec_options : MotionJpegOptions(75);
}
}  // namespace

bool VG_camera::StartRecording(const std::string& file) {
    if (IsRecording() || !QuerySetup()) {
        return false;
    }
    // setup is reused from call to call, so the limit left by an earlier StartRecordingFor is
    // cleared here. The chain below stops at the first failing step, so no file is set or capture
    // started after a rejected set-up.
    setup.limitEnabled = false;
    setup.codec = ClipCodec(table_.settings());
    return backend_->SetSetup(setup) && backend_->SetCaptureFile(file) && backend_->StartCapture();
}

bool VG_camera::StartRecordingFor(const std::string& file, int seconds) {
    if (IsRecording() || !QuerySetup()) {
        return false;
    }
    setup.timeLimit = static_cast<uint16_t>(seconds);
    setup.limitEnabled = true;
    setup.codec = ClipCodec(table_.settings());
    return backend_->SetSetup(setup) && backend_->SetCaptureFile(file) && backend_->StartCapture();
}

void VG_camera::KeepPreEvent(double seconds) {
    if (backend_) {
        backend_->KeepPreEvent(seconds);
    }
}

void VG_camera::SetRecordingRate(int fps) {
    if (fps > 0 && QuerySetup()) {
        // Microseconds per frame by integer division: 30 fps gives 33333.
        setup.microSecPerFrame = static_cast<uint32_t>(1000000 / fps);
        backend_->SetSetup(setup);
    }
}

void VG_camera::AudioOn() {
    if (QuerySetup()) {
        setup.captureAudio = true;
        backend_->SetSetup(setup);
    }
}

void VG_camera::AudioOff() {
    if (QuerySetup()) {
        setup.captureAudio = false;
        backend_->SetSetup(setup);
    }
}

void VG_camera::StopRecording() {
    if (IsRecording()) {
        backend_->StopCapture();
    }
    // Runs even when nothing was recording, replacing any text set by SetPreviewTitle.
    ShowNameAsTitle();
}

void VG_camera::SetPreviewTitle(const std::string& text) {
    if (holder) {
        holder->ShowTitle(text);
    }
}

void VG_camera::ShowNameAsTitle() {
    if (holder) {
        holder->ShowTitle(GetName());
    }
}

std::string VG_camera::GetName() {
    return driverEntry ? driverEntry->DisplayName(driverPosition) : std::string();
}

bool VG_camera::FrameReady() {
    return Live() && backend_->HasFrame();
}

bool VG_camera::GrabToFileNamed(const std::string& file) {
    // Returns true whichever path runs, even when that path wrote nothing.
    if (Live() && backend_->VideoCompression() != 0) {
        GrabBySaveDib(file);
    } else {
        GrabByFrameCallback(file);
    }
    return true;
}

void VG_camera::GrabBySaveDib(const std::string& file) {
    // One attempt: a caller that found no frame ready asks again on a later tick.
    if (!Live() || !backend_->SaveDib(file)) {
        return;
    }
    // Whatever the depth the DIB was saved in, the file becomes a 24-bit BMP.
    BmpFile bmp;
    int32_t w = 0, h = 0;
    PixelBuffer px = bmp.Read(file, w, h);
    // Reads back what SaveDib wrote, swaps the red and blue bytes and reverses the row order in
    // place, then overwrites the same file.
    if (!px || !SwapRedBlue(px.get(), w, h) || !FlipRows(px.get(), static_cast<size_t>(w) * 3, h)) {
        LogWarning(LogCategory::Video,
                   "the saved frame " + file + " cannot be read: " + bmp.status);
        return;
    }
    WriteGrab(bmp, file, px.get(), w, h);
}

void VG_camera::GrabByFrameCallback(const std::string& file) {
    CaptureFrame frame;
    // To24Bit needs the cached status size; a frame that does not match it is dropped and no file
    // is touched.
    if (!Live() || !backend_->GrabFrame(frame) || !To24Bit(frame)) {
        return;
    }
    WriteGrab(GrabWriter(), file, frame.data.data(), static_cast<int32_t>(frame.width),
              static_cast<int32_t>(frame.height));
}

bool VG_camera::GrabToMemory(PixelBuffer& pixels, int32_t& width, int32_t& height,
                             size_t& rowBytes) {
    CaptureFrame frame;
    if (!Live()) {
        return false;
    }
    // A compressed format is decoded by the back end, as for the DIB it saves.
    const bool ok = backend_->VideoCompression() != 0
                        ? backend_->GrabDib(frame)
                        : backend_->GrabFrame(frame) && To24Bit(frame);
    // Computed from the frame even when the grab failed; a default frame gives 0, which is refused
    // together with ok being false.
    const size_t bytes = size_t{frame.width} * frame.height * 3;
    // pixels is assigned only after ok and both size checks pass, so a refused grab never
    // allocates.
    if (!ok || bytes == 0 || frame.data.size() < bytes || !(pixels = AllocatePixels(bytes))) {
        return false;
    }
    std::memcpy(pixels.get(), frame.data.data(), bytes);
    width = static_cast<int32_t>(frame.width);
    height = static_cast<int32_t>(frame.height);
    rowBytes = size_t{frame.width} * 3;
    return true;
}

bool VG_camera::To24Bit(CaptureFrame& frame) const {
    const uint32_t w = status.imageWidth;
    const uint32_t h = status.imageHeight;
    if (w == 0 || h == 0) {
        return false;
    }
    const size_t pixels = size_t{w} * h;
    // Integer division guesses the depth from the buffer length: at 640x480, 921600 bytes give 3
    // and 1228800 give 4. A shorter buffer of 600000 bytes gives 1, passes the length check and is
    // then refused by the depth test below.
    const size_t bytesPerPixel = frame.data.size() / w / h;
    // A frame shorter than the status size promises (the format changed between the status
    // query and the grab) is not taken: its rows would be misread.
    if (bytesPerPixel == 0 || frame.data.size() < pixels * bytesPerPixel) {
        return false;
    }
    frame.width = w;
    frame.height = h;
    if (bytesPerPixel == 2) {
        std::vector<uint8_t> rgb(pixels * 3);
        // Spreads each 5-bit field over 0..255 and truncates: 31 gives 255, 16 gives 131.
        constexpr double kScale = 255.0 / 31.0;
        for (size_t i = 0; i < pixels; ++i) {
            // Two bytes, low byte first; the top bit is not read.
            const unsigned v = frame.data[i * 2] | (frame.data[i * 2 + 1] << 8);
            rgb[i * 3] = static_cast<uint8_t>(std::trunc((v & 0x1F) * kScale));
            rgb[i * 3 + 1] = static_cast<uint8_t>(std::trunc(((v >> 5) & 0x1F) * kScale));
            rgb[i * 3 + 2] = static_cast<uint8_t>(std::trunc(((v >> 10) & 0x1F) * kScale));
        }
        frame.data.swap(rgb);
    } else if (bytesPerPixel == 4) {
        // Compacts in place from the front. Each write lands at or before the read position, so no
        // source byte is overwritten before it is read. The vector keeps its length, and only the
        // first pixels*3 bytes are used.
        for (size_t i = 0; i < pixels; ++i) {
            frame.data[i * 3] = frame.data[i * 4];
            frame.data[i * 3 + 1] = frame.data[i * 4 + 1];
            frame.data[i * 3 + 2] = frame.data[i * 4 + 2];
        }
    } else if (bytesPerPixel != 3) {
        return false;
    }
    frame.bitsPerPixel = 24;
    return true;
}

}  // namespace vigilaro
