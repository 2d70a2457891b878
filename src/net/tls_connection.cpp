/*
 * Wraps an open TCP socket in an OpenSSL client session through a custom BIO whose reads and
 * writes never block, with waiting done by poll against the connection's deadline. Start builds or
 * shares an SSL_CTX, sets the expected host and SNI, resumes an earlier session when asked, and
 * runs the handshake within one time-out. It then checks the certificate: a verified chain or a
 * listed SHA-256 fingerprint lets the connection through, and anything else gives null with a
 * TlsOutcome explaining the refusal and the line to add to vigilaro.toml. Send, Receive,
 * WaitReadable and Shutdown loop on OpenSSL's want-read and want-write answers through WaitFor.
 */
#include "net/tls_connection.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/log.h"

namespace vigilaro {

namespace {

// The socket under OpenSSL: recv and send that never block (whatever the descriptor's mode)
// and never raise SIGPIPE; the waits are ours.
int SocketWrite(BIO* bio, const char* data, int size) {
    // Retry flags are cleared first, so a flag left from an earlier call cannot make OpenSSL wait
    // after a real error.
    BIO_clear_retry_flags(bio);
    // The descriptor travels in the BIO's data pointer as an integer, as Start stores it with
    // BIO_set_data.
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a signal; MSG_DONTWAIT
    // keeps a blocking socket from blocking.
    const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
        return static_cast<int>(n);
    }
    // Only would-block and interrupt ask OpenSSL to retry; any other errno is a hard failure, with
    // errno left for the caller.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        BIO_set_retry_write(bio);
    }
    return -1;
}

int SocketRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    // recv returning 0 is the peer's end of the stream, passed to OpenSSL as end of file.
    const ssize_t n = ::recv(fd, data, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n >= 0) {
        return static_cast<int>(n);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        BIO_set_retry_read(bio);
    }
    return -1;
}

// Flush succeeds, since nothing is buffered here; every other control command answers 0.
long SocketControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketCreate(BIO* bio) {
    // Marks the BIO initialised so that OpenSSL will call its read and write.
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* SocketMethod() {
    // Built on first use, once even under concurrent first calls, and never freed; every
    // connection's BIO shares it.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket");
        BIO_meth_set_write(m, SocketWrite);
        BIO_meth_set_read(m, SocketRead);
        BIO_meth_set_ctrl(m, SocketControl);
        BIO_meth_set_create(m, SocketCreate);
        return m;
    }();
    return method;
}

std::shared_ptr<SSL_CTX> NewContext() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        return nullptr;
    }
    std::shared_ptr<SSL_CTX> owned(ctx, SSL_CTX_free);
    // Nothing older than TLS 1.2 is accepted.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The system's default trust store is what the chain is checked against.
    SSL_CTX_set_default_verify_paths(ctx);
    // The chain and the name are checked after the handshake (the result is recorded either
    // way), so that a certificate the user listed can still be let through; nothing is sent
    // before that check.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Allows a retried write to pass its data from a different address than the first attempt.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return owned;
}

std::string NameText(const X509_NAME* name) {
    BIO* mem = BIO_new(BIO_s_mem());
    if (!mem) {
        return {};
    }
    // RFC 2253 form ("CN=...,O=..."), but with bytes above 127 printed unescaped so UTF-8 names
    // stay readable.
    X509_NAME_print_ex(mem, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long size = BIO_get_mem_data(mem, &data);
    // A memory BIO's data is not NUL-terminated, so the length comes from BIO_get_mem_data.
    std::string text(data ? data : "", size > 0 ? static_cast<size_t>(size) : 0);
    BIO_free(mem);
    return text;
}

std::string TimeText(const ASN1_TIME* time) {
    BIO* mem = BIO_new(BIO_s_mem());
    if (!mem) {
        return {};
    }
    // OpenSSL's printed form of the time, as the user is shown it.
    ASN1_TIME_print(mem, time);
    char* data = nullptr;
    const long size = BIO_get_mem_data(mem, &data);
    std::string text(data ? data : "", size > 0 ? static_cast<size_t>(size) : 0);
    BIO_free(mem);
    return text;
}

}  // namespace

