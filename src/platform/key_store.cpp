/*
 * Encrypts and decrypts stored secrets with AES-256-GCM. The key comes from a 32-byte random key
 * file, passed through HMAC-SHA256 with this machine's id, so a copied key file opens nothing
 * elsewhere. Protecting uses the first key that can be read, or creates one. Key files are tried
 * in this order: the configuration folder, the working folder's ".vigilaro", then an extra folder
 * set through AlsoReadKeysOfFolder. Unprotecting tries every readable key in turn. A protected
 * text is the prefix followed by hex of nonce, ciphertext and tag, so a 5-byte password becomes 6
 * + 2 × (12 + 5 + 16) = 72 characters.
 */
#include "platform/key_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "base/log.h"
#include "base/unique_fd.h"

namespace vigilaro {

namespace {

// Sizes of the AES-256 key, the GCM nonce and the GCM tag.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

// The working folder of a settings file read from elsewhere (empty: none); see
// AlsoReadKeysOfFolder.
std::string& OtherWorkFolder() {
    // Written only by AlsoReadKeysOfFolder and read here without a lock, so it must be set before
    // other threads use the key store.
    static std::string folder;
    return folder;
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

std::string MachineId() {
    std::ifstream in("/etc/machine-id");
    std::string id;
    std::getline(in, id);
    return id;
}

// False on a missing file or on one of the wrong length, so a damaged key file is skipped rather
// than used.
bool ReadKeyFile(const std::string& path, Key& key) {
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.Get() < 0) {
        return false;
    }
    // One byte larger than a key, so a file longer than 32 bytes reads 33 and is rejected along
    // with a short one.
    std::array<unsigned char, kKeySize + 1> buf{};
    ssize_t got = ::read(f.Get(), buf.data(), buf.size());
    if (got != static_cast<ssize_t>(kKeySize)) {
        return false;
    }
    std::copy_n(buf.begin(), kKeySize, key.begin());
    return true;
}

// Creates the key file without ever replacing an existing one: a replaced key would make every
// stored password unreadable. Its folder must be ours and private.
bool CreateKeyFile(const std::string& path, Key& key) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = fs::path(path).parent_path();
    fs::create_directories(dir, ec);
    // lstat rather than stat, so a symbolic link in place of the folder fails the directory test.
    // The folder must also be owned by this user before it is made 0700.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ::chmod(dir.c_str(), 0700) != 0) {
        return false;
    }
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        return false;
    }
    // The key is written in full and synced under a name unique to this process. The key file name
    // then appears only through link, which fails if the file exists, so a finished key is never
    // replaced and never seen half-written.
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    {
        UniqueFd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (f.Get() < 0) {
            return false;
        }
        if (::write(f.Get(), key.data(), key.size()) != static_cast<ssize_t>(key.size()) ||
            ::fsync(f.Get()) != 0) {
            ::unlink(tmp.c_str());
            return false;
        }
    }
    const int linked = ::link(tmp.c_str(), path.c_str());
    ::unlink(tmp.c_str());
    if (linked != 0) {
        // Another process made the key first: use that one.
        return ReadKeyFile(path, key);
    }
    return true;
}

// HMAC-SHA256, keyed with the file key, over "vigilaro-secret:" plus the machine id; the 32-byte
// result is the key actually used for AES.
std::optional<Key> BindToMachine(const Key& fileKey) {
    const std::string machine = "vigilaro-secret:" + MachineId();
    Key key{};
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), fileKey.data(), static_cast<int>(fileKey.size()),
              reinterpret_cast<const unsigned char*>(machine.data()), machine.size(), key.data(),
              &len) ||
        len != kKeySize) {
        return std::nullopt;
    }
    return key;
}

// The key files in the order they are tried.
std::vector<std::string> KeyFilePaths() {
    // When there is no home, KeyFilePath already returns the fallback, and the check keeps it from
    // being listed twice.
    std::vector<std::string> paths{KeyFilePath()};
    if (const std::string fallback = FallbackKeyFilePath(); fallback != paths.front()) {
        paths.push_back(fallback);
    }
    return paths;
}

// Every key this user has on this machine; a protected text opens with one of them.
std::vector<Key> ReadableKeys() {
    std::vector<std::string> paths = KeyFilePaths();
    if (!OtherWorkFolder().empty()) {
        std::error_code ec;
        // Made absolute so that it compares equal to the fallback path when both name the working
        // folder. If that fails, the folder is used as given.
        const std::filesystem::path folder = std::filesystem::absolute(OtherWorkFolder(), ec);
        const std::string other = (ec ? OtherWorkFolder() : folder.string()) + "/.vigilaro/key";
        if (std::find(paths.begin(), paths.end(), other) == paths.end()) {
            paths.push_back(other);
        }
    }
    std::vector<Key> keys;
    for (const std::string& path : paths) {
        Key fileKey{};
        if (ReadKeyFile(path, fileKey)) {
            if (auto key = BindToMachine(fileKey)) {
                keys.push_back(*key);
            }
        }
    }
    return keys;
}

