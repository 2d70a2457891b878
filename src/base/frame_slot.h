#pragma once
// The one hand-over of pictures between threads, for every kind of camera: a worker puts its
// newest frame in, the main thread takes it up on its timer (or a worker waits for it). Only the
// newest frame is kept; a sequence number tells the reader whether it has seen it. Buffers
// change hands, they are never copied: Put swaps the worker's filled frame with the slot's
// spare, Take swaps the newest with the reader's old one, so three buffers go round without an
// allocation or a copy once they have their size. Each slot has one reader. See
// base/main_thread.h for the whole threading contract.

#include <chrono>
#include <cstdint>
#include <utility>

#include "base/thread_annotations.h"

namespace vigilaro {

template <class Frame>
class FrameSlot {
public:
    // Runs on the worker thread. Takes the frame and gives back a spare one (the reader's
    // last, or the newest that nobody took), so the worker can fill that one next without a
    // new allocation. Returns the new sequence number. A closed slot takes nothing: 0.
    uint64_t Put(Frame& frame) EXCLUDES(mutex_) {
        uint64_t sequence = 0;
        {
            MutexLock lock(mutex_);
            if (closed_) {
                return 0;
            }
            std::swap(frame, newest_);
            sequence = ++sequence_;
        }
        changed_.NotifyAll();
        return sequence;
    }

    // The reader's thread. When a frame newer than *seen (0: none seen yet) is there, moves it
    // into out (out's old contents become the slot's spare), updates *seen and returns true.
    bool TakeNewer(uint64_t* seen, Frame& out) EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return TakeLocked(seen, out);
    }

    // The reader's thread, never the window thread: as TakeNewer, but waits up to waitMs for
    // a newer frame. False on time-out or once the slot is closed.
    bool WaitNewer(uint64_t* seen, Frame& out, int waitMs) EXCLUDES(mutex_) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
        MutexLock lock(mutex_);
        while (!closed_ && sequence_ == *seen) {
            if (!changed_.WaitUntil(mutex_, deadline)) {
                break;
            }
        }
        return !closed_ && TakeLocked(seen, out);
    }

    // Any thread: how many frames were put so far.
    uint64_t Sequence() const EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return sequence_;
    }

    // Drops the frame (a camera that disconnects); the sequence goes on.
    void Clear() EXCLUDES(mutex_) {
        {
            MutexLock lock(mutex_);
            newest_ = Frame{};
            ++sequence_;
        }
        changed_.NotifyAll();
    }

    // Any thread: the worker has ended. Waiters wake up and nothing more is put or taken.
    void Close() EXCLUDES(mutex_) {
        {
            MutexLock lock(mutex_);
            closed_ = true;
        }
        changed_.NotifyAll();
    }
    bool Closed() const EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return closed_;
    }

private:
    bool TakeLocked(uint64_t* seen, Frame& out) REQUIRES(mutex_) {
        mutex_.AssertHeld();
        if (sequence_ == *seen) {
            return false;
        }
        std::swap(out, newest_);
        *seen = sequence_;
        return true;
    }

    mutable Mutex mutex_;
    CondVar changed_;
    Frame newest_ GUARDED_BY(mutex_){};
    uint64_t sequence_ GUARDED_BY(mutex_) = 0;
    bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace vigilaro
