// The panel's look, pixel by pixel: each control is rendered into a picture and the rows and
// colours its drawing fixes are read back.

#include "ui/control_look.h"

#include <gtest/gtest.h>

#include <QImage>

#include <QPainter>
#include <cstdlib>

#include "support/qt_app.h"

namespace vigilaro {
namespace {

using test::EnsureQApplication;

// Every test in the suite shares the one QApplication that exists before the first test runs.
class ControlLookTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureQApplication(); }
};

// The widget as it appears over a magenta background, so untouched pixels show.
QImage Render(QWidget& w) {
    // RGB32 stores every pixel opaque, so read-back colours compare exactly with plain QColor
    // values.
    QImage image(w.size(), QImage::Format_RGB32);
    image.fill(QColor(255, 0, 255));
    // An empty QRegion renders the whole widget. Passing only DrawChildren leaves out the window
    // background, so magenta stays wherever the widget paints nothing.
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QColor Grey(int v) {
    return QColor(v, v, v);
}

// How many pixels have exactly this colour.
int Count(const QImage& image, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The comparison adds 0 or 1 for each pixel.
            n += image.pixelColor(x, y) == colour;
        }
    }
    return n;
}

// The smallest rectangle holding every pixel of this colour.
QRect Bounds(const QImage& image, const QColor& colour) {
    QRect r;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == colour) {
                // Uniting with a null QRect gives the other rectangle, so the first match starts
                // the bounds. With no match the result stays empty, which the tests check before
                // using it.
                r |= QRect(x, y, 1, 1);
            }
        }
    }
    return r;
}

TEST_F(ControlLookTest, ButtonFaceRowsAndTextColours) {
    MyButton button("Take A Picture");
    button.resize(120, 24);
    // The size is repeated as plain numbers, so the expected rows can be counted back from the
    // bottom edge.
    const int w = 120, h = 24;

    const QImage up = Render(button);
    // Rows down the left of the face, clear of the text: x = 4.
    const struct {
        int y;
        QColor colour;
    } rows[] = {{0, Qt::black},    {1, Grey(63)},     {2, Grey(112)},    {3, Grey(112)},
                {4, Grey(63)},     {5, Grey(15)},     {h - 6, Grey(15)}, {h - 5, Grey(32)},
                {h - 4, Grey(48)}, {h - 3, Grey(48)}, {h - 2, Grey(32)}, {h - 1, Qt::black}};
    // Reading down column 4, the top is a black frame line. A light bevel follows that peaks at
    // grey 112 on rows 2 and 3, then darkens to the face's grey 15. From h - 6 a lower bevel rises
    // to 48 and falls back to a black last row; for h = 24 that is rows 18 to 23.
    for (const auto& row : rows) {
        EXPECT_EQ(up.pixelColor(4, row.y), row.colour) << "row " << row.y;
    }
    // Columns 0 and w - 1 are the frame's sides, checked at the top, the middle and the bottom.
    for (int y : {2, h / 2, h - 2}) {
        EXPECT_EQ(up.pixelColor(0, y), QColor(Qt::black)) << y;
        EXPECT_EQ(up.pixelColor(w - 1, y), QColor(Qt::black)) << y;
    }
    // Enabled text is pure green (0,255,0) and disabled text dark red (150,0,0). A button at rest
    // must show none of the red.
    const QRect text = Bounds(up, QColor(0, 255, 0));
    ASSERT_FALSE(text.isEmpty());
    EXPECT_EQ(Count(up, QColor(150, 0, 0)), 0);

    // Pressed: the face moves one row down and the text one pixel right and down.
    button.setDown(true);
    const QImage down = Render(button);
    EXPECT_EQ(down.pixelColor(4, 2), Grey(63));
    EXPECT_EQ(down.pixelColor(4, 3), Grey(112));
    // The pressed bounds equal the resting ones moved by (1,1), so the glyphs and their size are
    // unchanged by the press.
    EXPECT_EQ(Bounds(down, QColor(0, 255, 0)), text.translated(1, 1));
    button.setDown(false);

    // Disabled: dark red text in its resting place, no green.
    button.setEnabled(false);
    const QImage off = Render(button);
    EXPECT_EQ(Count(off, QColor(0, 255, 0)), 0);
    // Disabled text sits exactly where the resting green text was, not at the pressed offset.
    EXPECT_EQ(Bounds(off, QColor(150, 0, 0)), text);
}

