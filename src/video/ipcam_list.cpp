#include "video/ipcam_list.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/main_thread.h"
#include "video/camera_table.h"
#include "video/preview_holder.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {

namespace {

// The whitespace-separated words of the file, one at a time.
class Words {
public:
    explicit Words(const std::string& text) : text_(text) {}
    bool Next(std::string& word) {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
        }
        if (at_ >= text_.size()) {
            return false;
        }
        const size_t start = at_;
        while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
        }
        word.assign(text_, start, at_ - start);
        return true;
    }
    bool Number(int32_t& value) {
        std::string word;
        if (!Next(word)) {
            return false;
        }
        errno = 0;
        char* end = nullptr;
        const long long n = std::strtoll(word.c_str(), &end, 10);
        if (errno != 0 || end == word.c_str() || *end != '\0' || n < INT32_MIN || n > INT32_MAX) {
            return false;
        }
        value = static_cast<int32_t>(n);
        return true;
    }
    bool Flag(bool& value) {
        std::string word;
        if (!Next(word)) {
            return false;
        }
        value = word == "1";
        return true;
    }

private:
    const std::string& text_;
    size_t at_ = 0;
};

bool ReadRow(Words& words, IpCamRow& row) {
    std::string url;
    if (!words.Next(url) || url.size() > kMaxIpCamUrl) {
        return false;
    }
    IpCamRow r = row;
    r.url = url;
    if (!words.Flag(r.active) || !words.Flag(r.useUserSize) || !words.Number(r.width) ||
        !words.Number(r.height) || !words.Number(r.interval) || !words.Number(r.x) ||
        !words.Number(r.y) || !words.Flag(r.shown)) {
        return false;
    }
    row = r;
    return true;
}

void Select(VG_camera0& camera) {
    DeselectAllCameras();
    camera.selected = true;
}

// The selected camera goes away: another one takes its place.
void HandOverSelection(VG_camera0& camera) {
    if (!camera.selected) {
        return;
    }
    camera.selected = false;
    SelectFirstCamera();
    if (camera.selected) {
        // The first camera of the table is this one, which is going: the first camera that
        // stays in use instead.
        camera.selected = false;
        for (auto& c : Cameras().ip) {
            if (c && c.get() != &camera && c->ActiveFlag()) {
                c->selected = true;
                break;
            }
        }
    }
}

void ConfigureFromRow(VG_IPcamera& camera, const IpCamRow& row, bool force) {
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

void MakeCamera(IpCamRow& row, bool startup) {
    VG_IPcamera* camera = CreateIpCamera();
    if (!camera) {
        LogWarning(LogCategory::Video, "no room for another network camera");
        return;
    }
    camera->startupCreated = startup;
    ConfigureFromRow(*camera, row, true);
    if (row.active) {
        StartActive(*camera, row, startup);
    } else {
        camera->Deactivate();
    }
    row.camera = camera;
}

bool SameSettings(const IpCamRow& a, const IpCamRow& b) {
    return a.url == b.url && a.useUserSize == b.useUserSize && a.width == b.width &&
           a.height == b.height && a.interval == b.interval;
}

}  // namespace

IpCamList& TheIpCamList() {
    AssertMainThread();
    static IpCamList list;
    return list;
}

std::string PictureNameFromUrl(const std::string& url) {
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
    for (IpCamRow& row : list.rows) {
        row = IpCamRow{};
        row.x = desktopWidth / 2 - 100;
        row.y = desktopHeight / 2 - 100;
    }
    list.count = 0;
    Words words(text);
    int32_t count = 0;
    if (!words.Number(count) || count <= 0) {
        return 0;
    }
    count = std::min(count, static_cast<int32_t>(kMaxIpCamRows));
    bool activeSeen = false;
    for (int i = 0; i < count; ++i) {
        IpCamRow& row = list.rows[static_cast<size_t>(i)];
        if (!ReadRow(words, row)) {
            // Rows cut short or damaged end the list; the rest of that row keeps its defaults.
            const int x = desktopWidth / 2 - 100;
            const int y = desktopHeight / 2 - 100;
            row = IpCamRow{};
            row.x = x;
            row.y = y;
            break;
        }
        if (row.x >= desktopWidth) {
            row.x = 0;
        }
        if (row.y >= desktopHeight) {
            row.y = 0;
        }
        if (activeSeen) {
            row.active = false;
        }
        activeSeen = activeSeen || row.active;
        list.count = i + 1;
    }
    return list.count;
}

int ReadIpCamList(IpCamList& list, const std::string& path) {
    const ScreenMetrics m = ThePreviewWindowFactory().Metrics();
    const auto bytes = ReadWholeFile(path, kMaxIpCamFileBytes + 1);
    std::string text;
    if (bytes && bytes->size() <= kMaxIpCamFileBytes) {
        text.assign(bytes->begin(), bytes->end());
    } else if (bytes) {
        LogWarning(LogCategory::Video, path + " is too large to be a camera list: not read");
    }
    return ParseIpCamList(text, m.desktopWidth, m.desktopHeight, list);
}

std::string FormatIpCamList(const IpCamList& list) {
    std::ostringstream out;
    out << list.count << "\n";
    for (int i = 0; i < list.count; ++i) {
        const IpCamRow& r = list.rows[static_cast<size_t>(i)];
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
    if (list.count <= 0) {
        if (FileExists(path) && std::remove(path.c_str()) != 0) {
            LogWarning(LogCategory::Video, "cannot delete " + path);
            return false;
        }
        return true;
    }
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

void SaveIpCamListCopy(IpCamList& list) {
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

void ApplyIpCamList(IpCamList& list, bool startup) {
    for (int i = 0; i < list.count; ++i) {
        IpCamRow& row = list.rows[static_cast<size_t>(i)];
        if (startup) {
            MakeCamera(row, true);
            continue;
        }
        if (row.MarkedRemove()) {
            continue;
        }
        if (i >= list.copyCount || !row.camera) {
            MakeCamera(row, false);
            continue;
        }
        auto* camera = static_cast<VG_IPcamera*>(row.camera);
        const IpCamRow& before = list.copyRows[static_cast<size_t>(i)];
        if (!before.active && row.active) {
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
        list.rows[static_cast<size_t>(list.count - 1)] = IpCamRow{};
        --list.count;
    }
    RefreshCameraTitles();
}

}  // namespace vigilaro
