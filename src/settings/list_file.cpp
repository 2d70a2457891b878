/*
 * Reads and writes list files: a decimal count line, then one entry per line. Every reader goes
 * through OpenForReading and ReadCheckedCount, so the size and count limits hold for all of them.
 * Entries are then read one line each with ReadTextLine, and a file shorter than its count gives
 * empty entries. OpenListFile and NextListEntry share one static EntryReader, so only one list at
 * a time is read entry by entry.
 */
#include "settings/list_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/log.h"

namespace vigilaro {

namespace {

// Opens a list file that is a plain file within the size limit; otherwise null, with why in
// error. A refused file is logged, since every reader then sees an empty list.
FilePtr OpenForReading(const std::string& fileName, std::string* error = nullptr) {
    FilePtr file(std::fopen(fileName.c_str(), "rb"));
    if (!file) {
        if (error) {
            *error = "cannot open " + fileName;
        }
        return file;
    }
    struct stat st {};
    std::string why;
    // fstat works on the opened stream, so the checks apply to the file actually read.
    if (::fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = fileName + " is not a plain file";
    } else if (st.st_size > kMaxListFileBytes) {
        why = fileName + " is too large for a list (" + std::to_string(st.st_size) +
              " bytes, at most " + std::to_string(kMaxListFileBytes) + ")";
    }
    if (!why.empty()) {
        LogWarning(LogCategory::Settings, "list file refused: " + why);
        if (error) {
            *error = why;
        }
        file.reset();
    }
    return file;
}

// The count line read like a C integer. A count larger than the rest of the file could hold is
// cut to one entry per remaining byte plus one, so a damaged count can neither run a reader for
// billions of steps nor fill a list with billions of empty entries.
int ReadCount(std::FILE* file) {
    const std::string line = ReadTextLine(file);
    errno = 0;
    // Text that is not a number gives 0, and so does a negative count; both read as an empty list.
    long n = std::strtol(line.c_str(), nullptr, 10);
    if (n <= 0) {
        return 0;
    }
    const long here = std::ftell(file);
    struct stat st {};
    if (here >= 0 && ::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
        // Example: in a 100-byte file whose count line ends at offset 5, room is 96, so a count of
        // 1000000000 becomes 96.
        const long long room = static_cast<long long>(st.st_size) - here + 1;
        n = static_cast<long>(std::min<long long>(n, std::max<long long>(room, 0)));
    }
    return static_cast<int>(std::min<long>(n, INT_MAX));
}

// The count of an opened list file, or -1 when it promises more entries than a list may hold.
int ReadCheckedCount(std::FILE* file, const std::string& fileName, std::string* error) {
    const int n = ReadCount(file);
    // This runs after ReadCount's cut, so only a file with enough bytes left to hold more than
    // kMaxListEntries lines is refused.
    if (n > kMaxListEntries) {
        const std::string why = fileName + " holds too many entries for a list (" +
                                std::to_string(n) + ", at most " + std::to_string(kMaxListEntries) +
                                ")";
        LogWarning(LogCategory::Settings, "list file refused: " + why);
        if (error) {
            *error = why;
        }
        return -1;
    }
    return n;
}

struct EntryReader {
    FilePtr file;
    int left = 0;
};

EntryReader& OpenList() {
    // One reader for the whole process: each OpenListFile replaces the file it held.
    static EntryReader reader;
    return reader;
}

}  // namespace

bool ListOrderLess(const std::string& a, const std::string& b) {
    // Compares byte by byte after tolower, so "apple" sorts before "Banana" and "abc" ties with
    // "ABC".
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

void SortedList::Add(const std::string& item) {
    // upper_bound places the item after every equal one, which keeps equal texts in insertion
    // order.
    items_.insert(std::upper_bound(items_.begin(), items_.end(), item, ListOrderLess), item);
}

std::string ReadTextLine(std::FILE* file) {
    std::string line;
    int c;
    while ((c = std::getc(file)) != EOF && c != '\n' && c != '\0') {
        // Characters past the limit are still read and dropped, so the rest of a long line is
        // consumed and the next read starts on the next line.
        if (line.size() < kMaxListEntry + 1) {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.size() > kMaxListEntry) {
        line.resize(kMaxListEntry);
    }
    return line;
}

void SaveListFile(const ListBoxModel& list, const std::string& fileName) {
    const int n = list.Count();
    // An empty list removes the file instead of writing a count of 0.
    if (n == 0) {
        std::remove(fileName.c_str());
        return;
    }
    // Lines end in CR LF; ReadTextLine drops the CR again on reading.
    std::string text = std::to_string(n) + "\r\n";
    for (int i = 0; i < n; ++i) {
        text += list.Item(i);
        text += "\r\n";
    }
    WriteFileAtomically(fileName, text);
}

void LoadListFile(ListBoxModel& list, const std::string& fileName) {
    FilePtr file = OpenForReading(fileName);
    if (!file) {
        return;
    }
    const int n = ReadCheckedCount(file.get(), fileName, nullptr);
    if (n < 0) {
        return;
    }
    // The list is cleared only after the file has passed both checks, so a missing or refused file
    // leaves the list as it was.
    list.Clear();
    for (int i = 0; i < n; ++i) {
        // Add sorts each entry into place, so the list's order can differ from the file's.
        list.Add(ReadTextLine(file.get()));
    }
}

int ReadListCount(const std::string& fileName) {
    FilePtr file = OpenForReading(fileName);
    // A refused count of -1 reads as 0 here.
    return file ? std::max(ReadCheckedCount(file.get(), fileName, nullptr), 0) : 0;
}

std::string ReadListEntry(int index, const std::string& fileName) {
    FilePtr file = OpenForReading(fileName);
    if (!file) {
        return {};
    }
    const int n = ReadCheckedCount(file.get(), fileName, nullptr);
    if (index < 0 || index >= n) {
        return {};
    }
    // Each call reopens the file and skips index lines, so reading every entry this way takes time
    // quadratic in the count.
    for (int i = 0; i < index; ++i) {
        ReadTextLine(file.get());
    }
    return ReadTextLine(file.get());
}

bool ReadListFile(const std::string& fileName, std::vector<std::string>& entries,
                  std::string* error) {
    entries.clear();
    FilePtr file = OpenForReading(fileName, error);
    if (!file) {
        return false;
    }
    const int n = ReadCheckedCount(file.get(), fileName, error);
    if (n < 0) {
        return false;
    }
    entries.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Entries keep the file's order; nothing is sorted here.
        entries.push_back(ReadTextLine(file.get()));
    }
    return true;
}

int OpenListFile(const std::string& fileName) {
    EntryReader& reader = OpenList();
    reader.file = OpenForReading(fileName);
    reader.left = 0;
    if (!reader.file) {
        return 0;
    }
    const int n = ReadCheckedCount(reader.file.get(), fileName, nullptr);
    // A count of zero closes the file at once, so NextListEntry then returns empty.
    if (n < 1) {
        reader.file.reset();
        return 0;
    }
    reader.left = n;
    return n;
}

std::string NextListEntry() {
    EntryReader& reader = OpenList();
    if (!reader.file) {
        return {};
    }
    std::string entry = ReadTextLine(reader.file.get());
    // The file closes after the last entry the count promised; later calls return empty strings.
    if (--reader.left <= 0) {
        reader.file.reset();
    }
    return entry;
}

}  // namespace vigilaro
