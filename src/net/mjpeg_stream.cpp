/*
 * Reads a Motion-JPEG camera stream over HTTP(S) with libcurl and hands each complete JPEG to a
 * frame slot that waiting readers poll. MjpegStream::Run loops on the reader thread: ReadOnce
 * makes one connection, StreamBody checks the first answer and builds a MultipartParser that
 * splits the body into parts, and PutPicture keeps only parts that start like a JPEG.
 * StreamProgress ends a connection that stalls or brings no picture in time, and Run pauses before
 * connecting again. Stop and a single-picture answer both go through End, which closes the slot
 * and wakes the pause. stop_ and snapshots_ are read by every loop and by WaitNewer.
 */
#include "net/mjpeg_stream.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "base/log.h"
#include "net/web_grab.h"

namespace vigilaro {

namespace {

// Lowers ASCII letters byte by byte; the length never changes, so positions found in the lowered
// text hold in the original.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Returns an empty string when the text is only blanks, tabs, CR or LF.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Header lines of a part are short; a "line" longer than this means we are not in a header.
constexpr size_t kMaxHeaderLine = 8192;

}  // namespace

// Matches the type case-insensitively but takes the boundary from the original text, since
// boundaries are case-sensitive. E.g. "Multipart/X-Mixed-Replace; Boundary=\"Frame\"" gives Frame.
// Parameters after the boundary are cut at the next ';'.
std::string StreamBoundary(const std::string& contentType) {
    const std::string lower = Lower(contentType);
    // Only the media type before the first ';' is compared, so any other type yields an empty
    // boundary.
    if (Trim(lower.substr(0, lower.find(';'))) != "multipart/x-mixed-replace") {
        return {};
    }
    const size_t at = lower.find("boundary=");
    if (at == std::string::npos) {
        return {};
    }
    // 9 is the length of "boundary=".
    std::string boundary = contentType.substr(at + 9);
    boundary = Trim(boundary.substr(0, boundary.find(';')));
    // Strips one pair of surrounding quotes only when both are present.
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
        boundary = boundary.substr(1, boundary.size() - 2);
    }
    return boundary;
}

MultipartParser::MultipartParser(const std::string& boundary, size_t maxPartBytes)
    : maxPart_(maxPartBytes) {
    // Some cameras announce the boundary with its leading dashes, some without; the body always
    // has two more than the bare name, so we look for "--" and the bare name.
    size_t dashes = 0;
    while (dashes < boundary.size() && boundary[dashes] == '-') {
        ++dashes;
    }
    // E.g. "--myframe" and "myframe" both give the delimiter "--myframe".
    delimiter_ = "--" + boundary.substr(dashes);
}

// Counts one dropped part and goes back to searching for a delimiter, forgetting any
// Content-Length read so far.
void MultipartParser::Resync() {
    ++dropped_;
    state_ = State::Seek;
    contentLength_ = -1;
    // The next delimiter is looked for in what is held; the Seek state drops what precedes it.
    // Held data beyond the limit is dropped at once, all but what could start a delimiter.
    if (buffer_.size() > maxPart_) {
        // Keeps delimiter_.size() bytes, so a delimiter that begins in the tail is still found
        // once the rest arrives.
        const size_t keep = std::min(buffer_.size(), delimiter_.size());
        buffer_.erase(0, buffer_.size() - keep);
    }
    scanFrom_ = 0;
}

