#include "ui/page_events.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "settings/toml_settings.h"
#include "ui/named_widget.h"
#include "ui/sheet_fields.h"

namespace vigilaro {

namespace {

QLineEdit* Edit(const QString& name, QWidget* parent, int width = 72) {
    auto* e = NamedWidget<QLineEdit>(name, parent);
    e->setMaximumWidth(width);
    return e;
}

QCheckBox* Box(const QString& text, QWidget* parent) {
    return NamedWidget<QCheckBox>(text, text, parent);
}

}  // namespace

page_events::page_events(EventsExtra& events, QWidget* parent)
    : SheetPage(QStringLiteral("Events"), parent), events_(events) {
    auto* layout = new QVBoxLayout(this);

    auto* camera = new QGroupBox(QStringLiteral("Camera offline"), this);
    auto* cameraForm = new QFormLayout(camera);
    offlineSeconds_ = Edit(QStringLiteral("Offline after seconds without a picture"), camera);
    cameraForm->addRow(QStringLiteral("Offline after (seconds without a picture)"),
                       offlineSeconds_);
    offlineProgram_ =
        Edit(QStringLiteral("Program to start when a camera is offline"), camera, QWIDGETSIZE_MAX);
    cameraForm->addRow(QStringLiteral("Program to start"), offlineProgram_);
    offlineMail_ =
        Box(QStringLiteral("E-mail when a camera is offline and when it is back"), camera);
    cameraForm->addRow(offlineMail_);
    layout->addWidget(camera);

    auto* light = new QGroupBox(QStringLiteral("Light switch"), this);
    auto* lightForm = new QFormLayout(light);
    lightGuard_ = Box(QStringLiteral("No detection when the light changes"), light);
    lightForm->addRow(lightGuard_);
    lightChangedPct_ = Edit(QStringLiteral("Share of the picture changed, percent"), light);
    lightForm->addRow(QStringLiteral("when at least (% of the picture changed)"), lightChangedPct_);
    lightStep_ = Edit(QStringLiteral("Brightness moved by more than"), light);
    lightForm->addRow(QStringLiteral("and its brightness moved by more than (0 to 255)"),
                      lightStep_);
    layout->addWidget(light);

    auto* disk = new QGroupBox(QStringLiteral("Disk"), this);
    auto* diskForm = new QFormLayout(disk);
    diskFreeMin_ = Edit(QStringLiteral("Keep free on the disk, MB"), disk);
    diskForm->addRow(QStringLiteral("Keep free (MB, 0: off)"), diskFreeMin_);
    ownFilesMax_ = Edit(QStringLiteral("Pictures and clips take at most, MB"), disk);
    diskForm->addRow(QStringLiteral("Pictures and clips take at most (MB, 0: off)"), ownFilesMax_);
    layout->addWidget(disk);

    auto* person = new QGroupBox(QStringLiteral("Person filter"), this);
    auto* personLayout = new QVBoxLayout(person);
    personFilter_ = Box(QStringLiteral("Look for a person in each detection picture"), person);
    personWait_ =
        Box(QStringLiteral("Program, e-mail and FTP only when a person was found"), person);
    personBoxes_ = Box(QStringLiteral("Draw boxes around the persons found"), person);
    personLayout->addWidget(personFilter_);
    personLayout->addWidget(personWait_);
    personLayout->addWidget(personBoxes_);
    layout->addWidget(person);
    layout->addStretch(1);
}

void page_events::OnShown() {
    offlineSeconds_->setText(QString::number(events_.offlineAfterSeconds));
    offlineProgram_->setText(QString::fromStdString(events_.offlineProgram));
    offlineMail_->setChecked(events_.offlineMail);
    lightGuard_->setChecked(events_.lightGuard);
    lightChangedPct_->setText(QString::number(events_.lightGuardChangedPct));
    lightStep_->setText(QString::number(events_.lightGuardBrightnessStep));
    diskFreeMin_->setText(QString::number(events_.diskFreeMinMb));
    ownFilesMax_->setText(QString::number(events_.ownFilesMaxMb));
    personFilter_->setChecked(events_.personFilter);
    personWait_->setChecked(events_.personFilterWait);
    personBoxes_->setChecked(events_.personFilterBoxes);
}

void page_events::OnLeft() {
    events_.offlineAfterSeconds = ReadIntegerInRange(offlineSeconds_->text(), 1, 86400);
    events_.offlineProgram = offlineProgram_->text().toStdString();
    events_.offlineMail = offlineMail_->isChecked();
    events_.lightGuard = lightGuard_->isChecked();
    events_.lightGuardChangedPct = ReadIntegerInRange(lightChangedPct_->text(), 1, 100);
    events_.lightGuardBrightnessStep = ReadIntegerInRange(lightStep_->text(), 0, 255);
    events_.diskFreeMinMb = ReadIntegerInRange(diskFreeMin_->text(), 0, INT32_MAX);
    events_.ownFilesMaxMb = ReadIntegerInRange(ownFilesMax_->text(), 0, INT32_MAX);
    events_.personFilter = personFilter_->isChecked();
    events_.personFilterWait = personWait_->isChecked();
    events_.personFilterBoxes = personBoxes_->isChecked();
}

}  // namespace vigilaro
