#include "settings/file_copy.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

TEST(FileCopy, CopiesWholeFilesAndReportsFailures) {
    TempDir dir;
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7919 >> 3);
    WriteFile(dir.File("src"), big);
    WriteFile(dir.File("dst"), "old contents");

    EXPECT_TRUE(CopyFileLocked(dir.File("src"), dir.File("dst")));
    EXPECT_EQ(ReadFile(dir.File("dst")), big);

    // Missing source, or a destination that cannot be created: false, nothing changed.
    WriteFile(dir.File("dst"), "old contents");
    EXPECT_FALSE(CopyFileLocked(dir.File("missing"), dir.File("dst")));
    EXPECT_FALSE(CopyFileLocked(dir.File("src"), dir.File("no/folder/dst")));
    EXPECT_EQ(ReadFile(dir.File("dst")), "old contents");
}

TEST(FileCopy, CopiesFromSeveralThreadsDoNotMix) {
    TempDir dir;
    WriteFile(dir.File("a"), std::string(1 << 20, 'a'));
    WriteFile(dir.File("b"), std::string(1 << 20, 'b'));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back(
            [&, i] { CopyFileLocked(dir.File(i % 2 ? "a" : "b"), dir.File("out")); });
    }
    for (auto& t : threads)
        t.join();
    const std::string out = ReadFile(dir.File("out"));
    ASSERT_EQ(out.size(), 1u << 20);
    EXPECT_TRUE(out == std::string(1 << 20, 'a') || out == std::string(1 << 20, 'b'));
}

}  // namespace
}  // namespace vigilaro