// The key to protect with: an existing one, else a new one in the configuration folder, else
// (a service account whose home cannot be written) a new one in the working folder.
std::optional<Key> KeyForProtecting() {
    // The first readable key wins, so an existing configuration key is preferred over the working
    // folder's key.
    if (auto keys = ReadableKeys(); !keys.empty()) {
        return keys.front();
    }
    for (const std::string& path : KeyFilePaths()) {
        Key fileKey{};
        // Only a path with no file is created; one that exists but cannot be read is skipped,
        // never overwritten.
        if (!std::filesystem::exists(path) && CreateKeyFile(path, fileKey)) {
            if (path != KeyFilePath()) {
                LogInfo(LogCategory::Settings,
                        "the configuration folder cannot be written; the key of the stored "
                        "passwords is kept in " +
                            path);
            }
            return BindToMachine(fileKey);
        }
    }
    return std::nullopt;
}

const char kHex[] = "0123456789abcdef";

// Two lowercase digits per byte, high nibble first: 0xA7 becomes "a7".
std::string ToHex(const std::vector<unsigned char>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// Only lowercase digits are accepted, as ToHex writes them; "A7" or an odd length gives nullopt.
std::optional<std::vector<unsigned char>> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::vector<unsigned char> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

// Authenticated but not encrypted; sizeof minus one leaves out the terminating NUL, and both sides
// must use the same bytes.
const unsigned char kAad[] = "vigilaro stored password";

// nullopt when the key is not the one the text was protected with, or the text was altered.
std::optional<std::string> Decrypt(const Key& key, const std::vector<unsigned char>& blob) {
    // The caller has checked that blob holds at least nonce plus tag. For a 33-byte blob, the text
    // is 33 − 12 − 16 = 5 bytes.
    const size_t textSize = blob.size() - kNonceSize - kTagSize;
    // One spare byte keeps plain.data() valid for a password of length zero.
    std::vector<unsigned char> plain(textSize + 1);
    std::vector<unsigned char> tag(blob.end() - kTagSize, blob.end());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, kAad, sizeof kAad - 1) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, blob.data() + kNonceSize,
                          static_cast<int>(textSize)) != 1) {
        return std::nullopt;
    }
    const int total = len;
    // The expected tag must be set before the final step, which fails when the key or any byte of
    // the text or the AAD differs.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + total, &len) != 1) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(plain.data()),
                       static_cast<size_t>(total + len));
}

}  // namespace

std::string KeyFilePath() {
    std::string base;
    // A set but empty variable counts as unset, and the password database is the last resort
    // before the working folder.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        base = std::string(pw->pw_dir) + "/.config";
    } else {
        return FallbackKeyFilePath();
    }
    return base + "/vigilaro/key";
}

std::string FallbackKeyFilePath() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return (ec ? std::string(".") : cwd.string()) + "/.vigilaro/key";
}

void AlsoReadKeysOfFolder(const std::string& folder) {
    OtherWorkFolder() = folder;
}

bool IsProtectedForm(std::string_view stored) {
    return stored.starts_with(kProtectedPrefix);
}

std::optional<std::string> ProtectSecret(std::string_view plain) {
    const auto key = KeyForProtecting();
    if (!key) {
        LogWarning(LogCategory::Settings,
                   "cannot create the key file " + KeyFilePath() + " nor " + FallbackKeyFilePath());
        return std::nullopt;
    }
    // Layout: nonce, ciphertext of the same length as the plain text, then the tag.
    std::vector<unsigned char> blob(kNonceSize + plain.size() + kTagSize);
    if (RAND_bytes(blob.data(), kNonceSize) != 1) {
        return std::nullopt;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), blob.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, kAad, sizeof kAad - 1) != 1 ||
        EVP_EncryptUpdate(ctx.get(), blob.data() + kNonceSize, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), blob.data() + kNonceSize + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                            blob.data() + kNonceSize + plain.size()) != 1) {
        // GCM final writes no bytes, so the tag lands right after the ciphertext at offset 12 +
        // plain size.
        return std::nullopt;
    }
    return std::string(kProtectedPrefix) + ToHex(blob);
}

std::optional<std::string> UnprotectSecret(std::string_view stored) {
    if (!IsProtectedForm(stored)) {
        return std::nullopt;
    }
    // The prefix is skipped and the rest must be hex of at least 28 bytes, nonce and tag, or
    // decryption is not tried.
    const auto blob = FromHex(stored.substr(kProtectedPrefix.size()));
    if (!blob || blob->size() < kNonceSize + kTagSize) {
        return std::nullopt;
    }
    for (const Key& key : ReadableKeys()) {
        if (auto plain = Decrypt(key, *blob)) {
            return plain;
        }
    }
    return std::nullopt;
}

}  // namespace vigilaro
