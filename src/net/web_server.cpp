/*
 * Connects the program to a browser view over HTTP. WebHub is the shared state: the program hands
 * it raw frames, status JSON, camera names and events. An encoder thread turns the latest frame of
 * each camera into a JPEG slot with a sequence number, and stream and snapshot requests wait on
 * those slots. WebServer runs libmicrohttpd with one thread per connection. Access collects the
 * body, then Handle checks the session cookie or bearer token, limits each user's requests at
 * once, checks the form token on changes, and routes. A watcher thread shuts connections whose
 * request headers arrive too slowly. Start must run before any request is served, and Stop ends
 * the hub, the daemon and then the watcher.
 */
#include "net/web_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

#include "base/log.h"
#include "net/event_json.h"
#include "net/web_pages.h"
#include "net/web_users.h"
#include "picture/jpeg_codec.h"

namespace vigilaro {

namespace {

// Uses the steady clock, so every deadline, expiry and uptime here is unaffected by changes to the
// wall clock. It is not a calendar time.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes the text after the last '/', or the whole path when there is none: "clips/a.mp4" gives
// "a.mp4", and "dir/" gives "".
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Local time as "YYYY-MM-DD HH:MM:SS", which is 19 characters and fits the 32-byte buffer with its
// terminator.
std::string TimeText(const std::tm& t) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    return text;
}

// localtime_r fills a caller-owned struct, so calls from several threads do not share a static
// result.
std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

// How long a stream or snapshot keeps the program encoding pictures after it last asked.
constexpr int64_t kWantedForMs = 3000;

}  // namespace

std::optional<std::pair<std::string, uint16_t>> ParseListen(const std::string& listen) {
    std::string host;
    std::string port;
    if (!listen.empty() && listen[0] == '[') {
        const size_t close = listen.find("]:");
        if (close == std::string::npos) {
            return std::nullopt;
        }
        host = listen.substr(1, close - 1);
        port = listen.substr(close + 2);
    } else {
        const size_t colon = listen.rfind(':');
        // The first and last colon must be the same one, which refuses bare IPv6 text with several
        // colons.
        if (colon == std::string::npos || listen.find(':') != colon) {
            return std::nullopt;
        }
        host = listen.substr(0, colon);
        port = listen.substr(colon + 1);
    }
    // At most five digits keeps stoul from throwing. "99999" still passes this check and is
    // refused by the next one.
    if (host.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long number = std::stoul(port);
    if (number > 65535) {
        return std::nullopt;
    }
    in6_addr a6{};
    in_addr a4{};
    // IPv4 is tried first, then IPv6. Text that is neither, such as "localhost", is refused.
    if (inet_pton(AF_INET, host.c_str(), &a4) != 1 && inet_pton(AF_INET6, host.c_str(), &a6) != 1) {
        return std::nullopt;
    }
    return std::make_pair(host, static_cast<uint16_t>(number));
}

// Reads a single range in the form "bytes=A-B", "bytes=A-" or "bytes=-N". Several ranges or
// malformed text give nullopt, and the caller then sends the whole file. For a 1000-byte file,
// "bytes=100-199" gives 100..199, "bytes=900-" gives 900..999 and "bytes=-300" gives 700..999.
// "bytes=1000-" gives a range marked not satisfiable.
std::optional<ByteRange> ParseByteRange(const std::string& header, uint64_t size) {
    const std::string unit = "bytes=";
    if (header.rfind(unit, 0) != 0 || header.find(',') != std::string::npos) {
        return std::nullopt;
    }
    const std::string asked = header.substr(unit.size());
    const size_t dash = asked.find('-');
    if (dash == std::string::npos) {
        return std::nullopt;
    }
    // The whole text must be digits that fit in 64 bits. A sign, a space, empty text or an
    // overflow gives nullopt.
    const auto number = [](const std::string& digits) -> std::optional<uint64_t> {
        uint64_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
        return value;
    };
    const std::string firstText = asked.substr(0, dash);
    const std::string lastText = asked.substr(dash + 1);
    ByteRange range;
    if (firstText.empty()) {
        // The last N bytes.
        const auto n = number(lastText);
        if (!n) {
            return std::nullopt;
        }
        // "bytes=-0" and any range of an empty file are not satisfiable. A suffix longer than the
        // file is clamped: with 100 bytes, "-500" gives 0..99.
        range.satisfiable = *n > 0 && size > 0;
        range.first = size - std::min(*n, size);
        range.last = size ? size - 1 : 0;
        return range;
    }
    const auto first = number(firstText);
    // An open end reads as UINT64_MAX, so the clamp below makes it the file's last byte.
    const auto last = lastText.empty() ? std::optional<uint64_t>(UINT64_MAX) : number(lastText);
    // An end below the start is malformed, so the whole file is sent rather than a 416.
    if (!first || !last || *last < *first) {
        return std::nullopt;
    }
    range.satisfiable = *first < size;
    range.first = *first;
    range.last = std::min(*last, size ? size - 1 : 0);
    return range;
}

bool IsLoopbackAddress(const std::string& address) {
    return address == "127.0.0.1" || address == "::1";
}

// ---- WebHub ----

WebHub::WebHub(std::string workFolder, size_t eventCapacity)
    : workFolder_(std::move(workFolder)), eventCapacity_(eventCapacity), startedMs_(NowMs()) {
    // The encoder thread starts with the hub and runs until the destructor sets ending_.
    encoder_ = std::thread([this] { EncodeFrames(); });
}

// ending_ is set under the lock so that the encoder's wait predicate cannot miss it. Frames not
// yet encoded are dropped.
WebHub::~WebHub() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    framesWaiting_.notify_all();
    if (encoder_.joinable()) {
        encoder_.join();
    }
}

// Frames are keyed by camera, so a newer frame replaces one still waiting. A slow encoder
// therefore skips frames instead of letting them pile up.
void WebHub::PutFrame(size_t camera, PixelBuffer dib, int32_t width, int32_t height,
                      size_t rowBytes) {
    {
        std::lock_guard lock(mutex_);
        frames_[camera] = Frame{std::move(dib), width, height, rowBytes};
    }
    framesWaiting_.notify_one();
}

