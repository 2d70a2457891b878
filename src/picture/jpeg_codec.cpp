/*
 * Decodes JPEG files or memory blocks through libjpeg into one heap buffer, either packed RGB with
 * the top row first or in DIB order (bottom-up, blue first, padded rows). It also encodes RGB,
 * grey or DIB rows into a file or a memory block. Each public call fills a DecodeJob or EncodeJob,
 * and Decode or Encode sets up the library's error manager around RunDecode or RunEncode, the only
 * functions that call setjmp. A library error runs ErrorExit, which stores and logs the message
 * and jumps back. The Run function then returns false, and its caller still destroys the library
 * object.
 */
#include "picture/jpeg_codec.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "base/file_ptr.h"
#include "base/log.h"
#include "picture/picture_error.h"

namespace vigilaro {

namespace {

// A progressive file can hold any number of scans, each of which costs a pass over the whole
// picture; real encoders write about ten. Past this many the data is treated as damaged.
constexpr int kMaxScans = 500;

// Handed to the library as its error manager; pub comes first so that the library's pointer to it
// can be cast back to the whole struct in ErrorExit.
struct ErrorManager {
    jpeg_error_mgr pub;
    // Set by setjmp in RunDecode or RunEncode before the first library call that can fail.
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};  // the library's reason of a failure
};

// The library's error exit would end the process; ours goes back to the call in progress.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    cinfo->err->format_message(cinfo, err->message);
    LogDebug(LogCategory::Picture, std::string("JPEG error: ") + err->message);
    std::longjmp(err->jump, 1);
}

// Warnings and trace messages, which the library's default handler prints to stderr, go only to
// the debug log.
void OutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    LogDebug(LogCategory::Picture, std::string("JPEG: ") + text);
}

void InitErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = OutputMessage;
}

// Installed as the progress monitor, which the library calls while it reads. Once
// input_scan_number passes kMaxScans, the decode ends through error_exit, which jumps back to
// RunDecode so that Decode reports a failure.
void LimitScans(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (cinfo->is_decompressor && d->input_scan_number > kMaxScans) {
        cinfo->err->msg_code = 0;  // the code does not matter: only the jump back does
        cinfo->err->error_exit(cinfo);
    }
}

enum class Layout { Picture, Dib };

// CMYK rows (from CMYK or YCCK files) to three bytes per pixel, red first or (bgr) blue first.
// CMYK JPEGs store the inks inverted (255 = no ink), as Adobe's programs write them; Pillow and
// ImageMagick read every CMYK JPEG that way, and so do we.
void CmykRowToRgb(const uint8_t* src, uint8_t* dst, JDIMENSION width, bool bgr) {
    // Each CMYK pixel is four bytes and gives three. With inverted inks, a channel times K over
    // 255 is the colour: C byte 128 and K byte 255 give (128 * 255 + 127) / 255 = 128, and K byte
    // 0 gives black. The +127 rounds to nearest.
    for (JDIMENSION x = 0; x < width; ++x, src += 4, dst += 3) {
        const unsigned k = src[3];
        dst[bgr ? 2 : 0] = static_cast<uint8_t>((src[0] * k + 127) / 255);
        dst[1] = static_cast<uint8_t>((src[1] * k + 127) / 255);
        dst[bgr ? 0 : 2] = static_cast<uint8_t>((src[2] * k + 127) / 255);
    }
}

// Everything a decode owns lives here, outside the function that calls setjmp, so a jump back
// skips no destructor and leaves no local in an undefined state.
struct DecodeJob {
    const char* path = nullptr;
    const uint8_t* block = nullptr;
    size_t length = 0;
    Layout layout = Layout::Picture;

    ErrorManager err;
    jpeg_decompress_struct cinfo;
    jpeg_progress_mgr progress;
    FilePtr file;
    PixelBuffer pixels;
    int32_t width = 0;
    int32_t height = 0;
    size_t stride = 0;
};

