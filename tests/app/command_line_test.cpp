/*
 * Checks ParseCommandLine against a table of argument lists, comparing every field it fills for
 * each case, then checks that -h sets help and that UsageText shows the settings subcommand's form
 * and the mail, FTP, trust and camera keys. Options before a subcommand are parsed as the
 * program's own; those after it are passed through untouched.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace vigilaro {
namespace {

TEST(CommandLine, Options) {
    struct Case {
        std::vector<std::string> args;
        std::string workdir;
        bool headless;
        std::string subcommand;
        std::vector<std::string> subArgs;
        std::string error;
    };
    // A value can follow --workdir as the next argument or after "="; with neither, workdir stays
    // empty and error names the missing folder.
    const Case cases[] = {
        {{}, "", false, "", {}, ""},
        {{"--headless"}, "", true, "", {}, ""},
        {{"--workdir", "/srv/cam", "--headless"}, "/srv/cam", true, "", {}, ""},
        {{"--workdir=/srv/cam"}, "/srv/cam", false, "", {}, ""},
        {{"--workdir"}, "", false, "", {}, "--workdir needs a folder"},
        {{"--workdir", "d", "settings", "x.dat"}, "d", false, "settings", {"x.dat"}, ""},
        // Options after the subcommand belong to it.
        {{"settings", "--headless"}, "", false, "settings", {"--headless"}, ""},
        {{"--frobnicate"}, "", false, "", {}, "unknown option --frobnicate"},
        {{"snapshotz"}, "", false, "", {}, "unknown command snapshotz"},
    };
    for (const Case& c : cases) {
        const CommandLine cl = ParseCommandLine(c.args);
        EXPECT_EQ(cl.workdir, c.workdir);
        EXPECT_EQ(cl.headless, c.headless);
        EXPECT_EQ(cl.subcommand, c.subcommand);
        EXPECT_EQ(cl.subcommandArgs, c.subArgs);
        EXPECT_EQ(cl.error, c.error);
    }
    EXPECT_TRUE(ParseCommandLine({"-h"}).help);
    EXPECT_NE(UsageText().find("settings [FILE]"), std::string::npos);
    // How to choose TLS and trust a self-signed server, in the keys the program reads.
    for (const char* part :
         {"[mail]     security = \"starttls\"", "[ftp]      security = \"explicit\"",
          "trusted_fingerprints = [", "[cameras]", "send-mail and ftp-upload"}) {
        // Streaming the part into the failure message names the exact missing text when this check
        // fails.
        EXPECT_NE(UsageText().find(part), std::string::npos) << part;
    }
}

}  // namespace
}  // namespace vigilaro
