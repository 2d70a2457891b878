#pragma once
// The web view's certificate: the user's files, or a self-signed one made on the first start and
// kept in the working folder (the key readable by the owner only).

#include <optional>
#include <string>

namespace vigilaro {

inline constexpr const char* kWebCertFileName = "web_cert.pem";
inline constexpr const char* kWebKeyFileName = "web_key.pem";

struct WebCertificate {
    std::string certPem;
    std::string keyPem;
    std::string fingerprint;  // SHA-256, "AB:CD:..."
};

// Reads certPath and keyPath; when both are missing and makeIfMissing, makes a self-signed
// certificate for localhost and 127.0.0.1 first. nullopt (with why) when they cannot be read,
// do not parse, or do not belong together.
std::optional<WebCertificate> LoadWebCertificate(const std::string& certPath,
                                                 const std::string& keyPath, bool makeIfMissing,
                                                 std::string& why);

// The SHA-256 fingerprint of the certificate in certPath, without its key (the Settings sheet
// shows it while the view is off); nullopt (with why) when it cannot be read or is not PEM.
std::optional<std::string> WebCertificateFingerprint(const std::string& certPath, std::string& why);

}  // namespace vigilaro
