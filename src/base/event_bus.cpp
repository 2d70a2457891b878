/*
 * A publish-subscribe bus for Event values. Publish copies an event once into a shared pointer and
 * offers it to a snapshot of the subscriber list. Each subscriber has its own bounded queue and
 * delivers either on its own worker thread (OwnThread) or when its owner calls Drain (Poll). A
 * full queue drops events and logs when a burst starts and how many it lost. A Subscription owns
 * its subscriber and removes it from the bus when destroyed or moved over; Shutdown stops the
 * listed subscribers and makes later Publish calls do nothing.
 */
#include "base/event_bus.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/log.h"

namespace vigilaro {

// Any event type without a name above reaches the last branch, where the static_assert stops
// compilation.
const char* EventName(const Event& event) {
    return std::visit(
        [](const auto& e) -> const char* {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, MotionDetected>)
                return "motion detected";
            else if constexpr (std::is_same_v<T, DetectorStarted>)
                return "detector started";
            else if constexpr (std::is_same_v<T, DetectorStopped>)
                return "detector stopped";
            else if constexpr (std::is_same_v<T, DetectorNote>)
                return "detector note";
            else if constexpr (std::is_same_v<T, DetectorStatus>)
                return "detector status";
            else if constexpr (std::is_same_v<T, CameraLost>)
                return "camera lost";
            else if constexpr (std::is_same_v<T, CameraBack>)
                return "camera back";
            else if constexpr (std::is_same_v<T, PictureWritten>)
                return "picture written";
            else if constexpr (std::is_same_v<T, ClipWritten>)
                return "clip written";
            else if constexpr (std::is_same_v<T, TransferDone>)
                return "transfer done";
            else if constexpr (std::is_same_v<T, TransferStatus>)
                return "transfer status";
            else if constexpr (std::is_same_v<T, SettingsChanged>)
                return "settings changed";
            else if constexpr (std::is_same_v<T, DiskLow>)
                return "disk low";
            else if constexpr (std::is_same_v<T, CertificateRefused>)
                return "certificate refused";
            else {
                static_assert(std::is_same_v<T, PersonChecked>, "every event has its name");
                return "person checked";
            }
        },
        event);
}

namespace detail {

using EventPtr = std::shared_ptr<const Event>;

class Subscriber : public std::enable_shared_from_this<Subscriber> {
public:
    // A capacity of 0 is raised to 1, so every subscriber can queue at least one event.
    Subscriber(std::string name, size_t capacity, EventBus::Handler handler, Delivery delivery)
        : name_(std::move(name)),
          capacity_(std::max<size_t>(capacity, 1)),
          handler_(std::move(handler)),
          delivery_(delivery) {}

    ~Subscriber() {
        if (thread_.joinable()) {
            // Only the worker itself can hold the last reference with its thread still joinable
            // (it dropped its own subscription); everyone else closed and joined before.
            thread_.detach();
        }
    }

    // The worker lambda holds a shared_ptr to the subscriber, so the object lives until Run
    // returns, even after the bus and the Subscription have let go. Subscribe calls this once.
    void Start() {
        if (delivery_ == Delivery::OwnThread) {
            thread_ = std::thread([self = shared_from_this()] { self->Run(); });
        }
    }

    // Publishing threads: queues the event or counts it as dropped.
    void Offer(const EventPtr& event) {
        // The warning text is built under the lock but logged after it is released. For example,
        // with capacity 2 and a full queue, three drops log "behind" once; the next event that
        // gets queued logs "lost 3" and resets the burst.
        std::string note;
        {
            std::lock_guard lock(mutex_);
            if (!accepting_) {
                return;
            }
            if (queue_.size() >= capacity_) {
                ++dropped_;
                if (++burst_ == 1) {
                    note = "event subscriber " + name_ + " is behind; dropping events from \"" +
                           EventName(*event) + "\" on";
                }
            } else {
                if (burst_ > 0) {
                    note =
                        "event subscriber " + name_ + " lost " + std::to_string(burst_) + " events";
                    burst_ = 0;
                }
                queue_.push_back(event);
                wake_.notify_one();
            }
        }
        if (!note.empty()) {
            LogWarning(LogCategory::App, note);
        }
    }

    // Delivers at most the events queued on entry, so events that handlers publish meanwhile wait
    // for the next call. Stops early if Close runs during a handler. Returns how many events were
    // delivered.
    size_t Drain() {
        std::unique_lock lock(mutex_);
        const size_t queued = queue_.size();
        size_t delivered = 0;
        while (delivered < queued && !closed_ && !queue_.empty()) {
            DeliverFront(lock);
            ++delivered;
        }
        return delivered;
    }

