/*
 * Reads an AVI clip by walking its RIFF segments directly. Open checks that the first segment is
 * 'RIFF' of form 'AVI ' and then takes each following 'AVIX' segment. Inside them, the first
 * 'hdrl' list goes to ParseHeader and every 'movi' list goes to WalkMovi, which records where each
 * video chunk and each sound chunk of the chosen streams sits in the file. ParseHeader has to run
 * before WalkMovi, because the chunk ids WalkMovi matches are built from the stream numbers it
 * sets. All reads go through ReadAt, bounded by the size taken at open time, and DecodeFrame and
 * ReadSound later read from the recorded places.
 */
#include "picture/avi_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fourcc.h"
#include "picture/jpeg_codec.h"
#include "picture/picture_error.h"

namespace vigilaro {

namespace {

// The header list holds a few small chunks (and our writer's super indexes); a bigger one is
// damage, and reading it whole would trust the file too far.
constexpr uint32_t kMaxHeaderList = 1u << 20;
// Bounds the nesting of 'rec ' lists in WalkMovi and the depth of the range stack in ParseHeader,
// so a file of lists inside lists cannot drive unbounded recursion or growth.
constexpr int kMaxListDepth = 4;

// Assembles four bytes in little-endian order: bytes 01 02 03 04 give 0x04030201.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool IsMjpg(uint32_t code) {
    // Handlers are written in either case.
    return code == FourCc('M', 'J', 'P', 'G') || code == FourCc('m', 'j', 'p', 'g');
}

}  // namespace

// Always returns false, so any bool method can end with `return Fail(...)`; the path prefix is
// left out when no path is set.
bool AviReader::Fail(const std::string& why) {
    error_ = path_.empty() ? why : path_ + ": " + why;
    return false;
}

// Returns every parsed value to its not-open state, and IsOpen turns false once fd_ is reset;
// path_ and error_ are kept, so Error() still explains a failed Open.
void AviReader::Close() {
    fd_.Reset();
    frames_.clear();
    chunk_.clear();
    width_ = height_ = 0;
    rate_ = scale_ = 0;
    videoStream_ = -1;
    soundStream_ = -1;
    sound_ = {};
    soundChunks_.clear();
    soundBytes_ = 0;
    fileSize_ = 0;
}

