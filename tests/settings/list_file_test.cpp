/*
 * Checks the list files: a count line, then one entry per line. Saving writes a SortedList in
 * case-insensitive order with CR LF line ends, and an empty list deletes the file. Several readers
 * are checked against each other: the whole-list load, the counting reader, the indexed reader and
 * the entry-by-entry pair. They must accept loose input from other programs and must refuse files
 * too big to hold, without running out of memory.
 */
#include "settings/list_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Loads into a fresh list, so the result is the file's entries in list order.
std::vector<std::string> Loaded(const std::string& path) {
    SortedList list;
    LoadListFile(list, path);
    return list.Items();
}

// OpenListFile returns the entry count, and NextListEntry takes no path, so it continues in the
// file OpenListFile opened last. This walks the entries in file order.
std::vector<std::string> EntryByEntry(const std::string& path) {
    std::vector<std::string> out;
    const int n = OpenListFile(path);
    for (int i = 0; i < n; ++i) {
        out.push_back(NextListEntry());
    }
    return out;
}

TEST(ListFile, SavesInSortedOrderWithCrLf) {
    TempDir dir;
    const std::string path = dir.File(kFilesTimedList);
    SortedList list;
    list.Add("b.jpg");
    list.Add("A.jpg");
    list.Add("a.jpg");  // equal ignoring case: after the one already there
    SaveListFile(list, path);
    // The count line comes first, then the entries; every line ends in CR LF.
    EXPECT_EQ(ReadFile(path), "3\r\nA.jpg\r\na.jpg\r\nb.jpg\r\n");

    EXPECT_EQ(ReadListCount(path), 3);
    EXPECT_EQ(ReadListEntry(0, path), "A.jpg");
    EXPECT_EQ(ReadListEntry(2, path), "b.jpg");
    // An index outside 0 to count-1, on either side, gives an empty string rather than an error.
    EXPECT_EQ(ReadListEntry(3, path), "");
    EXPECT_EQ(ReadListEntry(-1, path), "");
    EXPECT_EQ(EntryByEntry(path), (std::vector<std::string>{"A.jpg", "a.jpg", "b.jpg"}));
}

TEST(ListFile, EmptyListDeletesTheFile) {
    TempDir dir;
    const std::string path = dir.File(kFilesTimedList);
    WriteFile(path, "1\r\nold.jpg\r\n");
    SortedList empty;
    SaveListFile(empty, path);
    EXPECT_FALSE(std::filesystem::exists(path));

    SortedList kept;
    kept.Add("stays.jpg");
    LoadListFile(kept, path);  // a missing file leaves the list as it was
    EXPECT_EQ(kept.Items(), std::vector<std::string>{"stays.jpg"});
    EXPECT_EQ(ReadListCount(path), 0);
    // A missing file counts as zero entries, and NextListEntry then has nothing to give.
    EXPECT_EQ(OpenListFile(path), 0);
    EXPECT_EQ(NextListEntry(), "");
    SaveListFile(empty, path);  // deleting a missing file is no error
}

TEST(ListFile, ReadsWhatOtherProgramsWrite) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> entries;
    };
    // Longer than any entry may be, by 500 characters.
    const std::string longLine(kMaxListEntry + 500, 'x');
    // The count line is parsed loosely: leading blanks and a sign are allowed, trailing junk is
    // ignored, and anything without digits or at most zero gives no entries. A count above the
    // lines present is made up with empty entries, which sort first, but a huge count over a tiny
    // file gives only a few entries.
    const Case cases[] = {
        {"LF only", "2\nz\nA\n", {"A", "z"}},
        {"count larger than the entries", "3\r\na\r\nb\r\n", {"", "a", "b"}},
        {"last entry without line end", "2\r\na\r\nlast", {"a", "last"}},
        {"count line 0", "0\r\nignored\r\n", {}},
        {"negative count", "-4\r\na\r\n", {}},
        {"count without digits", "many\r\na\r\n", {}},
        {"blanks and sign before the count", "  +2xyz\r\nb\r\na\r\n", {"a", "b"}},
        {"lines after the count are ignored", "1\r\none\r\ntwo\r\n", {"one"}},
        {"NUL ends a line", std::string("2\r\nab\0cd\r\n", 10), {"ab", "cd"}},
        {"CR inside an entry stays", "1\r\na\rb\r\n", {"a\rb"}},
        {"over-long line is cut, not split",
         "2\n" + longLine + "\nshort\n",
         {"short", longLine.substr(0, kMaxListEntry)}},
        {"huge count over a tiny file", "99999999999\r\na\r\n", {"", "", "", "a"}},
        {"empty file", "", {}},
    };
    TempDir dir;
    const std::string path = dir.File("list.dat");
    for (const Case& c : cases) {
        WriteFile(path, c.bytes);
        EXPECT_EQ(Loaded(path), c.entries) << c.what;
        // ReadListCount reports how many entries a load gives, not the number written on the count
        // line.
        EXPECT_EQ(ReadListCount(path), static_cast<int>(c.entries.size())) << c.what;
        // The entry-by-entry reader gives file order, not sorted order.
        std::vector<std::string> inFileOrder = EntryByEntry(path);
        // Once sorted with ListOrderLess, the same order the list uses, the file-order entries
        // must equal the loaded ones.
        std::sort(inFileOrder.begin(), inFileOrder.end(), ListOrderLess);
        EXPECT_EQ(inFileOrder, c.entries) << c.what;
    }
}

