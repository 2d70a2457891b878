#pragma once
// The one hand-over of frames between threads: a worker puts its newest frame in, the main
// thread takes it up on its timer. Only the newest frame is kept; a sequence number tells the
// reader whether it has seen it. See base/main_thread.h for the whole threading contract.

#include <cstdint>
#include <mutex>
#include <utility>

namespace vigilaro {

template <class Frame>
class FrameSlot {
public:
    // Runs on the worker thread. Takes the frame and gives back the one it replaces, so the
    // worker can fill that one next without a new allocation. Returns the new sequence number.
    uint64_t Put(Frame& frame) {
        std::lock_guard lock(mutex_);
        std::swap(frame, newest_);
        return ++sequence_;
    }

    // Any thread. Copies the newest frame into out when it is newer than *seen (0: none seen
    // yet) and updates *seen; false when there is nothing new.
    bool TakeNewer(uint64_t* seen, Frame& out) const {
        std::lock_guard lock(mutex_);
        if (sequence_ == *seen) {
            return false;
        }
        out = newest_;
        *seen = sequence_;
        return true;
    }

    // Any thread: how many frames were put so far.
    uint64_t Sequence() const {
        std::lock_guard lock(mutex_);
        return sequence_;
    }

    // Drops the frame (a camera that disconnects); the sequence goes on.
    void Clear() {
        std::lock_guard lock(mutex_);
        newest_ = Frame{};
        ++sequence_;
    }

private:
    mutable std::mutex mutex_;
    Frame newest_{};
    uint64_t sequence_ = 0;
};

}  // namespace vigilaro