bool AviReader::ReadAt(uint64_t offset, void* data, size_t size) {
    // Written as a subtraction so the sum cannot overflow; the first test keeps `fileSize_ -
    // offset` from wrapping. With a 100-byte file, offset 96 and size 8 give 8 > 4, so the read is
    // refused.
    if (offset > fileSize_ || size > fileSize_ - offset) {
        return Fail("the file ends at " + std::to_string(fileSize_) + " bytes, inside a chunk at " +
                    std::to_string(offset));
    }
    auto* out = static_cast<uint8_t*>(data);
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues from where it stopped; EINTR
    // is retried, and 0 means the file shrank after fstat.
    while (done < size) {
        const ssize_t n =
            ::pread(fd_.Get(), out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Fail(n < 0 ? std::string("read error: ") + std::strerror(errno)
                              : std::string("the file is shorter than it was"));
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool AviReader::Open(const std::string& path) {
    Close();
    path_ = path;
    error_.clear();
    fd_.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_.Valid()) {
        return Fail(std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return Fail("not a regular file");
    }
    // Every later ReadAt is bounded by this size, so a header value can never send a read past the
    // file.
    fileSize_ = static_cast<uint64_t>(st.st_size);
    // Twelve bytes is the smallest RIFF header: id, size and form type.
    if (fileSize_ < 12) {
        Close();
        return Fail("not an AVI clip");
    }

    bool headerSeen = false;
    uint64_t segment = 0;
    // Each pass handles one RIFF segment; index 0 must be the 'AVI ' segment, and later ones must
    // be 'AVIX'.
    for (int index = 0; segment + 12 <= fileSize_; ++index) {
        uint8_t head[12];
        if (!ReadAt(segment, head, sizeof head)) {
            Close();
            return false;
        }
        const uint32_t form = Le32(head + 8);
        const bool riff = Le32(head) == FourCc('R', 'I', 'F', 'F');
        if (index == 0 && (!riff || form != FourCc('A', 'V', 'I', ' '))) {
            Close();
            return Fail("not an AVI clip");
        }
        // Bytes after the last segment (a write cut short) are not part of the clip.
        if (index > 0 && (!riff || form != FourCc('A', 'V', 'I', 'X'))) {
            break;
        }
        // A RIFF size counts from just after its size field, so size 4 gives end = segment + 12,
        // an empty segment. A size below 4, which leaves no room for the form type, fails the
        // second test. The arithmetic is 64-bit, so it cannot wrap.
        const uint64_t end = segment + 8 + Le32(head + 4);
        if (end > fileSize_ || end < segment + 12) {
            const std::string size = std::to_string(fileSize_);
            Close();
            return Fail("truncated: the file holds " + size + " bytes, its RIFF list claims " +
                        std::to_string(end));
        }
        // `pos + 8 <= end` makes sure a full chunk header fits before it is read; a shorter tail
        // is ignored.
        for (uint64_t pos = segment + 12; pos + 8 <= end;) {
            uint8_t ck[12];
            if (!ReadAt(pos, ck, 8)) {
                Close();
                return false;
            }
            const uint32_t id = Le32(ck);
            const uint32_t size = Le32(ck + 4);
            const uint64_t dataEnd = pos + 8 + size;
            if (dataEnd > end) {
                const std::string name = FourCcText(id);
                Close();
                return Fail("chunk '" + name + "' at " + std::to_string(pos) +
                            " runs past its list");
            }
            // A list needs at least 4 bytes for its type. Other lists, and any non-list chunk, are
            // skipped whole.
            if (id == FourCc('L', 'I', 'S', 'T') && size >= 4) {
                if (!ReadAt(pos + 8, ck + 8, 4)) {
                    Close();
                    return false;
                }
                const uint32_t type = Le32(ck + 8);
                bool ok = true;
                // Only the first 'hdrl' is parsed; a repeated one is skipped so it cannot change
                // the streams chosen.
                if (type == FourCc('h', 'd', 'r', 'l') && !headerSeen) {
                    ok = ParseHeader(pos + 12, size - 4);
                    headerSeen = true;
                } else if (type == FourCc('m', 'o', 'v', 'i')) {
                    // Frames from every segment's 'movi' are appended in file order, so positions
                    // run continuously across segments.
                    ok = headerSeen ? WalkMovi(pos + 12, dataEnd, 0)
                                    : Fail("the frames come before the header");
                }
                if (!ok) {
                    Close();
                    return false;
                }
            }
            // RIFF chunks are padded to an even length, so an odd size skips one more byte.
            pos = dataEnd + (size & 1);
        }
        segment = end + (end & 1);
    }
    if (!headerSeen) {
        Close();
        return Fail("no header list");
    }
    if (frames_.empty()) {
        Close();
        return Fail("the clip holds no video frames");
    }
    return true;
}

// Reads the whole list into memory, bounded by kMaxHeaderList. It walks the list with an explicit
// stack of ranges instead of recursion: `stream` counts the 'strl' lists seen so far, and
// streamIsVideo or streamIsSound marks that the next 'strf' belongs to the chosen stream.
bool AviReader::ParseHeader(uint64_t offset, uint32_t size) {
    if (size > kMaxHeaderList) {
        return Fail("header list of " + std::to_string(size) + " bytes");
    }
    std::vector<uint8_t> h(size);
    if (!ReadAt(offset, h.data(), h.size())) {
        return false;
    }
    uint32_t microSecPerFrame = 0;
    int32_t mainWidth = 0;
    int32_t mainHeight = 0;
    int stream = -1;
    bool streamIsVideo = false;
    bool streamIsSound = false;
    bool haveFormat = false;
    int32_t bmWidth = 0;
    int32_t bmHeight = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;

    // Chunks of hdrl and of each strl inside it, walked as one flat sequence of ranges.
    struct Range {
        size_t pos;
        size_t end;
    };
    std::vector<Range> ranges = {{0, h.size()}};
    while (!ranges.empty()) {
        Range& r = ranges.back();
        // An exhausted range is popped, and the walk resumes in the enclosing list just after the
        // 'strl' it came from.
        if (r.pos + 8 > r.end) {
            ranges.pop_back();
            continue;
        }
        const uint8_t* c = h.data() + r.pos;
        const uint32_t id = Le32(c);
        const uint32_t csize = Le32(c + 4);
        if (csize > r.end - r.pos - 8) {
            return Fail("header chunk '" + FourCcText(id) + "' runs past its list");
        }
        const uint8_t* d = c + 8;
        const size_t next = r.pos + 8 + csize + (csize & 1);
        const size_t listEnd = r.pos + 8 + csize;
        // r.pos is advanced before any push_back, because a push can reallocate the vector and
        // leave `r` dangling.
        r.pos = next;
        if (id == FourCc('L', 'I', 'S', 'T') && csize >= 4 &&
            Le32(d) == FourCc('s', 't', 'r', 'l') && ranges.size() < kMaxListDepth) {
            // Stream numbers follow the order of 'strl' lists from 0, the same numbering the chunk
            // ids in 'movi' use.
            ++stream;
            streamIsVideo = false;
            streamIsSound = false;
            ranges.push_back({static_cast<size_t>(d + 4 - h.data()), listEnd});
        } else if (id == FourCc('a', 'v', 'i', 'h') && csize >= 40) {
            // The main header's fields sit at these offsets: microseconds per frame at 0, width at
            // 32 and height at 36.
            microSecPerFrame = Le32(d);
            mainWidth = static_cast<int32_t>(Le32(d + 32));
            mainHeight = static_cast<int32_t>(Le32(d + 36));
        } else if (id == FourCc('s', 't', 'r', 'h') && csize >= 28 && stream >= 0) {
            // Only the first 'vids' and the first 'auds' stream are taken; later streams of the
            // same kind are ignored.
            streamIsVideo = Le32(d) == FourCc('v', 'i', 'd', 's') && videoStream_ < 0;
            streamIsSound = Le32(d) == FourCc('a', 'u', 'd', 's') && soundStream_ < 0;
            if (streamIsVideo) {
                videoStream_ = stream;
                scale_ = Le32(d + 20);
                rate_ = Le32(d + 24);
            }
        } else if (id == FourCc('s', 't', 'r', 'f') && streamIsVideo && csize >= 20) {
            haveFormat = true;
            // The bitmap header's width sits at 4, height at 8, bit count at 14 and compression at
            // 16. Clearing streamIsVideo afterwards lets only the first 'strf' after the chosen
            // 'strh' count.
            bmWidth = static_cast<int32_t>(Le32(d + 4));
            bmHeight = static_cast<int32_t>(Le32(d + 8));
            bitCount = Le16(d + 14);
            compression = Le32(d + 16);
            streamIsVideo = false;
        } else if (id == FourCc('s', 't', 'r', 'f') && streamIsSound && csize >= 16) {
            streamIsSound = false;
            // The wave format's fields are read as tag at 0, channels at 2, rate at 4, block align
            // at 12 and bits at 14. For example, stereo at 16 bits needs a block of 2 * 16 / 8 =
            // 4.
            const AviSoundFormat f{Le32(d + 4), Le16(d + 2), Le16(d + 14), Le16(d + 12)};
            // PCM only, and a block that matches its channels and sample size.
            if (Le16(d) == 1 && (f.channels == 1 || f.channels == 2) &&
                (f.bitsPerSample == 8 || f.bitsPerSample == 16) && f.sampleRate >= 1000 &&
                f.sampleRate <= 192000 && f.blockAlign == f.channels * f.bitsPerSample / 8) {
                soundStream_ = stream;
                sound_ = f;
            }
        }
    }

    if (videoStream_ < 0 || !haveFormat) {
        return Fail("no video stream");
    }
    // Chunk ids carry the stream number as two decimal digits, so stream 100 or above cannot be
    // named. A video stream that high is an error; a sound stream that high only drops the sound.
    if (videoStream_ > 99) {
        return Fail("too many streams");
    }
    if (soundStream_ > 99) {
        soundStream_ = -1;
        sound_ = {};
    }
    // The bitmap header's size wins, and the main header's is the fallback when a field is 0.
    width_ = bmWidth != 0 ? bmWidth : mainWidth;
    // A positive height means bottom-up rows and a negative one means top-down; -480 gives
    // top-down rows and a height of 480.
    bottomUp_ = bmHeight >= 0;
    const int64_t height = bmHeight != 0 ? bmHeight : mainHeight;
    // The range is checked in 64 bits before negating, so the most negative int32 is refused
    // instead of overflowing.
    if (height < -kMaxSide || height > kMaxSide) {
        return Fail("picture height " + std::to_string(height));
    }
    height_ = static_cast<int32_t>(height < 0 ? -height : height);
    if (width_ < 1 || width_ > kMaxSide || height_ < 1 ||
        uint64_t(width_) * uint64_t(height_) > kMaxJpegPixels) {
        return Fail("picture size " + std::to_string(width_) + " x " + std::to_string(height));
    }
    if (IsMjpg(compression)) {
        codec_ = AviCodec::Mjpeg;
    } else if (compression == 0 && bitCount == 24) {
        codec_ = AviCodec::Dib;
    } else {
        return Fail("video format '" + FourCcText(compression) + "' at " +
                    std::to_string(bitCount) + " bits is not one we play");
    }
    // Falls back to the main header's frame time: 40000 microseconds gives rate 1000000 / scale
    // 40000 = 25 frames a second.
    if (rate_ == 0 || scale_ == 0) {
        if (microSecPerFrame == 0) {
            return Fail("no frame rate");
        }
        rate_ = 1000000;
        scale_ = microSecPerFrame;
    }
    return true;
}

bool AviReader::WalkMovi(uint64_t begin, uint64_t end, int depth) {
    // The ids are built from the stream numbers: video stream 0 gives '00dc' and '00db', and sound
    // stream 1 gives '01wb'. A sound id of 0 stands for no sound stream and is checked before any
    // compare.
    const char tens = static_cast<char>('0' + videoStream_ / 10);
    const char ones = static_cast<char>('0' + videoStream_ % 10);
    const uint32_t compressed = FourCc(tens, ones, 'd', 'c');
    const uint32_t uncompressed = FourCc(tens, ones, 'd', 'b');
    const uint32_t sound = soundStream_ < 0
                               ? 0
                               : FourCc(static_cast<char>('0' + soundStream_ / 10),
                                        static_cast<char>('0' + soundStream_ % 10), 'w', 'b');
    for (uint64_t pos = begin; pos + 8 <= end;) {
        uint8_t ck[12];
        if (!ReadAt(pos, ck, 8)) {
            return false;
        }
        const uint32_t id = Le32(ck);
        const uint32_t size = Le32(ck + 4);
        const uint64_t dataEnd = pos + 8 + size;
        if (dataEnd > end) {
            return Fail("chunk '" + FourCcText(id) + "' at " + std::to_string(pos) +
                        " runs past its list");
        }
        // Only 'rec ' lists are entered. Past kMaxListDepth, a list matches none of the ids below
        // and is skipped whole.
        if (id == FourCc('L', 'I', 'S', 'T') && size >= 4 && depth < kMaxListDepth) {
            if (!ReadAt(pos + 8, ck + 8, 4)) {
                return false;
            }
            if (Le32(ck + 8) == FourCc('r', 'e', 'c', ' ') &&
                !WalkMovi(pos + 12, dataEnd, depth + 1)) {
                return false;
            }
        } else if (id == compressed || id == uncompressed) {
            // Empty chunks are kept as frame positions; PictureFor maps them to the last picture
            // before them.
            frames_.push_back({pos + 8, size});
        } else if (sound != 0 && id == sound && size > 0) {
            // `start` is the running total of sound bytes before this chunk. Empty chunks are
            // skipped, so the starts strictly increase, which the binary search in ReadSound
            // relies on.
            soundChunks_.push_back({pos + 8, size, soundBytes_});
            soundBytes_ += size;
        }
        pos = dataEnd + (size & 1);
    }
    return true;
}

// The first sound chunk starts at 0 and offset < soundBytes_, so upper_bound never returns begin
// and `--it` is valid. The copy continues into following chunks until `size` is met. With chunks
// of 100 bytes at starts 0 and 100, offset 90 and size 30 read 10 bytes from the first chunk and
// 20 from the second.
size_t AviReader::ReadSound(uint64_t offset, uint8_t* out, size_t size) {
    if (!IsOpen() || offset >= soundBytes_) {
        return 0;
    }
    // The chunk that holds `offset`: the last one starting at or before it.
    auto it = std::upper_bound(soundChunks_.begin(), soundChunks_.end(), offset,
                               [](uint64_t o, const SoundChunk& c) { return o < c.start; });
    size_t done = 0;
    for (--it; it != soundChunks_.end() && done < size; ++it) {
        const uint64_t inChunk = offset + done - it->start;
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(size - done, uint64_t{it->size} - inChunk));
        if (!ReadAt(it->offset + inChunk, out + done, n)) {
            // A read error returns the bytes copied so far, with Error() set by ReadAt.
            return done;
        }
        done += n;
    }
    return done;
}

size_t AviReader::PictureCount() const {
    size_t n = 0;
    for (const Chunk& c : frames_) {
        n += c.size > 0 ? 1 : 0;
    }
    return n;
}

int64_t AviReader::PictureFor(size_t position) const {
    if (position >= frames_.size()) {
        return -1;
    }
    // Counts down with `i-- > 0` so the unsigned index reaches 0 without wrapping.
    for (size_t i = position + 1; i-- > 0;) {
        if (frames_[i].size > 0) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

bool AviReader::DecodeFrame(size_t position, std::vector<uint8_t>& rgb) {
    if (!IsOpen()) {
        return Fail("no clip is open");
    }
    if (position >= frames_.size()) {
        return Fail("no frame " + std::to_string(position));
    }
    const int64_t picture = PictureFor(position);
    if (picture < 0) {
        return Fail("no picture up to frame " + std::to_string(position));
    }
    const Chunk& c = frames_[static_cast<size_t>(picture)];
    // chunk_ is reused across frames, so it only grows to the largest frame read.
    chunk_.resize(c.size);
    if (!ReadAt(c.offset, chunk_.data(), c.size)) {
        return false;
    }
    const size_t w = static_cast<size_t>(width_);
    const size_t h = static_cast<size_t>(height_);
    if (codec_ == AviCodec::Mjpeg) {
        int32_t jw = 0;
        int32_t jh = 0;
        const PixelBuffer pixels = JpegDecodeMemory(chunk_.data(), chunk_.size(), jw, jh);
        if (!pixels) {
            return Fail("frame " + std::to_string(picture) + ": " + ConversionError());
        }
        // Every decoded frame must match the clip's size, because callers size their buffers from
        // Width() and Height().
        if (jw != width_ || jh != height_) {
            return Fail("frame " + std::to_string(picture) + " is " + std::to_string(jw) + " x " +
                        std::to_string(jh) + ", the clip " + std::to_string(width_) + " x " +
                        std::to_string(height_));
        }
        rgb.assign(pixels.get(), pixels.get() + w * h * 3);
        return true;
    }
    const size_t stride = DibStride(width_);
    // The chunk must hold at least every padded row; bytes beyond stride * h are ignored.
    if (c.size < stride * h) {
        return Fail("frame " + std::to_string(picture) + " holds " + std::to_string(c.size) +
                    " bytes, a picture needs " + std::to_string(stride * h));
    }
    rgb.resize(w * h * 3);
    for (size_t r = 0; r < h; ++r) {
        // For bottom-up files, the last stored row becomes output row 0; CopySwappingRedBlue then
        // writes the red, green, blue order DecodeFrame promises.
        const uint8_t* src = chunk_.data() + (bottomUp_ ? h - 1 - r : r) * stride;
        CopySwappingRedBlue(src, rgb.data() + r * w * 3, w);
    }
    return true;
}

}  // namespace vigilaro
