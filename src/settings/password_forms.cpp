/*
 * Turns passwords into their stored forms and back. The protected form goes through the key store,
 * and the older scrambled form is undone by the same rule that makes it.
 */
#include "settings/password_forms.h"

#include "base/log.h"
#include "platform/key_store.h"

namespace vigilaro {

std::string ScramblePassword(std::string_view text) {
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        // Example: 'A' (65) at index 0 gives (0 - 65 - 1) mod 256 = 190, and 190 at index 0 gives
        // 65 back.
        out[i] = static_cast<char>(static_cast<uint8_t>(i - c - 1));
    }
    return out;
}

std::optional<std::string> ProtectedPasswordForm(std::string_view plain) {
    if (plain.empty()) {
        // An empty password is stored empty, without calling the key store.
        return std::string();
    }
    return ProtectSecret(plain);
}

std::string PasswordFromStoredForm(std::string_view stored, bool legacyScrambled) {
    if (IsProtectedForm(stored)) {
        if (auto plain = UnprotectSecret(stored)) {
            return *plain;
        }
        LogWarning(LogCategory::Settings,
                   "a stored password was protected by another user or machine; it reads as empty");
        return {};
    }
    return legacyScrambled ? ScramblePassword(stored) : std::string(stored);
}

}  // namespace vigilaro