    uint64_t Dropped() const {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

    // A Poll subscription returns at once because no worker would ever empty its queue. Otherwise
    // this waits until the queue is empty with no handler running, or until the subscriber is
    // closed or its worker has ended.
    void WaitIdle() {
        std::unique_lock lock(mutex_);
        if (delivery_ == Delivery::Poll) {
            return;
        }
        idle_.wait(lock, [&] { return closed_ || done_ || (queue_.empty() && !busy_); });
    }

    // Unsubscribe: discards what is queued; joining the worker waits for a handler call under
    // way. A Poll subscription is drained and dropped by one thread, so nothing runs then.
    void Close() {
        {
            std::lock_guard lock(mutex_);
            accepting_ = false;
            closed_ = true;
            queue_.clear();
            wake_.notify_all();
            idle_.notify_all();
        }
        NoteLostBurst();
        Join();
    }

    // Bus shutdown: no more events; the worker delivers or drops what it holds and ends.
    void Stop(EventBus::Pending pending) {
        size_t discarded = 0;
        {
            std::lock_guard lock(mutex_);
            accepting_ = false;
            if (delivery_ == Delivery::Poll) {
                return;
            }
            if (pending == EventBus::Pending::Drop) {
                discarded = queue_.size();
                dropped_ += discarded;
                queue_.clear();
            }
            stopping_ = true;
            wake_.notify_all();
        }
        if (discarded > 0) {
            LogInfo(LogCategory::App, "event subscriber " + name_ + ": " +
                                          std::to_string(discarded) +
                                          " events dropped at shutdown");
        }
        Join();
        NoteLostBurst();
    }

private:
    // Wakes on a new event, a close or a stop. closed_ ends the loop at once; stopping_ ends it
    // only with an empty queue. done_ and idle_ let WaitIdle return once the worker is gone.
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return closed_ || stopping_ || !queue_.empty(); });
            if (closed_ || queue_.empty()) {
                done_ = true;
                idle_.notify_all();
                return;
            }
            DeliverFront(lock);
        }
    }

    // Called with the lock held; calls the handler without it.
    void DeliverFront(std::unique_lock<std::mutex>& lock) {
        EventPtr event = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            handler_(*event);
        } catch (const std::exception& e) {
            LogWarning(LogCategory::App, "event subscriber " + name_ + " failed on \"" +
                                             EventName(*event) + "\": " + e.what());
        } catch (...) {
            LogWarning(LogCategory::App,
                       "event subscriber " + name_ + " failed on \"" + EventName(*event) + "\"");
        }
        event.reset();
        lock.lock();
        busy_ = false;
        if (queue_.empty()) {
            idle_.notify_all();
        }
    }

    // joinMutex_ keeps Close and Stop from joining the same thread at the same time.
    void Join() {
        std::lock_guard lock(joinMutex_);
        if (!thread_.joinable()) {
            return;
        }
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();  // a handler dropped its own subscription; the loop ends by itself
        } else {
            thread_.join();
        }
    }

    // Reports drops that no later queued event has reported yet, such as drops just before a
    // close. Swapping resets the count, so each loss is logged once.
    void NoteLostBurst() {
        uint64_t lost = 0;
        {
            std::lock_guard lock(mutex_);
            std::swap(lost, burst_);
        }
        if (lost > 0) {
            LogWarning(LogCategory::App,
                       "event subscriber " + name_ + " lost " + std::to_string(lost) + " events");
        }
    }

    const std::string name_;
    const size_t capacity_;
    const EventBus::Handler handler_;
    const Delivery delivery_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;  // an event came, or the end
    std::condition_variable idle_;  // the queue ran empty, or the worker ended
    std::deque<EventPtr> queue_;
    bool accepting_ = true;
    bool closed_ = false;
    bool stopping_ = false;
    bool busy_ = false;  // a handler call is under way
    bool done_ = false;  // the worker has ended
    // dropped_ is a lifetime total that also counts shutdown discards; burst_ goes back to 0
    // whenever an event is queued or a burst is reported.
    uint64_t dropped_ = 0;
    uint64_t burst_ = 0;  // drops since the last event that was queued

    std::mutex joinMutex_;
    std::thread thread_;
};

