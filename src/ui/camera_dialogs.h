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
    // The window the dialogs open over (the main window).
    void SetParent(QWidget* parent) { parent_ = parent; }

    void VideoSource(VG_camera& camera) override;
    void VideoFormat(VG_camera& camera) override;
    void VideoDisplay(VG_camera& camera) override;
    void VideoCompression(VG_camera& camera) override;
    void PreviewWindowSize(VG_camera& camera, Settings& settings) override;

private:
    QWidget* parent_ = nullptr;
};

// "Preview Window Size": the check box and the two numbers; OK stores them, Cancel nothing.
// Without a stored size the numbers start at the size the preview has now.
class UserSizeDialog : public QDialog {
    Q_OBJECT
public:
    UserSizeDialog(Settings& settings, QSize current = {}, QWidget* parent = nullptr);
    void OnOK();

private:
    Settings& settings_;
    QCheckBox* useSize_;
    QLineEdit* width_;
    QLineEdit* height_;
};

}  // namespace vigilaro
