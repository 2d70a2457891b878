/*
 * Tests watched cameras for motion on a pool of worker threads. WatchRuleFor builds a camera's
 * rule from the settings and its override, and Watch and Forget keep the set of shared Camera
 * records. Offer checks through TestDue that a test is due and that none is running for that
 * camera, then queues a job. Work threads take jobs in order, run Compare against the camera's
 * reference and mask, and queue results for TakeResults. The queue, the counters and the camera
 * flags sit under one mutex, while a busy camera's pictures belong to its job.
 */
#include "motion/watch_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/log.h"
#include "motion/frame_compare.h"
#include "settings/file_copy.h"

namespace vigilaro {

namespace {

TimeWindowSettings WindowOf(const WatchHours& h) {
    TimeWindowSettings w;
    w.always = h.always;
    // Watch hours are minutes after midnight in 24-hour form: 1350 becomes 22:30.
    w.format24h = true;
    w.fromHour = h.from / 60;
    w.fromMinute = h.from % 60;
    w.toHour = h.to / 60;
    w.toMinute = h.to % 60;
    w.second = h.second;
    w.from2Hour = h.from2 / 60;
    w.from2Minute = h.from2 % 60;
    w.to2Hour = h.to2 / 60;
    w.to2Minute = h.to2 % 60;
    return w;
}

uint64_t Milliseconds(double seconds) {
    // 1.5 s gives 1500 ms; zero, negative and NaN give 0, and the cap keeps the cast in range.
    const double ms = std::floor(seconds * 1000.0);
    return ms > 0 ? static_cast<uint64_t>(std::min(ms, 1e15)) : 0;
}

RawDib Copy(const RawDib& dib) {
    RawDib copy;
    // A null source gives an empty copy, and so does a failed allocation.
    if (!dib) {
        return copy;
    }
    copy.block = AllocatePixels(dib.size);
    if (copy.block) {
        std::memcpy(copy.block.get(), dib.block.get(), dib.size);
        copy.size = dib.size;
    }
    return copy;
}

std::string CameraMaskPath(const std::string& folder, const std::string& camera, int32_t width,
                           int32_t height) {
    const std::string name = CameraMaskFileName(camera, width, height);
    return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

WatchRule WatchRuleFor(const std::string& camera, const Settings& s,
                       const std::vector<WatchOverride>& overrides) {
    WatchRule r;
    r.thresholdPct = s.md_threshold_pct;
    r.pixelDiff = s.md_pixel_diff;
    // Clamped to at least 1, so a detection always needs at least one frame over the threshold.
    r.confirmCount = std::max<int16_t>(s.md_confirm_count, 1);
    // md_often gives interval 0: every offered frame is due.
    r.intervalMs = s.md_often ? 0 : Milliseconds(s.md_interval_s);
    r.pauseMs = s.md_pause ? Milliseconds(s.md_pause_s) : 0;
    r.window = DetectorWindow(s);
    // Previous wins when both flags are set; with neither, the reference is the start picture.
    r.reference = s.md_ref_previous   ? WatchRule::Reference::Previous
                  : s.md_ref_nodetect ? WatchRule::Reference::NoDetection
                                      : WatchRule::Reference::Start;
    const WatchOverride* o = FindWatchOverride(overrides, camera);
    if (!o) {
        return r;
    }
    // An override replaces a value only when it is positive, and zero keeps the general setting;
    // actAfter is capped at INT16_MAX to fit its field.
    if (o->thresholdPct > 0) {
        r.thresholdPct = static_cast<float>(o->thresholdPct);
    }
    if (o->pixelDifference > 0) {
        r.pixelDiff = static_cast<int16_t>(o->pixelDifference);
    }
    if (o->actAfter > 0) {
        r.confirmCount = static_cast<int16_t>(std::min<int64_t>(o->actAfter, INT16_MAX));
    }
    // Hours that do not parse keep the detector's window.
    if (const auto hours = ParseWatchHours(o->hours)) {
        r.window = WindowOf(*hours);
    }
    return r;
}

std::string FileSafeCameraName(const std::string& camera) {
    std::string safe;
    for (const char c : camera) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    return safe.find_first_not_of('_') == std::string::npos ? "camera" : safe;
}

std::string CameraMaskFileName(const std::string& camera, int32_t width, int32_t height) {
    return "mask_" + FileSafeCameraName(camera) + "_" + std::to_string(width) + "x" +
           std::to_string(height) + ".bin";
}

Mask WatchedCameraMask(const std::string& folder, const std::string& camera, int32_t width,
                       int32_t height) {
    Mask mask;
    const std::string path = CameraMaskPath(folder, camera, width, height);
    if (ReadMaskFile(path, FrameSize{width, height}, mask)) {
        return mask;
    }
    // The read failed but a regular file is there, so it is handled as damaged.
    if (std::error_code ec; std::filesystem::is_regular_file(path, ec)) {
        // A damaged file is kept aside, so the areas can be recovered and a mask painted anew
        // never replaces it; the whole picture counts meanwhile.
        if (const std::optional<std::string> kept = KeepDamagedCopy(path)) {
            // The original goes once its copy exists, so the next read finds no file and makes no
            // second copy.
            std::remove(path.c_str());
            LogWarning(LogCategory::Motion, "The mask file " + path + " of " + camera +
                                                " is damaged; it is kept as " + *kept +
                                                " and the whole picture is watched.");
        } else {
            LogWarning(LogCategory::Motion, "The mask file " + path + " of " + camera +
                                                " is damaged and cannot be kept aside; the whole "
                                                "picture is watched.");
        }
    }
    // No painted mask: the detector looks at the whole picture.
    mask.width = static_cast<int16_t>(width);
    mask.height = static_cast<int16_t>(height);
    // Every byte is 1, so each pixel is relevant.
    mask.bytes.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 1);
    return mask;
}

WatchPool::WatchPool(std::string folder, unsigned threads) : folder_(std::move(folder)) {
    if (threads == 0) {
        // hardware_concurrency may report 0, so the pool keeps at least one thread.
        threads = std::max(1u, std::thread::hardware_concurrency());
    }
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { Work(); });
    }
}

