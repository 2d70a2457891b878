// The event bus: order per subscriber, a stuck subscriber that never holds up the publisher,
// delivery on the owner's thread, unsubscribing and shutting down with events under way. Run
// under ThreadSanitizer too. Nothing here is timed: a bus that blocks hangs the test instead.

#include "base/event_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace vigilaro {
namespace {

Event Numbered(const std::string& prefix, int n) {
    return PictureWritten{prefix + std::to_string(n)};
}

std::string FileOf(const Event& event) {
    return std::get<PictureWritten>(event).file;
}

// A gate a handler waits at until the test opens it, telling when it got there.
class Gate {
public:
    void Arrive() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void WaitForArrival(int count = 1) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= count; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// What a subscriber received, readable from the test's thread.
class Received {
public:
    void Add(const Event& event) {
        std::lock_guard lock(mutex_);
        files_.push_back(FileOf(event));
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }
    void WaitFor(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return files_.size() >= count; });
    }
    std::vector<std::string> Files() {
        std::lock_guard lock(mutex_);
        return files_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> files_;
    std::vector<std::thread::id> threads_;
};

// Catches the bus's log lines; a test may act on one.
class LogCatcher {
public:
    explicit LogCatcher(std::function<void(const std::string&)> onLine = {})
        : onLine_(std::move(onLine)) {
        SetLogSink([this](LogCategory, LogLevel, const std::string& line) {
            {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            }
            if (onLine_) {
                onLine_(line);
            }
        });
    }
    ~LogCatcher() { SetLogSink({}); }
    std::vector<std::string> Containing(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        std::copy_if(lines_.begin(), lines_.end(), std::back_inserter(found),
                     [&](const std::string& l) { return l.find(text) != std::string::npos; });
        return found;
    }

private:
    std::function<void(const std::string&)> onLine_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Checks that each publisher's events came in the order it published them, and all of them.
void ExpectInOrder(const std::vector<std::string>& files, const std::vector<std::string>& prefixes,
                   int perPublisher) {
    for (const std::string& prefix : prefixes) {
        int next = 0;
        for (const std::string& f : files) {
            if (f.rfind(prefix, 0) == 0) {
                ASSERT_EQ(f, prefix + std::to_string(next)) << "out of order";
                ++next;
            }
        }
        EXPECT_EQ(next, perPublisher) << prefix;
    }
}

TEST(EventBus, EachSubscriberGetsEveryPublishersEventsInOrderOnItsOwnThread) {
    constexpr int kEach = 2000;
    EventBus bus;
    Received first, second;
    auto a = bus.Subscribe("first", 2 * kEach, [&](const Event& e) { first.Add(e); });
    auto b = bus.Subscribe("second", 2 * kEach, [&](const Event& e) { second.Add(e); });

    std::thread other([&] {
        for (int n = 0; n < kEach; ++n)
            bus.Publish(Numbered("b", n));
    });
    for (int n = 0; n < kEach; ++n)
        bus.Publish(Numbered("a", n));
    other.join();
    bus.Shutdown();  // delivers what is queued

    for (Received* r : {&first, &second}) {
        ExpectInOrder(r->Files(), {"a", "b"}, kEach);
        const auto threads = r->Threads();
        EXPECT_TRUE(std::all_of(threads.begin(), threads.end(),
                                [&](std::thread::id t) { return t == threads.front(); }));
        EXPECT_NE(threads.front(), std::this_thread::get_id());
    }
    EXPECT_NE(first.Threads().front(), second.Threads().front());
    EXPECT_EQ(a.Dropped(), 0u);
    EXPECT_EQ(b.Dropped(), 0u);
}

TEST(EventBus, AStuckSubscriberLosesEventsButNeitherThePublisherNorTheOthers) {
    constexpr int kEvents = 1000;
    constexpr size_t kCapacity = 4;
    LogCatcher log;
    EventBus bus;
    Gate gate;
    Received slow, fast;
    auto s = bus.Subscribe("slow", kCapacity, [&](const Event& e) {
        slow.Add(e);
        if (FileOf(e) == "e0")
            gate.Arrive();
    });
    auto f = bus.Subscribe("fast", kEvents + 1, [&](const Event& e) { fast.Add(e); });

    bus.Publish(Numbered("e", 0));
    gate.WaitForArrival();  // the slow one holds e0 and takes no more
    for (int n = 1; n < kEvents; ++n)
        bus.Publish(Numbered("e", n));
    fast.WaitFor(kEvents);
    ExpectInOrder(fast.Files(), {"e"}, kEvents);

    EXPECT_EQ(s.Dropped(), kEvents - 1 - kCapacity);
    EXPECT_EQ(f.Dropped(), 0u);
    // One line when the drops began, none for each drop.
    EXPECT_EQ(log.Containing("slow is behind").size(), 1u);
    EXPECT_TRUE(log.Containing("slow lost").empty());

    gate.Open();
    slow.WaitFor(1 + kCapacity);
    bus.Publish(Numbered("e", kEvents));  // queued again: the run of drops is over
    slow.WaitFor(2 + kCapacity);
    EXPECT_EQ(slow.Files(), (std::vector<std::string>{"e0", "e1", "e2", "e3", "e4", "e1000"}));
    const auto lost = log.Containing("slow lost");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_NE(lost[0].find(std::to_string(kEvents - 1 - kCapacity) + " events"), std::string::npos)
        << lost[0];
}

TEST(EventBus, PollSubscribersGetEventsOnlyFromDrainOnTheDrainingThread) {
    EventBus bus;
    Received got;
    EventBus::Subscription sub;
    sub = bus.Subscribe(
        "window", 8,
        [&](const Event& e) {
            got.Add(e);
            if (FileOf(e) == "p1")
                bus.Publish(Numbered("p", 3));  // waits for the next Drain
        },
        Delivery::Poll);

    std::thread publisher([&] {
        for (int n = 0; n < 3; ++n)
            bus.Publish(Numbered("p", n));
    });
    publisher.join();
    EXPECT_TRUE(got.Files().empty());

    EXPECT_EQ(sub.Drain(), 3u);
    EXPECT_EQ(got.Files(), (std::vector<std::string>{"p0", "p1", "p2"}));
    EXPECT_EQ(sub.Drain(), 1u);
    EXPECT_EQ(sub.Drain(), 0u);
    const auto threads = got.Threads();
    EXPECT_TRUE(std::all_of(threads.begin(), threads.end(),
                            [](std::thread::id t) { return t == std::this_thread::get_id(); }));

    // A handler may drop its own subscription: the rest of the queue is not delivered.
    bus.Publish(Numbered("p", 4));
    bus.Publish(Numbered("p", 5));
    EventBus::Subscription dropper = bus.Subscribe(
        "dropper", 8, [&](const Event&) { dropper.Unsubscribe(); }, Delivery::Poll);
    bus.Publish(Numbered("q", 0));
    bus.Publish(Numbered("q", 1));
    EXPECT_EQ(dropper.Drain(), 1u);
    EXPECT_FALSE(dropper);
    EXPECT_EQ(dropper.Drain(), 0u);
    EXPECT_EQ(sub.Drain(), 4u);  // p4, p5, q0, q1
}

TEST(EventBus, UnsubscribeWaitsForTheHandlerUnderWayAndDiscardsTheQueue) {
    EventBus bus;
    Gate gate;
    std::atomic<int> calls{0};
    std::atomic<bool> handlerDone{false};
    // The drops are logged when the subscription goes: that is when the handler may finish.
    LogCatcher log([&](const std::string& line) {
        if (line.find("held lost") != std::string::npos)
            gate.Open();
    });
    auto sub = bus.Subscribe("held", 1, [&](const Event&) {
        ++calls;
        gate.Arrive();
        handlerDone = true;
    });
    bus.Publish(Numbered("u", 0));
    gate.WaitForArrival();
    bus.Publish(Numbered("u", 1));  // queued
    bus.Publish(Numbered("u", 2));  // dropped

    std::thread unsubscriber([&] {
        sub.Unsubscribe();
        EXPECT_TRUE(handlerDone);
    });
    unsubscriber.join();
    bus.Publish(Numbered("u", 3));
    bus.Shutdown();
    EXPECT_EQ(calls, 1);

    // Own-thread handler dropping its own subscription.
    EventBus other;
    Received got;
    std::mutex m;
    std::condition_variable cv;
    bool dropped = false;
    EventBus::Subscription self;
    {
        std::lock_guard lock(m);
        self = other.Subscribe("self", 8, [&](const Event& e) {
            got.Add(e);
            std::lock_guard held(m);
            self.Unsubscribe();
            dropped = true;
            cv.notify_all();
        });
    }
    other.Publish(Numbered("s", 0));
    other.Publish(Numbered("s", 1));
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return dropped; });
    }
    other.Publish(Numbered("s", 2));
    other.Shutdown();
    EXPECT_EQ(got.Files(), std::vector<std::string>{"s0"});
}

