/*
 * Writes an OpenDML AVI clip of Motion-JPEG (through libjpeg) or 24-bit DIB video, with optional
 * PCM sound. Start checks the format and WriteHeader writes a full header with an empty 'movi'
 * list. Each WriteChunk then appends one chunk with a single writev and records it in the open
 * segment's index, plus the legacy idx1 while in the first segment. After every frame or sound
 * block, RefreshHeader rewrites the size and count fields in place, so the file stays playable if
 * writing stops. When a segment would pass segmentLimit, MakeRoom closes it with FinishSegment and
 * opens an 'AVIX' segment with StartSegment; Close finishes the last segment.
 */
#include "picture/avi_writer.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "base/fourcc.h"
#include "base/log.h"
#include "picture/pixel_buffer.h"

namespace vigilaro {

namespace {

// Slots of each stream's super index, one per RIFF segment: 2048 segments of 1 GiB each.
constexpr uint32_t kSuperIndexSlots = 2048;
// The super index body is a 24-byte header plus 16 bytes a slot: 24 + 16 * 2048 = 32792 bytes for
// each stream.
constexpr uint32_t kSuperIndexBody = 24 + 16 * kSuperIndexSlots;

// Main header flags: HASINDEX is set only by Close, once the indexes are written.
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAvifIsInterleaved = 0x100;
constexpr uint32_t kAvifTrustCkType = 0x800;
// Legacy index flag marking a chunk as a keyframe.
constexpr uint32_t kAviifKeyframe = 0x10;

// Largest frame we accept: far above any camera, and small enough that a frame plus its index
// always fits a segment.
constexpr uint64_t kMaxFrameBytes = uint64_t{256} << 20;
// RIFF sizes and the offsets of the standard index are 32-bit; a segment stays well inside.
constexpr uint64_t kMaxSegment = uint64_t{2} << 30;

// A little-endian byte builder for headers and index chunks.
class Bytes {
public:
    void U8(uint8_t v) { b_.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Id(const char* fourcc) {
        for (int i = 0; i < 4; ++i) {
            U8(static_cast<uint8_t>(fourcc[i]));
        }
    }
    void Zeros(size_t n) { b_.insert(b_.end(), n, 0); }
    // Opens a LIST (or RIFF) and returns where its size goes.
    size_t List(const char* kind, const char* type) {
        Id(kind);
        const size_t at = b_.size();
        U32(0);
        Id(type);
        return at;
    }
    // A list's size counts from after its size field. Right after List at offset 0 there are 12
    // bytes, so EndList stores 12 - 0 - 4 = 4, which is just the type.
    void EndList(size_t sizeAt) { Patch32(sizeAt, static_cast<uint32_t>(b_.size() - sizeAt - 4)); }
    void Patch32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
    size_t Size() const { return b_.size(); }
    const uint8_t* Data() const { return b_.data(); }

private:
    std::vector<uint8_t> b_;
};

void Le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// `pub` is the first member, so the error pointer libjpeg hands back can be cast to the whole
// struct to reach `jump`.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg's error exit must not return, so it jumps back to the setjmp in Start or Encode.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    LogDebug(LogCategory::Picture, std::string("JPEG error in a clip frame: ") + text);
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// Drops libjpeg's warning messages.
void JpegOutputMessage(j_common_ptr) {}

}  // namespace

// A compressor kept for the whole clip, writing into a buffer that grows to the largest frame
// once and is reused after that.
struct AviWriter::JpegState {
    JpegErrorManager err;
    jpeg_compress_struct cinfo;
    jpeg_destination_mgr dest;
    PixelBuffer buffer;
    size_t capacity = 0;
    size_t used = 0;
    std::vector<JSAMPROW> rows;
    bool created = false;

    ~JpegState() {
        if (created) {
            jpeg_destroy_compress(&cinfo);
        }
    }

    // client_data is set to the owning JpegState in Start, which is how the static callbacks find
    // their buffer.
    static JpegState& Of(j_compress_ptr c) { return *static_cast<JpegState*>(c->client_data); }

