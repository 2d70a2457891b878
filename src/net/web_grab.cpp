#include "net/web_grab.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/file_ptr.h"
#include "net/mjpeg_stream.h"

namespace vigilaro {

namespace {

constexpr const char* kAgent = "Vigilaro 7.2";

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Name lookups, shared by every grabber of the process. Grabbers run on several threads, so
// each kind of shared data has its own lock, as libcurl's share interface requires. Connections
// are not shared: libcurl does not support a connection cache used by concurrent threads. Each
// grabber's handle keeps its own connection, so the next picture from the same camera still
// goes over the connection the last one came by. The share lives as long as the process.
std::mutex& ShareLock(curl_lock_data data) {
    static std::mutex locks[CURL_LOCK_DATA_LAST];
    const auto index = static_cast<size_t>(data);
    return locks[index < CURL_LOCK_DATA_LAST ? index : 0];
}

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
    ShareLock(data).lock();
}
void UnlockShare(CURL*, curl_lock_data data, void*) {
    ShareLock(data).unlock();
}

CURLSH* Share() {
    static CURLSH* share = [] {
        GlobalInit();
        CURLSH* sh = curl_share_init();
        if (sh) {
            curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, LockShare);
            curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, UnlockShare);
            curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        }
        return sh;
    }();
    return share;
}

struct CurlHeaders {
    curl_slist* list = nullptr;
    ~CurlHeaders() { curl_slist_free_all(list); }
};

// Where the body goes, and the state that decides whether it is taken.
struct BodySink {
    CURL* handle = nullptr;
    bool toFile = false;
    std::string* buffer = nullptr;
    const std::string* path = nullptr;
    FilePtr file;
    bool refused = false;
    bool stream = false;
    size_t maxBody = SIZE_MAX;
    size_t received = 0;
    const std::atomic<bool>* cancel = nullptr;
    // Stall watch: the time the received count last grew.
    int timeoutMs = kDefaultNetTimeoutMs;
    curl_off_t lastCount = -1;
    std::chrono::steady_clock::time_point lastChange;

    bool StatusAccepted() const {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        return status < 400;
    }
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t bytes = size * count;
    // An error page is not a picture; it is never stored.
    if (sink->refused || !sink->StatusAccepted()) {
        sink->refused = true;
        return 0;
    }
    if (sink->received == 0) {
        char* type = nullptr;
        curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_TYPE, &type);
        if (type && !StreamBoundary(type).empty()) {
            sink->stream = true;
            return 0;
        }
    }
    if (bytes > sink->maxBody - sink->received) {
        return 0;  // larger than any picture we take
    }
    sink->received += bytes;
    if (!sink->toFile) {
        if (sink->buffer->empty()) {
            // Room for the announced body at once, instead of growing it piece by piece.
            curl_off_t length = -1;
            curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (length > 0 && length < (curl_off_t{1} << 30)) {
                sink->buffer->reserve(static_cast<size_t>(length));
            }
        }
        sink->buffer->append(data, bytes);
        return bytes;
    }
    if (!sink->file) {
        sink->file.reset(std::fopen(sink->path->c_str(), "wb"));
        if (!sink->file) {
            return 0;
        }
    }
    return std::fwrite(data, 1, bytes, sink->file.get());
}

int WatchProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* sink = static_cast<BodySink*>(user);
    if (sink->cancel && *sink->cancel) {
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (received != sink->lastCount) {
        sink->lastCount = received;
        sink->lastChange = now;
        return 0;
    }
    const auto stalled =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - sink->lastChange).count();
    return stalled > sink->timeoutMs ? 1 : 0;
}

// The WebTlsCheck of a TLS context libcurl made, for OpenSSL's verify callback.
int CheckIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

CURLcode ContextCallback(CURL* curl, void* sslContext, void* user) {
    return static_cast<WebTlsCheck*>(user)->SetUpContext(curl, sslContext) ? CURLE_OK
                                                                           : CURLE_SSL_CERTPROBLEM;
}

int VerifyCertificate(int preverified, X509_STORE_CTX* store) {
    const auto* ssl = static_cast<const SSL*>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check =
        ssl ? static_cast<WebTlsCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CheckIndex()))
            : nullptr;
    return check ? check->Verify(preverified, store) : 0;
}

// The host part of a URL, without the brackets of an IPv6 address.
std::string UrlHost(const char* url) {
    std::string host;
    CURLU* u = curl_url();
    char* part = nullptr;
    if (u && curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
        host = part;
    }
    curl_free(part);
    curl_url_cleanup(u);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return host;
}

}  // namespace

bool WebTlsCheck::Attach(void* handle) {
    auto* h = static_cast<CURL*>(handle);
    refusal_ = TlsOutcome();
    if (curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, ContextCallback) != CURLE_OK) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        return false;
    }
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, this);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The host name is checked by OpenSSL during the handshake instead (SetUpContext), where
    // a listed fingerprint can stand in for it as for a chain no authority vouches for; curl's
    // own check afterwards would refuse such a certificate whatever the user listed.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    return true;
}

