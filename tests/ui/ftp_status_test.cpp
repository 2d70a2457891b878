// The transfer status window: pages of 14 lines, an empty line clears, lines before the first
// show are dropped, closing only hides.

#include "ui/ftp_status.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include "support/qt_app.h"

namespace vigilaro {
namespace {

QString Lines(int from, int to) {
    QString text;
    for (int i = from; i <= to; ++i) {
        text += QString("line %1\r\n").arg(i);
    }
    return text;
}

TEST(FtpStatus, FourteenLinesAPageAndAnEmptyLineClears) {
    test::EnsureQApplication();
    TransferStatusWindow status;
    status.AddStatusLine("before the window exists");
    EXPECT_EQ(status.Window(), nullptr);

    status.ShowForRun();
    ASSERT_NE(status.Window(), nullptr);
    FTP_Status& w = *status.Window();
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), "File Transfer Status");
    EXPECT_EQ(w.Content(), "");

    struct Case {
        int lines;
        QString shown;
    } cases[] = {{14, Lines(1, 14)}, {15, Lines(15, 15)}, {29, Lines(29, 29)}, {3, Lines(1, 3)}};
    for (const Case& c : cases) {
        status.AddStatusLine("");  // clears at any time
        for (int i = 1; i <= c.lines; ++i) {
            status.AddStatusLine("line " + std::to_string(i));
        }
        EXPECT_EQ(w.Content(), c.shown) << c.lines;
        EXPECT_EQ(w.findChild<QPlainTextEdit*>()->toPlainText(), QString(c.shown).remove('\r'));
    }

    w.reject();  // the close box or Esc
    EXPECT_FALSE(w.isVisible());
    status.AddStatusLine("line 4");  // the content lives on while hidden
    EXPECT_EQ(w.Content(), Lines(1, 4));
    status.ShowForRun();
    EXPECT_EQ(status.Window(), &w);  // one window for the whole run
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Content(), "");
    status.Hide();
    EXPECT_FALSE(w.isVisible());
}

}  // namespace
}  // namespace vigilaro