// Every failure returns false, either directly after writing err.message or through the jump from
// ErrorExit, which lands on the setjmp below with the library's message already stored. Decode
// calls this between jpeg_create_decompress and jpeg_destroy_decompress.
bool RunDecode(DecodeJob& job) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    if (setjmp(job.err.jump)) {
        return false;
    }
    if (job.path) {
        jpeg_stdio_src(&cinfo, job.file.get());
    } else {
        jpeg_mem_src(&cinfo, job.block, static_cast<unsigned long>(job.length));
    }
    // The monitor is set before the first read, so scan counting covers all reading of input.
    job.progress.progress_monitor = LimitScans;
    cinfo.progress = &job.progress;
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // One (grey) or three components are decoded as they come. Anything else that is not CMYK or
    // YCCK is refused here, and jpeg_destroy_decompress in Decode still cleans up.
    if (!cmyk && cinfo.num_components != 1 && cinfo.num_components != 3) {
        std::snprintf(job.err.message, sizeof job.err.message,
                      "a JPEG of %d colour components is not supported", cinfo.num_components);
        return false;
    }
    const bool dib = job.layout == Layout::Dib;
    if (cmyk) {
        cinfo.out_color_space = JCS_CMYK;  // the library undoes YCCK; the inks are ours
    } else if (dib) {
        cinfo.out_color_space = JCS_EXT_BGR;
    }
    // The output size depends on the output colour space chosen above. Working it out now lets the
    // size be refused before decoding starts or pixels are allocated.
    jpeg_calc_output_dimensions(&cinfo);
    const uint64_t w = cinfo.output_width;
    const uint64_t h = cinfo.output_height;
    // Width and height each fit in 32 bits, so their product cannot overflow 64 bits. 8192 x 8192
    // is exactly kMaxJpegPixels and passes; one more row is refused.
    if (w == 0 || h == 0 || w * h > kMaxJpegPixels) {
        std::snprintf(job.err.message, sizeof job.err.message, "picture size %llux%llu refused",
                      static_cast<unsigned long long>(w), static_cast<unsigned long long>(h));
        return false;
    }
    jpeg_start_decompress(&cinfo);
    job.width = static_cast<int32_t>(w);
    job.height = static_cast<int32_t>(h);
    job.stride = dib ? DibStride(job.width) : static_cast<size_t>(w) * 3;
    job.pixels = AllocatePixels(job.stride * h);
    if (!job.pixels) {
        std::snprintf(job.err.message, sizeof job.err.message, "out of memory");
        return false;
    }
    uint8_t* out = job.pixels.get();
    // Decoded rows cover only w * 3 bytes, so without this the pad bytes would keep whatever
    // AllocatePixels left.
    if (dib && job.stride != w * 3) {
        std::memset(out, 0, job.stride * h);  // the pad bytes
    }
    // One row of library-owned scratch, output_components bytes a pixel (four for CMYK, one for
    // grey), for rows that need converting. It sits in the image pool and is freed with the
    // decompress object.
    JSAMPARRAY scratch = (*cinfo.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
        cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        const size_t r = cinfo.output_scanline;
        // DIB rows run bottom-up: with h = 3, scanline 0 goes to row 2 and scanline 2 goes to row
        // 0.
        uint8_t* dst = out + (dib ? h - 1 - r : r) * job.stride;
        // Three-component output already has its final byte order (RGB, or BGR as requested above
        // for a DIB) and no padding inside the row.
        if (!cmyk && cinfo.output_components == 3) {
            // Decoded straight into place.
            JSAMPROW row = dst;
            jpeg_read_scanlines(&cinfo, &row, 1);
            continue;
        }
        jpeg_read_scanlines(&cinfo, scratch, 1);
        if (cmyk) {
            CmykRowToRgb(scratch[0], dst, cinfo.output_width, dib);
        } else {
            // Each grey byte becomes three equal bytes.
            ExpandGreyRow(scratch[0], job.width, dst, 0);
        }
    }
    // Finishing can still fail, and then it jumps back like any other library error.
    jpeg_finish_decompress(&cinfo);
    return true;
}

