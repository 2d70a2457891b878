/*
 * Runs the web-user command line: it checks the arguments, loads the users file, and then either
 * lists the users or sets a password for, removes, or makes a new API token for one user before
 * writing the file back. Passwords come from standard input, with echo off on a terminal, and are
 * wiped with sodium_memzero once used. Every check returns before Save, so a refused run leaves
 * the file unchanged.
 */
#include "net/web_user_command.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "base/log.h"
#include "net/web_users.h"

namespace vigilaro {

namespace {

// Prints the message to standard error with the command's prefix and returns 1, so callers can
// pass it on as the exit status.
int Fail(const std::string& text) {
    std::fprintf(stderr, "vigilaro web-user: %s\n", text.c_str());
    return 1;
}

// One line from standard input; with echo off when it is a terminal.
bool ReadSecretLine(const char* prompt, std::string& out) {
    // When standard input is a pipe, no prompt is shown and the terminal settings are left alone.
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // The saved settings are restored even when getline fails at end of input, so echo always
    // comes back.
    const bool got = static_cast<bool>(std::getline(std::cin, out));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    // Drops a trailing carriage return, so a line piped with CRLF ends gives the same password as
    // one ending in a plain newline.
    if (!out.empty() && out.back() == '\r') {
        out.pop_back();
    }
    return got;
}

}  // namespace

int RunWebUserCommand(const std::vector<std::string>& args) {
    const std::string usage = "usage: vigilaro web-user add|remove|token NAME, or web-user list";
    if (args.empty()) {
        return Fail(usage);
    }
    const std::string& what = args[0];
    // Only "list" with no name, or add/remove/token with exactly one name, passes; "add bob
    // secret" has three arguments and gets the message about the command line instead.
    if (!((what == "list" && args.size() == 1) ||
          ((what == "add" || what == "remove" || what == "token") && args.size() == 2))) {
        return Fail(what == "add" && args.size() > 2
                        ? "the password is asked for, never taken from the command line"
                        : usage);
    }
    WebUsers users;
    users.Load(kWebUsersFileName);
    if (what == "list") {
        for (const WebUser& u : users.Users()) {
            std::printf("%s%s\n", u.name.c_str(), u.tokenHash.empty() ? "" : " (API token)");
        }
        return 0;
    }
    const std::string& name = args[1];
    if (!WebUsers::ValidName(name)) {
        return Fail("a name is 1 to 32 letters, digits, '.', '_' or '-'");
    }
    // Listing still works on a damaged file, but any change is refused here.
    if (users.Damaged()) {
        return Fail(std::string(kWebUsersFileName) + " has damaged lines (a copy is kept as " +
                    kWebUsersFileName + ".damaged); mend or remove it first");
    }
    if (what == "add") {
        std::string password;
        if (!ReadSecretLine("Password: ", password)) {
            return Fail("no password given");
        }
        // Piped input is read once and taken as it is, without a second prompt.
        if (isatty(STDIN_FILENO)) {
            std::string again;
            if (!ReadSecretLine("Password again: ", again) || again != password) {
                sodium_memzero(again.data(), again.size());
                sodium_memzero(password.data(), password.size());
                return Fail("the two passwords differ; nothing changed");
            }
            sodium_memzero(again.data(), again.size());
        }
        // size() counts bytes, so a UTF-8 password of fewer than 8 characters but 8 bytes passes.
        if (password.size() < 8) {
            sodium_memzero(password.data(), password.size());
            return Fail("a password has at least 8 characters");
        }
        const bool set = users.SetPassword(name, password);
        sodium_memzero(password.data(), password.size());
        if (!set) {
            return Fail("the password could not be hashed");
        }
    } else if (what == "remove") {
        if (!users.Remove(name)) {
            return Fail("no user " + name);
        }
    } else {
        // This branch saves and returns by itself so that it can print the token, and it writes no
        // log line.
        const auto token = users.NewToken(name);
        if (!token) {
            return Fail("no user " + name);
        }
        if (!users.Save(kWebUsersFileName)) {
            return Fail(std::string("cannot write ") + kWebUsersFileName);
        }
        // Shown once: only its hash is kept.
        std::printf("%s\n", token->c_str());
        return 0;
    }
    if (!users.Save(kWebUsersFileName)) {
        return Fail(std::string("cannot write ") + kWebUsersFileName);
    }
    LogInfo(LogCategory::Net, "web user " + name + (what == "add" ? " set" : " removed"));
    return 0;
}

}  // namespace vigilaro
