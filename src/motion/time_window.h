#pragma once
// Hours of the day in which the detector tests and the file transfer starts: always, or inside
// one window plus an optional second one.

#include <cstdint>

#include "settings/settings_record.h"

namespace vigilaro {

// One copy of the window settings (the detector's or the file transfer's).
struct TimeWindowSettings {
    bool always = true;
    bool format24h = true;
    bool fromAm = true;  // 12h format: the start times are AM (else PM)
    bool toAm = true;    // 12h format: the end times are AM (else PM)
    int32_t fromHour = 0, fromMinute = 0, toHour = 0, toMinute = 0;
    bool second = false;
    int32_t from2Hour = 0, from2Minute = 0, to2Hour = 0, to2Minute = 0;
};

TimeWindowSettings DetectorWindow(const Settings& s);
TimeWindowSettings TransferWindow(const Settings& s);

// Minutes after midnight of a set time; in 12h format hour 12 is the first hour of its half.
int32_t WindowMinutes(int32_t hour, int32_t minute, bool format24h, bool am);

// True when minuteOfDay (0..1439) lies in a window: the start minute is inside, the end minute
// is not. A window whose end is before its start runs past midnight; one whose end equals its
// start is never active.
bool TimeActiveAt(const TimeWindowSettings& w, int32_t minuteOfDay);

// The local hour * 60 + minute now.
int32_t LocalMinuteOfDay();

// The tests of a settings record at the present local minute.
bool DetectorTimeActive(const Settings& s);
bool TransferTimeActive(const Settings& s);

}  // namespace vigilaro