TEST_F(ControlLookTest, ButtonTextStaysOnTheFaceAtAnyFontSizeAndScale) {
    for (int points : {8, 12, 18}) {
        for (qreal ratio : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << points << " pt at x" << ratio);
            MyButton button("Video Compression");
            QFont font = LookFont();
            font.setPointSize(points);
            button.setFont(font);
            button.resize(button.sizeHint());
            // The picture holds the widget's size times ratio in device pixels, so every limit
            // below is scaled by ratio. At ratio 2 the text must start at least 10 device rows
            // below the top.
            QImage image(button.size() * ratio, QImage::Format_RGB32);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(255, 0, 255));
            button.render(&image);
            // The text's pixels lie inside the dark face, clear of the frame and the bevels,
            // and about as far from its top as from its bottom.
            const QRect text = Bounds(image, QColor(0, 255, 0));
            ASSERT_FALSE(text.isEmpty());
            const int h = image.height();
            EXPECT_GE(text.top(), static_cast<int>(5 * ratio));
            EXPECT_LE(text.bottom(), h - 1 - static_cast<int>(5 * ratio));
            EXPECT_GE(text.left(), static_cast<int>(2 * ratio));
            EXPECT_LE(text.right(), image.width() - 1 - static_cast<int>(2 * ratio));
            // The gap above the text and the gap below it may differ by at most 4 logical pixels,
            // which is 8 device rows at ratio 2.
            EXPECT_LE(std::abs(text.top() - (h - 1 - text.bottom())), static_cast<int>(4 * ratio));
        }
    }
}

TEST_F(ControlLookTest, CheckboxBoxFollowsItsStateAndEnabling) {
    MyCheckbox box("Preview On Top");
    box.resize(140, 16);
    // An unchecked box stays grey 49 inside. A checked box is filled with the text colour: green
    // when enabled, dark red when disabled.
    const struct {
        bool on, enabled;
        QColor inside, text;
    } cases[] = {
        {false, true, Grey(49), QColor(0, 255, 0)},
        {true, true, QColor(0, 255, 0), QColor(0, 255, 0)},
        {true, false, QColor(150, 0, 0), QColor(150, 0, 0)},
        {false, false, Grey(49), QColor(150, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "on " << c.on << " enabled " << c.enabled);
        box.SetOn(c.on);
        box.setEnabled(c.enabled);
        EXPECT_EQ(box.IsOn(), c.on);
        const QImage image = Render(box);
        // The three points, near the corner, in the middle and off-centre, all lie inside the box.
        for (QPoint p : {QPoint(2, 2), QPoint(9, 9), QPoint(5, 6)}) {
            EXPECT_EQ(image.pixelColor(p), c.inside) << p.x() << "," << p.y();
        }
        // The sunken edge is the same in every case: grey 127 and then black on the top-left, grey
        // 191 and then white on the right and bottom.
        EXPECT_EQ(image.pixelColor(0, 0), Grey(127));
        EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(10, 5), Grey(191));
        EXPECT_EQ(image.pixelColor(11, 5), QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(5, 11), QColor(Qt::white));
        // The text, right of the box, in the state's colour.
        const QImage right = image.copy(12, 0, image.width() - 12, image.height());
        EXPECT_GT(Count(right, c.text), 0);
        // The other state's colour must be absent, so the label shows exactly one colour.
        EXPECT_EQ(Count(right, c.text == QColor(0, 255, 0) ? QColor(150, 0, 0) : QColor(0, 255, 0)),
                  0);
    }

    // A click asks the owner; only SetOn changes the state.
    box.setEnabled(true);
    box.SetOn(false);
    box.click();
    // The state stays off after the click, so whoever owns the box must call SetOn for it to
    // change.
    EXPECT_FALSE(box.IsOn());
}

