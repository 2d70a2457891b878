#pragma once
// `vigilaro ftp-upload FILE...` and `vigilaro send-mail [FILE...]`: the transfer settings of
// vglr.dat checked from a shell.

#include <string>
#include <vector>

namespace vigilaro {

// Each returns the process exit code.
int RunFtpUploadCommand(const std::vector<std::string>& args);
int RunSendMailCommand(const std::vector<std::string>& args);

}  // namespace vigilaro
