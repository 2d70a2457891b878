// The active-hours controls bound to the detector's and to the file transfer's window settings:
// each control shows and stores its own setting, and a click corrects the times as each sheet
// does.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QWidget>

#include <functional>

#include "settings/settings_record.h"
#include "support/qt_app.h"
#include "ui/time_window_controls.h"

namespace vigilaro {
namespace {

void Name(QWidget* control, int id, const QString& accessible) {
    control->setObjectName(QStringLiteral("n%1").arg(id));
    control->setAccessibleName(accessible);
}

// The window's settings by name, so that a member pointer bound to the wrong setting shows.
struct Window {
    bool always, only, h24, h12, fromAm, fromPm, toAm, toPm, second;
    int32_t times[8];  // start h:m, end h:m, second start h:m, second end h:m
};

// md_ or tr_: the detector's or the file transfer's.
#define WINDOW_BY_NAME(s, p)                                                                \
    Window {                                                                                \
        s.p##window_always, s.p##window_only, s.p##window_24h, s.p##window_12h,             \
            s.p##window_from_am, s.p##window_from_pm, s.p##window_to_am, s.p##window_to_pm, \
            s.p##window2, {                                                                 \
            s.p##window_from_hour, s.p##window_from_minute, s.p##window_to_hour,            \
                s.p##window_to_minute, s.p##window2_from_hour, s.p##window2_from_minute,    \
                s.p##window2_to_hour, s.p##window2_to_minute                                \
        }                                                                                   \
    }

Window Detector(const Settings& s) {
    return WINDOW_BY_NAME(s, md_);
}

Window Transfer(const Settings& s) {
    return WINDOW_BY_NAME(s, tr_);
}

struct Binding {
    const char* name;
    const TimeWindowFields& fields;
    std::function<Window(const Settings&)> read;
    TimeWindowControls::Rewrite rewrite;
};

const Binding kBindings[] = {
    {"detector", kDetectorWindowFields, Detector, TimeWindowControls::Rewrite::kCorrected},
    {"transfer", kTransferWindowFields, Transfer, TimeWindowControls::Rewrite::kEvery},
};

constexpr int kTimeIds[8] = {1186, 1187, 1188, 1189, 2192, 2197, 2198, 2199};

QLineEdit* Edit(QWidget& page, int id) {
    return page.findChild<QLineEdit*>(QStringLiteral("n%1").arg(id));
}

TEST(TimeWindowControls, EachControlShowsAndStoresItsOwnSetting) {
    test::EnsureQApplication();
    for (const Binding& b : kBindings) {
        SCOPED_TRACE(b.name);
        Settings s;
        QWidget page;
        TimeWindowControls w(&page, s, b.fields, Name, b.rewrite);
        // Distinct values everywhere, and each pair away from the defaults.
        const TimeWindowFields& f = b.fields;
        s.*f.always = false;
        s.*f.only = true;
        s.*f.h24 = false;
        s.*f.h12 = true;
        s.*f.fromAm = false;
        s.*f.fromPm = true;
        s.*f.toAm = true;
        s.*f.toPm = false;
        s.*f.second = true;
        for (int i = 0; i < 4; ++i) {
            s.*f.hours[i] = 1 + 2 * i;
            s.*f.minutes[i] = 2 + 2 * i;
        }
        w.Show();
        const char* shown[8] = {"1", "02", "3", "04", "5", "06", "7", "08"};
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(Edit(page, kTimeIds[i])->text().toStdString(), shown[i]) << kTimeIds[i];
        }
        EXPECT_TRUE(w.only->isChecked() && w.h12->isChecked() && w.fromPm->isChecked() &&
                    w.toAm->isChecked() && w.second->isChecked());

        w.toPm->click();
        w.second->click();
        // Typed after the clicks: stored as typed, out of range or not.
        const char* typed[8] = {"11", "12", "13", "14", "15", "16", "17", "18"};
        for (int i = 0; i < 8; ++i) {
            Edit(page, kTimeIds[i])->setText(typed[i]);
        }
        w.Store();
        const Window got = b.read(s);
        EXPECT_FALSE(got.always);
        EXPECT_TRUE(got.only);
        EXPECT_FALSE(got.h24);
        EXPECT_TRUE(got.h12);
        EXPECT_FALSE(got.fromAm);
        EXPECT_TRUE(got.fromPm);
        EXPECT_FALSE(got.toAm);
        EXPECT_TRUE(got.toPm);
        EXPECT_FALSE(got.second);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(got.times[i], 11 + i) << kTimeIds[i];
        }
    }
}

// A record may have both or neither button of a pair set. Shown and left unchanged, it stays
// as it was, also on a second showing; "always" decides whether the times can be edited, as it
// decides whether they count.
TEST(TimeWindowControls, ARecordWithBothOrNeitherOfAPairSetIsKept) {
    test::EnsureQApplication();
    for (const Binding& b : kBindings) {
        for (const bool set : {true, false}) {
            SCOPED_TRACE(testing::Message() << b.name << (set ? " both set" : " neither set"));
            Settings s;
            QWidget page;
            TimeWindowControls w(&page, s, b.fields, Name, b.rewrite);
            w.Show();  // the defaults: one of each pair checked
            const TimeWindowFields& f = b.fields;
            for (bool Settings::*flag :
                 {f.always, f.only, f.h24, f.h12, f.fromAm, f.fromPm, f.toAm, f.toPm}) {
                s.*flag = set;
            }
            w.Show();
            for (QRadioButton* r :
                 {w.always, w.only, w.h24, w.h12, w.fromAm, w.fromPm, w.toAm, w.toPm}) {
                EXPECT_EQ(r->isChecked(), set) << r->accessibleName().toStdString();
            }
            EXPECT_EQ(w.hours[0]->isEnabled(), !set);
            EXPECT_EQ(w.fromAm->isEnabled(), !set);  // 12h unless 24h is set
            w.Store();
            const Window got = b.read(s);
            for (bool flag : {got.always, got.only, got.h24, got.h12, got.fromAm, got.fromPm,
                              got.toAm, got.toPm}) {
                EXPECT_EQ(flag, set);
            }
        }
    }
}

}  // namespace
}  // namespace vigilaro
