// A file another writer fills by its name: it replaces a regular file (or a link's target) only
// when committed, and never anything else at its path.

#include "base/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vigilaro {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The folder's entries, to see that nothing was left beside the file.
std::vector<std::string> Entries(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplacementFile, ReplacesRegularFilesAndLinkTargetsAndRefusesTheRest) {
    struct Case {
        const char* name;
        void (*make)(const TempDir&);
        bool prepared;
        const char* fileRead;  // what "file" holds afterwards, through a link
    };
    const Case cases[] = {
        {"missing", [](const TempDir&) {}, true, "new"},
        {"regular", [](const TempDir& d) { WriteFile(d.File("file"), "old"); }, true, "new"},
        {"link to a file",
         [](const TempDir& d) {
             WriteFile(d.File("target"), "old");
             ::symlink("target", d.File("file").c_str());
         },
         true, "new"},
        {"fifo", [](const TempDir& d) { ::mkfifo(d.File("file").c_str(), 0600); }, false, ""},
        {"link to a device",
         [](const TempDir& d) { ::symlink("/dev/null", d.File("file").c_str()); }, false, ""},
        {"folder", [](const TempDir& d) { std::filesystem::create_directory(d.File("file")); },
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir);
        const std::vector<std::string> before = Entries(dir);
        struct stat was {};
        const bool existed = ::lstat(dir.File("file").c_str(), &was) == 0;
        ReplacementFile out;
        ASSERT_EQ(out.Prepare(dir.File("file")), c.prepared) << out.Error();
        if (!c.prepared) {
            EXPECT_NE(out.Error().find("not a regular file"), std::string::npos) << out.Error();
            struct stat now {};
            ASSERT_EQ(::lstat(dir.File("file").c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, was.st_ino);
            EXPECT_EQ(Entries(dir), before);
            continue;
        }
        WriteFile(out.TemporaryPath(), "new");
        if (existed && !S_ISLNK(was.st_mode)) {
            EXPECT_EQ(ReadFile(dir.File("file")), "old") << "replaced before the commit";
        }
        ASSERT_TRUE(out.Commit()) << out.Error();
        EXPECT_EQ(ReadFile(dir.File("file")), c.fileRead);
        EXPECT_EQ(std::filesystem::is_symlink(dir.File("file")), S_ISLNK(was.st_mode) && existed);
        std::vector<std::string> after = before;
        if (!existed) {
            after.push_back("file");
        }
        EXPECT_EQ(Entries(dir), after) << "a temporary file was left";
    }
}

// A file that is not committed leaves the old one as it was, and no temporary file.
TEST(ReplacementFile, DiscardedFileLeavesTheOldOneAlone) {
    TempDir dir;
    WriteFile(dir.File("clip.avi"), "old");
    {
        ReplacementFile out;
        ASSERT_TRUE(out.Prepare(dir.File("clip.avi")));
        WriteFile(out.TemporaryPath(), "half");
    }
    EXPECT_EQ(ReadFile(dir.File("clip.avi")), "old");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"clip.avi"});
}

}  // namespace
}  // namespace vigilaro
