/*
 * Turns ipcam.dat text into an IpCamList and back, and turns the list's rows into live network
 * cameras. ParseIpCamList and ReadIpCamList fill the rows and mark the list damaged whenever
 * anything from the file is lost. WriteIpCamList keeps such a file aside first, then takes
 * positions and shown flags from the cameras and replaces or deletes the file. Stream cameras from
 * the settings are appended after the file's rows and are never written to ipcam.dat. After the
 * settings sheet, ApplyIpCamList compares each row with the copy taken by SaveIpCamListCopy to
 * create, reconfigure, start or deactivate cameras, then drops rows marked remove.
 */
#include "video/ipcam_list.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "net/secret_mask.h"
#include "settings/file_copy.h"
#include "video/camera_table.h"
#include "video/preview_holder.h"
#include "video/stream_camera.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {

namespace {

// The lines of the file, one at a time, without their line ends (LF or CR LF).
class Lines {
public:
    // Only a reference to text is held, so the string must outlive the Lines object.
    explicit Lines(const std::string& text) : text_(text) {}
    bool Next(std::string& line) {
        if (at_ >= text_.size()) {
            return false;
        }
        // A last line with no LF is still returned. at_ then goes past the end, so the next call
        // returns false. Text ending in "\n" gives no extra empty line: "a\n" yields "a", then
        // stops.
        size_t end = text_.find('\n', at_);
        if (end == std::string::npos) {
            end = text_.size();
        }
        line.assign(text_, at_, end - at_);
        // Every CR before the LF goes, so what is read writes back and reads again the same.
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        at_ = end + 1;
        return true;
    }
    // Only blank lines are left.
    bool RestBlank() const {
        // at_ can be one past the end, in which case the loop does not run and the rest counts as
        // blank.
        for (size_t i = at_; i < text_.size(); ++i) {
            if (!std::isspace(static_cast<unsigned char>(text_[i]))) {
                return false;
            }
        }
        return true;
    }

private:
    const std::string& text_;
    size_t at_ = 0;
};

// The line, trimmed of spaces and tabs, must be one whole base-10 number that fits in 32 bits. "
// 42 " gives 42, while "42x", "" and "3000000000" fail. value is left untouched on failure.
bool ParseNumber(const std::string& line, int32_t& value) {
    const size_t first = line.find_first_not_of(" \t");
    const size_t last = line.find_last_not_of(" \t");
    if (first == std::string::npos) {
        return false;
    }
    const std::string word = line.substr(first, last - first + 1);
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || end == word.c_str() || *end != '\0' || n < INT32_MIN || n > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(n);
    return true;
}

// Only a lone "1", with optional spaces or tabs around it, is true. "0", "2", "11" and an empty
// line are all false, and none of them damages the row.
bool ParseFlag(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line.compare(first, 1, "1") == 0 &&
           line.find_first_not_of(" \t", first + 1) == std::string::npos;
}

enum class RowRead { Good, Damaged, CutShort };

// One row: always its nine lines, so a damaged row never shifts the rows after it.
RowRead ReadRow(Lines& lines, IpCamRow& row) {
    // The line order is url, active, useUserSize, width, height, interval, x, y, shown.
    std::string line[9];
    for (std::string& l : line) {
        if (!lines.Next(l)) {
            return RowRead::CutShort;
        }
    }
    // The row is filled through a copy, so a damaged row leaves the caller's row unchanged. Only
    // the numbers and the address length can damage a row.
    IpCamRow r = row;
    r.url = line[0];
    r.active = ParseFlag(line[1]);
    r.useUserSize = ParseFlag(line[2]);
    r.shown = ParseFlag(line[8]);
    if (r.url.size() > kMaxIpCamUrl || !ParseNumber(line[3], r.width) ||
        !ParseNumber(line[4], r.height) || !ParseNumber(line[5], r.interval) ||
        !ParseNumber(line[6], r.x) || !ParseNumber(line[7], r.y)) {
        return RowRead::Damaged;
    }
    row = r;
    return RowRead::Good;
}

void Select(VG_camera0& camera) {
    // Clearing every camera first leaves exactly this one selected.
    camera.Table().DeselectAllCameras();
    camera.selected = true;
}

// The selected camera goes away: another one takes its place.
void HandOverSelection(VG_camera0& camera) {
    if (!camera.selected) {
        return;
    }
    camera.selected = false;
    CameraTable& table = camera.Table();
    // SelectFirstCamera can pick this same camera again. In that case the search below takes
    // another active network camera. When there is none, this camera is left unselected and no
    // other is selected here.
    table.SelectFirstCamera();
    if (camera.selected) {
        // The first camera of the table is this one, which is going: the first camera that
        // stays in use instead.
        camera.selected = false;
        for (auto& c : table.ip) {
            if (c && c.get() != &camera && c->ActiveFlag()) {
                c->selected = true;
                break;
            }
        }
    }
}

void ConfigureFromRow(VG_IPcamera& camera, const IpCamRow& row, bool force) {
    // Stream cameras get their stream settings and preview size. Other network cameras are
    // configured from the address and the picture name found in it, with the size, interval and
    // force.
    if (auto* stream = dynamic_cast<VG_StreamCamera*>(&camera)) {
        stream->SetStream(row.name, row.url, row.detectUrl, row.transport);
        camera.SetPreviewSize(row.useUserSize, row.width, row.height);
        return;
    }
    camera.Configure(row.url, PictureNameFromUrl(row.url), row.useUserSize, row.width, row.height,
                     row.interval, force);
}

// Connects an active row's camera, puts it where it was, and selects it. At startup it runs
// as it ran at the last exit; a camera just added or switched on runs at once, since the user
// wants to see it.
void StartActive(VG_IPcamera& camera, const IpCamRow& row, bool startup) {
    camera.Connect();
    camera.MovePreviewTo(row.x, row.y);
    if (row.shown || !startup) {
        camera.PreviewOn();
    }
    Select(camera);
}

void MakeCamera(CameraTable& table, IpCamRow& row, bool startup) {
    VG_IPcamera* camera = row.stream ? table.CreateStreamCamera() : table.CreateIpCamera();
    // When the table has no room, row.camera is left as it was.
    if (!camera) {
        LogWarning(LogCategory::Video, "no room for another network camera");
        return;
    }
    camera->startupCreated = startup;
    ConfigureFromRow(*camera, row, true);
    if (row.active) {
        StartActive(*camera, row, startup);
    } else {
        // An inactive row still gets a camera, deactivated, so switching the row on later reuses
        // it.
        camera->Deactivate();
    }
    row.camera = camera;
}

bool SameSettings(const IpCamRow& a, const IpCamRow& b) {
    // Active, position, shown and watch are not compared, so moving a window or changing a watch
    // switch never reconfigures the camera.
    return a.url == b.url && a.useUserSize == b.useUserSize && a.width == b.width &&
           a.height == b.height && a.interval == b.interval && a.stream == b.stream &&
           a.name == b.name && a.detectUrl == b.detectUrl && a.transport == b.transport;
}

}  // namespace

