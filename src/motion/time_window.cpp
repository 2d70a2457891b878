/*
 * Decides whether a minute of the day lies in the detector's or the file transfer's time windows.
 * The fields of a settings record are copied into a TimeWindowSettings. Each window's start and
 * end are turned into minutes after midnight. InWindow then tests the minute against the first
 * window and, if that one is set, the second.
 */
#include "motion/time_window.h"

#include <ctime>

namespace vigilaro {

namespace {

bool InWindow(int32_t from, int32_t to, int32_t now) {
    if (from < to) {
        // Example: from 8:00 (480) to 17:00 (1020) holds the minutes 480 up to 1019.
        return from <= now && now < to;
    }
    // Example: from 22:00 (1320) to 6:00 (360) holds 1380 (23:00) and 300 (5:00) but not 720
    // (12:00).
    if (from > to) {
        // The night: from the start to midnight and from midnight to the end.
        return now >= from || now < to;
    }
    return false;
}

}  // namespace

TimeWindowSettings DetectorWindow(const Settings& s) {
    // The braces fill TimeWindowSettings in declaration order, so the order here must follow the
    // struct's fields.
    return {s.md_window_always,     s.md_window_24h,          s.md_window_from_am,
            s.md_window_to_am,      s.md_window_from_hour,    s.md_window_from_minute,
            s.md_window_to_hour,    s.md_window_to_minute,    s.md_window2,
            s.md_window2_from_hour, s.md_window2_from_minute, s.md_window2_to_hour,
            s.md_window2_to_minute};
}

TimeWindowSettings TransferWindow(const Settings& s) {
    return {s.tr_window_always,     s.tr_window_24h,          s.tr_window_from_am,
            s.tr_window_to_am,      s.tr_window_from_hour,    s.tr_window_from_minute,
            s.tr_window_to_hour,    s.tr_window_to_minute,    s.tr_window2,
            s.tr_window2_from_hour, s.tr_window2_from_minute, s.tr_window2_to_hour,
            s.tr_window2_to_minute};
}

int32_t WindowMinutes(int32_t hour, int32_t minute, bool format24h, bool am) {
    if (format24h) {
        return hour * 60 + minute;
    }
    const int32_t half = am ? 0 : 720;
    // In 12h format, 12:30 AM gives 30, 12:30 PM gives 750 and 1:00 PM gives 780.
    return (hour == 12 ? minute : hour * 60 + minute) + half;
}

bool TimeActiveAt(const TimeWindowSettings& w, int32_t now) {
    if (w.always) {
        return true;
    }
    // The second window has no AM/PM of its own: it takes the first window's choices.
    const int32_t from1 = WindowMinutes(w.fromHour, w.fromMinute, w.format24h, w.fromAm);
    const int32_t to1 = WindowMinutes(w.toHour, w.toMinute, w.format24h, w.toAm);
    if (InWindow(from1, to1, now)) {
        return true;
    }
    if (!w.second) {
        return false;
    }
    const int32_t from2 = WindowMinutes(w.from2Hour, w.from2Minute, w.format24h, w.fromAm);
    const int32_t to2 = WindowMinutes(w.to2Hour, w.to2Minute, w.format24h, w.toAm);
    return InWindow(from2, to2, now);
}

int32_t LocalMinuteOfDay() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r is the reentrant POSIX form, so callers on different threads get results of
    // their own.
    localtime_r(&now, &local);
    return local.tm_hour * 60 + local.tm_min;
}

bool DetectorTimeActive(const Settings& s) {
    return TimeActiveAt(DetectorWindow(s), LocalMinuteOfDay());
}

bool TransferTimeActive(const Settings& s) {
    return TimeActiveAt(TransferWindow(s), LocalMinuteOfDay());
}

}  // namespace vigilaro