TEST_F(ControlLookTest, GroupFrameLeavesRoomForItsTitle) {
    MyGroupbox group("AVI Record");
    group.resize(200, 80);
    const QImage image = Render(group);
    const QColor frame(129, 210, 200);
    // For the 200 x 80 box, the frame's top line is at y 8 and its right and bottom lines at x 198
    // and y 78, one pixel short of the widget's edges. The pixels just beside each line are black.
    const int w = 198, y0 = 8, h = 70;
    EXPECT_EQ(image.pixelColor(0, y0), frame);
    EXPECT_EQ(image.pixelColor(3, y0), frame);
    EXPECT_EQ(image.pixelColor(3, y0 + 1), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(0, 40), frame);
    EXPECT_EQ(image.pixelColor(1, 40), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(100, y0 + h), frame);
    EXPECT_EQ(image.pixelColor(100, y0 + h + 1), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(w, 40), frame);
    EXPECT_EQ(image.pixelColor(w + 1, 40), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(w - 2, y0), frame);
    // The title in light blue interrupts the top line.
    const QRect title = Bounds(image, QColor(129, 210, 255));
    ASSERT_FALSE(title.isEmpty());
    // The title starts at least 5 pixels in, so the top line's corner stays visible to its left.
    EXPECT_GE(title.left(), 5);
    for (int x = title.left(); x <= title.right(); ++x) {
        EXPECT_NE(image.pixelColor(x, y0), frame) << x;
    }
}

// A dialog with a picture behind one changing label.
class Panel : public CBitmapDialog {
public:
    // The 8 x 8 gradient is tiled behind the label, so leftover pixels of an older text would
    // differ from a freshly painted panel.
    Panel() {
        QImage picture(8, 8, QImage::Format_RGB32);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                picture.setPixelColor(x, y, QColor(20 * x, 10 + 20 * y, 90));
            }
        }
        SetBitmap(picture, kTile);
        // The panel is the label's Qt parent, so the label is deleted along with it.
        label = new MyStaticClr(QString(), this);
        label->setGeometry(10, 10, 260, 20);
        resize(280, 40);
    }
    MyStaticClr* label;
};

TEST_F(ControlLookTest, ChangingLabelLeavesNoRemainsOfALongerText) {
    Panel shrunk;
    shrunk.label->setText("DIFFERENCE: 100.0 % of the picture changed");
    const QImage longText = Render(shrunk);
    shrunk.label->setText("TESTED: 7");
    // The reference is a second panel that only ever showed the short text. The shrunk panel must
    // match it pixel for pixel.
    Panel fresh;
    fresh.label->setText("TESTED: 7");
    const QImage after = Render(shrunk);
    EXPECT_NE(after, longText);
    EXPECT_EQ(after, Render(fresh));

    // Green text with its black shadow one and two pixels below right.
    const QRect green = Bounds(after, QColor(0, 255, 0));
    ASSERT_FALSE(green.isEmpty());
    bool shadow = false;
    for (int y = green.top(); y <= green.bottom() && !shadow; ++y) {
        for (int x = green.left(); x <= green.right() && !shadow; ++x) {
            if (after.pixelColor(x, y) == QColor(0, 255, 0) &&
                after.pixelColor(x + 2, y + 2) == QColor(Qt::black)) {
                shadow = true;
            }
        }
    }
    EXPECT_TRUE(shadow);
}