WatchPool::~WatchPool() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        // Queued jobs are dropped; only tests already under way finish before the joins return.
        jobs_.clear();
    }
    wake_.NotifyAll();
    for (std::thread& t : threads_) {
        t.join();
    }
}

void WatchPool::Watch(const std::string& camera, const WatchRule& rule) {
    MutexLock lock(mutex_);
    // Watching a known camera again only replaces its rule; its reference, mask and confirm count
    // stay.
    auto& slot = cameras_[camera];
    if (!slot) {
        slot = std::make_shared<Camera>();
    }
    slot->rule = rule;
}

void WatchPool::Forget(const std::string& camera) {
    MutexLock lock(mutex_);
    const auto it = cameras_.find(camera);
    if (it != cameras_.end()) {
        // A job still holding the record sees gone and drops its result; the map no longer keeps
        // the record alive.
        it->second->gone = true;
        cameras_.erase(it);
    }
}

std::vector<std::string> WatchPool::Cameras() const {
    MutexLock lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, camera] : cameras_) {
        names.push_back(name);
    }
    return names;
}

bool WatchPool::Offer(const std::string& name, RawDib frame, uint64_t nowMs, int32_t minuteOfDay) {
    {
        MutexLock lock(mutex_);
        const auto it = cameras_.find(name);
        if (it == cameras_.end() || !frame) {
            return false;
        }
        Camera& c = *it->second;
        // TestDue comes first, so skipped_ counts only frames that were due but met a test still
        // running.
        if (!TestDue(c, nowMs, minuteOfDay)) {
            return false;
        }
        if (c.busy) {
            ++skipped_;
            return false;
        }
        c.busy = true;
        c.everTested = true;
        // The interval and the pause both count from this offer time.
        c.lastTestMs = nowMs;
        ++running_;
        // The job carries its own copy of the rule, so a Watch during the test leaves the test's
        // rule unchanged.
        jobs_.push_back({it->second, name, c.rule, std::move(frame)});
    }
    wake_.NotifyAll();
    return true;
}

bool WatchPool::TestDue(const Camera& c, uint64_t nowMs, int32_t minuteOfDay) {
    // Example: with a 5000 ms interval and a test at 10000, the camera is not due at 14000 but is
    // at 15000. A camera never tested is due at once.
    return TimeActiveAt(c.rule.window, minuteOfDay) && nowMs >= c.pauseUntilMs &&
           !(c.everTested && nowMs - c.lastTestMs < c.rule.intervalMs);
}

bool WatchPool::Due(const std::string& camera, uint64_t nowMs, int32_t minuteOfDay) const {
    MutexLock lock(mutex_);
    const auto it = cameras_.find(camera);
    if (it == cameras_.end() || !TestDue(*it->second, nowMs, minuteOfDay)) {
        return false;
    }
    if (it->second->busy) {
        // A busy camera counts as skipped here too, as in Offer.
        ++skipped_;
        return false;
    }
    return true;
}

