#include "net/secret_mask.h"

#include <algorithm>

namespace vigilaro {

void SecretMask::Add(const std::string& secret) {
    if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) {
        return;
    }
    secrets_.push_back(secret);
    // Longest first, so a secret that contains another is masked whole.
    std::stable_sort(
        secrets_.begin(), secrets_.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string SecretMask::Apply(std::string text) const {
    for (const std::string& s : secrets_) {
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) {
            text.replace(at, s.size(), "***");
        }
    }
    return text;
}

}  // namespace vigilaro
