#pragma once
// After a picture is taken: its GIF and JPEG forms as the picture settings ask, and the names
// of the main window's pictures.

#include <cstdint>
#include <string>

#include "settings/settings_record.h"

namespace vigilaro {

// The text after the last '.' of the file name (after the last '/' or '\'); empty without one.
std::string FileExtension(const std::string& path);
// The path with the extension of its file name (after the last '.', when that follows the last
// '/' or '\') replaced; without an extension the new one is appended.
std::string ReplaceExtension(const std::string& path, const std::string& extension);

// The GIF (pic_convert_gif) and JPEG (pic_convert_jpg, quality pic_jpg_quality) forms of a BMP,
// beside it. True when every conversion asked for succeeded; the reason of a failure is in
// ConversionError().
bool ConvertPicture(const std::string& bmpPath, const Settings& s);

// The main window's numbered pictures: pic_file_name less its last 4 characters, a counter from
// 1 ("%03ld") and ".bmp". Each call counts one picture on counter (the program's count of
// numbered pictures, 0 at its start).
std::string NumberedPictureName(const Settings& s, uint32_t& counter);
// The picture View Picture shows: the last numbered (or the unnumbered) name, ".jpg" when
// pictures are converted to JPEG.
std::string LastPictureName(const Settings& s, uint32_t counter);

}  // namespace vigilaro
