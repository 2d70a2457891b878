#pragma once
// "Video Compression": the clip codec, Motion-JPEG with a quality, uncompressed, or H.264 (which
// makes the clips MP4). The choice is kept as the 44-byte block of avi_codec_options. Main
// thread only.

#include <QDialog>

#include "picture/avi_file.h"

class QRadioButton;
class QSpinBox;

namespace vigilaro {

class CodecDialog : public QDialog {
    Q_OBJECT
public:
    // Shows the choice the block holds (Motion-JPEG at 75 for an empty one).
    explicit CodecDialog(const AviOptionsBlock& current, QWidget* parent = nullptr);
    // The block of the choice shown.
    AviOptionsBlock Choice() const;

private:
    QRadioButton* mjpeg_;
    QRadioButton* uncompressed_;
    QRadioButton* h264_;
    QSpinBox* quality_;
};

// The codec dialog as the clip writer of the network cameras asks for it.
class QtCodecChooser : public CodecChooser {
public:
    bool Choose(AviOptionsBlock& options) override;
};

}  // namespace vigilaro