    // Each frame starts writing at the start of the same buffer, so the buffer is reused.
    static void InitDestination(j_compress_ptr c) {
        JpegState& s = Of(c);
        s.dest.next_output_byte = s.buffer.get();
        s.dest.free_in_buffer = s.capacity;
    }
    // libjpeg calls this only once the whole buffer is full, so all `capacity` bytes are output
    // and are copied over. Doubling means 640 x 480 grows from 372736 to 745472 bytes. An
    // allocation failure goes to error_exit, which never returns.
    static boolean EmptyOutputBuffer(j_compress_ptr c) {
        JpegState& s = Of(c);
        const size_t bigger = s.capacity * 2;
        PixelBuffer grown = AllocatePixels(bigger);
        if (!grown) {
            c->err->msg_code = JERR_OUT_OF_MEMORY;
            c->err->error_exit(reinterpret_cast<j_common_ptr>(c));
        }
        std::memcpy(grown.get(), s.buffer.get(), s.capacity);
        s.buffer = std::move(grown);
        s.dest.next_output_byte = s.buffer.get() + s.capacity;
        s.dest.free_in_buffer = bigger - s.capacity;
        s.capacity = bigger;
        return TRUE;
    }
    static void TermDestination(j_compress_ptr c) {
        JpegState& s = Of(c);
        // Bytes of the finished JPEG, read by EncodeFrame as the frame's size.
        s.used = s.capacity - s.dest.free_in_buffer;
    }

    bool Start(int32_t width, int32_t height, int quality) {
        // The first guess is one byte a pixel plus 64 KiB; EmptyOutputBuffer grows it when a frame
        // needs more.
        capacity = static_cast<size_t>(width) * static_cast<size_t>(height) + 65536;
        buffer = AllocatePixels(capacity);
        try {
            rows.resize(static_cast<size_t>(height));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (!buffer) {
            return false;
        }
        jpeg_std_error(&err.pub);
        err.pub.error_exit = JpegErrorExit;
        err.pub.output_message = JpegOutputMessage;
        cinfo.err = &err.pub;
        // Set before jpeg_create_compress, so an error during creation or setup also returns
        // false.
        if (setjmp(err.jump)) {
            return false;
        }
        jpeg_create_compress(&cinfo);
        created = true;
        cinfo.client_data = this;
        dest.init_destination = InitDestination;
        dest.empty_output_buffer = EmptyOutputBuffer;
        dest.term_destination = TermDestination;
        cinfo.dest = &dest;
        cinfo.image_width = static_cast<JDIMENSION>(width);
        cinfo.image_height = static_cast<JDIMENSION>(height);
        cinfo.input_components = 3;
        // JCS_EXT_BGR takes input pixels in blue, green, red order, the order of DIB rows.
        cinfo.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
        return true;
    }

    // rows must hold the top row first.
    bool Encode() {
        // The jump target is set on every call. jpeg_abort_compress resets the compressor so that
        // the next frame can start again.
        if (setjmp(err.jump)) {
            jpeg_abort_compress(&cinfo);
            return false;
        }
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            // Passes all remaining rows; the loop repeats because libjpeg may accept fewer than
            // offered.
            jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline,
                                 cinfo.image_height - cinfo.next_scanline);
        }
        jpeg_finish_compress(&cinfo);
        return true;
    }
};

AviWriter::AviWriter() = default;

// Closing here finishes the segment and indexes, so a writer that goes out of scope still leaves a
// complete clip.
AviWriter::~AviWriter() {
    if (fd_.Valid()) {
        Close();
    }
}

// Refuses a bad call without setting failed_ or closing, so the open clip can go on.
bool AviWriter::Reject(const std::string& what) {
    error_ = what;
    LogWarning(LogCategory::Picture, "AVI clip: " + what);
    return false;
}

// Marks the clip failed and closes it for good. pos_ counts only chunks that were fully written
// and recorded, so truncating to it drops any partial one.
bool AviWriter::Fail(const std::string& what, int err) {
    failed_ = true;
    error_ = what;
    if (err == ENOSPC || err == EDQUOT) {
        // Said plainly: room on the disk (the disk guard's floor) is what the user can change.
        error_ += ": disk full (";
        error_ += std::strerror(err);
        error_ += ")";
    } else if (err != 0) {
        error_ += ": ";
        error_ += std::strerror(err);
    }
    // The caller reports Error() with what it was doing; a warning here would say it twice.
    LogDebug(LogCategory::Picture, "AVI clip: " + error_);
    if (fd_.Valid()) {
        // Whatever a failed write left past the last complete chunk goes; the header already
        // describes the file up to there.
        if (::ftruncate(fd_.Get(), static_cast<off_t>(pos_)) != 0) {
            LogDebug(LogCategory::Picture, "AVI clip: cannot cut back the file");
        }
        fd_.Close();
    }
    jpeg_.reset();
    return false;
}

bool AviWriter::Open(const std::string& path, const AviClipFormat& format) {
    if (fd_.Valid()) {
        return Reject("a clip is already open");
    }
    // O_TRUNC starts an existing file over; mode 0666 is narrowed by the process umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        failed_ = true;
        error_ = "cannot create " + path + ": " + std::strerror(err);
        LogWarning(LogCategory::Picture, "AVI clip: " + error_);
        return false;
    }
    if (!Start(UniqueFd(fd), format, path)) {
        ::unlink(path.c_str());  // a clip without its header is no clip
        return false;
    }
    return true;
}