int WebTlsCheck::SetUpContext(void* curl, void* sslContext) {
    // Runs on the downloading thread, before each TLS connection.
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    // The address being connected to: after a redirect, the one redirected to.
    char* url = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(curl), CURLINFO_EFFECTIVE_URL, &url);
    host_ = url ? UrlHost(url) : std::string();
    listedRead_ = false;
    if (host_.empty() || SSL_CTX_set_ex_data(ctx, CheckIndex(), this) != 1) {
        return 0;
    }
    ExpectHost(SSL_CTX_get0_param(ctx), host_);
    // The store as TlsConnection sees it: libcurl names its own bundle file, which passes over
    // SSL_CERT_FILE and SSL_CERT_DIR.
    SSL_CTX_set_default_verify_paths(ctx);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyCertificate);
    // The check runs at the handshake only: a renegotiation later, on a connection kept for the
    // next picture, must not call back into a check that may be gone.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    return 1;
}

int WebTlsCheck::Verify(int preverified, void* storeContext) {
    // Runs on the downloading thread, inside the handshake.
    if (preverified == 1) {
        return 1;
    }
    auto* store = static_cast<X509_STORE_CTX*>(storeContext);
    // The chain or the name failed: the server's own certificate may still be one the user
    // listed. The first failure decides; later ones of the same chain come here too.
    const PeerCertificate certificate = DescribeCertificate(X509_STORE_CTX_get0_cert(store));
    TlsOptions options;
    options.hostName = host_;
    options.settingsSection = trust_.settingsSection;
    if (!listedRead_ && trust_.fingerprints) {
        listed_ = trust_.fingerprints();
    }
    listedRead_ = true;
    options.trustedFingerprints = listed_;
    if (FingerprintListed(options.trustedFingerprints, certificate.fingerprint)) {
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    refusal_ = CertificateRefusal(host_, X509_STORE_CTX_get_error(store), certificate, options);
    return 0;
}

CWebGrabSession::CWebGrabSession(const std::string& agent) {
    GlobalInit();
    CURL* h = curl_easy_init();
    if (h) {
        curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
        if (CURLSH* share = Share()) {
            curl_easy_setopt(h, CURLOPT_SHARE, share);
        }
    }
    handle_ = h;
}

CWebGrabSession::~CWebGrabSession() {
    if (handle_) {
        curl_easy_cleanup(static_cast<CURL*>(handle_));
    }
}

bool CWebGrab::OpenSession(const char* agent) {
    CloseSession();
    session_ = std::make_unique<CWebGrabSession>(agent ? agent : kAgent);
    if (!session_->Valid()) {
        session_.reset();
    }
    return session_ != nullptr;
}

void CWebGrab::CloseSession() {
    session_.reset();
}

bool CWebGrab::Fetch(const std::string& url, void* sinkPointer, bool toFile) {
    lastStatus_ = 0;
    streamAnswered_ = false;
    if (!session_ && !OpenSession()) {
        return false;
    }
    auto* h = static_cast<CURL*>(session_->Handle());
    BodySink sink;
    sink.handle = h;
    sink.toFile = toFile;
    if (toFile) {
        sink.path = static_cast<const std::string*>(sinkPointer);
    } else {
        sink.buffer = static_cast<std::string*>(sinkPointer);
    }
    sink.timeoutMs = timeoutMs_;
    sink.maxBody = maxBody_;
    sink.cancel = cancel_;
    sink.lastChange = std::chrono::steady_clock::now();

    CurlHeaders headers;
    headers.list = curl_slist_append(headers.list, "Cache-Control: no-cache");
    headers.list = curl_slist_append(headers.list, "Pragma: no-cache");

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs_));
    // A picture is small: the whole download has the time-out too, so a camera that trickles a
    // byte now and then (never stalling long enough for the stall watch) cannot hold the
    // worker, and with it the picture, for ever.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs_));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, WatchProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
    tls_->Attach(h);

    const CURLcode result = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &lastStatus_);
    // The handle must not keep pointers into this call's locals.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    streamAnswered_ = sink.stream;
    if (result != CURLE_OK || lastStatus_ >= 400 || lastStatus_ == 0) {
        return false;
    }
    if (toFile && !sink.file) {
        // An empty body is an empty file.
        sink.file.reset(std::fopen(sink.path->c_str(), "wb"));
        if (!sink.file) {
            return false;
        }
    }
    if (toFile && std::fflush(sink.file.get()) != 0) {
        return false;
    }
    return true;
}

bool CWebGrab::GetFile(const std::string& url, const std::string& localPath) {
    std::string path = localPath;
    return Fetch(url, &path, true);
}

bool CWebGrab::GetPage(const std::string& url, std::string& buffer, int& count) {
    buffer.clear();
    if (!Fetch(url, &buffer, false)) {
        return false;
    }
    count = static_cast<int>(buffer.size());
    return true;
}

}  // namespace vigilaro
