#pragma once
// `vigilaro web-user add|remove|list|token NAME`: the users of the web view in the working
// folder's web_users.txt. Passwords come from the terminal without echo, or as one line of
// standard input when that is not a terminal; never from the command line.

#include <string>
#include <vector>

namespace vigilaro {

int RunWebUserCommand(const std::vector<std::string>& args);

}  // namespace vigilaro
