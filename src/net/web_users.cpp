/*
 * Holds the web view's users in memory and in their file. Load parses one name:hash[:tokenhash]
 * line per user and keeps a copy of a file with bad lines; Save writes the list back only when
 * Load found none. Passwords are stored as libsodium Argon2id strings and checked by Verify. API
 * tokens are random hex returned once by NewToken, and only their generic hash is kept for
 * UserOfToken to match. SetPassword, Remove and NewToken change only the list in memory, so a Save
 * must follow for the change to last.
 */
#include "net/web_users.h"

#include <sodium.h>

#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "base/log.h"

namespace vigilaro {

namespace {

// Argon2id with libsodium's moderate time cost and 64 MiB: about a second on a small machine,
// and several logins at once do not exhaust its memory.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_MODERATE;
constexpr size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

// Runs sodium_init once per process: the function-local static is initialised by the first caller
// even when several threads arrive together, and later calls return the stored result.
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// sodium_bin2hex writes a terminating NUL, so the buffer is one byte longer than two digits per
// input byte and pop_back removes that NUL: 3 bytes give a 7-byte buffer and a 6-character string.
std::string Hex(const unsigned char* bytes, size_t size) {
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, size);
    out.pop_back();
    return out;
}

std::string TokenHash(const std::string& token) {
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    return Hex(hash, sizeof hash);
}

// Accepts only Argon2id strings shorter than crypto_pwhash_STRBYTES and free of space, tab and
// colon; a colon would split the line differently when the file is read back.
bool ValidHash(const std::string& hash) {
    return hash.rfind("$argon2id$", 0) == 0 && hash.size() < crypto_pwhash_STRBYTES &&
           hash.find_first_of(" :\t") == std::string::npos;
}

}  // namespace

std::string RandomHex(size_t bytes) {
    SodiumReady();
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    return Hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// Different lengths return false at once; equal lengths go to sodium_memcmp, whose time does not
// depend on where the bytes differ.
bool SameSecret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool WebUsers::ValidName(const std::string& name) {
    return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

// Always returns true: a missing file gives an empty list, and bad lines only set damaged_.
bool WebUsers::Load(const std::string& path) {
    users_.clear();
    damaged_ = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return true;
    }
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::istringstream lines(all);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // name:hash[:tokenhash]
        const size_t a = line.find(':');
        // b is the colon after the first one; without any colon the WebUser stays empty and the
        // name check marks the line damaged. Example: "ann:$argon2id$...:ab12" gives name "ann",
        // the hash, and token hash "ab12", which fails the length check.
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        WebUser u;
        if (a != std::string::npos) {
            u.name = line.substr(0, a);
            u.passwordHash = line.substr(a + 1, b == std::string::npos ? b : b - a - 1);
            if (b != std::string::npos) {
                u.tokenHash = line.substr(b + 1);
            }
        }
        const bool tokenOk =
            u.tokenHash.empty() ||
            (u.tokenHash.size() == crypto_generichash_BYTES * 2 &&
             u.tokenHash.find_first_not_of("0123456789abcdef") == std::string::npos);
        if (!ValidName(u.name) || !ValidHash(u.passwordHash) || !tokenOk) {
            damaged_ = true;
            continue;
        }
        users_.push_back(std::move(u));
    }
    if (damaged_) {
        const std::string kept = path + ".damaged";
        struct stat st {};
        // The copy is made only while no .damaged file exists, so a later load does not overwrite
        // the first copy.
        if (stat(kept.c_str(), &st) != 0) {
            WriteFileAtomically(kept, all, FileAccess::OwnerOnly);
        }
        LogWarning(LogCategory::Net, path + " has lines that are not users; a copy is kept as " +
                                         kept + " and the file is not rewritten until mended");
    }
    return true;
}

bool WebUsers::Save(const std::string& path) const {
    // Writing after a damaged load would drop the lines that did not parse, so Save refuses until
    // the file is mended and loaded again.
    if (damaged_) {
        return false;
    }
    std::string text = "# vigilaro web users: name:argon2id-hash[:api-token-hash]\n";
    for (const WebUser& u : users_) {
        text += u.name + ":" + u.passwordHash;
        if (!u.tokenHash.empty()) {
            text += ":" + u.tokenHash;
        }
        text += "\n";
    }
    return WriteFileAtomically(path, text, FileAccess::OwnerOnly);
}

bool WebUsers::SetPassword(const std::string& name, const std::string& password) {
    if (!SodiumReady() || !ValidName(name)) {
        return false;
    }
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), kOpsLimit, kMemLimit) != 0) {
        return false;
    }
    // An existing user keeps its token hash; a new user is appended without one.
    for (WebUser& u : users_) {
        if (u.name == name) {
            u.passwordHash = hash;
            return true;
        }
    }
    users_.push_back({name, hash, {}});
    return true;
}

bool WebUsers::Remove(const std::string& name) {
    const auto before = users_.size();
    std::erase_if(users_, [&](const WebUser& u) { return u.name == name; });
    return users_.size() != before;
}

std::optional<std::string> WebUsers::NewToken(const std::string& name) {
    for (WebUser& u : users_) {
        if (u.name == name) {
            // Each call replaces the previous token hash, so an older token stops matching; the
            // plain token exists only in the return value.
            std::string token = RandomHex(32);
            u.tokenHash = TokenHash(token);
            return token;
        }
    }
    return std::nullopt;
}

bool WebUsers::Verify(const std::string& name, const std::string& password) const {
    if (!SodiumReady()) {
        return false;
    }
    // A hash of a fixed password, made once, so an unknown name still costs one Argon2id
    // verification; if making it failed, the dummy is empty and unknown names return false early.
    static const std::string dummy = [] {
        char hash[crypto_pwhash_STRBYTES] = {};
        return crypto_pwhash_str(hash, "-", 1, kOpsLimit, kMemLimit) == 0 ? std::string(hash)
                                                                          : std::string();
    }();
    const WebUser* found = nullptr;
    // No break: a name listed twice is checked against its last entry.
    for (const WebUser& u : users_) {
        if (u.name == name) {
            found = &u;
        }
    }
    const std::string& hash = found ? found->passwordHash : dummy;
    if (hash.empty()) {
        return false;
    }
    const bool ok = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    // A match against the dummy still yields false because found is null.
    return ok && found;
}

std::optional<std::string> WebUsers::UserOfToken(const std::string& token) const {
    // Strings under 32 characters are refused before hashing; the first user whose stored hash
    // equals the token's hash is returned.
    if (token.size() < 32) {
        return std::nullopt;
    }
    const std::string hash = TokenHash(token);
    for (const WebUser& u : users_) {
        if (!u.tokenHash.empty() && SameSecret(u.tokenHash, hash)) {
            return u.name;
        }
    }
    return std::nullopt;
}

}  // namespace vigilaro
