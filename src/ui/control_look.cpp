/*
 * Paints a dark panel look by hand in each control's own paintEvent, all using LookFont. Buttons
 * get a grey bevel with green text, check boxes a small box lit when on, group boxes a two-colour
 * frame broken by the title, and labels a shadow. Lines go through Line and text through TextAt,
 * and every shadow is the same text drawn black one and two pixels off before the coloured copy.
 * CBitmapDialog paints a picture behind a dialog, stretched, centred or tiled.
 */
#include "ui/control_look.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace vigilaro {

namespace {

const QColor kGreen(0, 255, 0);
const QColor kDarkRed(150, 0, 0);

// A one-pixel line that includes its start and leaves out its end point. Every line of this look
// is horizontal or vertical; a filled rectangle keeps it crisp at any scaling.
void Line(QPainter& p, int x1, int y1, int x2, int y2, const QColor& colour) {
    // Only rightward or downward lines are drawn; diagonal, zero-length or reversed ones draw
    // nothing. For example, Line(p, 0, 0, 4, 0, c) fills x 0 to 3.
    if (y1 == y2 && x2 > x1) {
        p.fillRect(QRect(x1, y1, x2 - x1, 1), colour);
    } else if (x1 == x2 && y2 > y1) {
        p.fillRect(QRect(x1, y1, 1, y2 - y1), colour);
    }
}

// Text with its top left corner at (x, y).
void TextAt(QPainter& p, int x, int y, const QString& text, const QColor& colour) {
    p.setPen(colour);
    // drawText places the baseline, so adding the ascent puts the text's top at y.
    p.drawText(QPoint(x, y + p.fontMetrics().ascent()), text);
}

// The dotted frame of the control that has the keyboard focus, once the keyboard has moved it.
void FocusFrame(QPainter& p, const QWidget& w, const QRect& r) {
    // Needs both focus and the window's keyboard-focus-change attribute, so focus given by a mouse
    // click shows no frame.
    if (!w.hasFocus() || !w.window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        return;
    }
    QPen pen(QColor(0, 190, 0), 1, Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
}

}  // namespace

QFont LookFont() {
    // The desktop's sans-serif font, bold, at the small size of the panel.
    QFont font = QApplication::font();
    font.setFamily(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    font.setBold(true);
    return font;
}

CBitmapDialog::CBitmapDialog(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}

bool CBitmapDialog::SetBitmap(const QString& resource, int mode) {
    QImage picture(resource);
    SetBitmap(picture, mode);
    // Even a failed load sets the null picture, which returns the dialog to Qt's plain background;
    // the return value reports the failure.
    return !picture.isNull();
}

void CBitmapDialog::SetBitmap(const QImage& picture, int mode) {
    bitmap_ = picture;
    mode_ = mode;
    update();
}

void CBitmapDialog::EraseBackground(QPainter& p) {
    // Without a picture Qt's own background stays: a plain dialog.
    if (bitmap_.isNull()) {
        return;
    }
    const int w = width();
    const int h = height();
    const int bw = bitmap_.width();
    const int bh = bitmap_.height();
    switch (mode_) {
        case kStretch:
            p.drawImage(QRect(0, 0, w, h), bitmap_);
            break;
        case kCentre:
            // A picture larger than the dialog gets negative offsets and is cropped evenly on both
            // sides.
            p.drawImage(QPoint((w - bw) / 2, (h - bh) / 2), bitmap_);
            break;
        // Any other mode tiles from the top left corner. The widget clips the partial tiles at the
        // right and bottom edges, and a non-null picture has a positive size, so the loops
        // advance.
        default:
            for (int y = 0; y < h; y += bh) {
                for (int x = 0; x < w; x += bw) {
                    p.drawImage(QPoint(x, y), bitmap_);
                }
            }
            break;
    }
}

void CBitmapDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    EraseBackground(p);
}

MyButton::MyButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFont(LookFont());
    setAutoDefault(false);
    // Hover is off because the painting never looks at it, so hovering causes no repaint.
    setAttribute(Qt::WA_Hover, false);
}

QSize MyButton::sizeHint() const {
    const QFontMetrics fm(font());
    // The text width plus 18 pixels of margin, and at least 30 by 22.
    return {std::max(fm.horizontalAdvance(text()) + 18, 30), std::max(fm.height() + 9, 22)};
}

void MyButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width();
    const int h = height();
    // A pressed button shifts its inner bevel and text one pixel right and down.
    const int d = isDown() ? 1 : 0;
    const QColor black(0, 0, 0);

    // A black border two pixels thick on the top and left, one pixel on the bottom and right.
    Line(p, 0, 0, w - 1, 0, black);
    Line(p, 0, 1, w - 1, 1, black);
    Line(p, 0, h - 1, w - 1, h - 1, black);
    Line(p, 0, 0, 0, h - 1, black);
    Line(p, 1, 0, 1, h - 1, black);
    Line(p, w - 1, 0, w - 1, h, black);

    const auto row = [&](int y, const QColor& c) { Line(p, d + 1, y, w + d - 1, y, c); };
    row(d + 1, QColor(63, 63, 63));
    row(d + 2, QColor(112, 112, 112));
    row(d + 3, QColor(112, 112, 112));
    row(d + 4, QColor(63, 63, 63));
    int y = d + 5;
    // Between a four-row top bevel and a four-row bottom shade come h - 10 near-black rows. With h
    // = 22 and not pressed, that is 4 + 12 + 4 rows from y 1 to 20, just above the bottom border
    // at 21.
    for (int i = 0; i < h - 10; ++i) {
        row(y++, QColor(15, 15, 15));
    }
    for (int grey : {32, 48, 48, 32}) {
        row(y++, QColor(grey, grey, grey));
    }

    const QString label = text();
    if (!label.isEmpty()) {
        p.setFont(font());
        const int x = w / 2 - p.fontMetrics().horizontalAdvance(label) / 2;
        // Seven pixels above the middle for the panel's 13 to 14 pixel font; a larger font
        // (a high-resolution desktop) keeps its text centred the same way.
        const int top = h / 2 - (p.fontMetrics().height() + 1) / 2;
        // Enabled text moves with the press; disabled text stays put in dark red.
        if (isEnabled()) {
            TextAt(p, x + d, top + d, label, kGreen);
        } else {
            TextAt(p, x, top, label, kDarkRed);
        }
    }
    // The focus frame sits inside the bevel.
    FocusFrame(p, *this, QRect(4, 5, w - 9, h - 11));
}

