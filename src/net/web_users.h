#pragma once
// The users of the web view: names with Argon2id password hashes and, optionally, the hash of an
// API token, one user a line in a file readable by the owner only. Tokens are long random
// strings, so a plain hash of them is enough; passwords get the slow one.

#include <optional>
#include <string>
#include <vector>

namespace vigilaro {

inline constexpr const char* kWebUsersFileName = "web_users.txt";

struct WebUser {
    std::string name;
    std::string passwordHash;  // crypto_pwhash_str's text
    std::string tokenHash;     // hex; empty without a token
};

class WebUsers {
public:
    // A missing file is an empty list. A line that does not parse makes the file damaged: it is
    // kept as "<path>.damaged", the good lines are used, and Save refuses until it is mended.
    bool Load(const std::string& path);
    bool Damaged() const { return damaged_; }
    bool Save(const std::string& path) const;

    // Names of letters, digits, '.', '_' and '-', 1 to 32 characters.
    static bool ValidName(const std::string& name);
    // Adds or replaces the user's password (its token stays). False when hashing failed.
    bool SetPassword(const std::string& name, const std::string& password);
    bool Remove(const std::string& name);
    // A new token for an existing user: the token itself, shown once; nullopt without the user.
    std::optional<std::string> NewToken(const std::string& name);

    // The same time is spent for an unknown name, so the answer does not tell names apart.
    bool Verify(const std::string& name, const std::string& password) const;
    // The user the token belongs to.
    std::optional<std::string> UserOfToken(const std::string& token) const;

    const std::vector<WebUser>& Users() const { return users_; }

private:
    std::vector<WebUser> users_;
    bool damaged_ = false;
};

// Hex of random bytes from libsodium: session ids, CSRF tokens, API tokens.
std::string RandomHex(size_t bytes);
// Compares without an early exit.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace vigilaro
