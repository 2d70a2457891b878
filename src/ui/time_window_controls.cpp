/*
 * Builds the active-hours radio buttons, check box and time edits on a page and moves their values
 * to and from one copy of the window settings, chosen through a TimeWindowFields table of member
 * pointers. The two tables point the same set of controls at the detector's md_ fields or the
 * transfer's tr_ fields. Show copies the settings into the controls and Store copies them back.
 * Each radio click runs CheckTimes and then ApplyEnables, so the edits are brought into the range
 * of the selected format before the enables follow the new choice.
 */
#include "ui/time_window_controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>

#include "ui/sheet_fields.h"

namespace vigilaro {

// Hours and minutes list start, end, second start, second end, matching the hours and minutes edit
// arrays index by index.
const TimeWindowFields kDetectorWindowFields = {
    &Settings::md_window_always,
    &Settings::md_window_only,
    &Settings::md_window_24h,
    &Settings::md_window_12h,
    &Settings::md_window_from_am,
    &Settings::md_window_from_pm,
    &Settings::md_window_to_am,
    &Settings::md_window_to_pm,
    &Settings::md_window2,
    {&Settings::md_window_from_hour, &Settings::md_window_to_hour, &Settings::md_window2_from_hour,
     &Settings::md_window2_to_hour},
    {&Settings::md_window_from_minute, &Settings::md_window_to_minute,
     &Settings::md_window2_from_minute, &Settings::md_window2_to_minute},
};

const TimeWindowFields kTransferWindowFields = {
    &Settings::tr_window_always,
    &Settings::tr_window_only,
    &Settings::tr_window_24h,
    &Settings::tr_window_12h,
    &Settings::tr_window_from_am,
    &Settings::tr_window_from_pm,
    &Settings::tr_window_to_am,
    &Settings::tr_window_to_pm,
    &Settings::tr_window2,
    {&Settings::tr_window_from_hour, &Settings::tr_window_to_hour, &Settings::tr_window2_from_hour,
     &Settings::tr_window2_to_hour},
    {&Settings::tr_window_from_minute, &Settings::tr_window_to_minute,
     &Settings::tr_window2_from_minute, &Settings::tr_window2_to_minute},
};

namespace {

// Setting the cursor back to 0 shows the start of the text in the narrow 40-pixel field.
void SetText(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    edit->setCursorPosition(0);
}

}  // namespace

TimeWindowControls::TimeWindowControls(QWidget* page, Settings& settings,
                                       const TimeWindowFields& fields, Namer namer, Rewrite rewrite)
    : QObject(page), settings_(settings), fields_(fields), rewrite_(rewrite) {
    // Every control goes through the page's namer, so its number and screen-reader name follow the
    // same scheme as the page's other controls.
    auto radio = [&](int id, const QString& text, const QString& accessible) {
        auto* r = new QRadioButton(text, page);
        namer(r, id, accessible);
        return r;
    };
    // Made in reading order.
    auto edit = [&](int id, const QString& accessible) {
        auto* e = new QLineEdit(page);
        namer(e, id, accessible);
        e->setFixedWidth(40);
        return e;
    };
    always = radio(2114, QStringLiteral("always"), QStringLiteral("always"));
    only = radio(1185, QStringLiteral("only from"), QStringLiteral("only from"));
    hours[0] = edit(1186, QStringLiteral("Start hour"));
    minutes[0] = edit(1187, QStringLiteral("Start minute"));
    fromAm = radio(1190, QStringLiteral("AM"), QStringLiteral("Start AM"));
    fromPm = radio(1191, QStringLiteral("PM"), QStringLiteral("Start PM"));
    hours[1] = edit(1188, QStringLiteral("End hour"));
    minutes[1] = edit(1189, QStringLiteral("End minute"));
    toAm = radio(1195, QStringLiteral("AM"), QStringLiteral("End AM"));
    toPm = radio(1196, QStringLiteral("PM"), QStringLiteral("End PM"));
    second = new QCheckBox(QStringLiteral("and from"), page);
    namer(second, 1223, QStringLiteral("and from"));
    hours[2] = edit(2192, QStringLiteral("Second start hour"));
    minutes[2] = edit(2197, QStringLiteral("Second start minute"));
    hours[3] = edit(2198, QStringLiteral("Second end hour"));
    minutes[3] = edit(2199, QStringLiteral("Second end minute"));
    h24 = radio(1193, QStringLiteral("24h format"), QStringLiteral("24h format"));
    h12 = radio(1194, QStringLiteral("12h format"), QStringLiteral("12h format"));

    // Each pair gets its own QButtonGroup, owned by this object; an exclusive group clears the
    // other button of a pair when one is clicked. The order here is the order Show's shown array
    // relies on.
    const std::pair<QRadioButton*, QRadioButton*> pairs[4] = {
        {always, only}, {h24, h12}, {fromAm, fromPm}, {toAm, toPm}};
    for (int i = 0; i < 4; ++i) {
        pairs_[i] = new QButtonGroup(this);
        pairs_[i]->addButton(pairs[i].first);
        pairs_[i]->addButton(pairs[i].second);
    }
    // Every click first brings the times into the range of the format now selected.
    for (QRadioButton* r : {always, only, h24, h12, fromAm, fromPm, toAm, toPm}) {
        connect(r, &QRadioButton::clicked, this, [this] {
            CheckTimes();
            ApplyEnables();
        });
    }
}

void TimeWindowControls::Show() {
    const Settings& s = settings_;
    const TimeWindowFields& f = fields_;
    // The entries follow the order of pairs_, and buttons[0] and buttons[1] are expected to be the
    // first and second button added to each group.
    const std::pair<bool, bool> shown[4] = {{s.*f.always, s.*f.only},
                                            {s.*f.h24, s.*f.h12},
                                            {s.*f.fromAm, s.*f.fromPm},
                                            {s.*f.toAm, s.*f.toPm}};
    for (int i = 0; i < 4; ++i) {
        // An exclusive group would refuse to show both or neither.
        const QList<QAbstractButton*> buttons = pairs_[i]->buttons();
        pairs_[i]->setExclusive(false);
        buttons[0]->setChecked(shown[i].first);
        buttons[1]->setChecked(shown[i].second);
        pairs_[i]->setExclusive(true);
    }
    second->setChecked(s.*f.second);
    for (int i = 0; i < 4; ++i) {
        // Hours are shown plain and minutes with two digits: 7 and 5 show as "7" and "05".
        SetText(hours[i], ShowInteger(s.*f.hours[i]));
        SetText(minutes[i], ShowMinute(s.*f.minutes[i]));
    }
    ApplyEnables();
}

void TimeWindowControls::Store() {
    Settings& s = settings_;
    const TimeWindowFields& f = fields_;
    s.*f.always = always->isChecked();
    s.*f.only = only->isChecked();
    s.*f.h24 = h24->isChecked();
    s.*f.h12 = h12->isChecked();
    s.*f.fromAm = fromAm->isChecked();
    s.*f.fromPm = fromPm->isChecked();
    s.*f.toAm = toAm->isChecked();
    s.*f.toPm = toPm->isChecked();
    s.*f.second = second->isChecked();
    for (int i = 0; i < 4; ++i) {
        // No digits store 0, and reading stops at the first non-digit, so "9:30" typed into an
        // hour field stores 9.
        s.*f.hours[i] = ReadInteger(hours[i]->text());
        s.*f.minutes[i] = ReadInteger(minutes[i]->text());
    }
}

// In the 12h format an hour "0" reads 0, is clamped to 1 and rewritten; "75" minutes become "59".
// With kCorrected an in-range "07" stays as typed, and so does "abc" in the 24h format, since it
// reads 0, which is in range. With kEvery they become "7" and "0".
void TimeWindowControls::CheckTimes() {
    // The clicked signal comes after the button has changed state, so h12 already shows the format
    // just chosen.
    const bool twelve = h12->isChecked();
    const int32_t lowest = twelve ? 1 : 0;
    const int32_t highest = twelve ? 12 : 23;
    const bool every = rewrite_ == Rewrite::kEvery;
    for (int i = 0; i < 4; ++i) {
        const int32_t hour = ReadInteger(hours[i]->text());
        const int32_t h = std::clamp(hour, lowest, highest);
        if (every || h != hour) {
            SetText(hours[i], ShowInteger(h));
        }
        const int32_t minute = ReadInteger(minutes[i]->text());
        const int32_t m = std::clamp(minute, 0, 59);
        if (every || m != minute) {
            SetText(minutes[i], ShowMinute(m));
        }
    }
}

void TimeWindowControls::ApplyEnables() {
    // "always" decides whether the window counts at all, so it decides here too, even for a
    // record with both or neither of the pair set.
    const bool timed = !always->isChecked();
    // The casts let one initializer list hold both radio buttons and a check box.
    for (QWidget* w :
         {static_cast<QWidget*>(h24), static_cast<QWidget*>(h12), static_cast<QWidget*>(second)}) {
        w->setEnabled(timed);
    }
    for (int i = 0; i < 4; ++i) {
        hours[i]->setEnabled(timed);
        minutes[i]->setEnabled(timed);
    }
    // AM/PM follows h24, not h12, so a record with neither format set still enables AM/PM while
    // timed.
    const bool ampm = timed && !h24->isChecked();
    for (QRadioButton* r : {fromAm, fromPm, toAm, toPm}) {
        r->setEnabled(ampm);
    }
}

}  // namespace vigilaro
