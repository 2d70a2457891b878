#include "video/take_picture.h"

#include <cstdio>

#include "base/atomic_file.h"
#include "base/log.h"
#include "picture/conversions.h"
#include "picture/myjepg.h"
#include "video/camera_table.h"

namespace vigilaro {

bool TakePicture(const std::string& path) {
    const Settings& settings = ProgramSettings();
    VG_camera0* cam = SelectedCamera();
    if (!cam) {
        return false;
    }
    // A grab that fails writes nothing: without this an older picture of the same name would be
    // stamped and converted again as if it were new.
    std::remove(path.c_str());
    if (!cam->GrabToFileNamed(path) || !FileExists(path)) {
        std::remove(path.c_str());
        LogWarning(LogCategory::Video, "no picture from " + cam->GetName() + " for " + path);
        return false;
    }
    if (!WorkPicture().OverlayFile(path)) {
        LogWarning(LogCategory::Picture, "the texts could not be written into " + path);
    }
    ConvertPicture(path, settings);
    if (settings.pic_remove_bmp) {
        std::remove(path.c_str());
    }
    return true;
}

}  // namespace vigilaro