// The encoder thread: one JPEG per frame, whatever the number of viewers.
void WebHub::EncodeFrames() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The predicate guards against spurious wakeups, and ending_ takes precedence over any
        // frames still waiting.
        framesWaiting_.wait(lock, [this] { return ending_ || !frames_.empty(); });
        if (ending_) {
            return;
        }
        // extract takes the lowest-numbered camera's frame out of the map. The JPEG is then made
        // with the lock released, so PutFrame and readers are not held up by encoding.
        auto node = frames_.extract(frames_.begin());
        lock.unlock();
        const Frame& f = node.mapped();
        const std::vector<uint8_t> jpeg =
            JpegEncodeDibToMemory(f.dib.get(), f.width, f.height, f.rowBytes, 80);
        // An empty result means encoding failed. The slot then keeps its previous picture and
        // sequence.
        if (!jpeg.empty()) {
            // PutPicture takes mutex_ itself, which is why the lock is released before this call.
            PutPicture(node.key(), std::string(jpeg.begin(), jpeg.end()));
        }
        lock.lock();
    }
}

// Stored as given. Status() later checks that it ends in a closing brace.
void WebHub::SetStatus(std::string json) {
    std::lock_guard lock(mutex_);
    status_ = std::move(json);
}

void WebHub::SetCameras(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    cameras_ = std::move(names);
    // Slots follow the camera list. PutPicture for a camera number past the end is then dropped,
    // and shrinking the list discards the slots at the end.
    pictures_.resize(cameras_.size());
}

// Each picture gets a new shared string. A stream still sending the previous one keeps it alive
// while the slot moves on. notify_all wakes every WaitPicture, and each one checks its own camera.
void WebHub::PutPicture(size_t camera, std::string jpeg) {
    {
        std::lock_guard lock(mutex_);
        if (camera >= pictures_.size()) {
            return;
        }
        WebPicture& p = pictures_[camera];
        p.jpeg = std::make_shared<const std::string>(std::move(jpeg));
        ++p.sequence;
    }
    changed_.notify_all();
}

// Reads an atomic without mutex_. For example, after an ask at 10000 ms this gives true until
// 12999 ms.
bool WebHub::WantsPictures() const {
    return NowMs() - wantedAtMs_.load() < kWantedForMs;
}

void WebHub::AskForPictures() {
    wantedAtMs_.store(NowMs());
}

// Swaps the queue for an empty one, so each command is returned once and in the order it was
// queued.
std::vector<WebCommand> WebHub::TakeCommands() {
    std::lock_guard lock(mutex_);
    return std::exchange(commands_, {});
}

// At most 64 commands wait. Further ones are dropped without notice until TakeCommands empties the
// queue.
void WebHub::Queue(WebCommand command) {
    std::lock_guard lock(mutex_);
    if (commands_.size() < 64) {
        commands_.push_back(command);
    }
}

// An empty result from EventJson leaves the event unrecorded. Only motion, picture and clip events
// bring files, so other events get an empty names list.
void WebHub::AddEvent(const Event& event) {
    std::string json = EventJson(event, std::time(nullptr), EventSet::Shown);
    if (json.empty()) {
        return;
    }
    std::vector<std::string> files;
    if (const auto* m = std::get_if<MotionDetected>(&event)) {
        files = m->files;
    } else if (const auto* p = std::get_if<PictureWritten>(&event)) {
        files = {p->file};
    } else if (const auto* c = std::get_if<ClipWritten>(&event)) {
        files = {c->file};
    }
    std::lock_guard lock(mutex_);
    // The event's own fields, plus its number and the names its files are fetched by here
    // ("/files/NAME").
    std::string names = "[";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = BaseName(files[i]);
        names += (i ? "," : "") + JsonString(name);
        const std::string full =
            !files[i].empty() && files[i][0] == '/' ? files[i] : workFolder_ + "/" + files[i];
        // The index is keyed by base name. A later file with the same base name in another folder
        // takes over the name, but keeps the name's original place in the eviction order.
        if (files_.emplace(name, full).second) {
            fileOrder_.push_back(name);
        } else {
            files_[name] = full;
        }
    }
    // Drops the event object's closing brace, and substr(1) drops its opening one. For example
    // {"event":"x"} becomes {"id":7,"event":"x","names":["a.jpg"]}.
    json.pop_back();
    json = "{\"id\":" + std::to_string(++eventNumber_) + "," + json.substr(1) +
           ",\"names\":" + names + "]}";
    events_.push_back(std::move(json));
    // Keeps the newest eventCapacity_ events.
    while (events_.size() > eventCapacity_) {
        events_.pop_front();
    }
    // Files stay servable for a while after their event left the list.
    while (fileOrder_.size() > eventCapacity_ * 4) {
        files_.erase(fileOrder_.front());
        fileOrder_.pop_front();
    }
    // The last 10 transfer results are kept as text lines stamped with local wall time.
    if (const auto* t = std::get_if<TransferDone>(&event)) {
        transfers_.push_back(TimeText(LocalNow()) + " " +
                             (t->kind == TransferDone::Kind::Mail ? "mail " : "FTP ") + t->what +
                             (t->ok ? " sent" : " failed: " + t->why));
        while (transfers_.size() > 10) {
            transfers_.pop_front();
        }
    }
}

// A status that is empty or does not end in '}' is replaced by {}. Then the brace is removed and a
// comma is added only when a field remains. "{}" becomes {"uptime_s":5,"transfers":[]}, and
// {"a":1} becomes {"a":1,"uptime_s":5,...}.
std::string WebHub::Status() const {
    std::lock_guard lock(mutex_);
    std::string s = status_;
    if (s.empty() || s.back() != '}') {
        s = "{}";
    }
    s.pop_back();
    s += std::string(s.size() > 1 ? "," : "") +
         "\"uptime_s\":" + std::to_string((NowMs() - startedMs_) / 1000) + ",\"transfers\":[";
    for (size_t i = 0; i < transfers_.size(); ++i) {
        s += (i ? "," : "") + JsonString(transfers_[i]);
    }
    return s + "]}";
}

std::vector<std::string> WebHub::Cameras() const {
    std::lock_guard lock(mutex_);
    return cameras_;
}

// Oldest first; the page's script reverses the order.
std::string WebHub::EventsJson() const {
    std::lock_guard lock(mutex_);
    std::string s = "{\"events\":[";
    bool first = true;
    for (const std::string& e : events_) {
        s += (first ? "" : ",") + e;
        first = false;
    }
    return s + "]}";
}