TEST_F(ControlLookTest, ALongFileNameLosesItsMiddleNotItsEnd) {
    Panel panel;
    const QString name = "/home/somebody/pictures/from/the/garden/camera/by/night/garden_0042.bmp";
    panel.label->setText(name);
    const QString shown = panel.label->ShownText();
    EXPECT_LT(shown.size(), name.size());
    // QChar 0x2026 is the horizontal ellipsis. It stands in for the cut middle while the start and
    // the file name stay.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("/home/")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("garden_0042.bmp")) << shown.toStdString();
    // A name that fits is shown unchanged, with no ellipsis.
    panel.label->setText("test.bmp");
    EXPECT_EQ(panel.label->ShownText(), "test.bmp");
}

TEST_F(ControlLookTest, BackgroundPictureTilesStretchesOrCentres) {
    QImage picture(4, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            picture.setPixelColor(x, y, QColor(60 * x, 80 * y, 200));
        }
    }
    CBitmapDialog dialog;
    dialog.resize(11, 7);
    // The plain colour is read before any picture is set; it is what a centred picture leaves
    // around itself.
    const QColor plain = Render(dialog).pixelColor(5, 3);

    dialog.SetBitmap(picture, CBitmapDialog::kTile);
    QImage image = Render(dialog);
    EXPECT_EQ(image.pixelColor(0, 0), picture.pixelColor(0, 0));
    // Tiling repeats the 4 x 3 picture from the origin. (5,4) maps to (5 mod 4, 4 mod 3) = (1,1),
    // and (10,6) maps to (2,0).
    EXPECT_EQ(image.pixelColor(5, 4), picture.pixelColor(1, 1));
    EXPECT_EQ(image.pixelColor(10, 6), picture.pixelColor(2, 0));

    dialog.SetBitmap(picture, CBitmapDialog::kCentre);
    image = Render(dialog);
    // (11 - 4) / 2 = 3 and (7 - 3) / 2 = 2: the picture's corner; outside it the plain dialog.
    EXPECT_EQ(image.pixelColor(3, 2), picture.pixelColor(0, 0));
    EXPECT_EQ(image.pixelColor(6, 4), picture.pixelColor(3, 2));
    EXPECT_EQ(image.pixelColor(0, 0), plain);
    EXPECT_EQ(image.pixelColor(7, 2), plain);

    dialog.resize(8, 6);
    dialog.SetBitmap(picture, CBitmapDialog::kStretch);
    image = Render(dialog);
    // Stretched to 8 x 6, the widget's corners show the picture's corners (0,0) and (3,2).
    EXPECT_EQ(image.pixelColor(0, 0), picture.pixelColor(0, 0));
    EXPECT_EQ(image.pixelColor(7, 5), picture.pixelColor(3, 2));

    // A picture that cannot be read leaves the plain dialog.
    EXPECT_FALSE(dialog.SetBitmap(":/no-such-picture.png", CBitmapDialog::kStretch));
    // A failed load also drops the stretched picture set before, as HasBitmap and the plain corner
    // pixel show.
    EXPECT_FALSE(dialog.HasBitmap());
    EXPECT_EQ(Render(dialog).pixelColor(0, 0), plain);
}

TEST_F(ControlLookTest, OwnDrawnControlsStayReachableAndNamed) {
    CBitmapDialog dialog;
    auto* button = new MyButton("Run Video", &dialog);
    auto* box = new MyCheckbox("Preview On Top", &dialog);
    auto* label = new MyStatic("AVI Filename:", &dialog);
    // StrongFocus lets both Tab and a mouse click give the own-drawn controls focus.
    EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(box->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(button->text(), "Run Video");
    EXPECT_EQ(label->text(), "AVI Filename:");
    EXPECT_TRUE(box->isCheckable());
    // Room for the text: a button as wide as its label and at least ten rows high.
    EXPECT_GT(button->sizeHint().width(), button->fontMetrics().horizontalAdvance("Run Video"));
    EXPECT_GE(button->sizeHint().height(), 10);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    // The dialog must be shown for the button to take focus. The press and release of Space on a
    // focused push button then count as one click.
    dialog.show();
    button->setFocus();
    test::PressKey(*button, Qt::Key_Space);
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace vigilaro