// SHA-256 of the certificate as upper-case hex pairs joined by colons: 32 bytes give 95
// characters. If the digest fails, fingerprint stays empty, which FingerprintListed never matches
// and RefusalEvent turns away.
PeerCertificate DescribeCertificate(X509* cert) {
    PeerCertificate out;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) == 1) {
        static const char kHex[] = "0123456789ABCDEF";
        for (unsigned int i = 0; i < length; ++i) {
            if (i > 0) {
                out.fingerprint += ':';
            }
            out.fingerprint += kHex[digest[i] >> 4];
            out.fingerprint += kHex[digest[i] & 15];
        }
    }
    out.subject = NameText(X509_get_subject_name(cert));
    out.issuer = NameText(X509_get_issuer_name(cert));
    out.validFrom = TimeText(X509_get0_notBefore(cert));
    out.validUntil = TimeText(X509_get0_notAfter(cert));
    return out;
}

namespace {

// OpenSSL's reason for the last failure, or what the socket said.
std::string FailureReason(int sslError) {
    // The most recently queued error is used; its reason alone is shorter than the full error
    // line, which serves only when there is no reason text.
    const unsigned long e = ERR_peek_last_error();
    if (e != 0) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        const char* reason = ERR_reason_error_string(e);
        return reason ? reason : text;
    }
    // With no OpenSSL error queued, a syscall or zero-return failure is explained by errno, which
    // Start restores before calling here.
    if (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_ZERO_RETURN) {
        return errno != 0 ? std::string("the connection failed (") + std::strerror(errno) + ")"
                          : "the server ended the connection";
    }
    // Any other case is reported as a time-out.
    return "no answer in time";
}

}  // namespace