MyCheckbox::MyCheckbox(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFont(LookFont());
    setAutoDefault(false);
    // Checkable, so assistive technology reads it as a switch with its state.
    setCheckable(true);
    // A fixed height keeps the box and its label on one line.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void MyCheckbox::SetOn(bool on) {
    setChecked(on);
    update();
}

QSize MyCheckbox::sizeHint() const {
    const QFontMetrics fm(font());
    // The 22 pixels cover the 12-pixel box, the gap before the text at x 17, and the shadow.
    return {fm.horizontalAdvance(text()) + 22, std::max(fm.height() + 3, 14)};
}

void MyCheckbox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    // A sunken 12 by 12 box: grey and black on the top and left, light grey and white on the
    // bottom and right.
    Line(p, 0, 0, 11, 0, QColor(127, 127, 127));
    Line(p, 0, 0, 0, 11, QColor(127, 127, 127));
    Line(p, 1, 1, 10, 1, black);
    Line(p, 1, 1, 1, 10, black);
    Line(p, 10, 1, 10, 11, QColor(191, 191, 191));
    Line(p, 1, 10, 11, 10, QColor(191, 191, 191));
    Line(p, 11, 0, 11, 12, white);
    Line(p, 0, 11, 12, 11, white);

    // An off box is dark grey whether enabled or not; an on box is green when enabled and dark red
    // when disabled.
    const QColor inside = !IsOn() ? QColor(49, 49, 49) : isEnabled() ? kGreen : kDarkRed;
    for (int y = 2; y <= 9; ++y) {
        Line(p, 2, y, 10, y, inside);
    }

    p.setFont(font());
    const QString label = text();
    // Two black shadows, then the coloured label at x 17, right of the box.
    TextAt(p, 18, 1, label, black);
    TextAt(p, 19, 2, label, black);
    TextAt(p, 17, 0, label, isEnabled() ? kGreen : kDarkRed);
    FocusFrame(p, *this, QRect(15, 0, width() - 16, height() - 1));
}

MyGroupbox::MyGroupbox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {
    setFont(LookFont());
}

void MyGroupbox::mousePressEvent(QMouseEvent* event) {
    // Ignored presses propagate to the parent widget, so the frame does not take them.
    event->ignore();
}

void MyGroupbox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor black(0, 0, 0);
    const QColor frame(129, 210, 200);
    p.setFont(font());
    const QString label = title();
    TextAt(p, 7, 2, label, black);
    TextAt(p, 6, 1, label, black);
    TextAt(p, 5, 0, label, QColor(129, 210, 255));
    // The frame's top line breaks from x 5 to t + 6 to leave room for the title.
    const int t = p.fontMetrics().horizontalAdvance(label);

    // The top line sits at y 8, beside the title. The frame reaches to width - 2 and height - 2,
    // with its black shadow one pixel beyond.
    const int y0 = 8;
    const int w = width() - 2;
    const int h = height() - 10;
    Line(p, 0, y0, 4, y0, frame);
    Line(p, 0, y0 + 1, 4, y0 + 1, black);
    Line(p, t + 6, y0, w, y0, frame);
    Line(p, t + 7, y0 + 1, w, y0 + 1, black);
    Line(p, 0, y0, 0, y0 + h, frame);
    Line(p, 1, y0 + 1, 1, y0 + h, black);
    Line(p, 0, y0 + h, w, y0 + h, frame);
    Line(p, 0, y0 + h + 1, w + 1, y0 + h + 1, black);
    Line(p, w, y0, w, y0 + h + 1, frame);
    Line(p, w + 1, y0 + 1, w + 1, y0 + h + 2, black);
}

MyStatic::MyStatic(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(LookFont());
    // One line high: in a taller row the layout centres it beside its buttons.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize MyStatic::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 3, fm.height() + 2};
}

QSize MyStatic::minimumSizeHint() const {
    // A minimum width of 0 lets layouts shrink the label, and ShownText then elides it.
    return {0, sizeHint().height()};
}

QString MyStatic::ShownText() const {
    // Two pixels are the shadow's.
    return QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, std::max(0, width() - 2));
}

void MyStatic::paintEvent(QPaintEvent*) {
    const QString label = ShownText();
    // With nothing to show, for example at width 0, no painter is made.
    if (label.isEmpty()) {
        return;
    }
    QPainter p(this);
    p.setFont(font());
    TextAt(p, 2, 2, label, QColor(0, 0, 0));
    TextAt(p, 1, 1, label, QColor(0, 0, 0));
    TextAt(p, 0, 0, label, kGreen);
}

}  // namespace vigilaro