// WaitIdle is how an owner knows its subscriber has caught up: everything published before it is
// handled when it returns, and what the handler wrote is visible without a lock of its own
// (ThreadSanitizer checks that). It waits for a handler that is held up, and returns at once
// for Poll subscriptions.
TEST(EventBus, WaitIdleReturnsWhenTheSubscriberHasCaughtUp) {
    EventBus bus;
    std::vector<std::string> handled;  // written on the subscriber's thread only
    auto sub = bus.Subscribe("writer", 1000, [&](const Event& e) { handled.push_back(FileOf(e)); });
    for (int round = 1; round <= 3; ++round) {
        for (int n = 0; n < 100; ++n) {
            bus.Publish(Numbered("r", n));
        }
        sub.WaitIdle();
        EXPECT_EQ(handled.size(), size_t(round) * 100);
        EXPECT_EQ(handled.back(), "r99");
    }

    // A subscriber held up in its handler: WaitIdle waits until it has handled what it holds.
    Gate gate;
    std::atomic<int> stuckHandled{0};
    auto stuck = bus.Subscribe("stuck", 4, [&](const Event&) {
        gate.Arrive();
        ++stuckHandled;
    });
    bus.Publish(Numbered("s", 0));
    bus.Publish(Numbered("s", 1));
    gate.WaitForArrival();
    std::thread opener([&] { gate.Open(); });
    stuck.WaitIdle();
    EXPECT_EQ(stuckHandled.load(), 2);
    opener.join();

    auto polled = bus.Subscribe(
        "polled", 4, [](const Event&) {}, Delivery::Poll);
    bus.Publish(Numbered("p", 0));
    polled.WaitIdle();
    EXPECT_EQ(polled.Drain(), 1u);
}

