#pragma once
// The list of network cameras (up to 30 rows) and its file ipcam.dat: a count line, then nine
// lines per row (url, active, useUserSize, width, height, interval, x, y, shown). Each row
// becomes a camera at start-up and after the Settings sheet. At most one row is active. Main
// thread only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/toml_settings.h"
#include "settings/watch_switches.h"

namespace vigilaro {

class CameraTable;
class VG_camera0;
struct ScreenMetrics;

inline constexpr int kMaxIpCamRows = 30;
inline constexpr const char* kIpCamListFile = "ipcam.dat";
// The url a row is marked with for deletion.
inline constexpr const char* kRemoveMark = "remove";
// A real ipcam.dat is a few kilobytes; a larger file is not ours and is read as an empty list
// (and kept as a damaged file when the list is written).
inline constexpr size_t kMaxIpCamFileBytes = 1u << 20;
// Longest address kept from the file; the rest of a longer one is dropped with its row.
inline constexpr size_t kMaxIpCamUrl = 4095;

struct IpCamRow {
    std::string url;
    bool active = false;
    bool useUserSize = true;
    int32_t width = 320;
    int32_t height = 240;
    int32_t interval = 5;
    int32_t x = 0;
    int32_t y = 0;
    bool shown = false;
    VG_camera0* camera = nullptr;  // borrowed from the camera table
    // A stream camera of vigilaro.toml: these rows come after the rows of ipcam.dat, which
    // never holds them.
    bool stream = false;
    std::string name;
    std::string detectUrl;
    std::string transport = "tcp";
    bool watch = false;

    bool MarkedRemove() const { return url == kRemoveMark; }
};

struct IpCamList {
    std::array<IpCamRow, kMaxIpCamRows> rows;
    int count = 0;
    // Taken before the Settings sheet opens, to see what the sheet changed.
    std::array<IpCamRow, kMaxIpCamRows> copyRows;
    int copyCount = 0;
    // The file did not load whole (damaged rows, junk, too large): before it is written or
    // deleted, it is kept as "ipcam.dat.damaged".
    bool damaged = false;
};

// Parses the text of an ipcam.dat into list (which is reset first: positions at the desktop
// centre less 100, shown 0, count 0, not damaged). The file is read line by line: an address is
// its whole line. A count above 30 reads 30 rows; a row with a number that is no 32-bit decimal
// or an address longer than kMaxIpCamUrl is left out, and the rows after it are still read; a
// row cut short ends the list. Anything left out, or text after the rows, marks the list
// damaged. A position at or beyond the desktop's width or height becomes 0; after the first
// active row, later rows are inactive. Returns the number of rows read.
int ParseIpCamList(const std::string& text, int desktopWidth, int desktopHeight, IpCamList& list);
// The same from the file; a missing, unreadable or oversized file is an empty list.
// Positions are checked against the screen's desktop size.
int ReadIpCamList(IpCamList& list, const ScreenMetrics& screen,
                  const std::string& path = kIpCamListFile);
// The text WriteIpCamList stores.
std::string FormatIpCamList(const IpCamList& list);
// With count 0 the file is deleted; otherwise each row's position and shown flag are taken from
// its camera and the file is replaced through a temporary file. A file that did not load whole is
// first kept as "<path>.damaged". False when it cannot be written or kept (the old file stays).
bool WriteIpCamList(IpCamList& list, const std::string& path = kIpCamListFile);
void SaveIpCamListCopy(IpCamList& list);
// Makes and updates the cameras of the rows (startup: every row; after the sheet: what changed
// against the copy), then drops the rows marked "remove".
void ApplyIpCamList(CameraTable& table, IpCamList& list, bool startup);
// Leaving the IP-Cam page: only the first active row stays active.
void KeepFirstActiveOnly(IpCamList& list);

// Appends the stream cameras after the rows of ipcam.dat (as many as fit); an active one stays
// active only when no row before it is.
void AppendStreamRows(IpCamList& list, const std::vector<StreamCamera>& cameras);
// The stream rows of the list, as vigilaro.toml stores them.
std::vector<StreamCamera> StreamRowsOf(const IpCamList& list);

// The rows' cameras (but those marked "remove") with their watch switches as the rows hold them,
// each by the name the camera shows: its address with the password masked.
std::vector<WatchChoice> WatchChoicesOf(const IpCamList& list);
// Each row's watch switch as vigilaro.toml holds it (an ipcam.dat row's in [watch]), so the
// camera dialog shows it.
void LoadRowWatches(IpCamList& list, const ExtraSettings& s);

// An address the camera dialog takes: not empty, and without blanks, control characters or
// line breaks (which no address holds and which a line of the list file cannot keep), at most
// kMaxIpCamUrl long.
bool IpCamUrlAccepted(const std::string& url);

// The picture file name in an address: the letters, digits and '-' before the first ".jpg" (or,
// without one, ".bmp"), with that extension; empty when neither occurs.
std::string PictureNameFromUrl(const std::string& url);

}  // namespace vigilaro
