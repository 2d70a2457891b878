/*
 * Reads and writes text lines over a Connection, with one fixed buffer each. The reader keeps
 * received bytes between calls in buffer_ from pos_ to end_, so bytes after a line's LF start the
 * next ReadLine. The writer gathers text and sends it only when its buffer is full or on Flush.
 */
#include "net/line_stream.h"

#include <algorithm>
#include <cstring>

namespace vigilaro {

LineReader::LineReader(Connection& connection, size_t bufferSize)
    : connection_(connection), buffer_(bufferSize) {}

bool LineReader::ReadLine(std::string& line) {
    line.clear();
    bool any = false;
    // What a line may hold beyond the buffer before the peer counts as broken.
    const size_t dropLimit = buffer_.size() * 64;
    size_t taken = 0;
    // There is one deadline for the whole line: the connection's time-out from now, cut short by
    // the connection's own deadline when that comes sooner.
    const Deadline lineEnd =
        Deadline::In(connection_.Timeout()).Earlier(connection_.CurrentDeadline());
    for (;;) {
        // taken counts every byte of the line, whether kept or dropped. With a 4096-byte buffer,
        // reading fails once more than 262144 bytes arrive without an LF.
        if (taken > dropLimit) {
            return false;
        }
        if (pos_ == end_) {
            const int left = lineEnd.LeftMs();
            if (left <= 0 || !connection_.WaitReadable(left)) {
                return false;
            }
            const ssize_t n = connection_.Receive(buffer_.data(), buffer_.size());
            if (n < 0) {
                return false;
            }
            // The peer closed. Bytes already seen still make this a line, because any is then
            // true.
            if (n == 0) {
                break;
            }
            pos_ = 0;
            end_ = static_cast<size_t>(n);
        }
        any = true;
        const char* start = buffer_.data() + pos_;
        const auto* lf = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
        const size_t take = lf ? static_cast<size_t>(lf - start) : end_ - pos_;
        // Once the line holds a buffer's worth, further bytes are skipped but still counted in
        // taken.
        if (line.size() < buffer_.size()) {
            line.append(start, std::min(take, buffer_.size() - line.size()));
        }
        pos_ += take;
        taken += take;
        if (lf) {
            ++pos_;
            break;
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return any;
}

LineWriter::LineWriter(Connection& connection, size_t bufferSize)
    : connection_(connection), buffer_(bufferSize) {}

bool LineWriter::Write(std::string_view text) {
    while (!text.empty()) {
        // Text goes out only when the buffer fills, so whatever is left must be sent with Flush.
        if (used_ == buffer_.size() && !Flush()) {
            return false;
        }
        const size_t n = std::min(text.size(), buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, text.data(), n);
        used_ += n;
        text.remove_prefix(n);
    }
    return true;
}

bool LineWriter::Flush() {
    const bool ok = connection_.SendAll(buffer_.data(), used_);
    // used_ is reset even when sending failed, so the unsent bytes are dropped.
    used_ = 0;
    return ok;
}

}  // namespace vigilaro