// With no path, Name() calls it just "the clip", and failures never unlink anything.
bool AviWriter::Open(UniqueFd fd, const AviClipFormat& format) {
    if (fd_.Valid()) {
        return Reject("a clip is already open");
    }
    return Start(std::move(fd), format, "");
}

std::string AviWriter::Name() const {
    return path_.empty() ? "the clip" : "the clip " + path_;
}

bool AviWriter::Start(UniqueFd fd, const AviClipFormat& format, const std::string& path) {
    path_ = path;
    failed_ = false;
    error_.clear();
    if (format.width <= 0 || format.height <= 0 || format.rate == 0 || format.scale == 0) {
        failed_ = true;
        return Reject("the frame size and the frame rate must be positive");
    }
    const uint64_t dibBytes = DibStride(format.width) * static_cast<uint64_t>(format.height);
    // The stream header stores width and height as 16-bit values, so larger sides cannot be
    // written.
    if (format.width > 65535 || format.height > 65535 || dibBytes > kMaxFrameBytes) {
        failed_ = true;
        return Reject("the frame size " + std::to_string(format.width) + "x" +
                      std::to_string(format.height) + " is too large for a clip");
    }
    if (format.audio && (format.audio->sampleRate == 0 || format.audio->channels == 0 ||
                         (format.audio->bitsPerSample != 8 && format.audio->bitsPerSample != 16))) {
        failed_ = true;
        return Reject("the audio format must be 8 or 16 bit PCM with a rate and channels");
    }
    // Segment limits above 2 GiB are refused because RIFF sizes and idx1 offsets are 32-bit.
    if (format.segmentLimit > kMaxSegment) {
        failed_ = true;
        return Reject("RIFF segments are at most 2 GiB");
    }
    format_ = format;
    fd_ = std::move(fd);
    // Fits 32 bits because dibBytes was checked against kMaxFrameBytes.
    frameBytes_ = static_cast<uint32_t>(dibBytes);
    pos_ = 0;
    frames_ = 0;
    audioBytes_ = 0;
    segmentCount_ = 0;
    // -1 marks the first segment as still open; RefreshHeader then takes the frame count from
    // frames_.
    firstSegmentFrames_ = -1;
    idx1_.clear();
    video_ = Stream{};
    // Video is stream 0 and audio stream 1, which gives the '00dc' and '01wb' ids a reader
    // matches.
    video_.chunkId = {'0', '0', 'd', 'c'};
    video_.indexId = {'i', 'x', '0', '0'};
    audio_.reset();
    if (format.audio) {
        audio_ = Stream{};
        audio_->chunkId = {'0', '1', 'w', 'b'};
        audio_->indexId = {'i', 'x', '0', '1'};
    }
    jpeg_.reset();
    if (format.codec == AviCodec::Mjpeg) {
        jpeg_ = std::make_unique<JpegState>();
        if (!jpeg_->Start(format.width, format.height, format.jpegQuality)) {
            return Fail("cannot start the JPEG compressor", 0);
        }
    }
    return WriteHeader();
}

