#pragma once
// Per-user protection of stored secrets: AES-256-GCM under a random key kept in the user's
// configuration folder (mode 0600) and bound to this machine's id. Only the same user on the
// same machine can turn a protected text back. Where the configuration folder cannot be written
// (a service account without a home folder), the key lives in the private folder ".vigilaro"
// (mode 0700) of the working folder instead.

#include <optional>
#include <string>
#include <string_view>

namespace vigilaro {

// Every protected text starts with this prefix. It begins with a NUL byte, which neither a
// plain password nor the old scrambled form of a printable password can start with.
inline constexpr std::string_view kProtectedPrefix{"\0VGP1:", 6};

bool IsProtectedForm(std::string_view stored);

// nullopt when no key could be read or created. Uses an existing key (configuration folder
// first), else creates one in the configuration folder, else in the working folder.
std::optional<std::string> ProtectSecret(std::string_view plain);
// nullopt when the text is not protected, or was protected by another user or machine.
std::optional<std::string> UnprotectSecret(std::string_view stored);

// Where the key lives: $XDG_CONFIG_HOME/vigilaro/key, else ~/.config/vigilaro/key.
std::string KeyFilePath();
// Where it lives when that folder cannot be written: .vigilaro/key in the current folder.
std::string FallbackKeyFilePath();

// Turning texts back also tries the key of this working folder (its .vigilaro/key): a settings
// file read from another folder may hold passwords a service protected there. Empty: none.
// Call before other threads use the key store.
void AlsoReadKeysOfFolder(const std::string& folder);

}  // namespace vigilaro
