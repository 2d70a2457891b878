#pragma once
// The driver dialogs of a capture camera, made from what its back end offers: Video Source
// (the device's controls), Video Format (the sizes and pixel formats it sends), Video
// Compression (the clip codec), and "Preview Window Size". Main thread only.

#include <QDialog>

#include "video/vg_camera.h"

class QCheckBox;
class QLineEdit;

namespace vigilaro {

class QtCameraDialogs : public CameraDialogs {
public:
    void VideoSource(VG_camera& camera) override;
    void VideoFormat(VG_camera& camera) override;
    void VideoDisplay(VG_camera& camera) override;
    void VideoCompression(VG_camera& camera) override;
    void PreviewWindowSize(Settings& settings) override;
};

// "Preview Window Size": the check box and the two numbers; OK stores them.
class UserSizeDialog : public QDialog {
    Q_OBJECT
public:
    UserSizeDialog(Settings& settings, QWidget* parent = nullptr);
    void OnOK();

private:
    Settings& settings_;
    QCheckBox* useSize_;
    QLineEdit* width_;
    QLineEdit* height_;
};

}  // namespace vigilaro
