#pragma once
// Buffered line reading and writing over a Connection, shared by the FTP and SMTP clients.

#include <string>
#include <string_view>
#include <vector>

#include "net/connection.h"

namespace vigilaro {

class LineReader {
public:
    // Lines longer than the buffer keep their first bufferSize characters; the rest of such a
    // line is read and dropped, so a peer cannot make us grow without bound. A line of more than
    // 64 buffers is a broken peer: reading fails.
    LineReader(Connection& connection, size_t bufferSize);

    // One line without its end (LF, or CR LF). False when the stream ended before any character
    // of the line, or reading failed or timed out. The whole line must come within the
    // connection's time-out (and by its deadline), however the peer spreads its bytes.
    bool ReadLine(std::string& line);
    // Drops what was received but not read yet.
    void DiscardBuffered() { pos_ = end_ = 0; }
    bool HasBuffered() const { return pos_ < end_; }

private:
    Connection& connection_;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
};

class LineWriter {
public:
    LineWriter(Connection& connection, size_t bufferSize);

    bool Write(std::string_view text);
    bool Flush();

private:
    Connection& connection_;
    std::vector<char> buffer_;
    size_t used_ = 0;
};

}  // namespace vigilaro
