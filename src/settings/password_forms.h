#pragma once
// The three forms a stored password can have: protected (what we write), scrambled (older
// files, fields dial_password and ftp_password) and plain (older files, mail_password).

#include <optional>
#include <string>
#include <string_view>

namespace vigilaro {

// Byte i becomes (i - c - 1) mod 256; the same rule turns the scrambled form back.
std::string ScramblePassword(std::string_view text);

// The protected text to store for a password (empty for an empty password); nullopt when the key
// store cannot protect it. A password is never written in the clear.
std::optional<std::string> ProtectedPasswordForm(std::string_view plain);

// The password from its stored form. legacyScrambled says whether an unprotected value is the
// scrambled form (true) or plain (false). A protected value that cannot be turned back (another
// user or machine) gives an empty password.
std::string PasswordFromStoredForm(std::string_view stored, bool legacyScrambled);

}  // namespace vigilaro
