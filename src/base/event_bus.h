#pragma once
// The event bus: the controller publishes events (base/events.h), each subscriber receives
// them in the order they were published, through a bounded queue of its own.
//
// Threading contract:
// - Publish may be called from any thread and never waits for a subscriber: it only takes
//   each subscriber's queue lock for a moment. When a subscriber's queue is full the event is
//   dropped for that subscriber alone; drops are counted (Subscription::Dropped) and logged
//   once when a run of drops begins and once, with the count, when it ends.
// - Delivery::OwnThread: the bus starts one thread for the subscriber and calls its handler
//   there, one event at a time. Never the main (window) thread: a handler that shows
//   something forwards it to the window thread itself, or subscribes with Delivery::Poll.
// - Delivery::Poll: nothing is called until the owner calls Subscription::Drain, and the
//   handler then runs on the thread that called Drain (the window thread's timer, say). One
//   thread drains a subscription.
// - A handler may publish, and may drop its own subscription; it must not call Shutdown.
// - Destroying a Subscription unsubscribes: events still queued for it are discarded, and it
//   waits for a handler call under way on another thread.
// - Shutdown (also run by the destructor) refuses further events, lets each own-thread
//   subscriber deliver or drop (Pending) what it holds, and joins the threads. Events queued
//   for a Poll subscriber stay for its Drain. A handler that never returns holds it up.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/events.h"

namespace vigilaro {

enum class Delivery { OwnThread, Poll };

namespace detail {
class Subscriber;
struct BusCore;
}  // namespace detail

class EventBus {
public:
    using Handler = std::function<void(const Event&)>;

    // Owned by the subscriber; move-only.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept;
        Subscription& operator=(Subscription&&) noexcept;
        ~Subscription();

        // Poll subscribers: calls the handler for the events queued when Drain began, on the
        // calling thread. Returns how many it delivered.
        size_t Drain();
        // Own-thread subscribers: returns when the events queued before the call have been
        // handled (or the subscription has ended). Never from the subscriber's own handler.
        void WaitIdle();
        // Events dropped for this subscriber because its queue was full.
        uint64_t Dropped() const;
        void Unsubscribe();
        explicit operator bool() const { return subscriber_ != nullptr; }

    private:
        friend class EventBus;
        Subscription(std::shared_ptr<detail::Subscriber> subscriber,
                     std::weak_ptr<detail::BusCore> bus);
        std::shared_ptr<detail::Subscriber> subscriber_;
        std::weak_ptr<detail::BusCore> bus_;
    };

    enum class Pending { Deliver, Drop };

    EventBus();
    ~EventBus();
    EventBus(const EventBus&) = delete;
    EventBus& operator=(const EventBus&) = delete;

    // name appears in the log; capacity is the queue's length (at least 1). After Shutdown the
    // subscription is returned but receives nothing.
    [[nodiscard]] Subscription Subscribe(std::string name, size_t capacity, Handler handler,
                                         Delivery delivery = Delivery::OwnThread);
    // Any thread; never waits for a subscriber.
    void Publish(const Event& event);
    void Shutdown(Pending pending = Pending::Deliver);

private:
    std::shared_ptr<detail::BusCore> core_;
};

}  // namespace vigilaro
