/*
 * Loads the web view's certificate and private key from PEM files, first generating a self-signed
 * pair when both files are absent and generation is allowed. MakeSelfSigned builds an EC key and
 * certificate in memory, then writes both files atomically. LoadWebCertificate reads the files
 * back, whether just made or already there, parses them, and confirms the key matches the
 * certificate. It returns the PEM text with the fingerprint. WebCertificateFingerprint reads only
 * the certificate, and every failure returns nullopt with a reason in why.
 */
#include "net/web_cert.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "base/atomic_file.h"
#include "base/log.h"
#include "net/tls_connection.h"

namespace vigilaro {

namespace {

// Deleters, so the OpenSSL objects below are freed on every early return.
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Any stat failure, not only a missing file, counts as absent here.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Reads the whole file as bytes; nullopt only when it cannot be opened.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Copies out what a memory BIO holds; a BIO with nothing written gives an empty string.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

bool MakeSelfSigned(const std::string& certPath, const std::string& keyPath, std::string& why) {
    KeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr cert(X509_new());
    if (!key || !cert) {
        why = "no key could be made";
        return false;
    }
    // Version value 2 means X.509 v3, which the subject-alternative-name extension added below
    // requires.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    // Random serial: browsers refuse two certificates of one issuer with the same serial.
    if (RAND_bytes(serial, sizeof serial) != 1) {
        why = "no random serial";
        return false;
    }
    // Clearing the top bit keeps the 128-bit number positive in DER, so it encodes in 16 octets
    // without a padding zero byte.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Valid from one hour in the past, so a client clock up to an hour behind still accepts it,
    // until ten years on.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Vigilaro web view"), -1, -1,
                               0);
    // Issuer equals subject, making the certificate self-issued; it is signed below with its own
    // key.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name,
                                              "DNS:localhost,IP:127.0.0.1,IP:::1");
    // If the extension cannot be built, the certificate is still signed and written, just without
    // the alternative names.
    if (san) {
        X509_add_ext(cert.get(), san, -1);
        X509_EXTENSION_free(san);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        why = "the certificate could not be signed";
        return false;
    }
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    BioPtr certBio(BIO_new(BIO_s_mem()));
    if (!keyBio || !certBio ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1 ||
        PEM_write_bio_X509(certBio.get(), cert.get()) != 1) {
        why = "the certificate could not be written out";
        return false;
    }
    // The key is written readable by the owner only; the certificate gets default access.
    if (!WriteFileAtomically(keyPath, BioText(keyBio.get()), FileAccess::OwnerOnly) ||
        !WriteFileAtomically(certPath, BioText(certBio.get()))) {
        why = "cannot write " + keyPath + " or " + certPath;
        return false;
    }
    LogInfo(LogCategory::Net, "made a self-signed certificate for the web view: " + certPath);
    return true;
}

}  // namespace

std::optional<WebCertificate> LoadWebCertificate(const std::string& certPath,
                                                 const std::string& keyPath, bool makeIfMissing,
                                                 std::string& why) {
    // Generation happens only when both files are absent; with one of them present, the read below
    // fails and names the missing one.
    if (makeIfMissing && !Exists(certPath) && !Exists(keyPath) &&
        !MakeSelfSigned(certPath, keyPath, why)) {
        return std::nullopt;
    }
    WebCertificate c;
    auto certText = ReadSmallFile(certPath);
    auto keyText = ReadSmallFile(keyPath);
    if (!certText || !keyText) {
        // When both files are unreadable, the message names certPath.
        why = "cannot read " + (certText ? keyPath : certPath);
        return std::nullopt;
    }
    BioPtr certBio(BIO_new_mem_buf(certText->data(), static_cast<int>(certText->size())));
    BioPtr keyBio(BIO_new_mem_buf(keyText->data(), static_cast<int>(keyText->size())));
    X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key) {
        why = std::string(cert ? keyPath : certPath) + " is not PEM";
        return std::nullopt;
    }
    // Refuses a pair whose private key does not match the certificate's public key.
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        why = keyPath + " is not the key of " + certPath;
        return std::nullopt;
    }
    c.certPem = std::move(*certText);
    c.keyPem = std::move(*keyText);
    c.fingerprint = DescribeCertificate(cert.get()).fingerprint;
    return c;
}

std::optional<std::string> WebCertificateFingerprint(const std::string& certPath,
                                                     std::string& why) {
    const auto certText = ReadSmallFile(certPath);
    if (!certText) {
        why = "cannot read " + certPath;
        return std::nullopt;
    }
    // Parses only the certificate, so no key is needed and no pairing is checked.
    BioPtr certBio(BIO_new_mem_buf(certText->data(), static_cast<int>(certText->size())));
    X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        why = certPath + " is not PEM";
        return std::nullopt;
    }
    return DescribeCertificate(cert.get()).fingerprint;
}

}  // namespace vigilaro