TEST(EventBus, ShutdownWithEventsInFlight) {
    // Deliver: what is queued reaches the subscribers, nothing after Shutdown returns.
    {
        constexpr int kEach = 500;
        EventBus bus;
        std::atomic<bool> over{false};
        std::atomic<int> lateCalls{0};
        std::vector<std::unique_ptr<Received>> received;
        std::vector<EventBus::Subscription> subs;
        for (int i = 0; i < 3; ++i) {
            received.push_back(std::make_unique<Received>());
            Received* r = received.back().get();
            subs.push_back(bus.Subscribe("s" + std::to_string(i), 64, [&, r](const Event& e) {
                if (over)
                    ++lateCalls;
                r->Add(e);
                std::this_thread::yield();
            }));
        }
        std::vector<std::thread> publishers;
        for (const char* prefix : {"x", "y"}) {
            publishers.emplace_back([&bus, prefix] {
                for (int n = 0; n < kEach; ++n)
                    bus.Publish(Numbered(prefix, n));
            });
        }
        bus.Shutdown();
        over = true;
        for (auto& t : publishers)
            t.join();
        EXPECT_EQ(lateCalls, 0);
        for (auto& r : received) {
            // Each publisher's events came in order, with gaps only where they were dropped.
            for (const char* prefix : {"x", "y"}) {
                int last = -1;
                for (const std::string& f : r->Files()) {
                    if (f[0] != prefix[0])
                        continue;
                    const int n = std::stoi(f.substr(1));
                    ASSERT_GT(n, last);
                    last = n;
                }
            }
        }
    }
    // Drop: a stuck subscriber's queue is counted as dropped; its handler call finishes.
    {
        EventBus bus;
        Gate gate;
        LogCatcher log([&](const std::string& line) {
            if (line.find("dropped at shutdown") != std::string::npos)
                gate.Open();
        });
        std::atomic<int> calls{0};
        auto sub = bus.Subscribe("stuck", 16, [&](const Event&) {
            ++calls;
            gate.Arrive();
        });
        bus.Publish(Numbered("d", 0));
        gate.WaitForArrival();
        for (int n = 1; n <= 10; ++n)
            bus.Publish(Numbered("d", n));
        bus.Shutdown(EventBus::Pending::Drop);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(sub.Dropped(), 10u);
        bus.Publish(Numbered("d", 11));
        EXPECT_EQ(sub.Dropped(), 10u);  // refused, not queued
        auto late = bus.Subscribe("late", 4, [&](const Event&) { ++calls; });
        bus.Publish(Numbered("d", 12));
        EXPECT_EQ(calls, 1);
    }
}

}  // namespace
}  // namespace vigilaro