bool IpCamUrlAccepted(const std::string& url) {
    if (url.empty() || url.size() > kMaxIpCamUrl) {
        return false;
    }
    for (const char c : url) {
        const auto u = static_cast<unsigned char>(c);
        // Space, control bytes (CR and LF among them) and DEL are refused. Bytes from 0x80 up
        // pass, so UTF-8 addresses are accepted.
        if (u <= 0x20 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

std::string PictureNameFromUrl(const std::string& url) {
    // The search is case-sensitive, so ".JPG" is not found.
    size_t found = url.find(".jpg");
    if (found == std::string::npos) {
        found = url.find(".bmp");
    }
    if (found == std::string::npos) {
        return {};
    }
    size_t start = found;
    while (start > 1) {
        const auto c = static_cast<unsigned char>(url[start - 1]);
        if (!std::isalnum(c) && c != '-') {
            break;
        }
        --start;
    }
    return url.substr(start, found - start) + url.substr(found, 4);
}

int ParseIpCamList(const std::string& text, int desktopWidth, int desktopHeight, IpCamList& list) {
    // Example: on a 1920x1080 desktop, a reset row sits at (860,440). All 30 slots are reset, not
    // only the rows that end up read.
    const auto resetRow = [&](IpCamRow& row) {
        row = IpCamRow{};
        row.x = desktopWidth / 2 - 100;
        row.y = desktopHeight / 2 - 100;
    };
    for (IpCamRow& row : list.rows) {
        resetRow(row);
    }
    list.count = 0;
    list.damaged = false;
    Lines lines(text);
    std::string first;
    int32_t count = 0;
    const bool counted = lines.Next(first) && ParseNumber(first, count);
    if (!counted || count <= 0) {
        // An empty file, or one that says it holds no rows, is an empty list; anything else is
        // not a list we can read.
        const bool empty = counted ? count == 0 && lines.RestBlank()
                                   : text.find_first_not_of(" \t\r\n") == std::string::npos;
        list.damaged = !empty;
        return 0;
    }
    bool activeSeen = false;
    for (int32_t i = 0; i < count; ++i) {
        if (list.count >= kMaxIpCamRows) {
            list.damaged = true;  // rows beyond thirty are not kept
            break;
        }
        // A row goes into slot list.count, which moves on only after a good row. A damaged row's
        // slot is therefore reused by the next row, which is why resetRow restores its defaults.
        IpCamRow& row = list.rows[static_cast<size_t>(list.count)];
        const RowRead read = ReadRow(lines, row);
        if (read != RowRead::Good) {
            // The row keeps its defaults; a damaged one is left out, the rows after it are read.
            resetRow(row);
            list.damaged = true;
            if (read == RowRead::CutShort) {
                break;
            }
            continue;
        }
        // Only positions at or beyond the desktop size are moved to 0; negative ones are kept.
        if (row.x >= desktopWidth) {
            row.x = 0;
        }
        if (row.y >= desktopHeight) {
            row.y = 0;
        }
        // Only the first active row keeps its flag; each later one is switched off.
        if (activeSeen) {
            row.active = false;
        }
        activeSeen = activeSeen || row.active;
        ++list.count;
    }
    // Any non-blank text after the counted rows also marks the list damaged.
    if (!lines.RestBlank()) {
        list.damaged = true;
    }
    return list.count;
}

int ReadIpCamList(IpCamList& list, const ScreenMetrics& m, const std::string& path) {
    // Reading one byte more than the limit tells a file of exactly the limit from a larger one. A
    // missing or unreadable file parses as empty text, which is an empty list that is not damaged.
    const auto bytes = ReadWholeFile(path, kMaxIpCamFileBytes + 1);
    std::string text;
    const bool tooLarge = bytes && bytes->size() > kMaxIpCamFileBytes;
    if (bytes && !tooLarge) {
        text.assign(bytes->begin(), bytes->end());
    } else if (tooLarge) {
        LogWarning(LogCategory::Video, path + " is too large to be a camera list: not read");
    }
    const int count = ParseIpCamList(text, m.desktopWidth, m.desktopHeight, list);
    // ParseIpCamList clears damaged, so an oversized file is marked only after parsing.
    if (tooLarge) {
        list.damaged = true;
    }
    if (list.damaged) {
        LogWarning(LogCategory::Video, path + " did not load whole: " + std::to_string(count) +
                                           " camera rows read; it is kept as " + path +
                                           ".damaged when the list is saved");
    }
    return count;
}

std::string FormatIpCamList(const IpCamList& list) {
    std::ostringstream out;
    int count = 0;
    // Stream rows are left out of both the count and the rows, so the count line always matches
    // the rows written.
    for (int i = 0; i < list.count; ++i) {
        count += list.rows[static_cast<size_t>(i)].stream ? 0 : 1;
    }
    out << count << "\n";
    for (int i = 0; i < list.count; ++i) {
        const IpCamRow& r = list.rows[static_cast<size_t>(i)];
        if (r.stream) {
            continue;  // vigilaro.toml keeps them
        }
        out << r.url << "\n"
            << (r.active ? "1" : "0") << "\n"
            << (r.useUserSize ? "1" : "0") << "\n"
            << r.width << "\n"
            << r.height << "\n"
            << r.interval << "\n"
            << r.x << "\n"
            << r.y << "\n"
            << (r.shown ? "1" : "0") << "\n";
    }
    return out.str();
}

bool WriteIpCamList(IpCamList& list, const std::string& path) {
    // damaged is cleared only once a copy has been kept. When keeping fails, it stays set and
    // nothing is written.
    if (list.damaged && FileExists(path)) {
        // A list that did not load whole never replaces its file unkept.
        const std::optional<std::string> kept = KeepDamagedCopy(path, kMaxIpCamFileBytes);
        if (!kept) {
            LogWarning(LogCategory::Video, "cannot keep a copy of the damaged " + path +
                                               "; it is left as it is and the list is not written");
            return false;
        }
        LogWarning(LogCategory::Video,
                   "the camera list that loaded only in part is kept as " + *kept);
    }
    list.damaged = false;
    // A list with no ipcam.dat rows (count 0, or only stream rows) formats as "0\n", and then the
    // file is deleted. A file that does not exist counts as done.
    if (FormatIpCamList(list).rfind("0\n", 0) == 0) {
        if (FileExists(path) && std::remove(path.c_str()) != 0) {
            LogWarning(LogCategory::Video, "cannot delete " + path);
            return false;
        }
        return true;
    }
    // The rows themselves are changed: a row with no camera is saved at (0,0) and not shown.
    for (int i = 0; i < list.count; ++i) {
        IpCamRow& r = list.rows[static_cast<size_t>(i)];
        r.x = 0;
        r.y = 0;
        if (r.camera) {
            r.camera->GetWindowPos(r.x, r.y);
        }
        r.shown = r.camera && r.camera->IsPreviewOn();
    }
    // The addresses carry the cameras' user names and passwords: only the owner may read them.
    if (!WriteFileAtomically(path, FormatIpCamList(list), FileAccess::OwnerOnly)) {
        LogWarning(LogCategory::Video, "cannot write " + path);
        return false;
    }
    return true;
}

void AppendStreamRows(IpCamList& list, const std::vector<StreamCamera>& cameras) {
    // Starting from the file's rows means an active stream row is kept active only when no earlier
    // row is.
    bool activeSeen = false;
    for (int i = 0; i < list.count; ++i) {
        activeSeen = activeSeen || list.rows[static_cast<size_t>(i)].active;
    }
    for (const StreamCamera& c : cameras) {
        if (list.count >= kMaxIpCamRows) {
            LogWarning(LogCategory::Video, "no room for the stream camera " + c.name);
            continue;
        }
        if (!IpCamUrlAccepted(c.url)) {
            LogWarning(LogCategory::Video, "the stream camera " + c.name + " has no usable url");
            continue;
        }
        // A stream row never uses a user size or an interval, and it is shown exactly when it is
        // active.
        IpCamRow& row = list.rows[static_cast<size_t>(list.count++)];
        row = IpCamRow{};
        row.stream = true;
        row.name = c.name;
        row.url = c.url;
        row.detectUrl = c.detectUrl;
        row.transport = c.transport;
        row.watch = c.watch;
        row.useUserSize = false;
        row.interval = 0;
        row.active = c.active && !activeSeen;
        row.shown = row.active;
        activeSeen = activeSeen || row.active;
    }
}

std::vector<StreamCamera> StreamRowsOf(const IpCamList& list) {
    std::vector<StreamCamera> cameras;
    for (int i = 0; i < list.count; ++i) {
        const IpCamRow& r = list.rows[static_cast<size_t>(i)];
        // Rows marked remove are left out, so vigilaro.toml never keeps them.
        if (!r.stream || r.MarkedRemove()) {
            continue;
        }
        StreamCamera c;
        c.name = r.name;
        c.url = r.url;
        c.detectUrl = r.detectUrl;
        c.transport = r.transport;
        c.active = r.active;
        c.watch = r.watch;
        cameras.push_back(std::move(c));
    }
    return cameras;
}

std::vector<WatchChoice> WatchChoicesOf(const IpCamList& list) {
    std::vector<WatchChoice> choices;
    for (int i = 0; i < list.count; ++i) {
        const IpCamRow& r = list.rows[static_cast<size_t>(i)];
        if (r.MarkedRemove()) {
            continue;
        }
        WatchChoice c;
        c.kind = r.stream ? WatchChoice::Kind::Stream : WatchChoice::Kind::Network;
        c.camera = UrlForDisplay(r.url);
        if (r.stream) {
            c.streamName = r.name;
            c.streamUrl = r.url;
        }
        // Only a row that has a camera, and whose camera is selected, gives a selected choice.
        c.selected = r.camera != nullptr && r.camera->selected;
        c.watch = r.watch;
        choices.push_back(std::move(c));
    }
    return choices;
}

void LoadRowWatches(IpCamList& list, const ExtraSettings& s) {
    for (int i = 0; i < list.count; ++i) {
        IpCamRow& r = list.rows[static_cast<size_t>(i)];
        // The stream address is passed only for stream rows; file rows are looked up by their
        // display name alone.
        r.watch = WatchedIn(s, UrlForDisplay(r.url), r.stream ? r.url : std::string());
    }
}

void SaveIpCamListCopy(IpCamList& list) {
    // The whole arrays are copied, camera pointers included. ApplyIpCamList compares against these
    // copies.
    list.copyRows = list.rows;
    list.copyCount = list.count;
}

void KeepFirstActiveOnly(IpCamList& list) {
    bool activeSeen = false;
    for (int i = 0; i < list.count; ++i) {
        IpCamRow& r = list.rows[static_cast<size_t>(i)];
        if (activeSeen) {
            r.active = false;
        }
        activeSeen = activeSeen || r.active;
    }
}

void ApplyIpCamList(CameraTable& table, IpCamList& list, bool startup) {
    for (int i = 0; i < list.count; ++i) {
        IpCamRow& row = list.rows[static_cast<size_t>(i)];
        // At start-up every row gets a camera, whatever its address, before the remove-marked rows
        // are dropped below.
        if (startup) {
            MakeCamera(table, row, true);
            continue;
        }
        if (row.MarkedRemove()) {
            continue;
        }
        // A row past the copy, or one without a camera, is new: its camera is made as a camera
        // just added, so an active one starts showing at once.
        if (i >= list.copyCount || !row.camera) {
            MakeCamera(table, row, false);
            continue;
        }
        // Each row's camera was made by CreateIpCamera or CreateStreamCamera, so it is a
        // VG_IPcamera.
        auto* camera = static_cast<VG_IPcamera*>(row.camera);
        const IpCamRow& before = list.copyRows[static_cast<size_t>(i)];
        if (before.stream != row.stream) {
            // An address of the other kind: the old camera goes, one of the new kind comes.
            HandOverSelection(*camera);
            camera->Deactivate();
            MakeCamera(table, row, false);
        } else if (!before.active && row.active) {
            ConfigureFromRow(*camera, row, false);
            StartActive(*camera, row, false);
        } else if (before.active && !row.active) {
            HandOverSelection(*camera);
            camera->Deactivate();
        } else if (row.active && !SameSettings(before, row)) {
            ConfigureFromRow(*camera, row, false);
            if (camera->holder) {
                camera->holder->FitToPicture();
            }
            camera->ShowNameAsTitle();
        }
    }
    // Rows marked "remove" go; their cameras stay in the table, inactive, until exit.
    for (int i = 0; i < list.count;) {
        IpCamRow& row = list.rows[static_cast<size_t>(i)];
        if (!row.MarkedRemove()) {
            // i moves on only past kept rows. After a removal, the next row has shifted into slot
            // i: rows A, remove, B become A, B, and i stays at 1 to check B.
            ++i;
            continue;
        }
        if (row.camera) {
            HandOverSelection(*row.camera);
            row.camera->Deactivate();
        }
        for (int j = i; j + 1 < list.count; ++j) {
            list.rows[static_cast<size_t>(j)] = list.rows[static_cast<size_t>(j + 1)];
        }
        // The freed last slot goes back to plain defaults, at position (0,0) rather than the
        // desktop centre.
        list.rows[static_cast<size_t>(list.count - 1)] = IpCamRow{};
        --list.count;
    }
    table.RefreshCameraTitles();
}

}  // namespace vigilaro
