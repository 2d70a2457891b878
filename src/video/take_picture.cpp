/*
 * Takes one picture with a camera. The grab goes into a temporary file that ReplacementFile
 * prepares, and myjepg stamps the settings' texts on it. The file is then committed over the
 * target path and converted by ConvertPicture. The BMP is removed only after a successful
 * conversion, and only when pic_remove_bmp is set. Each failure path fills the problem text and
 * logs a warning.
 */
#include "video/take_picture.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/atomic_file.h"
#include "base/log.h"
#include "picture/conversions.h"
#include "picture/myjepg.h"
#include "picture/picture_error.h"
#include "settings/settings_record.h"
#include "video/vg_camera0.h"

namespace vigilaro {

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool NonEmptyFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

bool TakePicture(VG_camera0* cam, const Settings& settings, const std::string& path,
                 std::string* problem) {
    std::string ignored;
    // why refers to the caller's string or to a local one, so each failure path below can set it
    // without a null check; clearing it first leaves it empty on success.
    std::string& why = problem ? *problem : ignored;
    why.clear();
    if (!cam) {
        why = "no camera is selected";
        return false;
    }
    ReplacementFile out;
    if (!out.Prepare(path)) {
        why = out.Error();
        LogWarning(LogCategory::Video, "no picture for " + path + ": " + why);
        return false;
    }
    // A grab that reports success but leaves an empty file still counts as no picture.
    if (!cam->GrabToFileNamed(out.TemporaryPath()) || !NonEmptyFile(out.TemporaryPath())) {
        out.Discard();
        // An older picture of the same name would otherwise be stamped, converted and sent again
        // as if it were new.
        if (IsRegularFile(out.Target())) {
            std::remove(out.Target().c_str());
        }
        why = "no picture could be taken from " + cam->GetName();
        LogWarning(LogCategory::Video, "no picture from " + cam->GetName() + " for " + path);
        return false;
    }
    // A failed overlay is only logged: the unstamped picture is still committed and counted as
    // taken.
    if (myjepg work; !work.OverlayFile(out.TemporaryPath(), settings)) {
        LogWarning(LogCategory::Picture, "the texts could not be written into " + path);
    }
    if (!out.Commit()) {
        why = out.Error();
        LogWarning(LogCategory::Video, "no picture for " + path + ": " + why);
        return false;
    }
    if (!ConvertPicture(path, settings)) {
        // The BMP is then the only picture there is: it stays, whatever the settings say.
        why = ConversionError();
        LogWarning(LogCategory::Picture, "the picture " + path + " was kept as BMP: " + why);
        return true;
    }
    if (settings.pic_remove_bmp) {
        std::remove(path.c_str());
    }
    return true;
}

}  // namespace vigilaro
