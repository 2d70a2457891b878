#pragma once
// The "Events" page of the Settings sheet: the guards of the [events] keys of vigilaro.toml
// (camera offline, light switch, disk floor and ceiling, person filter). It edits the copy it
// is given; the controller applies it and writes vigilaro.toml. Main thread only.

#include "ui/sheet2.h"

class QCheckBox;
class QLineEdit;

namespace vigilaro {

struct EventsExtra;

class page_events : public SheetPage {
    Q_OBJECT
public:
    explicit page_events(EventsExtra& events, QWidget* parent = nullptr);
    void OnShown() override;
    void OnLeft() override;

private:
    EventsExtra& events_;
    QLineEdit* offlineSeconds_;
    QLineEdit* offlineProgram_;
    QCheckBox* offlineMail_;
    QCheckBox* lightGuard_;
    QLineEdit* lightChangedPct_;
    QLineEdit* lightStep_;
    QLineEdit* diskFreeMin_;
    QLineEdit* ownFilesMax_;
    QCheckBox* personFilter_;
    QCheckBox* personWait_;
    QCheckBox* personBoxes_;
};

}  // namespace vigilaro
