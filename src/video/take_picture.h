#pragma once
// Taking a picture with the selected camera: grab into a BMP, stamp the date, time and text,
// convert to GIF and JPEG as the picture settings say, and remove the BMP when asked. The main
// window's button, the detector's picture action and the transfer jobs all take pictures here.
// Main thread only.

#include <string>

namespace vigilaro {

// With the picture settings of the program. False when no camera is selected or the grab gave
// no picture; then no file of that name is left behind (an older one is deleted first, so it
// can never pass for the new picture).
bool TakePicture(const std::string& path);

}  // namespace vigilaro