// Appends the new bytes and runs the state machine until it needs more input. Each part is passed
// to onPart as a pointer into buffer_, valid only during that call. Parts may arrive split at any
// byte.
void MultipartParser::Feed(const char* data, size_t size, const PartSink& onPart) {
    buffer_.append(data, size);
    for (;;) {
        switch (state_) {
            case State::Seek: {
                // scanFrom_ skips bytes already searched in an earlier call.
                const size_t at = buffer_.find(delimiter_, scanFrom_);
                if (at == std::string::npos) {
                    // Keep only what could be the start of a delimiter.
                    const size_t keep = std::min(buffer_.size(), delimiter_.size() - 1);
                    buffer_.erase(0, buffer_.size() - keep);
                    scanFrom_ = 0;
                    return;
                }
                buffer_.erase(0, at + delimiter_.size());
                scanFrom_ = 0;
                state_ = State::Opening;
                break;
            }
            case State::Opening: {
                // The rest of the delimiter line is read up to its LF.
                const size_t end = buffer_.find('\n');
                if (end == std::string::npos) {
                    // A delimiter line that never ends would grow the buffer without bound, so
                    // beyond kMaxHeaderLine the parser resyncs.
                    if (buffer_.size() > kMaxHeaderLine) {
                        Resync();
                    }
                    return;
                }
                // "--" right after the delimiter marks the closing delimiter, after which no
                // headers follow and the parser seeks again.
                const bool last = buffer_.compare(0, 2, "--") == 0;
                buffer_.erase(0, end + 1);
                state_ = last ? State::Seek : State::Headers;
                contentLength_ = -1;
                break;
            }
            case State::Headers: {
                const size_t end = buffer_.find('\n');
                if (end == std::string::npos) {
                    if (buffer_.size() > kMaxHeaderLine) {
                        Resync();
                    }
                    return;
                }
                // Trim removes the CR of a CRLF line ending, so an empty line marks the end of the
                // headers.
                const std::string line = Trim(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
                if (line.empty()) {
                    state_ = State::Body;
                    scanFrom_ = 0;
                    break;
                }
                const size_t colon = line.find(':');
                if (colon != std::string::npos &&
                    Lower(Trim(line.substr(0, colon))) == "content-length") {
                    const std::string value = Trim(line.substr(colon + 1));
                    char* stop = nullptr;
                    const long long n = std::strtoll(value.c_str(), &stop, 10);
                    // The length is used only when the whole value is a non-negative decimal
                    // number. "abc", "12x", an empty value or "-5" all give -1, which makes the
                    // body end at the next delimiter.
                    contentLength_ = (stop && *stop == '\0' && !value.empty() && n >= 0) ? n : -1;
                }
                break;
            }
            case State::Body: {
                // A declared length over the limit drops the part before any of it is buffered.
                if (contentLength_ > static_cast<long long>(maxPart_)) {
                    Resync();
                    break;
                }
                if (contentLength_ >= 0) {
                    const auto length = static_cast<size_t>(contentLength_);
                    if (buffer_.size() < length) {
                        return;
                    }
                    // The CRLF after the data stays in buffer_ and is discarded by the Seek state
                    // with everything before the next delimiter.
                    onPart(buffer_.data(), length);
                    buffer_.erase(0, length);
                    state_ = State::Seek;
                    scanFrom_ = 0;
                    break;
                }
                // No length given: the part ends where the next delimiter starts.
                const size_t at = buffer_.find(delimiter_, scanFrom_);
                if (at == std::string::npos) {
                    if (buffer_.size() > maxPart_) {
                        Resync();
                        return;
                    }
                    // Resumes the next search just before the end. E.g. 1000 bytes held and a
                    // 7-byte delimiter gives 994, so a delimiter split across two feeds is still
                    // found.
                    scanFrom_ = buffer_.size() >= delimiter_.size()
                                    ? buffer_.size() - delimiter_.size() + 1
                                    : 0;
                    return;
                }
                size_t end = at;
                // The LF and then the CR before the delimiter belong to it, not to the part, so
                // each is removed once.
                if (end > 0 && buffer_[end - 1] == '\n') {
                    --end;
                }
                if (end > 0 && buffer_[end - 1] == '\r') {
                    --end;
                }
                // A part without Content-Length can exceed the limit only within one feed; it is
                // counted as dropped instead of delivered.
                if (end > maxPart_) {
                    ++dropped_;
                } else {
                    onPart(buffer_.data(), end);
                }
                // The delimiter itself is left at the front so the Seek state finds it at once.
                buffer_.erase(0, at);
                state_ = State::Seek;
                scanFrom_ = 0;
                break;
            }
        }
    }
}

// A non-positive time-out becomes 30000 ms.
MjpegStream::MjpegStream(std::string url, int timeoutMs, size_t maxPictureBytes)
    : url_(std::move(url)),
      timeoutMs_(timeoutMs > 0 ? timeoutMs : 30000),
      maxPicture_(maxPictureBytes) {}

// Stop must come before join, or the reader thread would keep reconnecting and join would never
// return.
MjpegStream::~MjpegStream() {
    Stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// A second Start while the thread exists does nothing.
void MjpegStream::Start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { Run(); });
    }
}

void MjpegStream::Stop() {
    stop_ = true;
    End();
}

void MjpegStream::End() {
    // Closing the slot makes waiting readers return at once.
    pictures_.Close();
    { MutexLock lock(pauseMutex_); }
    pauseWake_.NotifyAll();
}

bool MjpegStream::WaitNewer(uint64_t* seen, std::string& out, int waitMs) {
    // Once the stream is stopped or answers with single pictures, this returns false without
    // waiting.
    return !stop_ && !snapshots_ && pictures_.WaitNewer(seen, out, waitMs);
}

uint64_t MjpegStream::Pictures() const {
    return pictures_.Sequence();
}

void MjpegStream::PutPicture(const char* data, size_t size) {
    // Runs on the stream's own thread.
    // Only a whole JPEG is a picture; anything else in the stream is skipped.
    if (size < 4 || static_cast<uint8_t>(data[0]) != 0xFF ||
        static_cast<uint8_t>(data[1]) != 0xD8) {
        return;
    }
    spare_.assign(data, size);
    pictures_.Put(spare_);
}

void MjpegStream::Run() {
    // Runs on the stream's own thread.
    while (!stop_ && !snapshots_) {
        // The result is not needed here: the loop reconnects after every connection, whether it
        // delivered or not.
        ReadOnce();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kReconnectPauseMs);
        MutexLock lock(pauseMutex_);
        // Each wake re-checks both flags, so the pause ends early only for Stop or for a switch to
        // single pictures.
        while (!stop_ && !snapshots_ && pauseWake_.WaitUntil(pauseMutex_, deadline)) {
        }
    }
}

