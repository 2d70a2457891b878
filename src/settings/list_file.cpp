#include "settings/list_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/atomic_file.h"

namespace vigilaro {

namespace {

FilePtr OpenForReading(const std::string& fileName) {
    return FilePtr(std::fopen(fileName.c_str(), "rb"));
}

// The count line read like a C integer. A count larger than the rest of the file could hold is
// cut to one entry per remaining byte plus one, so a damaged count can neither run a reader for
// billions of steps nor fill a list with billions of empty entries.
int ReadCount(std::FILE* file) {
    const std::string line = ReadTextLine(file);
    errno = 0;
    long n = std::strtol(line.c_str(), nullptr, 10);
    if (n <= 0) {
        return 0;
    }
    const long here = std::ftell(file);
    struct stat st {};
    if (here >= 0 && ::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
        const long long room = static_cast<long long>(st.st_size) - here + 1;
        n = static_cast<long>(std::min<long long>(n, std::max<long long>(room, 0)));
    }
    return static_cast<int>(std::min<long>(n, INT_MAX));
}

struct EntryReader {
    FilePtr file;
    int left = 0;
};

EntryReader& OpenList() {
    static EntryReader reader;
    return reader;
}

}  // namespace

bool ListOrderLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

void SortedList::Add(const std::string& item) {
    items_.insert(std::upper_bound(items_.begin(), items_.end(), item, ListOrderLess), item);
}

std::string ReadTextLine(std::FILE* file) {
    std::string line;
    int c;
    while ((c = std::getc(file)) != EOF && c != '\n' && c != '\0') {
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
    if (n == 0) {
        std::remove(fileName.c_str());
        return;
    }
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
    const int n = ReadCount(file.get());
    list.Clear();
    for (int i = 0; i < n; ++i) {
        list.Add(ReadTextLine(file.get()));
    }
}

int ReadListCount(const std::string& fileName) {
    FilePtr file = OpenForReading(fileName);
    return file ? ReadCount(file.get()) : 0;
}

std::string ReadListEntry(int index, const std::string& fileName) {
    FilePtr file = OpenForReading(fileName);
    if (!file) {
        return {};
    }
    const int n = ReadCount(file.get());
    if (index < 0 || index >= n) {
        return {};
    }
    for (int i = 0; i < index; ++i) {
        ReadTextLine(file.get());
    }
    return ReadTextLine(file.get());
}

int OpenListFile(const std::string& fileName) {
    EntryReader& reader = OpenList();
    reader.file = OpenForReading(fileName);
    reader.left = 0;
    if (!reader.file) {
        return 0;
    }
    const int n = ReadCount(reader.file.get());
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
    if (--reader.left <= 0) {
        reader.file.reset();
    }
    return entry;
}

}  // namespace vigilaro
