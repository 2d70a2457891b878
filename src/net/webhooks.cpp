/*
 * Turns bus events into HTTP POSTs. OnEvent runs on the bus thread: it picks the targets that list
 * the event's kind, builds the JSON body once, and hands it to Post, pausing between retries. Stop
 * sets the shared stopped_ flag, which cuts a pause short, is checked before each try, and makes
 * curl abandon a transfer under way through the progress callback.
 */
#include "net/webhooks.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "base/log.h"
#include "net/event_json.h"
#include "net/web_grab.h"

namespace vigilaro {

namespace {

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Claims every byte of the reply so curl does not fail the transfer; the reply body is not used.
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// A nonzero return makes curl abort the transfer, so a post in progress ends soon after Stop.
int Abandon(void* stopped, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stopped)->load() ? 1 : 0;
}

}  // namespace

// Empty when HMAC fails; otherwise two lowercase digits per digest byte, high nibble first, so
// byte 0x3c becomes "3c" and the 32-byte SHA-256 digest 64 characters.
std::string HmacSha256Hex(const std::string& key, const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length)) {
        return {};
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

WebhookSender::WebhookSender(EventBus& bus, WebhookOptions options) : options_(std::move(options)) {
    // The callback captures this, which is why the destructor unsubscribes.
    subscription_ = bus.Subscribe("webhooks", 64, [this](const Event& e) { OnEvent(e); });
}

WebhookSender::~WebhookSender() {
    Stop();
    subscription_.Unsubscribe();
}

void WebhookSender::Stop() {
    {
        // stopped_ is set under the mutex so a Pause between checking its predicate and starting
        // to wait cannot miss the notify.
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

bool WebhookSender::Pause(int ms) {
    std::unique_lock lock(mutex_);
    // With a predicate, wait_for returns true only when stopped_ became true, so the result is
    // true after a full pause.
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_.load(); });
}

// Bus thread.
void WebhookSender::OnEvent(const Event& event) {
    const char* kind = OutgoingEventKind(event);
    if (!kind || stopped_) {
        return;
    }
    // A row that takes the motions takes the person check that follows one.
    const std::string wanted = std::string(kind) == "person_check" ? "motion" : kind;
    std::string body;
    for (const WebhookTarget& target : options_.targets) {
        const auto& events = target.events;
        if (std::find(events.begin(), events.end(), kind) == events.end() &&
            std::find(events.begin(), events.end(), wanted) == events.end()) {
            continue;
        }
        // Built only when a first target wants the event, then reused for every target and retry,
        // so all receive the same timestamp and signature input.
        if (body.empty()) {
            body = EventJson(event, std::time(nullptr));
        }
        bool sent = Post(target, kind, body);
        // With the default delays {1000, 4000} this makes up to three posts; a Stop during a pause
        // returns at once, leaving later targets unsent and no counter raised.
        for (size_t i = 0; !sent && i < options_.retryDelaysMs.size(); ++i) {
            if (!Pause(options_.retryDelaysMs[i])) {
                return;
            }
            sent = Post(target, kind, body);
        }
        if (sent) {
            ++delivered_;
        } else if (!stopped_) {
            ++failed_;
            LogWarning(LogCategory::Net, std::string("webhook: ") + kind + " to " +
                                             UrlForDisplay(target.url) + " given up after " +
                                             std::to_string(options_.retryDelaysMs.size() + 1) +
                                             " tries");
        }
    }
}

bool WebhookSender::Post(const WebhookTarget& target, const std::string& kind,
                         const std::string& body) {
    CWebGrabSession session("Vigilaro 7.2");
    if (!session.Valid() || stopped_) {
        return false;
    }
    CURL* h = static_cast<CURL*>(session.Handle());
    // The certificate is checked by the program's rules: the system's store and the host name.
    WebTlsCheck tls(WebTrust{{}, "webhook"});
    tls.Attach(h);
    std::unique_ptr<curl_slist, SlistFree> headers;
    // curl_slist_append returns the list head, which after the first append is the pointer the
    // unique_ptr already holds; releasing before reset keeps it from being freed, and a failed
    // append leaves the list so far in place.
    const auto add = [&headers](const std::string& line) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown) {
            (void)headers.release();
            headers.reset(grown);
        }
    };
    add("Content-Type: application/json");
    add("X-Vigilaro-Event: " + kind);
    if (!target.secret.empty()) {
        add("X-Vigilaro-Signature: sha256=" + HmacSha256Hex(target.secret, body));
    }
    curl_easy_setopt(h, CURLOPT_URL, target.url.c_str());
    // Only http and https URLs are accepted; NOSIGNAL keeps curl from using signals for its
    // timeouts on this bus thread.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // curl reads the body from the caller's string without copying it; that string lives until
    // Post returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeoutMs));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeoutMs));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Abandon);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stopped_);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool ok = rc == CURLE_OK && status >= 200 && status < 300;
    if (!ok && !stopped_) {
        LogInfo(LogCategory::Net, "webhook: " + kind + " to " + UrlForDisplay(target.url) +
                                      " failed (" +
                                      (rc != CURLE_OK ? std::string(curl_easy_strerror(rc))
                                                      : "status " + std::to_string(status)) +
                                      ")");
    }
    return ok;
}

}  // namespace vigilaro
