#pragma once
// `vigilaro snapshot FILE` and `vigilaro record FILE --seconds N`: a picture as Take A Picture
// makes it and a clip as Start AVI Record makes it, from the first capture device or, with
// --test-camera, from the test driver, with the settings of vglr.dat.

#include <string>
#include <vector>

namespace vigilaro {

// Each returns the process exit code.
int RunSnapshotCommand(const std::vector<std::string>& args);
int RunRecordCommand(const std::vector<std::string>& args);

}  // namespace vigilaro