// True for dotted IPv4 and any IPv6 text inet_pton accepts; 16 bytes hold either result.
bool IsAddress(const std::string& host) {
    unsigned char scratch[16];
    return ::inet_pton(AF_INET, host.c_str(), scratch) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

void ExpectHost(X509_VERIFY_PARAM* param, const std::string& host) {
    if (IsAddress(host)) {
        // An address is matched against the certificate's IP entries.
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        // A name may match a wildcard covering a whole label, such as *.example.org, but not a
        // partial one such as w*.example.org.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
}

// Canonical forms are compared, so colons, spaces and letter case do not matter; an empty
// fingerprint never matches, even against an empty listed entry.
bool FingerprintListed(const std::vector<std::string>& listed, const std::string& fingerprint) {
    const std::string mine = CanonicalFingerprint(fingerprint);
    for (const std::string& f : listed) {
        if (!mine.empty() && CanonicalFingerprint(f) == mine) {
            return true;
        }
    }
    return false;
}

TlsOutcome CertificateRefusal(const std::string& host, long verifyError, const PeerCertificate& pc,
                              const TlsOptions& options) {
    TlsOutcome outcome;
    outcome.certificate = pc;
    // Reason, issuer and fingerprint go into the message so the user can judge the certificate
    // before trusting it.
    const std::string why = std::string(X509_verify_cert_error_string(verifyError)) +
                            "; issued by " + (pc.issuer.empty() ? "?" : pc.issuer) +
                            "; SHA-256 fingerprint " + pc.fingerprint;
    const std::string line = TrustedFingerprintsLine(options.trustedFingerprints, pc.fingerprint);
    // Any listed fingerprint means some certificate was trusted for this server before, so a new
    // unverifiable one is reported as changed rather than merely untrusted.
    if (!options.trustedFingerprints.empty()) {
        outcome.failure = TlsFailure::Changed;
        outcome.message = "The certificate of " + host +
                          " has changed: it is not the one trusted before (" + why +
                          "). If the change is expected, put this line in the [" +
                          options.settingsSection + "] section of vigilaro.toml: " + line;
    } else {
        outcome.failure = TlsFailure::Untrusted;
        outcome.message = "The certificate of " + host + " is not trusted (" + why +
                          "). To trust it, put this line in the [" + options.settingsSection +
                          "] section of vigilaro.toml: " + line;
    }
    return outcome;
}

std::string CanonicalFingerprint(const std::string& fingerprint) {
    std::string out;
    for (const char ch : fingerprint) {
        // Drops colons and whitespace and upper-cases the rest: "ab:cd" and "AB CD" both become
        // "ABCD".
        if (ch != ':' && !std::isspace(static_cast<unsigned char>(ch))) {
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
    }
    return out;
}

std::string TrustedFingerprintsLine(const std::vector<std::string>& listed,
                                    const std::string& added) {
    // Keeps the fingerprints already listed and adds the new one, so pasting the line keeps
    // earlier trust: listed {"A1"} and added "B2" give trusted_fingerprints = ["A1", "B2"]. Values
    // are quoted as they stand.
    std::string line = "trusted_fingerprints = [";
    for (const std::string& f : listed) {
        line += "\"" + f + "\", ";
    }
    return line + "\"" + added + "\"]";
}

TlsConnection::TlsConnection(std::unique_ptr<TcpConnection> tcp, std::shared_ptr<SSL_CTX> context)
    : tcp_(std::move(tcp)), context_(std::move(context)) {
    // The base object starts with the TCP connection's time-out and deadline, so waits measured
    // through either agree.
    Connection::SetTimeout(tcp_->Timeout());
    Connection::SetDeadline(tcp_->CurrentDeadline());
}

TlsConnection::~TlsConnection() {
    if (ssl_) {
        SSL_free(ssl_);
    }
}

void TlsConnection::SetTimeout(int timeoutMs) {
    // Both layers are kept in step, since sends and polls consult each.
    Connection::SetTimeout(timeoutMs);
    tcp_->SetTimeout(timeoutMs);
}

void TlsConnection::SetDeadline(Deadline deadline) {
    Connection::SetDeadline(deadline);
    tcp_->SetDeadline(deadline);
}

std::unique_ptr<TlsConnection> TlsConnection::Start(std::unique_ptr<TcpConnection> tcp,
                                                    const TlsOptions& options,
                                                    TlsOutcome& outcome) {
    // Reset so that nothing from an earlier attempt remains in the caller's outcome.
    outcome = TlsOutcome();
    const std::string& host = options.hostName;
    auto fail = [&](TlsFailure failure, const std::string& message) {
        outcome.failure = failure;
        outcome.message = message;
        LogWarning(LogCategory::Net, "tls: " + message);
        // Every failure is logged and gives a null connection.
        return nullptr;
    };
    if (!tcp) {
        return fail(TlsFailure::Handshake, "No connection to " + host);
    }
    // A resumed connection shares the earlier one's context, under which its session was made;
    // otherwise a new context is built.
    std::shared_ptr<SSL_CTX> context =
        options.resumeFrom ? options.resumeFrom->context_ : NewContext();
    if (!context) {
        return fail(TlsFailure::Handshake, "TLS is not available (OpenSSL could not start)");
    }
    std::unique_ptr<TlsConnection> c(new TlsConnection(std::move(tcp), context));
    c->ssl_ = SSL_new(context.get());
    // The BIO is made only when SSL_new worked, and a null from either gives the same message; c
    // already owns ssl_, so its destructor frees it on these returns.
    BIO* bio = c->ssl_ ? BIO_new(SocketMethod()) : nullptr;
    if (!bio) {
        return fail(TlsFailure::Handshake, "TLS is not available (OpenSSL could not start)");
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(c->tcp_->Fd())));
    // One BIO serves reading and writing; SSL_set_bio hands it to the ssl, which frees it.
    SSL_set_bio(c->ssl_, bio, bio);
    // An address is no name for SNI; the certificate must carry it as an IP entry.
    ExpectHost(SSL_get0_param(c->ssl_), host);
    if (!IsAddress(host)) {
        // SSL_set_tlsext_host_name without its C cast.
        SSL_ctrl(c->ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str()));
    }
    // The earlier session is taken with a reference added, set on the new ssl, which keeps its own
    // reference, and then released.
    if (options.resumeFrom && options.resumeFrom->ssl_) {
        if (SSL_SESSION* session = SSL_get1_session(options.resumeFrom->ssl_)) {
            SSL_set_session(c->ssl_, session);
            SSL_SESSION_free(session);
        }
    }
    // Client role, so the handshake loop sends the ClientHello first.
    SSL_set_connect_state(c->ssl_);

    // The whole handshake within one time-out: a peer that answers the ClientHello with
    // silence, or trickles, fails when it runs out.
    const Deadline outer = c->CurrentDeadline();
    // The handshake deadline is the time-out from now, or the outer deadline when that comes
    // sooner; the outer one is put back after success.
    c->SetDeadline(Deadline::In(c->Timeout()).Earlier(outer));
    for (;;) {
        // Queue and errno are cleared before each attempt so FailureReason sees only this
        // attempt's causes.
        ERR_clear_error();
        errno = 0;
        const int r = SSL_do_handshake(c->ssl_);
        if (r == 1) {
            break;
        }
        const int error = SSL_get_error(c->ssl_, r);
        // errno is saved before WaitFor's poll can change it, and restored for FailureReason.
        const int savedErrno = errno;
        // A passed deadline is reported as a time-out even when OpenSSL also gave an error.
        if (c->CurrentDeadline().Passed() || !c->WaitFor(r)) {
            errno = savedErrno;
            std::string reason = c->CurrentDeadline().Passed() ? std::string("no answer in time")
                                                               : FailureReason(error);
            return fail(TlsFailure::Handshake, "TLS handshake with " + host + " failed: " + reason);
        }
    }
    c->SetDeadline(outer);

    // get1 adds a reference, dropped by X509_free once the description is taken.
    X509* cert = SSL_get1_peer_certificate(c->ssl_);
    if (!cert) {
        return fail(TlsFailure::Untrusted, "The server " + host + " showed no certificate");
    }
    c->certificate_ = DescribeCertificate(cert);
    X509_free(cert);
    outcome.certificate = c->certificate_;
    // The chain and host check OpenSSL still recorded under SSL_VERIFY_NONE; X509_V_OK means both
    // passed.
    const long verified = SSL_get_verify_result(c->ssl_);
    if (verified == X509_V_OK ||
        FingerprintListed(options.trustedFingerprints, c->certificate_.fingerprint)) {
        return c;
    }
    // c is destroyed on this return, before any application data has been sent.
    const TlsOutcome refused = CertificateRefusal(host, verified, c->certificate_, options);
    return fail(refused.failure, refused.message);
}

bool TlsConnection::WaitFor(int result) {
    // Only want-read and want-write can be waited for; anything else is a failure for the caller
    // to report.
    const int error = SSL_get_error(ssl_, result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) {
        events = POLLIN;
    } else if (error == SSL_ERROR_WANT_WRITE) {
        events = POLLOUT;
    } else {
        return false;
    }
    // NextWaitMs bounds the poll by the time-out and the deadline; zero or less means no time is
    // left.
    const int waitMs = NextWaitMs();
    return waitMs > 0 && PollFd(tcp_->Fd(), events, waitMs);
}

ssize_t TlsConnection::Send(const void* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // At most INT_MAX bytes per call; the count returned tells the caller how much went.
    const size_t chunk = size < INT_MAX ? size : INT_MAX;
    for (;;) {
        // Checked before each try, so a peer that keeps asking to wait cannot hold the call past
        // the deadline.
        if (CurrentDeadline().Passed()) {
            return -1;
        }
        ERR_clear_error();
        size_t written = 0;
        const int r = SSL_write_ex(ssl_, data, chunk, &written);
        if (r == 1) {
            return static_cast<ssize_t>(written);
        }
        // A write that wants to wait is repeated with the same arguments, as OpenSSL requires.
        if (!WaitFor(r)) {
            return -1;
        }
    }
}

ssize_t TlsConnection::Receive(void* data, size_t size) {
    for (;;) {
        if (CurrentDeadline().Passed()) {
            return -1;
        }
        ERR_clear_error();
        size_t got = 0;
        // May return bytes left from a record already decrypted, without touching the socket.
        const int r = SSL_read_ex(ssl_, data, size, &got);
        if (r == 1) {
            return static_cast<ssize_t>(got);
        }
        // Only the peer's close_notify ends the stream; a connection cut without it may have
        // lost data, so it is an error.
        if (SSL_get_error(ssl_, r) == SSL_ERROR_ZERO_RETURN) {
            return 0;
        }
        if (!WaitFor(r)) {
            return -1;
        }
    }
}

bool TlsConnection::WaitReadable(int waitMs) {
    // Bytes already decrypted in OpenSSL's buffer count as readable without any poll.
    if (SSL_pending(ssl_) > 0) {
        return true;
    }
    // This wait has its own bound, waitMs from now, apart from the connection's deadline.
    const Deadline until = Deadline::In(waitMs);
    for (;;) {
        ERR_clear_error();
        char scrap = 0;
        size_t got = 0;
        // Peeking one byte makes OpenSSL read and decrypt a record without consuming it, so a
        // socket readable only for a record that carries no data keeps the loop waiting instead of
        // reporting data.
        const int r = SSL_peek_ex(ssl_, &scrap, 1, &got);
        if (r == 1) {
            return true;
        }
        const int error = SSL_get_error(ssl_, r);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!PollFd(tcp_->Fd(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT,
                        until.LeftMs())) {
                return false;
            }
            continue;
        }
        return true;  // ended or failed: the next Receive says which
    }
}

