#pragma once
// Fetches one resource by URL into a file or into memory, for the network cameras. Every call
// is a new request to the server (nothing is cached); redirects are followed; a user name and
// password in the URL are used for Basic or Digest authentication. An answer with status 400 or
// above is a failed download. Each object is used by one thread at a time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/connection.h"
#include "net/secret_mask.h"  // UrlForDisplay, for the addresses we show
#include "net/tls_connection.h"

namespace vigilaro {

// How https servers are trusted, by the rules of TlsConnection: the system's store and the host
// name, else a SHA-256 fingerprint the user listed in the settings section named.
struct WebTrust {
    // The listed fingerprints. Asked on the download thread, and only for a certificate that
    // no authority vouches for, so a line added to the settings counts from the next connection.
    std::function<std::vector<std::string>()> fingerprints;
    std::string settingsSection = "cameras";
};

// Applies WebTrust to one libcurl handle (it borrows this object, which must outlive the
// handle) and keeps what the last handshake's certificate check refused.
class WebTlsCheck {
public:
    explicit WebTlsCheck(WebTrust trust = {}) : trust_(std::move(trust)) {}
    WebTlsCheck(const WebTlsCheck&) = delete;
    WebTlsCheck& operator=(const WebTlsCheck&) = delete;

    // Before each request on handle (a CURL*). False when libcurl cannot take our check (not
    // built with OpenSSL): its own check stays then, and listed fingerprints do not count.
    bool Attach(void* handle);
    // The certificate refused by the last request's handshake (failure None when none was).
    const TlsOutcome& Refusal() const { return refusal_; }

    // libcurl's and OpenSSL's callbacks; not for other callers.
    int SetUpContext(void* curl, void* sslContext);
    int Verify(int preverified, void* storeContext);

private:
    WebTrust trust_;
    std::string host_;
    // The fingerprints listed, read once per handshake when first needed.
    bool listedRead_ = false;
    std::vector<std::string> listed_;
    TlsOutcome refusal_;
};

// One libcurl easy handle, set up for our requests.
class CWebGrabSession {
public:
    explicit CWebGrabSession(const std::string& agent);
    ~CWebGrabSession();
    CWebGrabSession(const CWebGrabSession&) = delete;
    CWebGrabSession& operator=(const CWebGrabSession&) = delete;

    bool Valid() const { return handle_ != nullptr; }
    void* Handle() const { return handle_; }

private:
    void* handle_ = nullptr;
};

class CWebGrab {
public:
    CWebGrab() = default;
    ~CWebGrab() { CloseSession(); }
    CWebGrab(const CWebGrab&) = delete;
    CWebGrab& operator=(const CWebGrab&) = delete;

    // agent null: the program's own name.
    bool OpenSession(const char* agent = nullptr);
    void CloseSession();
    // Both run on a camera's download thread. A partly written file stays when the connection
    // breaks during the body; no file is made when the request itself fails.
    bool GetFile(const std::string& url, const std::string& localPath);
    bool GetPage(const std::string& url, std::string& buffer, int& count);

    // Bounds connecting, each stall of the transfer and the whole download; 30 s unless
    // changed.
    void SetTimeout(int timeoutMs) {
        timeoutMs_ = timeoutMs > 0 ? timeoutMs : kDefaultNetTimeoutMs;
    }
    // The HTTP status of the last answer (0 when none came).
    long LastStatus() const { return lastStatus_; }
    // A body longer than this is a failed download (no limit unless set).
    void SetMaxBodyBytes(size_t bytes) { maxBody_ = bytes; }
    // While *flag is true the transfer under way is abandoned (a failed download).
    void SetCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }
    // https servers: trusted as trust says (default: the system's store and the host name).
    // Set before a download, on the thread that downloads.
    void SetTrust(WebTrust trust) {
        CloseSession();  // its connections were checked by the old rules
        tls_ = std::make_unique<WebTlsCheck>(std::move(trust));
    }
    // The certificate the last download's handshake refused (failure None when none was).
    const TlsOutcome& TlsRefusal() const { return tls_->Refusal(); }
    // The last answer was a multipart/x-mixed-replace stream (a Motion-JPEG camera): it never
    // ends, so it is not read, and the download fails.
    bool StreamAnswered() const { return streamAnswered_; }

private:
    bool Fetch(const std::string& url, void* sink, bool toFile);

    // Declared before the session: the handle's TLS contexts point at it until it is closed.
    std::unique_ptr<WebTlsCheck> tls_ = std::make_unique<WebTlsCheck>();
    std::unique_ptr<CWebGrabSession> session_;
    int timeoutMs_ = kDefaultNetTimeoutMs;
    long lastStatus_ = 0;
    size_t maxBody_ = SIZE_MAX;
    const std::atomic<bool>* cancel_ = nullptr;
    bool streamAnswered_ = false;
};

}  // namespace vigilaro
