/*
 * Gives every camera its common behaviour: each one is counted in its table and gets at most one
 * preview window, which it owns. The window calls pass straight to that holder and do nothing, or
 * report 0,0, until it exists.
 */
#include "video/vg_camera0.h"

#include "video/camera_table.h"
#include "video/preview_holder.h"

namespace vigilaro {

VG_camera0::VG_camera0(CameraTable& table) : table_(table) {
    ++table.camerasCreated;
}

VG_camera0::~VG_camera0() = default;

void VG_camera0::CreatePreview() {
    if (holder) {
        return;
    }
    ownedHolder_ = std::make_unique<PreviewHolder>(table_.Windows(), &table_.Host());
    // holder is only a view of ownedHolder_; a second CreatePreview returns early and keeps the
    // first window.
    holder = ownedHolder_.get();
    holder->SetCamera(this);
    holder->Create();
}

void VG_camera0::GetWindowPos(int& x, int& y) {
    x = 0;
    y = 0;
    if (holder) {
        holder->GetWindowPos(x, y);
    }
}

void VG_camera0::MovePreviewTo(int x, int y) {
    if (holder) {
        holder->MovePreviewTo(x, y);
    }
}

void VG_camera0::SetTopMost() {
    if (holder) {
        holder->SetTopMost();
    }
}

void VG_camera0::SetNotTopMost() {
    if (holder) {
        holder->SetNotTopMost();
    }
}

void VG_camera0::SetPreviewSize(bool useUser, int width, int height) {
    useUserSize = useUser;
    userWidth = width;
    userHeight = height;
}

}  // namespace vigilaro
