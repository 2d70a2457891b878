#include "settings/list_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

std::vector<std::string> Loaded(const std::string& path) {
    SortedList list;
    LoadListFile(list, path);
    return list.Items();
}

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
    EXPECT_EQ(ReadFile(path), "3\r\nA.jpg\r\na.jpg\r\nb.jpg\r\n");

    EXPECT_EQ(ReadListCount(path), 3);
    EXPECT_EQ(ReadListEntry(0, path), "A.jpg");
    EXPECT_EQ(ReadListEntry(2, path), "b.jpg");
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
    const std::string longLine(kMaxListEntry + 500, 'x');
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
        EXPECT_EQ(ReadListCount(path), static_cast<int>(c.entries.size())) << c.what;
        // The entry-by-entry reader gives file order, not sorted order.
        std::vector<std::string> inFileOrder = EntryByEntry(path);
        std::sort(inFileOrder.begin(), inFileOrder.end(), ListOrderLess);
        EXPECT_EQ(inFileOrder, c.entries) << c.what;
    }
}

TEST(ListFile, ReadTextLine) {
    TempDir dir;
    const std::string path = dir.File("lines");
    WriteFile(path, std::string("one\r\ntwo\n\0three", 15));
    FilePtr f(std::fopen(path.c_str(), "rb"));
    ASSERT_TRUE(f);
    EXPECT_EQ(ReadTextLine(f.get()), "one");
    EXPECT_EQ(ReadTextLine(f.get()), "two");
    EXPECT_EQ(ReadTextLine(f.get()), "");
    EXPECT_EQ(ReadTextLine(f.get()), "three");
    EXPECT_EQ(ReadTextLine(f.get()), "");
}

}  // namespace
}  // namespace vigilaro
