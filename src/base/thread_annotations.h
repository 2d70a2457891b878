#pragma once
// Locks the compiler checks. With clang and -Wthread-safety, a field GUARDED_BY a mutex that
// is touched without it, or a function that REQUIRES a lock called without it, is a compile
// error; GCC ignores the annotations. Debug builds also check at run time that a function
// which needs a lock is called by the thread holding it (Mutex::AssertHeld).

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define VG_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VG_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VG_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VG_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VG_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VG_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) VG_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) VG_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VG_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VG_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) VG_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) VG_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) VG_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VG_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vigilaro {

// A std::mutex the analysis knows as a capability. In debug builds it remembers its holder.
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() {
        mutex_.lock();
#ifndef NDEBUG
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
    }
    void unlock() RELEASE() {
#ifndef NDEBUG
        holder_.store(std::thread::id(), std::memory_order_relaxed);
#endif
        mutex_.unlock();
    }
    // Debug builds: aborts unless the calling thread holds the mutex.
    void AssertHeld() const ASSERT_CAPABILITY(this) {
#ifndef NDEBUG
        assert(holder_.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
               "a lock the caller must hold is not held");
#endif
    }

private:
    std::mutex mutex_;
#ifndef NDEBUG
    std::atomic<std::thread::id> holder_{};
#endif
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

// A condition variable waited on with a Mutex held. The caller tests its condition itself
// (under the lock, where the analysis sees it) and waits again as long as it is not met.
class CondVar {
public:
    void NotifyAll() { cv_.notify_all(); }
    // Waits for a notification, a spurious wake-up or the deadline; false once the deadline
    // has passed.
    bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
        return cv_.wait_until(mutex, deadline) == std::cv_status::no_timeout;
    }
    void Wait(Mutex& mutex) REQUIRES(mutex) { cv_.wait(mutex); }

private:
    std::condition_variable_any cv_;
};

}  // namespace vigilaro
