#pragma once
// Taking a picture with the selected camera: grab into a BMP, stamp the date, time and text,
// convert to GIF and JPEG as the picture settings say, and remove the BMP when asked. The main
// window's button, the detector's picture action and the transfer jobs all take pictures here.
// Main thread only.

#include <string>

namespace vigilaro {

struct Settings;
class VG_camera0;

// With camera (the selected one; null: none) and the picture settings given. The picture is grabbed
// into a temporary file beside path and renamed over it when complete, so only a regular file is
// ever replaced; anything else at path (a FIFO, a device) is left alone and no picture is taken.
// False when no camera is selected or the grab gave no picture; then no file of that name is left
// behind (an older one is deleted, so it can never pass for the new picture). True when the BMP
// was written; when a conversion failed, the BMP is kept even if the settings remove it.
// problem, when given, receives why the picture or one of its conversions failed (empty when
// all went well).
bool TakePicture(VG_camera0* camera, const Settings& settings, const std::string& path,
                 std::string* problem = nullptr);

}  // namespace vigilaro
