#include "net/secret_mask.h"

#include <algorithm>
#include <cctype>

namespace vigilaro {

namespace {

constexpr char kMasked[] = "***";

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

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
        size_t at = text.find(s);
        while (at != std::string::npos) {
            const size_t end = at + s.size();
            const bool alone = (at == 0 || !IsWordChar(text[at - 1])) &&
                               (end == text.size() || !IsWordChar(text[end]));
            if (alone) {
                text.replace(at, s.size(), kMasked);
                at = text.find(s, at + sizeof kMasked - 1);
            } else {
                at = text.find(s, at + 1);
            }
        }
    }
    return text;
}

}  // namespace vigilaro
