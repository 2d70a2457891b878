#pragma once
// Records a capture camera's frames into a clip on a thread of its own: an AVI clip, or an
// H.264 MP4 clip when the path ends in ".mp4". One frame per frame time of the capture set-up,
// each written at the position its moment falls on, so a frame the device was late with is held
// on screen and the clip plays in real time. It ends at Stop, at the set-up's time limit, or
// when the device delivers nothing for a second (the clip is closed and plays up to its last
// frame).
//
// While KeepPreEvent is on, a thread of its own keeps the last seconds of frames (as JPEG
// pictures, in a ring of bounded size) while no clip runs; the next clip begins with them. MP4
// clips from a capture camera are silent.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "picture/avi_file.h"
#include "picture/avi_writer.h"
#include "picture/mp4_writer.h"
#include "picture/pre_event_ring.h"
#include "platform/audio_input.h"
#include "video/capture_backend.h"

namespace vigilaro {

class ClipRecorder {
public:
    // Gives the newest frame as a packed 24-bit DIB; false when there is none. Runs on the
    // recorder's thread.
    using FrameSource = std::function<bool(CaptureFrame&)>;

    ClipRecorder() = default;
    ~ClipRecorder();
    ClipRecorder(const ClipRecorder&) = delete;
    ClipRecorder& operator=(const ClipRecorder&) = delete;

    // False when a recording is running, the first frame cannot be had or the clip cannot be
    // created (the reason in Error()). With an audio input
    // that starts, the clip gets its sound; without one it is silent.
    bool Start(const std::string& path, const CaptureSetup& setup, FrameSource source,
               std::unique_ptr<AudioInput> audio = nullptr);
    // Ends the recording and closes the clip (index and header written).
    void Stop();
    // True from Start until the clip is closed, by Stop or by the recorder itself.
    bool Running() const { return running_; }
    // Why the last recording ended early, empty when it did not.
    std::string Error() const;

    // Keeps the frames of the last `seconds` from source, one per frame time, for the next
    // clip; 0 stops keeping them (and forgets them). Call it from the thread that calls Start.
    void KeepPreEvent(double seconds, uint32_t microSecPerFrame, FrameSource source);
    // Pictures held for the next clip now.
    size_t PreEventPictures() const;

private:
    // Runs on the recorder's thread.
    void Run(AviClipFormat format, CaptureSetup setup, CaptureFrame first,
             std::vector<CodedPicture> before, int64_t startedAt);
    bool Refuse(const std::string& why);
    // Runs on the keeper's thread.
    void Keep(uint32_t microSecPerFrame);
    void StopKeeping();

    FrameSource source_;
    std::unique_ptr<AudioInput> audio_;
    std::unique_ptr<AviWriter> writer_;
    std::unique_ptr<Mp4Writer> mp4_;
    std::string path_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::string error_;
    std::atomic<bool> running_{false};

    FrameSource keepSource_;
    std::unique_ptr<FrameRing> ring_;  // guarded by mutex_
    bool keepStop_ = false;
    std::thread keeper_;  // last: it stops before the rest goes
};

}  // namespace vigilaro
