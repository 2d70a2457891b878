#pragma once
// Keeps passwords out of texts we show: a server may echo one in a reply.

#include <string>
#include <vector>

namespace vigilaro {

class SecretMask {
public:
    void Clear() { secrets_.clear(); }
    // Empty texts are ignored.
    void Add(const std::string& secret);
    // text with each secret replaced by "***" where it stands as a token of its own: not next
    // to a letter or digit, as in "PASS xxx", "user/xxx" or a URL's "user:xxx@". Inside a word
    // it is left alone, so a short password cannot garble a reply ("226 Transfer complete"
    // stays whole when the password is "p"). Longest secrets first.
    std::string Apply(std::string text) const;
    // Apply for a server's reply, which may echo a secret in another case or split over its
    // lines ("535-bad pass" and "535 word"): the texts of the lines after their reply codes are
    // searched as one text, ignoring case, and a line's start or end also ends a token.
    std::string ApplyToReply(const std::string& reply) const;

private:
    std::vector<std::string> secrets_;
};

// The URL as it may be shown: the password of its user part and the values of password
// parameters in its query (pwd=, password=, pass=, passwd=, pw=) replaced by "***". A password
// may hold '/', '?' or '#' as typed; it is masked whole.
std::string UrlForDisplay(const std::string& url);

}  // namespace vigilaro