// Width and height stay zero unless the result is non-null. A null block returns null without
// setting an error message.
PixelBuffer Decode(DecodeJob& job, int32_t& width, int32_t& height) {
    width = 0;
    height = 0;
    if (job.path) {
        // The file is opened before the library object exists, so this failure needs no library
        // cleanup; FilePtr closes the file when the job goes.
        job.file.reset(std::fopen(job.path, "rb"));
        if (!job.file) {
            SetConversionError(std::string(job.path) + ": " + std::strerror(errno));
            return nullptr;
        }
    } else if (!job.block) {
        return nullptr;
    }
    // The error manager must be in place before jpeg_create_decompress, since creation can itself
    // fail through it.
    InitErrorManager(job.err);
    job.cinfo.err = &job.err.pub;
    jpeg_create_decompress(&job.cinfo);
    // Caps the library's whole-picture buffers (progressive files); past it the decode fails
    // instead of taking all memory.
    job.cinfo.mem->max_memory_to_use = 512L * 1024 * 1024;
    const bool ok = RunDecode(job);
    // Destroyed on success and failure alike, which frees the scratch row and the rest of the
    // library's pools.
    jpeg_destroy_decompress(&job.cinfo);
    if (!ok) {
        // err.message holds either the library's text from ErrorExit or a text written in
        // RunDecode.
        SetConversionError(std::string(job.path ? job.path : "JPEG data") + ": " + job.err.message);
        return nullptr;
    }
    width = job.width;
    height = job.height;
    return std::move(job.pixels);
}

// Rows start at firstRow and lie rowStep bytes apart, so a negative step walks a bottom-up buffer
// upwards without copying it.
struct EncodeJob {
    const uint8_t* firstRow = nullptr;  // the top row
    ptrdiff_t rowStep = 0;              // negative for bottom-up rows
    int32_t width = 0;
    int32_t height = 0;
    int components = 3;
    J_COLOR_SPACE colourSpace = JCS_RGB;
    int quality = 75;

    ErrorManager err;
    jpeg_compress_struct cinfo;
    FilePtr file;
    // Without a file: the coded bytes, in a buffer the library grows.
    unsigned char* memory = nullptr;
    unsigned long memorySize = 0;
};

// Follows the same setjmp rule as RunDecode. Output goes to the open file when there is one;
// otherwise it goes to a block the library allocates into memory and memorySize.
bool RunEncode(EncodeJob& job) {
    jpeg_compress_struct& cinfo = job.cinfo;
    if (setjmp(job.err.jump)) {
        return false;
    }
    if (job.file) {
        jpeg_stdio_dest(&cinfo, job.file.get());
    } else {
        jpeg_mem_dest(&cinfo, &job.memory, &job.memorySize);
    }
    cinfo.image_width = static_cast<JDIMENSION>(job.width);
    cinfo.image_height = static_cast<JDIMENSION>(job.height);
    cinfo.input_components = job.components;
    cinfo.in_color_space = job.colourSpace;
    jpeg_set_defaults(&cinfo);
    // TRUE keeps the quantization tables within baseline limits.
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(
            job.firstRow + static_cast<ptrdiff_t>(cinfo.next_scanline) * job.rowStep);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

// On any failure the file is removed, so the path holds either a whole JPEG or nothing.
bool Encode(EncodeJob& job, const std::string& path) {
    job.file.reset(std::fopen(path.c_str(), "wb"));
    if (!job.file) {
        return false;
    }
    InitErrorManager(job.err);
    job.cinfo.err = &job.err.pub;
    jpeg_create_compress(&job.cinfo);
    bool ok = RunEncode(job);
    jpeg_destroy_compress(&job.cinfo);
    // A buffered write can fail only at close, so its result counts. release hands the FILE to
    // fclose so that FilePtr does not close it a second time.
    if (std::fclose(job.file.release()) != 0) {
        ok = false;
    }
    if (!ok) {
        std::remove(path.c_str());  // a half-written JPEG is no picture
    }
    return ok;
}

}  // namespace