// Builds the whole header in memory and records where each field sits that RefreshHeader,
// FinishSegment and Close patch later.
bool AviWriter::WriteHeader() {
    const AviClipFormat& f = format_;
    const bool mjpeg = f.codec == AviCodec::Mjpeg;
    Bytes h;
    const size_t riffSize = h.List("RIFF", "AVI ");
    const size_t hdrlSize = h.List("LIST", "hdrl");

    h.Id("avih");
    h.U32(56);
    // Microseconds per frame: scale 1 and rate 25 give 40000.
    h.U32(static_cast<uint32_t>(uint64_t{1000000} * f.scale / f.rate));  // dwMicroSecPerFrame
    h.U32(0);                                                            // dwMaxBytesPerSec
    h.U32(0);                                                            // dwPaddingGranularity
    avihFlagsAt_ = h.Size();
    h.U32(kAvifIsInterleaved | kAvifTrustCkType);  // HASINDEX once the index exists
    avihFramesAt_ = h.Size();
    h.U32(0);  // dwTotalFrames (of the first RIFF)
    h.U32(0);  // dwInitialFrames
    h.U32(f.audio ? 2 : 1);
    avihBufferAt_ = h.Size();
    h.U32(0);  // dwSuggestedBufferSize
    h.U32(static_cast<uint32_t>(f.width));
    h.U32(static_cast<uint32_t>(f.height));
    h.Zeros(16);

    // Reserves a full super index per stream. FinishSegment fills its slots and renames the chunk
    // to 'indx'.
    auto superIndex = [&](Stream& s) {
        s.superIndexAt = h.Size();
        // A JUNK chunk until the first standard index exists: a clip that is never closed then
        // carries no empty index a reader could trust.
        h.Id("JUNK");
        h.U32(kSuperIndexBody);
        h.U16(4);  // wLongsPerEntry
        h.U8(0);   // bIndexSubType
        h.U8(0);   // bIndexType: AVI_INDEX_OF_INDEXES
        h.U32(0);  // nEntriesInUse
        h.Id(s.chunkId.data());
        h.Zeros(12);
        h.Zeros(16 * kSuperIndexSlots);
    };

    const size_t vstrl = h.List("LIST", "strl");
    h.Id("strh");
    h.U32(56);
    h.Id("vids");
    h.Id(mjpeg ? "MJPG" : "DIB ");
    h.U32(0);  // dwFlags
    h.U16(0);  // wPriority
    h.U16(0);  // wLanguage
    h.U32(0);  // dwInitialFrames
    h.U32(f.scale);
    h.U32(f.rate);
    h.U32(0);  // dwStart
    video_.lengthAt = h.Size();
    h.U32(0);  // dwLength
    video_.bufferAt = h.Size();
    h.U32(0);           // dwSuggestedBufferSize
    h.U32(0xFFFFFFFF);  // dwQuality: the codec's default
    h.U32(0);           // dwSampleSize: frames vary in size
    h.U16(0);
    h.U16(0);
    h.U16(static_cast<uint16_t>(f.width));
    h.U16(static_cast<uint16_t>(f.height));
    h.Id("strf");
    h.U32(40);
    h.U32(40);
    h.U32(static_cast<uint32_t>(f.width));
    h.U32(static_cast<uint32_t>(f.height));  // positive: DIB rows bottom-up
    h.U16(1);
    h.U16(24);
    h.U32(mjpeg ? FourCc('M', 'J', 'P', 'G') : 0);
    // For MJPEG this field holds the size of an unpacked picture, width * height * 3; for DIB it
    // holds the exact frame size.
    h.U32(mjpeg ? static_cast<uint32_t>(f.width) * static_cast<uint32_t>(f.height) * 3
                : frameBytes_);
    h.Zeros(16);
    superIndex(video_);
    h.EndList(vstrl);

    if (audio_) {
        const AviAudioFormat& a = *f.audio;
        const uint32_t block = a.BlockAlign();
        const size_t astrl = h.List("LIST", "strl");
        h.Id("strh");
        h.U32(56);
        h.Id("auds");
        h.U32(0);
        h.U32(0);
        h.U16(0);
        h.U16(0);
        h.U32(0);
        h.U32(block);                 // dwScale
        // A block of 4 bytes at 48000 Hz gives scale 4 and rate 192000, which is 48000 samples a
        // second.
        h.U32(a.sampleRate * block);  // dwRate: rate / scale = samples per second
        h.U32(0);
        audio_->lengthAt = h.Size();
        h.U32(0);  // dwLength in samples
        audio_->bufferAt = h.Size();
        h.U32(0);
        h.U32(0xFFFFFFFF);
        h.U32(block);  // dwSampleSize
        h.Zeros(8);
        h.Id("strf");
        h.U32(18);
        h.U16(1);  // WAVE_FORMAT_PCM
        h.U16(a.channels);
        h.U32(a.sampleRate);
        h.U32(a.sampleRate * block);
        h.U16(static_cast<uint16_t>(block));
        h.U16(a.bitsPerSample);
        h.U16(0);  // cbSize
        superIndex(*audio_);
        h.EndList(astrl);
    }

    // The extended header's first field holds the frame count over all segments; RefreshHeader
    // patches it at dmlhFramesAt_.
    const size_t odml = h.List("LIST", "odml");
    h.Id("dmlh");
    h.U32(248);
    dmlhFramesAt_ = h.Size();
    h.U32(0);
    h.Zeros(244);
    h.EndList(odml);
    h.EndList(hdrlSize);

    // moviAt_ is the offset of the 'LIST' id of 'movi'. Chunks follow at moviAt_ + 12, which is
    // what MakeRoom's empty-segment test compares against.
    moviAt_ = h.Size();
    const size_t movi = h.List("LIST", "movi");
    h.EndList(movi);
    h.EndList(riffSize);
    riffAt_ = 0;
    segmentCount_ = 1;
    if (!WriteAll(h.Data(), h.Size())) {
        return false;
    }
    pos_ = h.Size();
    return true;
}