// Only names recorded by AddEvent resolve here. The result is the full path to open.
std::optional<std::string> WebHub::EventFile(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(name);
    if (it == files_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Waits up to waitMs for a sequence above seen, then copies the slot's shared picture and
// sequence. It gives false on a time-out, after Stop, or for an unknown camera. With a waitMs of 0
// it only checks the current state.
bool WebHub::WaitPicture(size_t camera, uint64_t seen, int waitMs, WebPicture& out) {
    std::unique_lock lock(mutex_);
    const auto newer = [&] {
        return stopped_ || (camera < pictures_.size() && pictures_[camera].sequence > seen);
    };
    // wait_for with a predicate returns at once when a newer picture is already there.
    changed_.wait_for(lock, std::chrono::milliseconds(waitMs), newer);
    if (stopped_ || camera >= pictures_.size() || pictures_[camera].sequence <= seen) {
        return false;
    }
    out = pictures_[camera];
    return true;
}

// stopped_ stays set, and the wakeup lets every waiting stream and snapshot return false.
void WebHub::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool WebHub::Stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

// ---- WebServer ----

namespace {

constexpr const char* kCookieName = "vigilaro_session";

// A logged-in browser. csrf is that session's form token, createdMs bounds its total life and
// lastMs bounds its idle time.
struct Session {
    std::string user;
    std::string csrf;
    int64_t createdMs = 0;
    int64_t lastMs = 0;
};

// Wrong-password bookkeeping for one key. count runs up to the lockout threshold and resets when
// it is reached, nextAllowedMs is the back-off after each miss, and lockedUntilMs is the end of a
// lockout.
struct Failures {
    int count = 0;
    int64_t nextAllowedMs = 0;
    int64_t lockedUntilMs = 0;
};

// One request while libmicrohttpd reads it.
struct RequestState {
    // Collected across Access calls, no larger than the body limit.
    std::string body;
    // Once set, the body is discarded and the request is answered 413.
    bool tooLarge = false;
    std::string user;  // set once the request is known to belong to a user
};

// Form decoding: '+' becomes a space and %XX becomes one byte, while a '%' without two hex digits
// after it is kept as written. "a%20b+c" gives "a b c", and "100%" stays "100%".
std::string UrlDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits on '&' and keeps pairs that have an '='. A repeated key keeps its last value.
// "user=a&password=b%21" gives user "a" and password "b!". An empty body gives no fields.
std::map<std::string, std::string> ParseForm(const std::string& body) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string pair = body.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) {
            fields[UrlDecode(pair.substr(0, eq))] = UrlDecode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return fields;
}

// Chosen by extension, without regard to case: "CLIP.MP4" gives video/mp4. No dot or an unknown
// extension gives application/octet-stream.
std::string ContentType(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    if (ext == "bmp")
        return "image/bmp";
    if (ext == "gif")
        return "image/gif";
    if (ext == "mp4")
        return "video/mp4";
    if (ext == "avi")
        return "video/x-msvideo";
    return "application/octet-stream";
}

// Replaces every occurrence, resuming after the inserted value, so a value that contains the key
// is not replaced again.
std::string Fill(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

// Escapes the five characters that could end an attribute or start markup, so camera names and
// messages show as text.
std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// The server's state. The libmicrohttpd callbacks receive it as their cls pointer and cast it
// back.
struct WebServer::Impl {
    WebConfig config;
    WebHub& hub;
    MHD_Daemon* daemon = nullptr;
    // Read by stream threads without a lock, to end the streams during Stop.
    std::atomic<bool> stopping{false};

    std::mutex mutex;  // guards what follows
    std::map<std::string, Session> sessions;
    std::map<std::string, Failures> failures;  // "user NAME" or "address A"
    // Requests each user has in progress. Handle counts one up, and Completed counts it down
    // through RequestState::user.
    std::map<std::string, unsigned> requestsOf;
    // Open streams per user; streams holds the total across all users.
    std::map<std::string, unsigned> streamsOf;
    unsigned streams = 0;
    WebUsers users;
    // The users file's modification time and size, as last loaded, so that the file is read again
    // only when it changes.
    std::string usersStamp;

    // One password check at a time: each takes tens of megabytes.
    std::mutex verifyMutex;

    // Connections whose request headers are not whole yet, with the time they must be by.
    // libmicrohttpd's time-out only ends silent connections, so a watcher thread of ours ends
    // these; the connection's own thread then sees its socket shut and closes it.
    struct HeaderWatch {
        MHD_socket fd = MHD_INVALID_SOCKET;
        int64_t deadlineMs = 0;  // 0: the headers came, nothing to wait for
        std::string address;
    };
    std::mutex watchMutex;  // guards what follows
    std::condition_variable watchWake;
    std::map<MHD_Connection*, HeaderWatch> watched;
    bool watchEnding = false;
    std::thread watcher;

    Impl(WebConfig c, WebHub& h) : config(std::move(c)), hub(h) {}

    // libmicrohttpd's threads: a connection starts, or it closes (before its socket does).
    static void ConnectionNotice(void* cls, MHD_Connection* c, void** /*socketContext*/,
                                 MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<Impl*>(cls);
        if (code != MHD_CONNECTION_NOTIFY_STARTED) {
            std::lock_guard lock(self->watchMutex);
            self->watched.erase(c);
            return;
        }
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info) {
            return;
        }
        HeaderWatch w{info->connect_fd, NowMs() + int64_t{self->config.limits.headerSeconds} * 1000,
                      ClientAddress(c)};
        std::lock_guard lock(self->watchMutex);
        self->watched[c] = std::move(w);
    }

    // A connection's thread: its request's headers are whole (deadlineMs 0), or its answer has
    // ended and the next request's headers are awaited.
    void SetHeaderDeadline(MHD_Connection* c, int64_t deadlineMs) {
        std::lock_guard lock(watchMutex);
        if (auto it = watched.find(c); it != watched.end()) {
            it->second.deadlineMs = deadlineMs;
        }
    }

    // The watcher thread.
    void WatchHeaders() {
        std::unique_lock lock(watchMutex);
        while (!watchEnding) {
            const int64_t now = NowMs();
            for (auto& [connection, w] : watched) {
                if (w.deadlineMs != 0 && now >= w.deadlineMs) {
                    w.deadlineMs = 0;
                    ::shutdown(w.fd, SHUT_RDWR);
                    LogInfo(LogCategory::Net, "web view: closed a connection from " + w.address +
                                                  " whose request headers took longer than " +
                                                  std::to_string(config.limits.headerSeconds) +
                                                  " s");
                }
            }
            watchWake.wait_for(lock, std::chrono::milliseconds(250));
        }
    }

    // The caller holds mutex. The stamp is "sec.nsec/size", or "none" when stat fails, and any
    // change, including a change to "none", calls Load again. Editing the file is therefore picked
    // up at the next login or token check.
    void ReloadUsersLocked() {
        struct stat st {};
        const std::string stamp = stat(config.usersPath.c_str(), &st) == 0
                                      ? std::to_string(st.st_mtim.tv_sec) + "." +
                                            std::to_string(st.st_mtim.tv_nsec) + "/" +
                                            std::to_string(st.st_size)
                                      : "none";
        if (stamp != usersStamp) {
            usersStamp = stamp;
            users.Load(config.usersPath);
        }
    }

    // Gives "?" when the address is unknown or of a family other than IPv4 or IPv6.
    static std::string ClientAddress(MHD_Connection* c) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (!info || !info->client_addr) {
            return "?";
        }
        char text[INET6_ADDRSTRLEN] = "?";
        const sockaddr* sa = info->client_addr;
        if (sa->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text,
                      sizeof text);
        } else if (sa->sa_family == AF_INET6) {
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text,
                      sizeof text);
        }
        return text;
    }

    // A missing header gives an empty string.
    static std::string Header(MHD_Connection* c, const char* name) {
        const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
        return v ? v : "";
    }

    // Added to every response here. no-store keeps pages, pictures and files out of caches, and
    // DENY stops the pages being framed.
    static void Common(MHD_Response* r) {
        MHD_add_response_header(r, "Cache-Control", "no-store");
        MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(r, "X-Frame-Options", "DENY");
        MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    }

    // MUST_COPY lets the body be a temporary. Destroying the response after queueing only drops
    // this reference, as libmicrohttpd keeps its own. MHD_NO on a failed allocation makes
    // libmicrohttpd close the connection.
    static MHD_Result Send(MHD_Connection* c, unsigned status, const std::string& body,
                           const char* type, const char* location = nullptr,
                           const std::string& cookie = {}) {
        MHD_Response* r = MHD_create_response_from_buffer(
            body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
        if (!r) {
            return MHD_NO;
        }
        MHD_add_response_header(r, "Content-Type", type);
        Common(r);
        if (location) {
            MHD_add_response_header(r, "Location", location);
        }
        if (!cookie.empty()) {
            MHD_add_response_header(r, "Set-Cookie", cookie.c_str());
        }
        const MHD_Result result = MHD_queue_response(c, status, r);
        MHD_destroy_response(r);
        return result;
    }

    static MHD_Result Json(MHD_Connection* c, unsigned status, const std::string& body) {
        return Send(c, status, body, "application/json");
    }

    static MHD_Result Error(MHD_Connection* c, unsigned status, const std::string& what) {
        return Json(c, status, "{\"error\":" + JsonString(what) + "}");
    }

    // HttpOnly keeps the id from the page's script, and Secure is added only when serving over
    // TLS. With clear set, an empty id and Max-Age=0 remove the cookie.
    std::string Cookie(const std::string& id, bool clear) const {
        std::string cookie =
            std::string(kCookieName) + "=" + id + "; Path=/; HttpOnly; SameSite=Strict";
        if (config.tls) {
            cookie += "; Secure";
        }
        if (clear) {
            cookie += "; Max-Age=0";
        }
        return cookie;
    }

    // The session of the request's cookie, refreshed; nullopt when none or expired.
    std::optional<Session> FindSession(MHD_Connection* c, std::string* idOut = nullptr) {
        const char* id = MHD_lookup_connection_value(c, MHD_COOKIE_KIND, kCookieName);
        if (!id) {
            return std::nullopt;
        }
        std::lock_guard lock(mutex);
        const auto it = sessions.find(id);
        if (it == sessions.end()) {
            return std::nullopt;
        }
        const int64_t now = NowMs();
        if (now - it->second.lastMs > config.idleSeconds * 1000 ||
            now - it->second.createdMs > config.absoluteSeconds * 1000) {
            LogInfo(LogCategory::Net, "web view: the session of " + it->second.user + " expired");
            sessions.erase(it);
            return std::nullopt;
        }
        it->second.lastMs = now;
        if (idOut) {
            *idOut = id;
        }
        return it->second;
    }

    // Only a header starting exactly "Bearer " counts, and the token is the rest of the text. The
    // users file is reloaded first, so new tokens work without a restart.
    std::optional<std::string> TokenUser(MHD_Connection* c) {
        const std::string auth = Header(c, "Authorization");
        if (auth.rfind("Bearer ", 0) != 0) {
            return std::nullopt;
        }
        std::lock_guard lock(mutex);
        ReloadUsersLocked();
        return users.UserOfToken(auth.substr(7));
    }

    // Both the user and the address throttles are checked before any password work. Verification
    // runs one at a time on a copy of the users. A failure is counted against both keys, while a
    // success clears both and starts a session.
    MHD_Result Login(MHD_Connection* c, const std::string& body) {
        const auto form = ParseForm(body);
        const auto user = form.count("user") ? form.at("user") : std::string();
        const auto password = form.count("password") ? form.at("password") : std::string();
        const std::string address = ClientAddress(c);
        // All invalid names share one failure key and one log text.
        const std::string shownUser = WebUsers::ValidName(user) ? user : "(invalid name)";
        const std::string userKey = "user " + shownUser;
        const std::string addressKey = "address " + address;
        const int64_t now = NowMs();
        {
            std::lock_guard lock(mutex);
            for (const std::string* key : {&userKey, &addressKey}) {
                // operator[] creates an empty record for a new key, and an empty record blocks
                // nothing.
                const Failures& f = failures[*key];
                if (f.lockedUntilMs > now || f.nextAllowedMs > now) {
                    const bool locked = f.lockedUntilMs > now;
                    LogWarning(LogCategory::Net,
                               "web view: login of " + shownUser + " from " + address +
                                   " refused: " +
                                   (locked ? "locked out" : "too soon after a wrong password"));
                    return LoginPage(c, 429,
                                     locked ? "Too many wrong passwords: locked for a while."
                                            : "Wait a moment before trying again.");
                }
            }
        }
        bool ok = false;
        {
            std::lock_guard verify(verifyMutex);
            WebUsers snapshot;
            {
                std::lock_guard lock(mutex);
                ReloadUsersLocked();
                // Verify runs on a copy, so requests that need mutex are not held up for the
                // length of a password check.
                snapshot = users;
            }
            ok = snapshot.Verify(user, password);
        }
        std::lock_guard lock(mutex);
        if (!ok) {
            for (const std::string* key : {&userKey, &addressKey}) {
                Failures& f = failures[*key];
                ++f.count;
                // An address may stand for several people (a home's router): it locks later.
                const int lockAfter = key == &userKey ? config.lockAfter : config.lockAfter * 4;
                if (f.count >= lockAfter) {
                    f.lockedUntilMs = NowMs() + config.lockSeconds * 1000;
                    f.count = 0;
                    LogWarning(LogCategory::Net, "web view: " + *key + " locked out for " +
                                                     std::to_string(config.lockSeconds) +
                                                     " s after repeated wrong passwords");
                } else {
                    // The delay doubles with each miss, up to 1024 times the first. With
                    // firstDelayMs 500 the delays are 500, 1000, 2000 ms and so on.
                    f.nextAllowedMs = NowMs() + (config.firstDelayMs << std::min(f.count - 1, 10));
                }
            }
            LogWarning(LogCategory::Net,
                       "web view: wrong password for " + shownUser + " from " + address);
            return LoginPage(c, 401, "Wrong user name or password.");
        }
        // A success clears both keys, so earlier misses no longer count.
        failures.erase(userKey);
        failures.erase(addressKey);
        // Old sessions go first when someone logs in again and again.
        for (auto it = sessions.begin(); it != sessions.end();) {
            it = NowMs() - it->second.lastMs > config.idleSeconds * 1000 ? sessions.erase(it)
                                                                         : std::next(it);
        }
        // The cookie id and the form token are two separate random values. The 303 sends the
        // browser to the main page with the new cookie.
        const std::string id = RandomHex(32);
        sessions[id] = {user, RandomHex(32), NowMs(), NowMs()};
        LogInfo(LogCategory::Net, "web view: " + user + " logged in from " + address);
        return Send(c, 303, "", "text/plain", "/", Cookie(id, false));
    }

    // The message is escaped. An empty message removes the marker and leaves no paragraph.
    MHD_Result LoginPage(MHD_Connection* c, unsigned status, const std::string& message) {
        const std::string text =
            message.empty() ? ""
                            : "<p class=\"err\" id=\"message\">" + HtmlEscape(message) + "</p>";
        return Send(c, status, Fill(web_pages::kLogin, "@MESSAGE@", text),
                    "text/html; charset=utf-8");
    }

    // large selects the single-camera view. Images carry only data-src, so no stream starts until
    // the script's setRate() gives them a src with the chosen rate.
    MHD_Result MainPage(MHD_Connection* c, const Session& s, std::optional<size_t> large) {
        const auto cameras = hub.Cameras();
        std::string html = "<div class=\"" + std::string(large ? "big" : "cams") + "\">";
        for (size_t i = 0; i < cameras.size(); ++i) {
            if (large && *large != i) {
                continue;
            }
            const std::string n = std::to_string(i);
            html += "<figure><a href=\"/camera/" + n + "\"><img class=\"live\" id=\"live" + n +
                    "\" alt=\"camera " + n + "\" data-src=\"/stream/" + n +
                    ".mjpg\"></a><figcaption>" + HtmlEscape(cameras[i]) + "</figcaption></figure>";
        }
        if (cameras.empty()) {
            html += "<p>No camera.</p>";
        }
        html += "</div>";
        std::string page = Fill(web_pages::kMain, "@CAMERAS@", html);
        page = Fill(page, "@CSRF@", s.csrf);
        page = Fill(page, "@TITLE@",
                    large ? "Vigilaro - camera " + std::to_string(*large) : "Vigilaro");
        return Send(c, 200, page, "text/html; charset=utf-8");
    }

    // One open MJPEG response, alive from StartStream until StreamFree. Each part is head, JPEG,
    // then "\r\n", and offset walks through all three in turn.
    struct Stream {
        Impl* impl = nullptr;
        std::string user;
        size_t camera = 0;
        int64_t intervalMs = 200;
        int64_t nextDueMs = 0;
        uint64_t seen = 0;
        std::string head;
        std::shared_ptr<const std::string> jpeg;
        size_t offset = 0;  // into head + jpeg + "\r\n"
    };

    // libmicrohttpd calls this on the connection's thread for each block. When the current part is
    // fully sent, it sleeps until nextDueMs, asks the hub for pictures and waits up to 500 ms for
    // a newer one. It then fills buf from the new part. It blocks rather than return 0, and ends
    // the stream only on stop.
    static ssize_t StreamRead(void* cls, uint64_t /*pos*/, char* buf, size_t max) {
        auto* s = static_cast<Stream*>(cls);
        // Before the first picture, total is 0, so the loop fetches one.
        const size_t total = s->jpeg ? s->head.size() + s->jpeg->size() + 2 : 0;
        while (s->offset >= total) {
            if (s->impl->stopping || s->impl->hub.Stopped()) {
                return MHD_CONTENT_READER_END_OF_STREAM;
            }
            const int64_t wait = s->nextDueMs - NowMs();
            if (wait > 0) {
                // Sleeps in slices of at most 200 ms, so a stop is seen within about that time.
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::min<int64_t>(wait, 200)));
                continue;
            }
            s->impl->hub.AskForPictures();
            WebPicture p;
            // On a time-out it loops and asks again, which keeps WantsPictures true while the
            // stream is open.
            if (!s->impl->hub.WaitPicture(s->camera, s->seen, 500, p)) {
                continue;
            }
            s->seen = p.sequence;
            s->jpeg = p.jpeg;
            s->head = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                      std::to_string(p.jpeg->size()) + "\r\n\r\n";
            s->offset = 0;
            s->nextDueMs = NowMs() + s->intervalMs;
            // Recurses once: offset is now below total, so the copy loop runs at once.
            return StreamRead(cls, 0, buf, max);
        }
        size_t n = 0;
        while (n < max && s->offset < total) {
            const size_t headSize = s->head.size();
            const size_t jpegSize = s->jpeg->size();
            const char* from;
            size_t left;
            if (s->offset < headSize) {
                from = s->head.data() + s->offset;
                left = headSize - s->offset;
            } else if (s->offset < headSize + jpegSize) {
                from = s->jpeg->data() + (s->offset - headSize);
                left = headSize + jpegSize - s->offset;
            } else {
                // Points into the literal "\r\n": one byte past the image picks its second
                // character.
                from = "\r\n" + (s->offset - headSize - jpegSize);
                left = total - s->offset;
            }
            const size_t take = std::min(left, max - n);
            std::memcpy(buf + n, from, take);
            n += take;
            s->offset += take;
        }
        return static_cast<ssize_t>(n);
    }

    // libmicrohttpd calls this when the response is freed, and StartStream calls it when creating
    // the response fails. Either way it returns the counts taken in StartStream.
    static void StreamFree(void* cls) {
        auto* s = static_cast<Stream*>(cls);
        {
            std::lock_guard lock(s->impl->mutex);
            --s->impl->streams;
            --s->impl->streamsOf[s->user];
        }
        delete s;
    }

    // fps comes from atof. Text that is not a number, or a value of 0 or below, gives 5. The rate
    // is clamped to 0.2..30, so intervals run from 5000 ms down to 33 ms. The counts are taken
    // before the response exists, and StreamFree returns them on every path.
    MHD_Result StartStream(MHD_Connection* c, const std::string& user, size_t camera) {
        const char* fpsText = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "fps");
        double fps = fpsText ? std::atof(fpsText) : 5.0;
        fps = std::clamp(fps > 0 ? fps : 5.0, 0.2, 30.0);
        {
            std::lock_guard lock(mutex);
            if (streams >= config.limits.streams ||
                streamsOf[user] >= config.limits.streamsPerUser) {
                LogWarning(LogCategory::Net,
                           "web view: stream refused to " + user + ": too many streams");
                return Error(c, 429, "too many streams");
            }
            ++streams;
            ++streamsOf[user];
        }
        auto* s = new Stream;
        s->impl = this;
        s->user = user;
        s->camera = camera;
        s->intervalMs = static_cast<int64_t>(1000.0 / fps);
        MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024,
                                                            &StreamRead, s, &StreamFree);
        if (!r) {
            StreamFree(s);
            return MHD_NO;
        }
        MHD_add_response_header(r, "Content-Type", "multipart/x-mixed-replace; boundary=frame");
        Common(r);
        const MHD_Result result = MHD_queue_response(c, 200, r);
        MHD_destroy_response(r);
        return result;
    }

    // The first call, with no wait, only reads the current sequence, or leaves 0 when there is no
    // picture yet. The second call waits up to 3000 ms for one newer than that.
    MHD_Result Snapshot(MHD_Connection* c, size_t camera) {
        hub.AskForPictures();
        WebPicture p;
        // A picture made after the request: the slot may hold one from long ago.
        WebPicture current;
        hub.WaitPicture(camera, 0, 0, current);
        if (!hub.WaitPicture(camera, current.sequence, 3000, p)) {
            return Error(c, 503, "no picture from this camera");
        }
        return Send(c, 200, *p.jpeg, "image/jpeg");
    }

    // Only names in the hub's index are served. O_NOFOLLOW refuses a symbolic link as the last
    // path part, and non-regular files give 404. Once a response is created, it owns fd.
    MHD_Result ServeFile(MHD_Connection* c, const std::string& name) {
        const auto path = hub.EventFile(name);
        if (!path) {
            return Error(c, 404, "no such file");
        }
        const int fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) {
                close(fd);
            }
            return Error(c, 404, "no such file");
        }
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        const auto range = ParseByteRange(Header(c, "Range"), size);
        if (range && !range->satisfiable) {
            close(fd);
            MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
            const std::string all = "bytes */" + std::to_string(size);
            MHD_add_response_header(r, "Content-Range", all.c_str());
            Common(r);
            const MHD_Result result = MHD_queue_response(c, 416, r);
            MHD_destroy_response(r);
            return result;
        }
        // For example, the range 100..199 sends 100 bytes starting at offset 100, answered 206.
        MHD_Response* r = range ? MHD_create_response_from_fd_at_offset64(
                                      range->last - range->first + 1, fd, range->first)
                                : MHD_create_response_from_fd(size, fd);
        if (!r) {
            close(fd);
            return MHD_NO;
        }
        MHD_add_response_header(r, "Content-Type", ContentType(name).c_str());
        // Ranges let the page's player seek in a clip without fetching all of it first.
        MHD_add_response_header(r, "Accept-Ranges", "bytes");
        if (range) {
            const std::string part = "bytes " + std::to_string(range->first) + "-" +
                                     std::to_string(range->last) + "/" + std::to_string(size);
            MHD_add_response_header(r, "Content-Range", part.c_str());
        }
        Common(r);
        // AVI is sent as a download, matching the page's download link for .avi.
        if (ContentType(name) == "video/x-msvideo") {
            const std::string disposition = "attachment; filename=\"" + name + "\"";
            MHD_add_response_header(r, "Content-Disposition", disposition.c_str());
        }
        const MHD_Result result = MHD_queue_response(c, range ? 206 : 200, r);
        MHD_destroy_response(r);
        return result;
    }

    // Lists each camera's number, name and the URLs of its stream and snapshot, as the routes
    // below accept them.
    MHD_Result CamerasJson(MHD_Connection* c) {
        const auto cameras = hub.Cameras();
        std::string s = "{\"cameras\":[";
        for (size_t i = 0; i < cameras.size(); ++i) {
            const std::string n = std::to_string(i);
            s += (i ? "," : "") + std::string("{\"number\":") + n +
                 ",\"name\":" + JsonString(cameras[i]) + ",\"stream\":\"/stream/" + n +
                 ".mjpg\",\"snapshot\":\"/api/cameras/" + n + "/snapshot.jpg\"}";
        }
        return Json(c, 200, s + "]}");
    }

    // "/prefix/N..." -> N when it names a camera.
    std::optional<size_t> CameraIn(const std::string& url, const std::string& prefix,
                                   const std::string& suffix) {
        // The URL must be exactly prefix, then 1 to 3 digits, then suffix, naming an existing
        // camera. "/stream/02.mjpg" gives 2, and "/camera/1" works with an empty suffix.
        if (url.size() <= prefix.size() + suffix.size() || url.rfind(prefix, 0) != 0 ||
            url.compare(url.size() - suffix.size(), suffix.size(), suffix) != 0) {
            return std::nullopt;
        }
        const std::string digits =
            url.substr(prefix.size(), url.size() - prefix.size() - suffix.size());
        if (digits.empty() || digits.size() > 3 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const size_t n = std::stoul(digits);
        if (n >= hub.Cameras().size()) {
            return std::nullopt;
        }
        return n;
    }

    // The order matters. The style and login need no login. Then the cookie is checked, or a
    // bearer token for /api/ URLs. Then the user's request count is taken, and cookie POSTs must
    // carry the form token. Once the count is taken, Completed returns it, except for streams,
    // which return it here.
    MHD_Result Handle(MHD_Connection* c, const std::string& url, const std::string& method,
                      RequestState& rs) {
        const bool get = method == "GET" || method == "HEAD";
        const bool post = method == "POST";
        if (!get && !post) {
            return Error(c, 405, "method not allowed");
        }
        if (url == "/static/style.css" && get) {
            return Send(c, 200, web_pages::kStyle, "text/css");
        }
        if (url == "/login") {
            return post ? Login(c, rs.body) : LoginPage(c, 200, "");
        }
        // These answer 401 JSON without a login, while pages redirect to /login.
        const bool api = url.rfind("/api/", 0) == 0 || url.rfind("/stream/", 0) == 0 ||
                         url.rfind("/files/", 0) == 0;
        std::string sessionId;
        std::optional<Session> session = FindSession(c, &sessionId);
        std::string user;
        bool byToken = false;
        if (session) {
            user = session->user;
        } else if (auto tokenUser = url.rfind("/api/", 0) == 0 ? TokenUser(c) : std::nullopt) {
            user = *tokenUser;
            byToken = true;
        } else if (api) {
            return Error(c, 401, "log in first");
        } else {
            return Send(c, 303, "", "text/plain", "/login");
        }
        {
            std::lock_guard lock(mutex);
            // The limit covers all of a user's connections together. The count is returned in
            // Completed through rs.user.
            if (requestsOf[user] >= config.limits.requestsPerUser) {
                return Error(c, 429, "too many requests at once");
            }
            ++requestsOf[user];
            rs.user = user;
        }
        // Token requests carry no cookie, so they skip the form token check. Without a token, a
        // session was found, so session is set here.
        if (post && !byToken) {
            const auto form = ParseForm(rs.body);
            std::string token = Header(c, "X-CSRF-Token");
            // The header comes from the script's post(), and the form field from the logout form.
            if (token.empty() && form.count("csrf")) {
                token = form.at("csrf");
            }
            if (!SameSecret(token, session->csrf)) {
                LogWarning(LogCategory::Net,
                           "web view: a change without its form token was refused (" + user +
                               " from " + ClientAddress(c) + ")");
                return Error(c, 403, "the form token is missing or wrong");
            }
        }
        // Only /api/ URLs can be reached with a token, so every page route here has a session.
        if (get && (url == "/" || url == "/index.html")) {
            return MainPage(c, *session, std::nullopt);
        }
        if (get && url.rfind("/camera/", 0) == 0) {
            if (const auto n = CameraIn(url, "/camera/", "")) {
                return MainPage(c, *session, n);
            }
            return Error(c, 404, "no such camera");
        }
        if (get && url == "/static/app.js") {
            return Send(c, 200, web_pages::kScript, "text/javascript");
        }
        // Erases the server-side session and sends a cookie that removes it from the browser.
        if (post && url == "/logout") {
            {
                std::lock_guard lock(mutex);
                sessions.erase(sessionId);
            }
            LogInfo(LogCategory::Net, "web view: " + user + " logged out");
            return Send(c, 303, "", "text/plain", "/login", Cookie("", true));
        }
        if (get && url.rfind("/stream/", 0) == 0) {
            if (const auto n = CameraIn(url, "/stream/", ".mjpg")) {
                // A stream counts against the stream limits, not the requests at once.
                {
                    std::lock_guard lock(mutex);
                    --requestsOf[user];
                    rs.user.clear();
                }
                return StartStream(c, user, *n);
            }
            return Error(c, 404, "no such camera");
        }
        if (get && url.rfind("/files/", 0) == 0) {
            // Takes the text after "/files/". Names with a slash or a leading dot are refused
            // before the index lookup.
            const std::string name = url.substr(7);
            if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') {
                return Error(c, 404, "no such file");
            }
            return ServeFile(c, name);
        }
        if (get && url == "/api/status") {
            return Json(c, 200, hub.Status());
        }
        if (get && url == "/api/events") {
            return Json(c, 200, hub.EventsJson());
        }
        if (get && url == "/api/cameras") {
            return CamerasJson(c);
        }
        if (get && url.rfind("/api/cameras/", 0) == 0) {
            if (const auto n = CameraIn(url, "/api/cameras/", "/snapshot.jpg")) {
                return Snapshot(c, *n);
            }
            return Error(c, 404, "no such camera");
        }
        // Answered 202 because the command is only queued; it runs when the program calls
        // TakeCommands. url.substr(5) drops "/api/", giving "arm" or "record/start".
        static const std::map<std::string, WebCommand> kCommands = {
            {"/api/arm", WebCommand::Arm},
            {"/api/disarm", WebCommand::Disarm},
            {"/api/picture", WebCommand::Picture},
            {"/api/record/start", WebCommand::RecordStart},
            {"/api/record/stop", WebCommand::RecordStop}};
        if (const auto it = kCommands.find(url); it != kCommands.end()) {
            if (!post) {
                return Error(c, 405, "use POST");
            }
            hub.Queue(it->second);
            LogInfo(LogCategory::Net, "web view: " + user + " asked for " + url.substr(5));
            return Json(c, 202, "{\"queued\":" + JsonString(url.substr(5)) + "}");
        }
        // API paths get a JSON 404, and other paths get plain text.
        return api ? Error(c, 404, "not found") : Send(c, 404, "not found", "text/plain");
    }

    // libmicrohttpd calls this several times per request. The first call comes after the headers,
    // with *state null. The middle calls bring body chunks. A final call with *uploadSize 0
    // expects the answer. Setting *uploadSize to 0 marks a chunk as consumed.
    static MHD_Result Access(void* cls, MHD_Connection* c, const char* url, const char* method,
                             const char* /*version*/, const char* upload, size_t* uploadSize,
                             void** state) {
        auto* self = static_cast<Impl*>(cls);
        if (!*state) {
            self->SetHeaderDeadline(c, 0);
            auto* rs = new RequestState;
            *state = rs;
            const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length");
            // A declared length over the limit is refused at once. Text that is not a number reads
            // as 0.
            if (length && std::strtoull(length, nullptr, 10) > self->config.limits.bodyBytes) {
                rs->tooLarge = true;
                return Error(c, 413, "the request is too large");
            }
            return MHD_YES;
        }
        auto* rs = static_cast<RequestState*>(*state);
        if (*uploadSize != 0) {
            // Also counts bodies sent without Content-Length, chunk by chunk.
            if (!rs->tooLarge && rs->body.size() + *uploadSize <= self->config.limits.bodyBytes) {
                rs->body.append(upload, *uploadSize);
            } else {
                rs->tooLarge = true;
                rs->body.clear();
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        if (rs->tooLarge) {
            return Error(c, 413, "the request is too large");
        }
        return self->Handle(c, url, method, *rs);
    }

    // Runs when a request ends, on every path. With timeoutSeconds 30 and headerSeconds 10, the
    // next request's headers are due within 40 s. A stream's count was already returned, since its
    // rs->user is empty.
    static void Completed(void* cls, MHD_Connection* c, void** state,
                          MHD_RequestTerminationCode /*code*/) {
        auto* self = static_cast<Impl*>(cls);
        // A kept-alive connection may idle up to the time-out before its next request starts.
        self->SetHeaderDeadline(c, NowMs() + int64_t{self->config.limits.timeoutSeconds +
                                                     self->config.limits.headerSeconds} *
                                                 1000);
        auto* rs = static_cast<RequestState*>(*state);
        if (!rs) {
            return;
        }
        if (!rs->user.empty()) {
            std::lock_guard lock(self->mutex);
            --self->requestsOf[rs->user];
        }
        delete rs;
        *state = nullptr;
    }

    // Long messages are cut to 511 characters, and trailing line breaks are removed before logging
    // at debug level.
    static void MhdLog(void* /*cls*/, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        Log(LogCategory::Net, LogLevel::Debug, "web view: " + line);
    }
};

WebServer::WebServer(WebConfig config, WebHub& hub)
    : impl_(std::make_unique<Impl>(std::move(config), hub)) {}

// Stop returns at once when the server never started or has already stopped.
WebServer::~WebServer() {
    Stop();
}

// Checks TLS support and the address, starts libmicrohttpd with a thread per connection, then
// starts the watcher. On failure it returns false with the reason in why.
bool WebServer::Start(std::string& why) {
    Impl& m = *impl_;
    if (m.config.tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        why = "this libmicrohttpd has no TLS";
        return false;
    }
    sockaddr_storage address{};
    socklen_t size = 0;
    unsigned flags =
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, m.config.address.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(m.config.port);
        size = sizeof *a4;
    } else if (inet_pton(AF_INET6, m.config.address.c_str(), &a6->sin6_addr) == 1) {
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(m.config.port);
        size = sizeof *a6;
        flags |= MHD_USE_IPv6;
    } else {
        why = "the address " + m.config.address + " is not an IP address";
        return false;
    }
    (void)size;
    // Limits, the time-out and the callbacks go to libmicrohttpd here. Each callback gets &m back
    // as cls.
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        {MHD_OPTION_CONNECTION_LIMIT, m.config.limits.connections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, m.config.limits.connectionsPerClient, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, m.config.limits.timeoutSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, 64 * 1024, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::Completed), &m},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::ConnectionNotice), &m},
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Impl::MhdLog), &m},
    };
    if (m.config.tls) {
        flags |= MHD_USE_TLS;
        options.push_back(
            {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(m.config.certificate.keyPem.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0,
                           const_cast<char*>(m.config.certificate.certPem.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    // MHD_OPTION_ARRAY reads the vector up to its MHD_OPTION_END.
    m.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::Access, &m, MHD_OPTION_ARRAY,
                                options.data(), MHD_OPTION_END);
    if (!m.daemon) {
        why = "cannot listen on " + m.config.address + " port " + std::to_string(m.config.port) +
              " (in use, or the certificate was refused)";
        return false;
    }
    {
        std::lock_guard lock(m.watchMutex);
        m.watchEnding = false;
    }
    // Connections accepted before this point are already in watched, and the first pass checks
    // them.
    m.watcher = std::thread([&m] { m.WatchHeaders(); });
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m.daemon, MHD_DAEMON_INFO_BIND_PORT);
    // The port actually bound. With port 0, that is the one the system chose.
    port_ = info ? info->port : m.config.port;
    {
        std::lock_guard lock(m.mutex);
        // Loads users once at start, only to warn when there are none.
        m.ReloadUsersLocked();
        if (m.users.Users().empty()) {
            LogWarning(LogCategory::Net,
                       "web view: no users yet; add one with `vigilaro web-user add NAME`");
        }
    }
    return true;
}

// stopping and hub.Stop come first, so streams blocked in StreamRead and waits in WaitPicture
// return before the daemon is stopped. The watcher ends last.
void WebServer::Stop() {
    Impl& m = *impl_;
    if (!m.daemon) {
        return;
    }
    m.stopping = true;
    m.hub.Stop();
    MHD_stop_daemon(m.daemon);
    m.daemon = nullptr;
    {
        std::lock_guard lock(m.watchMutex);
        m.watchEnding = true;
    }
    m.watchWake.notify_all();
    if (m.watcher.joinable()) {
        m.watcher.join();
    }
}

}  // namespace vigilaro