bool JpegEncode(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                int colour, int quality) {
    if (!pixels || width <= 0 || height <= 0) {
        return false;
    }
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    std::vector<uint8_t> grey;
    EncodeJob job;
    job.width = width;
    job.height = height;
    job.quality = quality;
    // Any non-zero colour encodes the caller's buffer as RGB in place.
    if (colour != 0) {
        job.firstRow = pixels;
        job.rowStep = static_cast<ptrdiff_t>(w * 3);
    } else {
        try {
            grey.resize(w * h);
        } catch (const std::bad_alloc&) {
            return false;
        }
        const uint8_t* p = pixels;
        for (size_t i = 0; i < w * h; ++i, p += 3) {
            // The result is truncated: pixel 10, 20, 30 gives 2.99 + 11.74 + 3.42 = 18.15, stored
            // as 18.
            grey[i] = static_cast<uint8_t>(p[0] * 0.299 + p[1] * 0.587 + p[2] * 0.114);
        }
        job.firstRow = grey.data();
        job.rowStep = static_cast<ptrdiff_t>(w);
        job.components = 1;
        job.colourSpace = JCS_GRAYSCALE;
    }
    return Encode(job, path);
}

// A bottom-up BGR picture, as a DIB holds it, for the encoder.
static void DescribeDib(EncodeJob& job, const uint8_t* pixels, int32_t width, int32_t height,
                        size_t rowBytes, int quality) {
    job.width = width;
    job.height = height;
    job.quality = quality;
    job.colourSpace = JCS_EXT_BGR;
    // The top picture row is the last one in memory: with height 2 and rowBytes 12, row 0 starts
    // at pixels + 12 and row 1 starts at pixels.
    job.firstRow = pixels + static_cast<size_t>(height - 1) * rowBytes;
    job.rowStep = -static_cast<ptrdiff_t>(rowBytes);
}

bool JpegEncodeDib(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
                   size_t rowBytes, int quality) {
    if (!pixels || width <= 0 || height <= 0) {
        return false;
    }
    EncodeJob job;
    DescribeDib(job, pixels, width, height, rowBytes, quality);
    return Encode(job, path);
}

// No file is involved; the library's buffer is copied out only when RunEncode succeeds.
std::vector<uint8_t> JpegEncodeDibToMemory(const uint8_t* pixels, int32_t width, int32_t height,
                                           size_t rowBytes, int quality) {
    std::vector<uint8_t> out;
    if (!pixels || width <= 0 || height <= 0) {
        return out;
    }
    EncodeJob job;
    DescribeDib(job, pixels, width, height, rowBytes, quality);
    InitErrorManager(job.err);
    job.cinfo.err = &job.err.pub;
    jpeg_create_compress(&job.cinfo);
    if (RunEncode(job) && job.memory) {
        out.assign(job.memory, job.memory + job.memorySize);
    }
    jpeg_destroy_compress(&job.cinfo);
    // Runs on every path after the object is destroyed; free on a null pointer does nothing.
    std::free(job.memory);
    return out;
}

PixelBuffer JpegDecodeFile(const std::string& path, int32_t& width, int32_t& height) {
    DecodeJob job;
    job.path = path.c_str();
    return Decode(job, width, height);
}

PixelBuffer JpegDecodeMemory(const uint8_t* block, size_t length, int32_t& width, int32_t& height) {
    DecodeJob job;
    job.block = block;
    job.length = length;
    return Decode(job, width, height);
}

PixelBuffer JpegDecodeFileToDib(const std::string& path, int32_t& width, int32_t& height,
                                int32_t& stride) {
    DecodeJob job;
    job.path = path.c_str();
    job.layout = Layout::Dib;
    PixelBuffer out = Decode(job, width, height);
    // The stride is reported only together with a picture; on failure it is zero.
    stride = out ? static_cast<int32_t>(job.stride) : 0;
    return out;
}

PixelBuffer JpegDecodeMemoryToDib(const uint8_t* block, size_t length, int32_t& width,
                                  int32_t& height, int32_t& stride) {
    DecodeJob job;
    job.block = block;
    job.length = length;
    job.layout = Layout::Dib;
    PixelBuffer out = Decode(job, width, height);
    stride = out ? static_cast<int32_t>(job.stride) : 0;
    return out;
}

}  // namespace vigilaro
