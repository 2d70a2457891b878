#pragma once
// Starts the detector's external program: directly, without a shell, so nothing in the
// configured line is ever run as shell code, and without waiting. A small thread of its own
// collects the program's exit, so no finished program stays behind as a zombie.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vigilaro {

// Splits a command line into words as a shell user expects: blanks separate words, '...'
// keeps its text as it stands, "..." keeps blanks (a backslash there escapes " \ $ `), and a
// backslash outside quotes keeps the next character. Nothing is expanded. nullopt when a
// quote is not closed or a backslash ends the line.
std::optional<std::vector<std::string>> SplitCommandLine(const std::string& line);

// Starts the program named by the first word (looked up in PATH when it has no "/") with the
// other words as its arguments, in the current directory, input from /dev/null. Returns its
// process id, or -1 (logged, never fatal) when the line is empty or malformed or the program
// cannot be started.
pid_t LaunchProgram(const std::string& commandLine);

}  // namespace vigilaro