std::vector<WatchResult> WatchPool::TakeResults() {
    MutexLock lock(mutex_);
    return std::exchange(results_, {});
}

uint64_t WatchPool::Tested() const {
    MutexLock lock(mutex_);
    return tested_;
}

uint64_t WatchPool::Skipped() const {
    MutexLock lock(mutex_);
    return skipped_;
}

void WatchPool::Drain() {
    MutexLock lock(mutex_);
    while (running_ > 0) {
        // Work signals idle_ after each finished job; jobs queued meanwhile keep Drain waiting.
        idle_.Wait(mutex_);
    }
}

void WatchPool::Work() {
    for (;;) {
        Job job;
        {
            MutexLock lock(mutex_);
            while (!stopping_ && jobs_.empty()) {
                wake_.Wait(mutex_);
            }
            // Stopping wins over queued work.
            if (stopping_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The camera is this job's alone while it is busy: its pictures are touched unlocked.
        WatchResult result = Compare(*job.camera, job.name, job.rule, std::move(job.frame));
        {
            MutexLock lock(mutex_);
            Camera& c = *job.camera;
            c.busy = false;
            ++tested_;
            if (result.difference >= job.rule.thresholdPct && job.rule.pauseMs > 0) {
                // A difference at or above the threshold starts the pause from the test's offer
                // time: a test at 20000 with a 3000 ms pause makes the next test due at 23000.
                c.pauseUntilMs = c.lastTestMs + job.rule.pauseMs;
            }
            if (!c.gone) {
                results_.push_back(std::move(result));
            }
            --running_;
        }
        // Wakes Drain, which checks running_ again.
        idle_.NotifyAll();
    }
}

std::string WatchPool::MaskPath(const std::string& name, int32_t width, int32_t height) const {
    return CameraMaskPath(folder_, name, width, height);
}

void WatchPool::LoadMask(Camera& camera, const std::string& name, int32_t width, int32_t height) {
    // The stamp first: a file replaced while it is read differs from it and is read again.
    camera.maskStamp = StampOfFile(MaskPath(name, width, height));
    camera.mask = WatchedCameraMask(folder_, name, width, height);
}

WatchResult WatchPool::Compare(Camera& camera, const std::string& name, const WatchRule& rule,
                               RawDib frame) {
    WatchResult result;
    result.camera = name;
    const BitmapInfoHeader h = frame.Header();
    const int32_t width = h.biWidth;
    // A DIB's height is negative for top-down rows, so its absolute value is the row count.
    const int32_t height = std::abs(h.biHeight);
    // A frame whose size cannot match a 16-bit mask gives a result with only the camera set.
    if (width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX) {
        return result;
    }
    if (camera.mask.width != width || camera.mask.height != height || !camera.reference) {
        // The first picture, or one of a new size: it becomes the reference.
        LoadMask(camera, name, width, height);
        camera.reference = std::move(frame);
        // The confirmation count restarts, since frames compared against the old reference do not
        // carry over.
        camera.confirm = 0;
        return result;
    }
    if (StampOfFile(MaskPath(name, width, height)) != camera.maskStamp) {
        // The areas were painted anew (or the file removed): they count from this frame on.
        LoadMask(camera, name, width, height);
    }
    // The mask limits which pixels count, and pixelDiff is passed on to CompareDibs.
    result.difference = CompareDibs(camera.reference, frame, camera.mask, rule.pixelDiff);
    const bool motion = result.difference > rule.thresholdPct;
    // Below the threshold the count restarts; otherwise each frame adds one. Reaching confirmCount
    // reports a detection and restarts the count, so with confirmCount 3 a detection needs three
    // frames in a row at or above the threshold.
    if (result.difference < rule.thresholdPct) {
        camera.confirm = 0;
    } else if (++camera.confirm >= rule.confirmCount) {
        camera.confirm = 0;
        result.detected = true;
    }
    // Previous always moves the reference to this frame, NoDetection only when the frame shows no
    // motion, and Start keeps the first picture.
    const bool move = rule.reference == WatchRule::Reference::Previous ||
                      (rule.reference == WatchRule::Reference::NoDetection && !motion);
    if (result.detected) {
        // When the frame is also to become the reference, the result gets a copy; otherwise it
        // takes the frame itself.
        result.picture = move ? Copy(frame) : std::move(frame);
    }
    if (move) {
        camera.reference = std::move(frame);
    }
    return result;
}

}  // namespace vigilaro
