// The "AVI Recording" page: audio, frame rate and numbering of clips, the network cameras'
// picture duplication and the codec.

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "picture/avi_file.h"
#include "settings/settings_record.h"
#include "ui/codec_dialog.h"
#include "ui/settings_sheet.h"
#include "video/settings_sheet_actions.h"

namespace vigilaro {

namespace {

QLineEdit* NumberEdit(int id, const QString& name, QWidget* parent) {
    // The edit has no validator, so any text can be typed, and OnLeft does the parsing.
    auto* e = new QLineEdit(parent);
    e->setObjectName(QStringLiteral("control%1").arg(id));
    e->setAccessibleName(name);
    e->setMaximumWidth(56);
    return e;
}

}  // namespace

page_avi::page_avi(Settings& settings, SettingsSheetActions* actions, CodecChooser* chooser,
                   QWidget* parent)
    : SheetPage(QStringLiteral("AVI Recording"), parent), settings_(settings), actions_(actions) {
    // With no chooser given, the page makes one and keeps it in ownChooser_. chooser_ always
    // points at the chooser in use, and a chooser the caller passes in must outlive the page.
    if (chooser == nullptr) {
        ownChooser_ = std::make_unique<QtCodecChooser>();
        chooser = ownChooser_.get();
    }
    chooser_ = chooser;

    auto* layout = new QVBoxLayout(this);
    audio_ = new QCheckBox(QStringLiteral("Record the AVI with audio"), this);
    audio_->setObjectName(QStringLiteral("control1216"));
    audio_->setAccessibleName(audio_->text());
    layout->addWidget(audio_);

    auto* fpsRow = new QHBoxLayout;
    fps_ = NumberEdit(1217, QStringLiteral("frames per second"), this);
    fpsRow->addWidget(new QLabel(QStringLiteral("Record the AVI with"), this));
    fpsRow->addWidget(fps_);
    fpsRow->addWidget(new QLabel(QStringLiteral("frames per second"), this));
    fpsRow->addStretch(1);
    layout->addLayout(fpsRow);

    numbered_ = new QCheckBox(
        QStringLiteral("Add a number to the AVI filename and increment the number"), this);
    numbered_->setObjectName(QStringLiteral("control1237"));
    numbered_->setAccessibleName(numbered_->text());
    layout->addWidget(numbered_);
    auto* line =
        new QLabel(QStringLiteral("each time you press the 'Start AVI Record' button"), this);
    line->setContentsMargins(22, 0, 0, 0);
    layout->addWidget(line);

    auto* group = new QGroupBox(QStringLiteral("Additional Settings for IP-Cams"), this);
    auto* groupLayout = new QVBoxLayout(group);
    auto* dupRow = new QHBoxLayout;
    duplicate_ = NumberEdit(1213, QStringLiteral("Times duplicate each picture"), group);
    dupRow->addWidget(duplicate_);
    dupRow->addWidget(new QLabel(QStringLiteral("Times duplicate each picture"), group));
    dupRow->addStretch(1);
    groupLayout->addLayout(dupRow);
    codec_ = new QPushButton(QStringLiteral("Select the used AVI CODEC "), group);
    codec_->setObjectName(QStringLiteral("control1131"));
    codec_->setAccessibleName(codec_->text().trimmed());
    // With autoDefault off, a focused codec button does not become the dialog's default, so Enter
    // does not open the codec dialog.
    codec_->setAutoDefault(false);
    groupLayout->addWidget(codec_, 0, Qt::AlignLeft);
    layout->addWidget(group);
    layout->addStretch(1);

    connect(codec_, &QPushButton::clicked, this, &page_avi::ChooseCodec);
}

page_avi::~page_avi() = default;

void page_avi::OnShown() {
    audio_->setChecked(settings_.avi_audio);
    fps_->setText(QString::number(settings_.avi_fps));
    duplicate_->setText(QString::number(settings_.avi_ipcam_duplicate));
    numbered_->setChecked(settings_.avi_numbered);

    // Without actions: no camera and no driver.
    const ClipAbilities can =
        actions_ ? actions_->SelectedClipAbilities() : ClipAbilities{false, true};
    audio_->setEnabled(can.audio);
    // noSound only clears the box. The stored setting changes only if OnLeft passes the cleared
    // box on.
    if (can.noSound) {
        audio_->setChecked(false);
    }
    duplicate_->setEnabled(can.ipcam);
    codec_->setEnabled(can.ipcam);
}

void page_avi::OnLeft() {
    // With actions, ApplyClipChoices decides what gets stored: the audio box, the frame rate read
    // within 1 to 100, and the duplication count. With no actions, none of these three is stored
    // at all.
    if (actions_) {
        actions_->ApplyClipChoices(settings_, audio_->isChecked(),
                                   ReadIntegerInRange(fps_->text(), 1, 100),
                                   ReadInteger(duplicate_->text()));
    }
    // The numbering choice is stored whether or not actions are given.
    settings_.avi_numbered = numbered_->isChecked();
}

void page_avi::ChooseCodec() {
    // The dialog opens on the stored choice; a cancel keeps it. Every clip writer reads the
    // choice from the settings.
    AviOptionsBlock block =
        settings_.avi_codec_chosen ? settings_.avi_codec_options : AviOptionsBlock{};
    // A codec that CodecFromOptions does not recognise is handled like a cancel: the earlier
    // choice stays in place.
    if (chooser_->Choose(block) && CodecFromOptions(block).known) {
        settings_.avi_codec_options = block;
        settings_.avi_codec_chosen = true;
    }
}

}  // namespace vigilaro
