/*
 * Builds a capture camera's driver dialogs from what its back end reports, plus the preview size
 * dialog. Video Source turns each control the back end lists into an editor whose changes go to
 * the back end at once, so Close has nothing to apply or undo. Video Format lists the back end's
 * format choices and sets one only on OK. Video Compression edits the single codec block in the
 * camera table's settings. Preview Window Size hands the settings and the current preview size to
 * UserSizeDialog, which writes the settings only in OnOK.
 */
#include "ui/camera_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "settings/settings_record.h"
#include "ui/codec_dialog.h"
#include "video/camera_table.h"
#include "video/vg_camera.h"

namespace vigilaro {

namespace {

// Decimal digits at the start of a text; no digits gives 0.
int LeadingNumber(const QString& text) {
    int value = 0;
    const QString t = text.trimmed();
    for (QChar c : t) {
        // Stops at the first non-digit, and also once the value passes 100000, so the result is at
        // most 1000009 and the int cannot overflow: "640x480" gives 640, "12345678" gives 123456,
        // and "abc" gives 0.
        if (!c.isDigit() || value > 100000) {
            break;
        }
        value = value * 10 + c.digitValue();
    }
    return value;
}

// Builds the editor for one control. Each editor calls backend.SetControl with the control's id on
// every change, and its lambda holds the back end by reference for as long as the editor lives
// inside VideoSource's modal dialog.
QWidget* ControlEditor(CaptureBackend& backend, const CaptureControl& c, QWidget* parent) {
    switch (c.kind) {
        case CaptureControl::Kind::Boolean: {
            auto* box = new QCheckBox(parent);
            // Any nonzero value shows as checked. The handler is connected only after this, so
            // building the box sends nothing, and each toggle sends 1 or 0.
            box->setChecked(c.value != 0);
            box->setAccessibleName(QString::fromStdString(c.name));
            QObject::connect(box, &QCheckBox::toggled, [&backend, id = c.id](bool on) {
                backend.SetControl(id, on ? 1 : 0);
            });
            return box;
        }
        case CaptureControl::Kind::Menu: {
            auto* combo = new QComboBox(parent);
            // Each item carries its value as data, and the item whose value equals the current one
            // is selected. If none matches, Qt keeps the first item added as the current one.
            for (const auto& [value, name] : c.menu) {
                combo->addItem(QString::fromStdString(name), value);
                if (value == c.value) {
                    combo->setCurrentIndex(combo->count() - 1);
                }
            }
            combo->setAccessibleName(QString::fromStdString(c.name));
            // Connected only after the list is filled, so the index changes made while filling
            // send nothing to the device.
            QObject::connect(combo, &QComboBox::currentIndexChanged, [&backend, combo, id = c.id] {
                backend.SetControl(id, combo->currentData().toInt());
            });
            return combo;
        }
        case CaptureControl::Kind::Button: {
            auto* button = new QPushButton(QString::fromStdString(c.name), parent);
            QObject::connect(button, &QPushButton::clicked,
                             [&backend, id = c.id] { backend.SetControl(id, 1); });
            return button;
        }
        // Integer controls and any unlisted kind get a slider and a spin box that share the range,
        // step and value and mirror each other. Setting an equal value emits nothing, so the
        // mirroring stops after one round.
        case CaptureControl::Kind::Integer:
        default: {
            auto* row = new QWidget(parent);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* slider = new QSlider(Qt::Horizontal, row);
            auto* spin = new QSpinBox(row);
            slider->setRange(c.minimum, c.maximum);
            slider->setSingleStep(c.step);
            slider->setValue(c.value);
            spin->setRange(c.minimum, c.maximum);
            spin->setSingleStep(c.step);
            spin->setValue(c.value);
            slider->setAccessibleName(QString::fromStdString(c.name));
            spin->setAccessibleName(QString::fromStdString(c.name) + " value");
            QObject::connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
            QObject::connect(spin, &QSpinBox::valueChanged, slider, &QSlider::setValue);
            // Only the spin box talks to the back end, so a slider move reaches the device once,
            // by way of the spin box.
            QObject::connect(spin, &QSpinBox::valueChanged,
                             [&backend, id = c.id](int v) { backend.SetControl(id, v); });
            layout->addWidget(slider, 1);
            layout->addWidget(spin);
            return row;
        }
    }
}

}  // namespace

void QtCameraDialogs::VideoSource(VG_camera& camera) {
    CaptureBackend* backend = camera.Backend();
    // Without a back end there is nothing to show, so no dialog opens.
    if (!backend) {
        return;
    }
    QDialog dialog(parent_);
    dialog.setWindowTitle("Video Source");
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    const auto controls = backend->Controls();
    for (const CaptureControl& c : controls) {
        form->addRow(QString::fromStdString(c.name), ControlEditor(*backend, c, &dialog));
    }
    // With an empty list, the form holds only this note.
    if (controls.empty()) {
        form->addRow(new QLabel("This device offers no settings.", &dialog));
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.setMinimumWidth(420);
    // Changes were applied as they were made, so Close only dismisses the dialog.
    dialog.exec();
}

void QtCameraDialogs::VideoFormat(VG_camera& camera) {
    CaptureBackend* backend = camera.Backend();
    if (!backend) {
        return;
    }
    QDialog dialog(parent_);
    dialog.setWindowTitle("Video Format");
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    auto* sizes = new QComboBox(&dialog);
    sizes->setAccessibleName("Frame size");
    const CaptureFormatChoice current = backend->CurrentFormat();
    const auto choices = backend->FormatChoices();
    for (size_t i = 0; i < choices.size(); ++i) {
        const CaptureFormatChoice& c = choices[i];
        // Each item's data is its index into choices, so the selection maps back to the exact
        // choice even when two entries read the same.
        sizes->addItem(
            QString("%1 x %2, %3").arg(c.width).arg(c.height).arg(QString::fromStdString(c.format)),
            static_cast<int>(i));
        // Preselects an entry whose size matches the current one and whose format matches too.
        // When the current format is "RGB24", any format at that size matches, and with several
        // matches the last one wins.
        if (c.width == current.width && c.height == current.height &&
            (c.format == current.format || current.format == "RGB24")) {
            sizes->setCurrentIndex(sizes->count() - 1);
        }
    }
    form->addRow("Format:", sizes);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // SetFormat runs only on OK with an entry selected. An empty list leaves the index at -1 and
    // nothing is set.
    if (dialog.exec() == QDialog::Accepted && sizes->currentIndex() >= 0) {
        backend->SetFormat(choices[static_cast<size_t>(sizes->currentData().toInt())]);
    }
}

void QtCameraDialogs::VideoDisplay(VG_camera&) {
    // Neither back end has a display of its own; the button stays disabled.
}

void QtCameraDialogs::VideoCompression(VG_camera& camera) {
    // The clips of every camera use the one stored codec choice.
    Settings& s = camera.Table().settings();
    // Until a choice is stored, a default block goes in, which CodecDialog shows as Motion-JPEG at
    // 75. OK stores the block and marks it chosen; Cancel changes nothing.
    CodecDialog dialog(s.avi_codec_chosen ? s.avi_codec_options : AviOptionsBlock{}, parent_);
    if (dialog.exec() == QDialog::Accepted) {
        s.avi_codec_options = dialog.Choice();
        s.avi_codec_chosen = true;
    }
}

void QtCameraDialogs::PreviewWindowSize(VG_camera& camera, Settings& settings) {
    // Both start at 0. If GetPreviewSize leaves them so, the QSize is empty and the dialog shows
    // the stored numbers.
    int width = 0, height = 0;
    camera.GetPreviewSize(width, height);
    UserSizeDialog dialog(settings, QSize(width, height), parent_);
    dialog.exec();
}

UserSizeDialog::UserSizeDialog(Settings& settings, QSize current, QWidget* parent)
    : QDialog(parent), settings_(settings) {
    setWindowTitle("Preview Window Size");
    auto* layout = new QVBoxLayout(this);
    useSize_ = new QCheckBox("Show the preview window in this resolution", this);
    useSize_->setChecked(settings.view_user_size);
    layout->addWidget(useSize_);
    auto* row = new QHBoxLayout;
    // A stored size wins over the current preview size: stored 320x240 shows 320 and 240, while
    // stored 0x0 with a 640x480 preview shows 640 and 480. With neither, the stored numbers show
    // as they are.
    const bool stored = settings.view_user_width > 0 && settings.view_user_height > 0;
    const QSize shown = stored || current.isEmpty()
                            ? QSize(settings.view_user_width, settings.view_user_height)
                            : current;
    width_ = new QLineEdit(QString::number(shown.width()), this);
    height_ = new QLineEdit(QString::number(shown.height()), this);
    width_->setAccessibleName("Width");
    height_->setAccessibleName("Height");
    row->addWidget(new QLabel("Width", this));
    row->addWidget(width_);
    row->addWidget(new QLabel("X Height", this));
    row->addWidget(height_);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK is the default, so Enter stores the size.
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    // accepted goes to OnOK, which stores the values and then calls accept itself.
    connect(buttons, &QDialogButtonBox::accepted, this, &UserSizeDialog::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void UserSizeDialog::OnOK() {
    settings_.view_user_size = useSize_->isChecked();
    // Text is parsed by LeadingNumber and floored at 1: "800px" gives 800, "" or "abc" gives 1.
    // The numbers are stored even when the check box is off.
    settings_.view_user_width = std::max(1, LeadingNumber(width_->text()));
    settings_.view_user_height = std::max(1, LeadingNumber(height_->text()));
    accept();
}

}  // namespace vigilaro
