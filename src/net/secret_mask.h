#pragma once
// Keeps user names and passwords out of texts we show: a server may echo them in a reply.

#include <string>
#include <vector>

namespace vigilaro {

class SecretMask {
public:
    void Clear() { secrets_.clear(); }
    // Empty texts are ignored.
    void Add(const std::string& secret);
    // text with every occurrence of a secret replaced by "***", longest secrets first.
    std::string Apply(std::string text) const;

private:
    std::vector<std::string> secrets_;
};

}  // namespace vigilaro