TEST(ListFile, ReadTextLine) {
    TempDir dir;
    const std::string path = dir.File("lines");
    // 15 bytes, so the NUL after "two\n" and the text "three" behind it are written too.
    WriteFile(path, std::string("one\r\ntwo\n\0three", 15));
    FilePtr f(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(f);
    EXPECT_EQ(ReadTextLine(f.get()), "one");
    EXPECT_EQ(ReadTextLine(f.get()), "two");
    // The NUL on its own ends a line, so this line is empty.
    EXPECT_EQ(ReadTextLine(f.get()), "");
    EXPECT_EQ(ReadTextLine(f.get()), "three");
    // At end of file the result is empty as well, the same as an empty line.
    EXPECT_EQ(ReadTextLine(f.get()), "");
}

TEST(ListFile, ALongListReadsWholeInOnePass) {
    // 40,000 recipients once took minutes, each entry found by reading the file from its start.
    TempDir dir;
    const std::string path = dir.File(kMailToList);
    constexpr int kCount = 40000;
    std::string text = std::to_string(kCount) + "\r\n";
    for (int i = 0; i < kCount; ++i) {
        text += "user" + std::to_string(i) + "@example.com\r\n";
    }
    WriteFile(path, text);
    std::vector<std::string> entries;
    std::string error;
    // Failure is reported through the return value and, when a pointer is given, through an error
    // text.
    ASSERT_TRUE(ReadListFile(path, entries, &error)) << error;
    ASSERT_EQ(entries.size(), static_cast<size_t>(kCount));
    EXPECT_EQ(entries.front(), "user0@example.com");
    EXPECT_EQ(entries.back(), "user39999@example.com");
    // The entry-by-entry reader must agree with the whole read in count and order.
    EXPECT_EQ(EntryByEntry(path), entries);

    EXPECT_FALSE(ReadListFile(dir.File("missing.dat"), entries, &error));
    // On failure the output vector is emptied, not left holding the earlier 40000 entries.
    EXPECT_TRUE(entries.empty());
    EXPECT_NE(error.find("missing.dat"), std::string::npos);
}

// Runs the readers in a child whose memory is limited to 512 MiB; true when they all returned.
bool ReadersSurviveInLittleMemory(const std::string& path) {
    // Forking keeps the memory cap away from the test process itself; the parent only sees the
    // exit status.
    const pid_t child = fork();
    if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Caps the address space at 512 MiB, so a reader that tried to hold the whole file or
        // trust its count would fail to allocate. The cap is not set under the address and thread
        // sanitizers, whose shadow memory needs far more address space.
        rlimit limit{512L << 20, 512L << 20};
        setrlimit(RLIMIT_AS, &limit);
#endif
        SortedList list;
        list.Add("kept");
        LoadListFile(list, path);
        std::vector<std::string> entries;
        const bool read = ReadListFile(path, entries);
        // Every reader must refuse the file: the list keeps its one earlier entry, the whole read
        // fails and leaves nothing, and the counts are zero.
        const bool ok = list.Items() == std::vector<std::string>{"kept"} && !read &&
                        entries.empty() && ReadListCount(path) == 0 && OpenListFile(path) == 0 &&
                        ReadListEntry(0, path).empty();
        // _exit ends the forked copy without running the atexit handlers and gtest teardown it
        // inherited.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal, such as an abort after a failed allocation, is not WIFEXITED and
    // counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ListFile, AHugeFileIsRefusedNotLoaded) {
    TempDir dir;
    {  // a count of 200 million over a 200 MiB file of empty lines (sparse, so cheap to make)
        const std::string path = dir.File("huge.dat");
        WriteFile(path, "200000000\n");
        // 200L << 20 is 209715200 bytes; truncate fills everything after the count line with zero
        // bytes without writing them.
        ASSERT_EQ(truncate(path.c_str(), 200L << 20), 0);
        EXPECT_TRUE(ReadersSurviveInLittleMemory(path));
        std::vector<std::string> entries;
        std::string error;
        EXPECT_FALSE(ReadListFile(path, entries, &error));
        EXPECT_NE(error.find("huge.dat is too large"), std::string::npos) << error;
    }
    {  // within the size limit, but more entries than a list may hold
        const std::string path = dir.File("many.dat");
        // Two million empty lines make a file of about 2 MB, far within any size limit.
        WriteFile(path, "2000000\n" + std::string(2000000, '\n'));
        EXPECT_TRUE(ReadersSurviveInLittleMemory(path));
        std::vector<std::string> entries;
        std::string error;
        EXPECT_FALSE(ReadListFile(path, entries, &error));
        EXPECT_NE(error.find("too many entries"), std::string::npos) << error;
    }
    {  // not a plain file: a device would never end
        std::vector<std::string> entries;
        std::string error;
        // /dev/zero never ends, so it must be rejected by its file type before any read.
        EXPECT_FALSE(ReadListFile("/dev/zero", entries, &error));
        EXPECT_NE(error.find("not a plain file"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace vigilaro