// Shared bus state, held strongly by the bus and weakly by each Subscription, so a Subscription
// that outlives the bus finds nothing to remove itself from.
struct BusCore {
    std::mutex mutex;
    std::vector<std::shared_ptr<Subscriber>> subscribers;
    bool shutDown = false;

    void Remove(const Subscriber* subscriber) {
        std::lock_guard lock(mutex);
        std::erase_if(subscribers, [&](const auto& s) { return s.get() == subscriber; });
    }
};

}  // namespace detail

EventBus::Subscription::Subscription(std::shared_ptr<detail::Subscriber> subscriber,
                                     std::weak_ptr<detail::BusCore> bus)
    : subscriber_(std::move(subscriber)), bus_(std::move(bus)) {}

EventBus::Subscription::Subscription(Subscription&& other) noexcept
    : subscriber_(std::move(other.subscriber_)), bus_(std::move(other.bus_)) {}

// The current subscription is ended before the other one is taken over, so assigning an empty
// Subscription unsubscribes.
EventBus::Subscription& EventBus::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        Unsubscribe();
        subscriber_ = std::move(other.subscriber_);
        bus_ = std::move(other.bus_);
    }
    return *this;
}

EventBus::Subscription::~Subscription() {
    Unsubscribe();
}

size_t EventBus::Subscription::Drain() {
    // A handler may drop this very subscription while Drain runs it.
    const std::shared_ptr<detail::Subscriber> subscriber = subscriber_;
    return subscriber ? subscriber->Drain() : 0;
}

void EventBus::Subscription::WaitIdle() {
    const std::shared_ptr<detail::Subscriber> subscriber = subscriber_;
    if (subscriber) {
        subscriber->WaitIdle();
    }
}

uint64_t EventBus::Subscription::Dropped() const {
    return subscriber_ ? subscriber_->Dropped() : 0;
}

// Removes the subscriber from the bus list first, so new publishes skip it, then closes it. Close
// joins the worker, so no handler call runs after this returns, unless the handler itself called
// it, in which case the thread is detached. Calling it again does nothing.
void EventBus::Subscription::Unsubscribe() {
    const std::shared_ptr<detail::Subscriber> subscriber = std::move(subscriber_);
    subscriber_.reset();
    if (!subscriber) {
        return;
    }
    if (const auto core = bus_.lock()) {
        core->Remove(subscriber.get());
    }
    bus_.reset();
    subscriber->Close();
}

EventBus::EventBus() : core_(std::make_shared<detail::BusCore>()) {}

EventBus::~EventBus() {
    Shutdown();
}

// After Shutdown the new subscriber is stopped at once and never listed, so the returned
// Subscription receives nothing. Start runs under the bus mutex, before the subscriber is listed.
EventBus::Subscription EventBus::Subscribe(std::string name, size_t capacity, Handler handler,
                                           Delivery delivery) {
    auto subscriber = std::make_shared<detail::Subscriber>(std::move(name), capacity,
                                                           std::move(handler), delivery);
    std::lock_guard lock(core_->mutex);
    if (core_->shutDown) {
        subscriber->Stop(Pending::Drop);
    } else {
        subscriber->Start();
        core_->subscribers.push_back(subscriber);
    }
    return Subscription(std::move(subscriber), core_);
}

// The list is copied under the lock and offered to outside it, so Offer and its logging never hold
// the bus mutex. A subscriber removed after the copy may still be offered the event, but Close has
// already turned its accepting_ off.
void EventBus::Publish(const Event& event) {
    std::vector<std::shared_ptr<detail::Subscriber>> subscribers;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->shutDown || core_->subscribers.empty()) {
            return;
        }
        subscribers = core_->subscribers;
    }
    const auto shared = std::make_shared<const Event>(event);
    for (const auto& subscriber : subscribers) {
        subscriber->Offer(shared);
    }
}

// Sets shutDown and takes the list, so later Publish calls return early and Subscribe lists
// nothing. Each subscriber is stopped outside the bus mutex, because Stop joins worker threads
// whose handlers may call into the bus. When the destructor calls this again, it finds the list
// empty.
void EventBus::Shutdown(Pending pending) {
    std::vector<std::shared_ptr<detail::Subscriber>> subscribers;
    {
        std::lock_guard lock(core_->mutex);
        core_->shutDown = true;
        subscribers.swap(core_->subscribers);
    }
    for (const auto& subscriber : subscribers) {
        subscriber->Stop(pending);
    }
}

}  // namespace vigilaro