// Sends up to two buffers and, when the total is odd, a pad byte in one writev, so a chunk of 8
// header bytes and 5 data bytes takes 14. A short write advances through the iovec array until all
// is sent. A return of 0 is reported as a full disk.
bool AviWriter::WriteAll(const void* a, size_t na, const void* b, size_t nb) {
    iovec iov[3] = {{const_cast<void*>(a), na}, {const_cast<void*>(b), nb}, {nullptr, 0}};
    static const uint8_t kPad = 0;
    int count = b ? 2 : 1;
    // RIFF chunks start at even offsets.
    if (((na + nb) & 1) != 0) {
        iov[count++] = {const_cast<uint8_t*>(&kPad), 1};
    }
    iovec* v = iov;
    while (count > 0) {
        const ssize_t n = ::writev(fd_.Get(), v, count);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fail("cannot write " + Name(), errno);
        }
        if (n == 0) {
            return Fail("cannot write " + Name(), ENOSPC);
        }
        size_t done = static_cast<size_t>(n);
        while (count > 0 && done >= v->iov_len) {
            done -= v->iov_len;
            ++v;
            --count;
        }
        if (count > 0) {
            v->iov_base = static_cast<uint8_t*>(v->iov_base) + done;
            v->iov_len -= done;
        }
    }
    return true;
}

