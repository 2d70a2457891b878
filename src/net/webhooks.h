#pragma once
// Webhooks: each listed event kind (net/event_json.h) is POSTed as its JSON to the row's URL,
// signed with "X-Vigilaro-Signature: sha256=<hex HMAC-SHA256 of the body>" under the row's
// secret (no header without one). A try has a deadline; a failed one (no answer, or a status
// that is not 2xx) is tried again after a pause, three tries in all. The posts run on the
// sender's own bus thread, one after the other, so a slow receiver delays only its own kind of
// messages; the bus drops (and counts) what does not fit in the queue.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/event_bus.h"

namespace vigilaro {

struct WebhookTarget {
    std::string url;
    // "motion", "camera_offline", ...; "motion" takes "person_check" too
    std::vector<std::string> events;
    std::string secret;
};

struct WebhookOptions {
    std::vector<WebhookTarget> targets;
    std::vector<int> retryDelaysMs{1000, 4000};  // the pauses before the second and third try
    int timeoutMs = 10000;                       // one try, connection included
};

// Lower-case hex of HMAC-SHA256(key, data).
std::string HmacSha256Hex(const std::string& key, const std::string& data);

class WebhookSender {
public:
    WebhookSender(EventBus& bus, WebhookOptions options);
    ~WebhookSender();
    WebhookSender(const WebhookSender&) = delete;
    WebhookSender& operator=(const WebhookSender&) = delete;

    // Any thread: the post under way and the pauses end, and nothing more is sent. For a quit
    // that must not wait for a receiver.
    void Stop();
    uint64_t Delivered() const { return delivered_; }
    uint64_t Failed() const { return failed_; }  // given up after the last try

private:
    void OnEvent(const Event& event);
    bool Post(const WebhookTarget& target, const std::string& kind, const std::string& body);
    // False when Stop came first.
    bool Pause(int ms);

    WebhookOptions options_;
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> failed_{0};
    EventBus::Subscription subscription_;
};

}  // namespace vigilaro