namespace {

// State shared by the two libcurl callbacks of one connection; it lives on ReadOnce's stack for
// the length of curl_easy_perform.
struct StreamState {
    CURL* handle = nullptr;
    MjpegStream* stream = nullptr;
    std::unique_ptr<MultipartParser> parser;
    std::function<void(const char*, size_t)> put;
    const std::atomic<bool>* stop = nullptr;
    size_t maxPicture = 0;
    int timeoutMs = 30000;
    curl_off_t lastCount = -1;
    std::chrono::steady_clock::time_point lastChange = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastPicture = std::chrono::steady_clock::now();
    bool delivered = false;
    bool snapshot = false;  // a successful answer that is not a stream
};

// Returning fewer bytes than given makes libcurl abort the transfer, which is how a stop, an error
// status or a non-stream answer ends the connection.
size_t StreamBody(char* data, size_t size, size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    const size_t bytes = size * count;
    if (*state->stop) {
        return 0;
    }
    // The first body bytes decide what the answer is; status and content type are known by then.
    if (!state->parser) {
        long status = 0;
        curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
        char* type = nullptr;
        curl_easy_getinfo(state->handle, CURLINFO_CONTENT_TYPE, &type);
        const std::string boundary = type ? StreamBoundary(type) : std::string();
        if (status >= 400 || boundary.empty()) {
            // An error: the reader connects again later. A picture instead of a stream: the
            // camera now answers single pictures, which the camera fetches itself.
            state->snapshot = status >= 200 && status < 300;
            return 0;
        }
        state->parser = std::make_unique<MultipartParser>(boundary, state->maxPicture);
    }
    state->parser->Feed(data, bytes, [&](const char* part, size_t length) {
        state->put(part, length);
        state->delivered = true;
        state->lastPicture = std::chrono::steady_clock::now();
    });
    return bytes;
}

// A non-zero return aborts the transfer.
int StreamProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* state = static_cast<StreamState*>(user);
    if (*state->stop) {
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    // A camera that trickles bytes never stalls, yet may never finish a picture: the
    // connection is made again when no picture came within the time-out.
    const auto sincePicture =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - state->lastPicture).count();
    // lastPicture starts when the state is made, so the first picture must also arrive within the
    // time-out of starting the connection.
    if (sincePicture > state->timeoutMs) {
        return 1;
    }
    // lastCount starts at -1, so the first call always records the count and time.
    if (received != state->lastCount) {
        state->lastCount = received;
        state->lastChange = now;
        return 0;
    }
    const auto stalled =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - state->lastChange).count();
    return stalled > state->timeoutMs ? 1 : 0;
}

// Frees the easy handle on every return path of ReadOnce.
struct CurlHandle {
    CURL* h = curl_easy_init();
    ~CurlHandle() {
        if (h) {
            curl_easy_cleanup(h);
        }
    }
};

}  // namespace

bool MjpegStream::ReadOnce() {
    static std::once_flag once;
    // curl_global_init is done once per process, before the first handle.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlHandle curl;
    if (!curl.h) {
        return false;
    }
    ++connections_;
    StreamState state;
    state.handle = curl.h;
    state.stream = this;
    state.stop = &stop_;
    state.maxPicture = maxPicture_;
    state.timeoutMs = timeoutMs_;
    state.put = [this](const char* data, size_t size) { PutPicture(data, size); };
    curl_easy_setopt(curl.h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl.h, CURLOPT_USERAGENT, "Vigilaro 7.2");
    // Keeps libcurl from using signals for its own time-outs, which matters on this non-main
    // thread.
    curl_easy_setopt(curl.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl.h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    // Only connecting is bounded by libcurl; the stream itself has no total time-out, since it
    // never ends, and StreamProgress watches it instead.
    curl_easy_setopt(curl.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs_));
    curl_easy_setopt(curl.h, CURLOPT_WRITEFUNCTION, StreamBody);
    curl_easy_setopt(curl.h, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl.h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.h, CURLOPT_XFERINFOFUNCTION, StreamProgress);
    curl_easy_setopt(curl.h, CURLOPT_XFERINFODATA, &state);
    tls_->Attach(curl.h);
    const CURLcode result = curl_easy_perform(curl.h);
    const TlsOutcome& refusal = tls_->Refusal();
    if (state.delivered) {
        lastRefusal_.clear();
    } else if (refusal.failure != TlsFailure::None && refusal.message != lastRefusal_) {
        lastRefusal_ = refusal.message;
        LogWarning(LogCategory::Net, "camera " + UrlForDisplay(url_) + ": " + refusal.message);
    }
    if (state.snapshot) {
        snapshots_ = true;
        // Waiting readers are released so the caller can switch to fetching single pictures.
        End();
        LogInfo(LogCategory::Net,
                "the camera answers single pictures again: " + UrlForDisplay(url_));
    } else if (!stop_) {
        LogDebug(LogCategory::Net, std::string("camera stream ended: ") +
                                       curl_easy_strerror(result) + " (" + UrlForDisplay(url_) +
                                       ")");
    }
    return state.delivered;
}

}  // namespace vigilaro