// pwrite patches fields without moving the file offset, so the next writev still appends at the
// end.
bool AviWriter::WriteAt(uint64_t offset, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_.Get(), p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return Fail("cannot update the header of " + Name(), n < 0 ? errno : ENOSPC);
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Counts what closing the segment would add once one more chunk is stored: per stream, a 32-byte
// index header plus 8 bytes for each entry, counting the new one. In the first segment it also
// counts idx1's 8-byte header, its entries and 16 bytes for the new entry. Ten video entries and
// 160 idx1 bytes give 120 + 184 = 304.
uint64_t AviWriter::PendingIndexBytes() const {
    uint64_t bytes = 0;
    for (const Stream* s : {&video_, audio_ ? &*audio_ : nullptr}) {
        if (s) {
            bytes += 32 + 8 * (s->segment.size() + 1);
        }
    }
    if (segmentCount_ == 1) {
        bytes += 8 + idx1_.size() + 16;
    }
    return bytes;
}

bool AviWriter::MakeRoom(uint64_t chunkBytes) {
    const bool segmentEmpty = pos_ == moviAt_ + 12;
    // An empty segment always takes the chunk, so a chunk larger than the limit cannot open
    // segment after segment.
    if (segmentEmpty || pos_ + chunkBytes + PendingIndexBytes() - riffAt_ <= format_.segmentLimit) {
        return true;
    }
    // Every segment needs a super index slot, so once one stream's slots are used up, no further
    // segment can be started.
    if (video_.superEntries >= kSuperIndexSlots ||
        (audio_ && audio_->superEntries >= kSuperIndexSlots)) {
        return Fail(Name() + " has reached the largest size its index can hold", 0);
    }
    return FinishSegment() && StartSegment();
}

bool AviWriter::WriteChunk(Stream& s, const uint8_t* data, size_t size, bool key,
                           uint64_t duration) {
    // The chunk's bytes include its 8-byte header and the pad byte of an odd size.
    const uint64_t bytes = 8 + size + (size & 1);
    if (!MakeRoom(bytes)) {
        return false;
    }
    uint8_t head[8];
    std::memcpy(head, s.chunkId.data(), 4);
    Le32(head + 4, static_cast<uint32_t>(size));
    if (!WriteAll(head, 8, size > 0 ? data : nullptr, size)) {
        return false;
    }
    try {
        // The chunk is on disk before it is recorded. If recording fails, pos_ has not moved, so
        // Fail's truncation removes the chunk again.
        s.segment.push_back({pos_ + 8, static_cast<uint32_t>(size), key});
        if (segmentCount_ == 1) {
            uint8_t e[16];
            std::memcpy(e, s.chunkId.data(), 4);
            Le32(e + 4, key ? kAviifKeyframe : 0);
            // Offsets of the legacy index count from the 'movi' type field.
            Le32(e + 8, static_cast<uint32_t>(pos_ - (moviAt_ + 8)));
            Le32(e + 12, static_cast<uint32_t>(size));
            idx1_.insert(idx1_.end(), e, e + 16);
        }
    } catch (const std::bad_alloc&) {
        return Fail("out of memory for the index of " + Name(), 0);
    }
    pos_ += bytes;
    s.segmentDuration += duration;
    s.maxChunk = std::max(s.maxChunk, static_cast<uint32_t>(size));
    return true;
}

// For each stream with chunks, writes its standard index and fills the next super index slot. The
// slot's entry goes first, then the in-use count, and the 'indx' name last, so a reader that sees
// the name also finds the entries in. After that come the 'movi' size, idx1 for the first segment,
// and the RIFF size.
bool AviWriter::FinishSegment() {
    for (Stream* s : {&video_, audio_ ? &*audio_ : nullptr}) {
        if (!s || s->segment.empty()) {
            continue;
        }
        const uint64_t base = moviAt_;
        Bytes ix;
        ix.Id(s->indexId.data());
        ix.U32(static_cast<uint32_t>(24 + 8 * s->segment.size()));
        ix.U16(2);  // wLongsPerEntry
        ix.U8(0);   // bIndexSubType
        ix.U8(1);   // bIndexType: AVI_INDEX_OF_CHUNKS
        ix.U32(static_cast<uint32_t>(s->segment.size()));
        ix.Id(s->chunkId.data());
        ix.U64(base);
        ix.U32(0);
        for (const IndexEntry& e : s->segment) {
            ix.U32(static_cast<uint32_t>(e.offset - base));
            // Offsets point at chunk data relative to moviAt_. The top bit marks chunks that are
            // not keys, which are the empty fill chunks.
            ix.U32(e.size | (e.key ? 0u : 0x80000000u));
        }
        const uint64_t at = pos_;
        if (!WriteAll(ix.Data(), ix.Size())) {
            return false;
        }
        pos_ += ix.Size();
        uint8_t entry[16];
        Le32(entry, static_cast<uint32_t>(at));
        Le32(entry + 4, static_cast<uint32_t>(at >> 32));
        Le32(entry + 8, static_cast<uint32_t>(ix.Size()));
        // The slot holds the index's 64-bit offset, its size and the segment's length, in frames
        // for video and in samples for audio.
        Le32(entry + 12, static_cast<uint32_t>(s->segmentDuration));
        uint8_t inUse[4];
        Le32(inUse, s->superEntries + 1);
        if (!WriteAt(s->superIndexAt + 8 + 24 + 16 * uint64_t{s->superEntries}, entry, 16) ||
            !WriteAt(s->superIndexAt + 8 + 4, inUse, 4) || !WriteAt(s->superIndexAt, "indx", 4)) {
            return false;
        }
        ++s->superEntries;
        s->segment.clear();
        s->segmentDuration = 0;
    }
    uint8_t size[4];
    Le32(size, static_cast<uint32_t>(pos_ - moviAt_ - 8));
    if (!WriteAt(moviAt_ + 4, size, 4)) {
        return false;
    }
    if (segmentCount_ == 1) {
        uint8_t head[8];
        std::memcpy(head, "idx1", 4);
        Le32(head + 4, static_cast<uint32_t>(idx1_.size()));
        if (!WriteAll(head, 8, idx1_.data(), idx1_.size())) {
            return false;
        }
        pos_ += 8 + idx1_.size();
        idx1_.clear();
        idx1_.shrink_to_fit();
        // The main header's frame count covers only the first RIFF, so the count is frozen here.
        firstSegmentFrames_ = frames_;
    }
    Le32(size, static_cast<uint32_t>(pos_ - riffAt_ - 8));
    return WriteAt(riffAt_ + 4, size, 4);
}

// A new segment begins at the current end: a 12-byte 'RIFF' 'AVIX' header, then an empty 'movi'
// list, 24 bytes in all.
bool AviWriter::StartSegment() {
    Bytes h;
    const size_t riff = h.List("RIFF", "AVIX");
    const size_t movi = h.List("LIST", "movi");
    h.EndList(movi);
    h.EndList(riff);
    if (!WriteAll(h.Data(), h.Size())) {
        return false;
    }
    riffAt_ = pos_;
    moviAt_ = pos_ + 12;
    pos_ += h.Size();
    ++segmentCount_;
    return true;
}

bool AviWriter::RefreshHeader() {
    struct Field {
        uint64_t at;
        uint32_t value;
    };
    // The main header's frame count covers only the first segment, so it is frozen once that
    // segment is finished.
    const int64_t firstFrames = firstSegmentFrames_ >= 0 ? firstSegmentFrames_ : frames_;
    uint32_t maxChunk = video_.maxChunk;
    if (audio_) {
        maxChunk = std::max(maxChunk, audio_->maxChunk);
    }
    Field fields[9] = {
        {riffAt_ + 4, static_cast<uint32_t>(pos_ - riffAt_ - 8)},
        {moviAt_ + 4, static_cast<uint32_t>(pos_ - moviAt_ - 8)},
        {avihFramesAt_, static_cast<uint32_t>(firstFrames)},
        {avihBufferAt_, maxChunk + 8},
        {video_.lengthAt, static_cast<uint32_t>(frames_)},
        {video_.bufferAt, video_.maxChunk + 8},
        {dmlhFramesAt_, static_cast<uint32_t>(frames_)},
    };
    int n = 7;
    if (audio_) {
        fields[n++] = {audio_->lengthAt,
                       static_cast<uint32_t>(audioBytes_ / format_.audio->BlockAlign())};
        fields[n++] = {audio_->bufferAt, audio_->maxChunk};
    }
    for (int i = 0; i < n; ++i) {
        uint8_t v[4];
        Le32(v, fields[i].value);
        if (!WriteAt(fields[i].at, v, 4)) {
            return false;
        }
    }
    return true;
}

bool AviWriter::FillTo(int64_t position) {
    // Writes empty chunks so each one holds the previous picture: with frames_ 3 and position 5,
    // empties go to 3 and 4.
    while (frames_ < position) {
        if (!WriteChunk(video_, nullptr, 0, false, 1)) {
            return false;
        }
        ++frames_;
    }
    return true;
}

// Turns caller pixels into chunk bytes. For MJPEG, the input rows are taken bottom row first and
// handed to libjpeg top row first. For DIB, the rows are stored as given, with each padded to the
// stride, and the caller's buffer is used directly when its rows already have that length.
bool AviWriter::EncodeFrame(const uint8_t* pixels, size_t rowBytes, const uint8_t*& data,
                            size_t& size) {
    const size_t w = static_cast<size_t>(format_.width);
    const size_t h = static_cast<size_t>(format_.height);
    if (format_.codec == AviCodec::Mjpeg) {
        for (size_t r = 0; r < h; ++r) {
            jpeg_->rows[r] = const_cast<uint8_t*>(pixels + (h - 1 - r) * rowBytes);
        }
        if (!jpeg_->Encode()) {
            return Fail("cannot compress a frame of " + Name(), 0);
        }
        data = jpeg_->buffer.get();
        size = jpeg_->used;
        return true;
    }
    const size_t stride = DibStride(format_.width);
    size = stride * h;
    if (rowBytes == stride) {
        data = pixels;
        return true;
    }
    try {
        coded_.resize(size);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory for a frame of " + Name(), 0);
    }
    for (size_t r = 0; r < h; ++r) {
        uint8_t* row = coded_.data() + r * stride;
        std::memcpy(row, pixels + r * rowBytes, w * 3);
        std::memset(row + w * 3, 0, stride - w * 3);
    }
    data = coded_.data();
    return true;
}

bool AviWriter::WriteFrame(int64_t position, const uint8_t* pixels, size_t rowBytes) {
    if (!fd_.Valid()) {
        return Reject(failed_ ? error_ : "no clip is open");
    }
    if (!pixels || rowBytes < static_cast<size_t>(format_.width) * 3) {
        return Reject("a frame needs pixels and rows of at least width x 3 bytes");
    }
    // Checked before encoding, so a frame that would be refused is never compressed.
    if (position < frames_) {
        return Reject("frame position " + std::to_string(position) +
                      " is before the next free position " + std::to_string(frames_));
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    return EncodeFrame(pixels, rowBytes, data, size) && WriteCodedFrame(position, data, size);
}

bool AviWriter::WriteCodedFrame(int64_t position, const uint8_t* data, size_t size) {
    if (!fd_.Valid()) {
        return Reject(failed_ ? error_ : "no clip is open");
    }
    // Takes a frame that is already coded. A DIB frame must have exactly frameBytes_ bytes, since
    // readers step through it by the stride.
    if (!data || size == 0 || size > kMaxFrameBytes) {
        return Reject("a coded frame needs between 1 byte and 256 MiB");
    }
    if (format_.codec == AviCodec::Dib && size != frameBytes_) {
        return Reject("an uncompressed frame of this clip has " + std::to_string(frameBytes_) +
                      " bytes, not " + std::to_string(size));
    }
    if (position < frames_) {
        return Reject("frame position " + std::to_string(position) +
                      " is before the next free position " + std::to_string(frames_));
    }
    // Every real frame is written as a keyframe, with the gap up to `position` filled first.
    if (!FillTo(position) || !WriteChunk(video_, data, size, true, 1)) {
        return false;
    }
    ++frames_;
    return RefreshHeader();
}

bool AviWriter::Extend(int64_t length) {
    if (!fd_.Valid()) {
        return Reject(failed_ ? error_ : "no clip is open");
    }
    // Extends the clip with empty chunks up to `length`; a shorter or equal length changes
    // nothing.
    if (length <= frames_) {
        return true;
    }
    return FillTo(length) && RefreshHeader();
}

bool AviWriter::WriteAudio(const uint8_t* samples, size_t bytes) {
    if (!fd_.Valid()) {
        return Reject(failed_ ? error_ : "no clip is open");
    }
    if (!audio_) {
        return Reject("the clip has no audio stream");
    }
    const size_t block = format_.audio->BlockAlign();
    if (!samples || bytes == 0 || bytes % block != 0 || bytes > kMaxFrameBytes) {
        return Reject("audio comes in whole sample blocks of " + std::to_string(block) + " bytes");
    }
    // The chunk's duration is counted in sample blocks, so 4096 bytes of 4-byte blocks give 1024.
    if (!WriteChunk(*audio_, samples, bytes, true, bytes / block)) {
        return false;
    }
    audioBytes_ += bytes;
    return RefreshHeader();
}

bool AviWriter::Close() {
    // Once closed, this reports only whether the clip ended in a failure.
    if (!fd_.Valid()) {
        return !failed_;
    }
    // The header first: its refresh sizes the open 'movi' list up to the end of the file, which
    // is right only before the legacy index follows the list.
    bool ok = RefreshHeader() && FinishSegment();
    if (ok) {
        uint8_t flags[4];
        // HASINDEX is set only after FinishSegment has written the indexes it announces.
        Le32(flags, kAvifHasIndex | kAvifIsInterleaved | kAvifTrustCkType);
        ok = WriteAt(avihFlagsAt_, flags, 4);
    }
    // A failing close can lose data still buffered, so it counts as a failure of the clip.
    if (ok && !fd_.Close()) {
        return Fail("cannot finish " + Name(), errno);
    }
    jpeg_.reset();
    return ok;
}

}  // namespace vigilaro
