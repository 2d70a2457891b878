/*
 * Runs person checks on saved pictures. CheckPicture decodes a JPEG or BMP, asks the detector for
 * boxes and may draw them back into the same file. PersonChecker does this on its own thread:
 * Check queues jobs under the mutex, Run takes them one at a time, and TakeResult hands out the
 * results in order. WaitIdle blocks until no job waits or runs.
 */
#include "motion/person_filter.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "picture/bmp_file.h"
#include "picture/jpeg_codec.h"
#include "picture/picture_error.h"
#include "picture/pixel_buffer.h"
#include "picture/text_overlay.h"

namespace vigilaro {

void DrawPersonBoxes(uint8_t* rgb, int32_t width, int32_t height,
                     const std::vector<PersonBox>& boxes) {
    std::vector<PixelRect> rects;
    for (const PersonBox& b : boxes) {
        rects.push_back({b.x, b.y, b.width, b.height});
    }
    DrawGreenFrames(rgb, width, height, rects);
}

namespace {

// The comparison ignores case, so "A.JPG" counts as ".jpg".
bool EndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    if (s.size() < t.size()) {
        return false;
    }
    return std::equal(t.begin(), t.end(), s.end() - static_cast<ptrdiff_t>(t.size()),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

}  // namespace

PersonCheck CheckPicture(PersonDetector& detector, const std::string& picture, bool drawBoxes) {
    PersonCheck check;
    check.picture = picture;
    // Every name not ending in .jpg or .jpeg is read as a BMP.
    const bool jpeg = EndsWith(picture, ".jpg") || EndsWith(picture, ".jpeg");
    int32_t width = 0;
    int32_t height = 0;
    PixelBuffer pixels;
    if (jpeg) {
        pixels = JpegDecodeFile(picture, width, height);
        if (!pixels) {
            check.problem = ConversionError();
        }
    } else {
        BmpFile bmp;
        pixels = bmp.Read(picture, width, height);
        if (!pixels) {
            check.problem = picture + ": " + bmp.status;
        }
    }
    if (!pixels) {
        return check;
    }
    check.boxes = detector.Find(pixels.get(), width, height);
    check.persons = static_cast<int>(check.boxes.size());
    // The file is rewritten only when drawing was asked for and at least one box was found.
    if (!drawBoxes || check.boxes.empty()) {
        return check;
    }
    DrawPersonBoxes(pixels.get(), width, height, check.boxes);
    bool written = false;
    if (jpeg) {
        written = JpegEncode(picture, pixels.get(), width, height, 1, 90);
    } else {
        const size_t rowBytes = static_cast<size_t>(width) * 3;
        // The buffer's channel and row order is turned round before Write24 writes it.
        SwapRedBlue(pixels.get(), width, height);
        FlipRows(pixels.get(), rowBytes, height);
        BmpFile bmp;
        written = bmp.Write24(picture, pixels.get(), width, height);
    }
    if (!written) {
        check.problem = "the boxes could not be drawn into " + picture;
    }
    return check;
}

// The worker thread starts at construction and runs Run until the destructor stops it.
PersonChecker::PersonChecker(std::unique_ptr<PersonDetector> detector)
    : detector_(std::move(detector)), thread_([this] { Run(); }) {}

// Jobs still waiting when stop_ is set are dropped without results; join waits for a running check
// to end.
PersonChecker::~PersonChecker() {
    {
        MutexLock lock(mutex_);
        stop_ = true;
    }
    wake_.NotifyAll();
    thread_.join();
}

void PersonChecker::Check(const std::string& picture, bool drawBoxes) {
    {
        MutexLock lock(mutex_);
        // When the queue is full, the oldest waiting job gives way and is reported as a result
        // with a problem, so each queued picture still yields exactly one result.
        if (jobs_.size() >= kMaxWaiting) {
            PersonCheck dropped;
            dropped.picture = jobs_.front().picture;
            dropped.problem = "not checked: too many pictures waiting";
            results_.push_back(std::move(dropped));
            jobs_.pop_front();
        }
        jobs_.push_back({picture, drawBoxes});
    }
    wake_.NotifyAll();
}

std::optional<PersonCheck> PersonChecker::TakeResult() {
    MutexLock lock(mutex_);
    if (results_.empty()) {
        return std::nullopt;
    }
    PersonCheck r = std::move(results_.front());
    results_.pop_front();
    return r;
}

void PersonChecker::WaitIdle() {
    MutexLock lock(mutex_);
    // idle_ is notified after every job and on stop, so the loop wakes to test both conditions
    // again.
    while (!jobs_.empty() || busy_) {
        idle_.Wait(mutex_);
    }
}

void PersonChecker::Run() {
    for (;;) {
        Job job;
        {
            MutexLock lock(mutex_);
            while (!stop_ && jobs_.empty()) {
                wake_.Wait(mutex_);
            }
            // A stop request wins over jobs still waiting.
            if (stop_) {
                busy_ = false;
                idle_.NotifyAll();
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
        }
        PersonCheck result;
        // Without a detector, every job still yields a result that carries a problem.
        if (detector_) {
            result = CheckPicture(*detector_, job.picture, job.drawBoxes);
        } else {
            result.picture = job.picture;
            result.problem = "no person detector in this build";
        }
        if (!result.problem.empty()) {
            LogWarning(LogCategory::Motion, "person check: " + result.problem);
        }
        {
            MutexLock lock(mutex_);
            results_.push_back(std::move(result));
            busy_ = false;
        }
        idle_.NotifyAll();
    }
}

}  // namespace vigilaro
