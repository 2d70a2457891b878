#include "settings/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/atomic_file.h"
#include "base/unique_fd.h"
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

TEST(FileCopy, ASecondCopyWaitsUntilTheFirstHasEnded) {
    // The first copy reads from a pipe the test feeds, so it stays inside its copy until the test
    // closes the pipe; the second, of an ordinary file elsewhere, must wait for it.
    TempDir dir;
    const std::string fifo = dir.File("slow-source");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    UniqueFd feed(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));  // never blocks, keeps a writer
    ASSERT_TRUE(feed.Valid());
    ASSERT_TRUE(WriteAllToFd(feed.Get(), "first part ", 11));
    auto first = std::async(std::launch::async,
                            [&] { return CopyFileLocked(fifo, dir.File("first-copy")); });
    // Once the pipe is drained, the first copy is inside, waiting for more.
    for (int unread = 1; unread > 0;) {
        ASSERT_EQ(::ioctl(feed.Get(), FIONREAD, &unread), 0);
        std::this_thread::yield();
    }

    WriteFile(dir.File("other"), "other file");
    auto second = std::async(std::launch::async, [&] {
        return CopyFileLocked(dir.File("other"), dir.File("second-copy"));
    });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "the second copy ran while the first was still copying";

    ASSERT_TRUE(WriteAllToFd(feed.Get(), "and the rest", 12));
    feed.Reset();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(ReadFile(dir.File("first-copy")), "first part and the rest");
    EXPECT_EQ(ReadFile(dir.File("second-copy")), "other file");
}

}  // namespace
}  // namespace vigilaro
