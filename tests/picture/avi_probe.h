#pragma once
// ffprobe and ffmpeg as the independent readers of the clips we write, and camera-like frames in
// the layout the writer takes.

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "camera_picture.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vigilaro::test {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The tool's full path from PATH; empty when it is not installed.
inline std::string FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output and error together
};

inline ToolRun RunTool(const std::string& name, const std::vector<std::string>& args) {
    const std::string tool = FindTool(name);
    if (tool.empty()) {
        ADD_FAILURE() << name << " is not installed (package ffmpeg; run scripts/install-deps.sh)";
        return {};
    }
    Process p(tool, args);
    const std::optional<int> code = p.Wait(std::chrono::seconds(120));
    return {code.value_or(-1), p.Output()};
}

// Lowers the process's file size limit (a full disk for writes past it) and restores it when
// the test ends.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() { Lift(); }
    void Lift() { ::setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

// ffprobe's view of a clip, flat keys such as "streams.stream.0.codec_name" and
// "format.duration", string values without their quotes.
struct ProbeView {
    std::map<std::string, std::string> values;
    std::string output;
    int exitCode = -1;

    std::string operator[](const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? "<missing " + key + ">" : it->second;
    }
    double Number(const std::string& key) const { return std::atof((*this)[key].c_str()); }
};

// count: "frames" decodes every frame, "packets" only reads them, "" neither.
inline ProbeView Probe(const std::string& clip, const std::string& count = "frames") {
    std::vector<std::string> args = {"-v", "error"};
    if (!count.empty()) {
        args.push_back("-count_" + count);
    }
    for (const char* a : {"-show_entries",
                          "stream=codec_type,codec_name,width,height,r_frame_rate,nb_frames,"
                          "nb_read_frames,nb_read_packets,duration,sample_rate,channels:"
                          "format=duration,format_name",
                          "-of", "flat"}) {
        args.emplace_back(a);
    }
    args.push_back(clip);
    const ToolRun run = RunTool("ffprobe", args);
    ProbeView view;
    view.output = run.output;
    view.exitCode = run.exitCode;
    std::stringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        view.values[line.substr(0, eq)] = value;
    }
    return view;
}

// OpenCV's view of a clip: for each of its readers (FFmpeg's, and for Motion-JPEG its own strict
// AVI parser) the frames it could read and the count its header gave; "<reader> cannot open" in
// output when one refused the clip.
struct OpenCvView {
    std::map<std::string, std::pair<int, int>> readers;  // name: frames read, frames declared
    std::string output;
    int exitCode = -1;
};

inline OpenCvView OpenCvRead(const std::string& clip) {
    OpenCvView view;
    Process p(VIGILARO_OPENCV_CHECK, {clip});
    view.exitCode = p.Wait(std::chrono::seconds(120)).value_or(-1);
    view.output = p.Output();
    std::stringstream lines(view.output);
    std::string name;
    int read = 0, declared = 0;
    while (lines >> name >> read >> declared) {
        view.readers[name] = {read, declared};
    }
    return view;
}

// OpenCV's readers open the clip and find `frames` frame positions. Its own parser reads one
// frame per position (a held position repeats the picture); FFmpeg's reads the `pictures`
// stored (all positions when -1).
inline void ExpectOpenCvReads(const std::string& clip, int frames, int pictures = -1) {
    const OpenCvView v = OpenCvRead(clip);
    EXPECT_EQ(v.exitCode, 0) << v.output;
    EXPECT_FALSE(v.readers.empty()) << v.output;
    for (const auto& [name, counts] : v.readers) {
        const int read = name == "ffmpeg" && pictures >= 0 ? pictures : frames;
        EXPECT_EQ(counts.first, read) << name << " read: " << v.output;
        EXPECT_EQ(counts.second, frames) << name << " declared: " << v.output;
    }
}

// Decodes the video of a clip with ffmpeg into top-down blue-green-red frames, one per picture
// stored (held positions add none). Empty on any ffmpeg message.
inline std::vector<uint8_t> DecodeFrames(const std::string& clip, const std::string& raw,
                                         const std::vector<std::string>& inputOptions = {}) {
    std::vector<std::string> args = {"-v", "error", "-nostdin"};
    args.insert(args.end(), inputOptions.begin(), inputOptions.end());
    for (const std::string& a :
         {std::string("-i"), clip, std::string("-map"), std::string("0:v"),
          std::string("-fps_mode"), std::string("passthrough"), std::string("-f"),
          std::string("rawvideo"), std::string("-pix_fmt"), std::string("bgr24"), std::string("-y"),
          raw}) {
        args.push_back(a);
    }
    const ToolRun run = RunTool("ffmpeg", args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "") << "ffmpeg reported problems";
    if (run.exitCode != 0) {
        return {};
    }
    return ReadBytes(raw);
}

// Presentation times of the pictures of a clip's video, in seconds.
inline std::vector<double> PictureTimes(const std::string& clip) {
    const ToolRun run =
        RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=pts_time", "-of", "csv=p=0", clip});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::vector<double> times;
    std::stringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            times.push_back(std::atof(line.c_str()));
        }
    }
    return times;
}

// A camera-like frame in the writer's layout: bottom row first, blue-green-red, rows rowBytes
// apart (0: packed), pad bytes set to a value a writer must not copy. Frames of different seeds
// differ in brightness by 24 or more, so a frame out of place shows even through JPEG.
inline std::vector<uint8_t> BmpOrderFrame(int width, int height, unsigned seed,
                                          size_t rowBytes = 0) {
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    if (rowBytes == 0) {
        rowBytes = w * 3;
    }
    const std::vector<uint8_t> top = CameraPicture(width, height, seed);
    std::vector<uint8_t> out(rowBytes * h, 0xAB);
    for (size_t r = 0; r < h; ++r) {
        const uint8_t* src = top.data() + (h - 1 - r) * w * 3;
        uint8_t* dst = out.data() + r * rowBytes;
        for (size_t x = 0; x < w; ++x) {
            for (size_t c = 0; c < 3; ++c) {
                const int v = src[3 * x + 2 - c] + static_cast<int>(seed % 6) * 24 - 60;
                dst[3 * x + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
    }
    return out;
}

// The top-down packed frame ffmpeg gives back for a BMP-order frame.
inline std::vector<uint8_t> AsDecoded(const std::vector<uint8_t>& bmpOrder, int width, int height,
                                      size_t rowBytes = 0) {
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    if (rowBytes == 0) {
        rowBytes = w * 3;
    }
    std::vector<uint8_t> out(w * 3 * h);
    for (size_t r = 0; r < h; ++r) {
        std::copy_n(bmpOrder.data() + (h - 1 - r) * rowBytes, w * 3, out.data() + r * w * 3);
    }
    return out;
}

// Mean absolute difference of two equally long byte runs (JPEG frames are close, not equal).
inline double MeanDifference(const uint8_t* a, const uint8_t* b, size_t n) {
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += static_cast<uint64_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    }
    return n ? static_cast<double>(sum) / static_cast<double>(n) : 0.0;
}

}  // namespace vigilaro::test
