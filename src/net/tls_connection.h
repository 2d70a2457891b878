#pragma once
// TLS (1.2 and 1.3, OpenSSL) over a TcpConnection, behind the same Connection interface, so the
// line reader, the clients and their deadlines work on it unchanged. The socket stays
// non-blocking: every OpenSSL call that would block becomes a poll bounded by the time-out and
// the deadline, as TcpConnection's own calls are, and every send goes with MSG_NOSIGNAL.
//
// Trust: the server's certificate must chain to the system's store (which honours
// SSL_CERT_FILE and SSL_CERT_DIR) and name the host we asked for; otherwise it is trusted only
// when its SHA-256 fingerprint is one the user listed. Nothing turns the check off.

#include <memory>
#include <string>
#include <vector>

#include "base/events.h"
#include "net/connection.h"

struct ssl_st;
struct ssl_ctx_st;
struct x509_st;
struct X509_VERIFY_PARAM_st;

namespace vigilaro {

// The server's certificate as a user is shown it.
struct PeerCertificate {
    std::string fingerprint;  // SHA-256, "AB:CD:...", as `openssl x509 -fingerprint` prints it
    std::string subject;
    std::string issuer;
    // "Jan  2 03:04:05 2026 GMT", as OpenSSL prints the validity.
    std::string validFrom;
    std::string validUntil;
};

class TlsConnection;

struct TlsOptions {
    // The name (or address) the user gave: sent as SNI and checked against the certificate.
    std::string hostName;
    // Fingerprints of certificates the user trusts although no authority vouches for them.
    std::vector<std::string> trustedFingerprints;
    // The vigilaro.toml section the fingerprints live in, for the line a refusal suggests.
    std::string settingsSection = "mail";
    // Resume this connection's session (an FTP data connection after its control connection;
    // servers such as vsftpd require it). Borrowed for the handshake only.
    const TlsConnection* resumeFrom = nullptr;
};

enum class TlsFailure {
    None,
    Handshake,  // no TLS came about: reset, silence, a peer that does not speak it
    Untrusted,  // a certificate no authority vouches for and the user did not list
    Changed,    // the user listed fingerprints for this server, and this one is not among them
};

struct TlsOutcome {
    TlsFailure failure = TlsFailure::None;
    // For the user when failure is set; never holds secrets.
    std::string message;
    // Filled in once the handshake got as far as the certificate.
    PeerCertificate certificate;
};

class TlsConnection : public Connection {
public:
    ~TlsConnection() override;
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // The handshake over tcp, bounded by tcp's time-out (and its deadline, if earlier), then the
    // certificate check. Null on failure, with outcome saying why (and logged); a refused
    // certificate's log line is the exact line to add to vigilaro.toml.
    static std::unique_ptr<TlsConnection> Start(std::unique_ptr<TcpConnection> tcp,
                                                const TlsOptions& options, TlsOutcome& outcome);

    ssize_t Send(const void* data, size_t size) override;
    ssize_t Receive(void* data, size_t size) override;
    // True when application data is waiting or the stream has ended; records that carry none
    // (TLS 1.3 session tickets) are taken in on the way and do not count.
    bool WaitReadable(int waitMs) override;
    void SetTimeout(int timeoutMs) override;
    void SetDeadline(Deadline deadline) override;

    // The connection underneath, for corking, shutting down and addresses.
    TcpConnection& Tcp() { return *tcp_; }
    // "TLSv1.3", and the cipher suite's standard name.
    std::string Version() const;
    std::string Cipher() const;
    // The session was resumed from TlsOptions::resumeFrom's.
    bool Resumed() const;
    const PeerCertificate& Certificate() const { return certificate_; }
    // Sends the close_notify alert without waiting for the peer's, so the peer can tell the end
    // of our stream from a cut connection. False when it could not be sent.
    bool Shutdown();

private:
    TlsConnection(std::unique_ptr<TcpConnection> tcp, std::shared_ptr<ssl_ctx_st> context);
    // After an OpenSSL call that returned result: waits for what it wants; false when it failed
    // or the wait ran out.
    bool WaitFor(int result);

    std::unique_ptr<TcpConnection> tcp_;
    std::shared_ptr<ssl_ctx_st> context_;
    ssl_st* ssl_ = nullptr;
    PeerCertificate certificate_;
};

// A fingerprint as the settings hold it, for comparing: upper case, no colons or spaces.
std::string CanonicalFingerprint(const std::string& fingerprint);
// "trusted_fingerprints = ["AB:..", "CD:.."]": the line that trusts added besides listed.
std::string TrustedFingerprintsLine(const std::vector<std::string>& listed,
                                    const std::string& added);

// The pieces of the trust rules that the HTTPS cameras (libcurl's handshake) share with
// TlsConnection, so both decide and report alike.
PeerCertificate DescribeCertificate(x509_st* cert);
// The fingerprint is among listed.
bool FingerprintListed(const std::vector<std::string>& listed, const std::string& fingerprint);
// Has the chain check also check host: an address against the certificate's IP entries, a name
// against its names (no partial wildcards).
void ExpectHost(X509_VERIFY_PARAM_st* param, const std::string& host);
// host is an IPv4 or IPv6 address rather than a name.
bool IsAddress(const std::string& host);
// Why a certificate whose chain check ended with verifyError (an X509_V_ERR value) is refused:
// Untrusted, or Changed when options list other fingerprints; the message names the issuer, the
// fingerprint and the line to add to options.settingsSection. Logs nothing.
TlsOutcome CertificateRefusal(const std::string& host, long verifyError,
                              const PeerCertificate& certificate, const TlsOptions& options);

// The event that tells the window of a refused certificate; false (out untouched) when outcome
// is no refusal of a certificate.
bool RefusalEvent(const std::string& section, const std::string& host, const TlsOutcome& outcome,
                  CertificateRefused& out);

}  // namespace vigilaro
