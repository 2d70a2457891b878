#pragma once
// The list files ("email_to.dat", "files_t.dat", "files_md.dat", "attach_t.dat",
// "attach_md.dat"): a count line, then one entry per line, in the sorted order of the list box
// they were saved from.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/file_ptr.h"

namespace vigilaro {

inline constexpr const char* kMailToList = "email_to.dat";
inline constexpr const char* kFilesTimedList = "files_t.dat";
inline constexpr const char* kFilesDetectionList = "files_md.dat";
inline constexpr const char* kAttachTimedList = "attach_t.dat";
inline constexpr const char* kAttachDetectionList = "attach_md.dat";

// The format allows 259 characters per entry, but paths here may be longer; a longer line keeps
// its first kMaxListEntry characters and the rest of that line is skipped.
inline constexpr size_t kMaxListEntry = 4095;
// A list file is a few kilobytes of addresses or paths. One larger than this, or with more entries
// than kMaxListEntries, is refused whole (read as an empty list, with a warning), so a damaged or
// foreign file can never make a reader allocate without bound.
inline constexpr long long kMaxListFileBytes = 64LL * 1024 * 1024;
inline constexpr int kMaxListEntries = 1000000;

// The list a list file is saved from and loaded into. The settings windows bind their list
// widgets to it; the jobs and tests use SortedList.
class ListBoxModel {
public:
    virtual ~ListBoxModel() = default;
    virtual int Count() const = 0;
    virtual std::string Item(int index) const = 0;
    virtual void Clear() = 0;
    // A sorted list puts the item into its place.
    virtual void Add(const std::string& item) = 0;
};

// Orders texts as a sorted list box does: case-insensitive, equal texts in insertion order.
bool ListOrderLess(const std::string& a, const std::string& b);

class SortedList : public ListBoxModel {
public:
    int Count() const override { return static_cast<int>(items_.size()); }
    std::string Item(int index) const override { return items_.at(static_cast<size_t>(index)); }
    void Clear() override { items_.clear(); }
    void Add(const std::string& item) override;
    const std::vector<std::string>& Items() const { return items_; }

private:
    std::vector<std::string> items_;
};

// Reads up to LF, a NUL byte or the end of the file; the LF or NUL is consumed, a CR before it
// dropped. Empty at the end of the file.
std::string ReadTextLine(std::FILE* file);

void SaveListFile(const ListBoxModel& list, const std::string& fileName);
void LoadListFile(ListBoxModel& list, const std::string& fileName);
int ReadListCount(const std::string& fileName);
std::string ReadListEntry(int index, const std::string& fileName);

// The whole list in file order, in one pass. False (with why in error, naming the file) when
// the file is missing, not a plain file, or too large; entries is then empty.
bool ReadListFile(const std::string& fileName, std::vector<std::string>& entries,
                  std::string* error = nullptr);

// Entry-by-entry reading of one list file at a time, for the FTP job.
int OpenListFile(const std::string& fileName);
std::string NextListEntry();

}  // namespace vigilaro
