/*
 * Shows a codec block as three radio buttons with a quality spin box, then turns the selection
 * back into a block. The constructor decodes the block with CodecFromOptions, treating an empty
 * block as Motion-JPEG at 75. Choice builds a fresh block from H264Options, MotionJpegOptions or
 * UncompressedOptions. QtCodecChooser runs the dialog and overwrites the caller's block only on
 * OK.
 */
#include "ui/codec_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vigilaro {

CodecDialog::CodecDialog(const AviOptionsBlock& current, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Video Compression");
    // Compared with a default-built block; a match counts as no stored choice.
    const bool empty = current == AviOptionsBlock{};
    const AviCodecChoice choice = CodecFromOptions(empty ? MotionJpegOptions(75) : current);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Codec of the recorded clips:", this));
    mjpeg_ = new QRadioButton("Motion-JPEG (small files, every frame a JPEG picture)", this);
    uncompressed_ = new QRadioButton("Uncompressed (full quality, very large files)", this);
    h264_ = new QRadioButton("H.264 (MP4) (smallest files, for long recordings)", this);
    layout->addWidget(mjpeg_);
    auto* form = new QFormLayout;
    quality_ = new QSpinBox(this);
    quality_->setRange(1, 100);
    quality_->setSuffix(" %");
    quality_->setValue(choice.jpegQuality);
    quality_->setAccessibleName("Quality");
    form->addRow("Quality:", quality_);
    form->setContentsMargins(24, 0, 0, 0);
    layout->addLayout(form);
    layout->addWidget(uncompressed_);
    layout->addWidget(h264_);
    (choice.h264                     ? h264_
     : choice.codec == AviCodec::Dib ? uncompressed_
                                     : mjpeg_)
        ->setChecked(true);
    // The selection above puts H.264 first, then Dib as uncompressed, and anything else as
    // Motion-JPEG. The quality box is enabled only while Motion-JPEG is checked and follows that
    // button's toggled signal.
    quality_->setEnabled(mjpeg_->isChecked());
    connect(mjpeg_, &QRadioButton::toggled, quality_, &QSpinBox::setEnabled);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

AviOptionsBlock CodecDialog::Choice() const {
    if (h264_->isChecked()) {
        return H264Options();
    }
    // The quality is read only for Motion-JPEG; with the other codecs the spin box value is
    // ignored.
    return mjpeg_->isChecked() ? MotionJpegOptions(quality_->value()) : UncompressedOptions();
}

bool QtCodecChooser::Choose(AviOptionsBlock& options) {
    CodecDialog dialog(options);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // On Cancel the caller's block stays untouched.
    options = dialog.Choice();
    return true;
}

}  // namespace vigilaro
