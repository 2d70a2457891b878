// The camera's small dialogs: the clip codec choice and "Preview Window Size".

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "settings/settings_record.h"
#include "support/qt_app.h"
#include "ui/camera_dialogs.h"
#include "ui/codec_dialog.h"

namespace vigilaro {
namespace {

// An empty options block falls back to Motion JPEG at quality 75, and a stored block sets the
// quality spin box. ClipExtension gives .mp4 for H.264 whatever default it is handed; for other
// codecs it gives the default with a dot, ".avi" or ".mp4".
TEST(CodecDialog, ShowsTheStoredChoiceAndGivesTheBlockOfTheNewOne) {
    test::EnsureQApplication();
    CodecDialog fresh(AviOptionsBlock{});
    EXPECT_EQ(fresh.Choice(), MotionJpegOptions(75));

    CodecDialog stored(MotionJpegOptions(40));
    EXPECT_EQ(stored.findChild<QSpinBox*>()->value(), 40);
    // The radio buttons are told apart only by how their labels begin, since the dialog gives them
    // no other name the test can use.
    for (QRadioButton* b : stored.findChildren<QRadioButton*>()) {
        if (b->text().startsWith("Uncompressed")) {
            b->setChecked(true);
        }
    }
    // Uncompressed has no quality, so the spin box is switched off as soon as that choice is
    // checked.
    EXPECT_FALSE(stored.findChild<QSpinBox*>()->isEnabled());
    EXPECT_EQ(stored.Choice(), UncompressedOptions());

    // H.264 is kept as such and makes the clips MP4.
    for (QRadioButton* b : stored.findChildren<QRadioButton*>()) {
        if (b->text().startsWith("H.264 (MP4)")) {
            b->setChecked(true);
        }
    }
    EXPECT_EQ(stored.Choice(), H264Options());
    CodecDialog h264(H264Options());
    EXPECT_EQ(h264.Choice(), H264Options());
    EXPECT_STREQ(ClipExtension(h264.Choice(), "avi"), ".mp4");
    EXPECT_STREQ(ClipExtension(MotionJpegOptions(75), "avi"), ".avi");
    EXPECT_STREQ(ClipExtension(MotionJpegOptions(75), "mp4"), ".mp4");
}

TEST(UserSizeDialog, OkStoresTheNumbersTypedAndNothingBelowOne) {
    test::EnsureQApplication();
    struct Case {
        const char* width;
        const char* height;
        int32_t wantWidth;
        int32_t wantHeight;
    };
    // A valid pair is kept. Zero and non-numbers become 1. " 800x" keeps its leading number, 800,
    // while "-5" is raised to the lower limit of 1.
    for (const Case& c :
         {Case{"640", "480", 640, 480}, Case{"0", "abc", 1, 1}, Case{" 800x", "-5", 800, 1}}) {
        Settings s;
        UserSizeDialog dialog(s);
        // The box is checked first, so the stored view_user_size is expected to be on.
        dialog.findChild<QCheckBox*>()->setChecked(true);
        auto edits = dialog.findChildren<QLineEdit*>();
        ASSERT_EQ(edits.size(), 2);
        edits[0]->setText(c.width);
        edits[1]->setText(c.height);
        // OnOK is called directly, which stores the fields without running the dialog's event
        // loop.
        dialog.OnOK();
        EXPECT_TRUE(s.view_user_size);
        EXPECT_EQ(s.view_user_width, c.wantWidth) << c.width;
        EXPECT_EQ(s.view_user_height, c.wantHeight) << c.height;
    }
    Settings untouched;
    {
        UserSizeDialog dialog(untouched);
        dialog.findChildren<QLineEdit*>()[0]->setText("999");
        dialog.reject();  // closed without OK: nothing stored
    }
    // Comparing with a fresh Settings shows the typed 999 never reached the record.
    EXPECT_EQ(untouched.view_user_width, Settings{}.view_user_width);
}

TEST(UserSizeDialog, StartsFromThePreviewsSizeAndCancelStoresNothing) {
    test::EnsureQApplication();
    struct Case {
        int32_t storedWidth;
        int32_t storedHeight;
        QString wantWidth;
        QString wantHeight;
    };
    // Nothing stored yet: the size the preview has now, not 0 x 0.
    for (const Case& c : {Case{0, 0, "352", "288"}, Case{800, 600, "800", "600"}}) {
        Settings s;
        s.view_user_width = c.storedWidth;
        s.view_user_height = c.storedHeight;
        // The QSize is the preview's present size. It is shown only when the record holds 0 x 0; a
        // stored 800 x 600 wins over it.
        UserSizeDialog dialog(s, QSize(352, 288));
        const auto edits = dialog.findChildren<QLineEdit*>();
        ASSERT_EQ(edits.size(), 2);
        EXPECT_EQ(edits[0]->text(), c.wantWidth);
        EXPECT_EQ(edits[1]->text(), c.wantHeight);

        QPushButton* cancel = nullptr;
        for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
            // The '&' is stripped because Qt button texts may carry a mnemonic marker, as in
            // "&Cancel".
            if (b->text().remove('&') == "Cancel") {
                cancel = b;
            }
        }
        ASSERT_NE(cancel, nullptr);
        // The field and the box are changed before Cancel, so storing on Cancel would show up in
        // the width and the flag checked below.
        edits[0]->setText("1");
        dialog.findChild<QCheckBox*>()->setChecked(true);
        cancel->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(s.view_user_width, c.storedWidth);
        EXPECT_FALSE(s.view_user_size);
    }
}

}  // namespace
}  // namespace vigilaro
