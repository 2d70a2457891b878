#pragma once
// Fetches one resource by URL into a file or into memory, for the network cameras. Every call
// is a new request to the server (nothing is cached); redirects are followed; a user name and
// password in the URL are used for Basic or Digest authentication. An answer with status 400 or
// above is a failed download. Each object is used by one thread at a time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/connection.h"
#include "net/secret_mask.h"  // UrlForDisplay, for the addresses we show

namespace vigilaro {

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
    // The last answer was a multipart/x-mixed-replace stream (a Motion-JPEG camera): it never
    // ends, so it is not read, and the download fails.
    bool StreamAnswered() const { return streamAnswered_; }

private:
    bool Fetch(const std::string& url, void* sink, bool toFile);

    std::unique_ptr<CWebGrabSession> session_;
    int timeoutMs_ = kDefaultNetTimeoutMs;
    long lastStatus_ = 0;
    size_t maxBody_ = SIZE_MAX;
    const std::atomic<bool>* cancel_ = nullptr;
    bool streamAnswered_ = false;
};

}  // namespace vigilaro
