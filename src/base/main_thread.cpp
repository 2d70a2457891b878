#include "base/main_thread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vigilaro {

namespace {
// Static initialisation runs on the thread that starts the program.
std::atomic<std::thread::id> mainThreadId{std::this_thread::get_id()};
}  // namespace

bool OnMainThread() {
    return std::this_thread::get_id() == mainThreadId.load(std::memory_order_relaxed);
}

void SetMainThread() {
    mainThreadId.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

#ifndef NDEBUG
void AssertMainThread() {
    if (!OnMainThread()) {
        std::fputs("vigilaro: main-thread-only state used from another thread\n", stderr);
        std::abort();
    }
}
#endif

}  // namespace vigilaro