std::string TlsConnection::Version() const {
    // The protocol name, such as "TLSv1.3".
    return SSL_get_version(ssl_);
}

std::string TlsConnection::Cipher() const {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
    // The cipher's standard name, or empty when there is no current cipher.
    return cipher ? SSL_CIPHER_standard_name(cipher) : "";
}

bool TlsConnection::Resumed() const {
    // True when the handshake resumed the session handed over through resumeFrom.
    return SSL_session_reused(ssl_) == 1;
}

bool TlsConnection::Shutdown() {
    // A full send buffer (the end of a bulk upload) may hold the alert back: wait for room, by
    // the time-out and the deadline as every send.
    for (;;) {
        ERR_clear_error();
        // Sends close_notify without waiting for the peer's: 0 and 1 both count as done.
        const int r = SSL_shutdown(ssl_);
        if (r >= 0) {
            return true;
        }
        // Only a full send buffer is waited for; any other error, or a passed deadline, gives up.
        if (SSL_get_error(ssl_, r) != SSL_ERROR_WANT_WRITE || CurrentDeadline().Passed() ||
            !WaitFor(r)) {
            return false;
        }
    }
}

bool RefusalEvent(const std::string& section, const std::string& host, const TlsOutcome& outcome,
                  CertificateRefused& out) {
    // Only certificate refusals with a fingerprint become an event; handshake failures and a
    // server that showed no certificate do not.
    if ((outcome.failure != TlsFailure::Untrusted && outcome.failure != TlsFailure::Changed) ||
        outcome.certificate.fingerprint.empty()) {
        return false;
    }
    // The last field tells a changed certificate apart from one never trusted.
    out = {section,
           host,
           outcome.certificate.fingerprint,
           outcome.certificate.subject,
           outcome.certificate.issuer,
           outcome.failure == TlsFailure::Changed};
    return true;
}

}  // namespace vigilaro
