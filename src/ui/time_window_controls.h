#pragma once
// The active-hours controls of a settings page: "always" or "only from" a start to an end time,
// AM/PM for each, the 24h/12h format and "and from" a second window. The motion detector's
// sheet and the File-transfer sheet both have them, each bound to its own copy of the window
// settings; the group makes the controls and keeps their rules, the page lays them out.
// Main thread only.

#include <QObject>
#include <QString>

#include <cstdint>

#include "settings/settings_record.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace vigilaro {

// Where one copy of the window settings lives in the record.
struct TimeWindowFields {
    bool Settings::*always;
    bool Settings::*only;
    bool Settings::*h24;
    bool Settings::*h12;
    bool Settings::*fromAm;
    bool Settings::*fromPm;
    bool Settings::*toAm;
    bool Settings::*toPm;
    bool Settings::*second;
    int32_t Settings::*hours[4];    // start, end, second start, second end
    int32_t Settings::*minutes[4];  // the same order
};

extern const TimeWindowFields kDetectorWindowFields;
extern const TimeWindowFields kTransferWindowFields;

class TimeWindowControls : public QObject {
public:
    // Gives a control its number (the object name the page's other controls carry too) and
    // the name a screen reader says.
    using Namer = void (*)(QWidget* control, int id, const QString& accessibleName);
    // What a click writes back into the time fields: only those whose value it corrected, or
    // every field, shown again as a number and a two-digit minute.
    enum class Rewrite { kCorrected, kEvery };

    // The controls are children of page.
    TimeWindowControls(QWidget* page, Settings& settings, const TimeWindowFields& fields,
                       Namer namer, Rewrite rewrite);

    // From the settings, each radio button as stored (a record may have both or neither of a
    // pair set); then the enable rules.
    void Show();
    // Into the settings; the times as typed, since only clicks bring them into range.
    void Store();
    // Hours into the range of the format now selected (0..23 or 1..12), minutes into 0..59.
    void CheckTimes();
    // Everything but "always" and "only from" works only with "only from"; AM/PM only in the
    // 12h format.
    void ApplyEnables();

    QRadioButton* always;
    QRadioButton* only;
    QRadioButton* h24;
    QRadioButton* h12;
    QRadioButton* fromAm;
    QRadioButton* fromPm;
    QRadioButton* toAm;
    QRadioButton* toPm;
    QCheckBox* second;
    QLineEdit* hours[4];    // start, end, second start, second end
    QLineEdit* minutes[4];  // the same order

private:
    Settings& settings_;
    TimeWindowFields fields_;
    Rewrite rewrite_;
    QButtonGroup* pairs_[4];  // always/only, 24h/12h, start AM/PM, end AM/PM
};

}  // namespace vigilaro
