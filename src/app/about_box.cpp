/*
 * Draws the About box by hand over the panel background. A left click, Return or Enter closes it,
 * and other keys, Esc among them, go to the base dialog. The constructor fixes the size and the
 * background, and gives screen readers the same kLines text that paintEvent draws. showEvent then
 * takes the focus so that keyPressEvent receives the keys.
 */
#include "app/about_box.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace vigilaro {

namespace {
constexpr int kWidth = 457;
constexpr int kHeight = 275;

const char* const kLines[] = {
    "Motion detection, pictures and clips from your cameras,",
    "sent by FTP and e-mail while you are away.",
    "",
    "Capture devices (V4L2) and network cameras (HTTP).",
    "Settings are kept in vglr.dat in the working folder.",
};
}  // namespace

// The box has no frame, so the click and the keys are the ways to close it.
AboutBox::AboutBox(QWidget* parent) : CBitmapDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setWindowTitle(QStringLiteral("Vigilaro 7.2"));
    setFixedSize(kWidth, kHeight);
    SetBitmap(QStringLiteral(":/panel_background.png"), kStretch);
    // What the picture says, for a screen reader; the box draws it itself.
    QStringList text{QStringLiteral("Vigilaro 7.2")};
    for (const char* line : kLines) {
        text << QString::fromUtf8(line);
    }
    setAccessibleName(QStringLiteral("About Vigilaro 7.2"));
    setAccessibleDescription(text.join(' '));
    // The box has no control to take the keys: it takes them itself.
    setFocusPolicy(Qt::StrongFocus);
}

void AboutBox::showEvent(QShowEvent* event) {
    CBitmapDialog::showEvent(event);
    // The window is activated before setFocus so that Enter and Esc reach the box as soon as it
    // appears.
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void AboutBox::keyPressEvent(QKeyEvent* event) {
    // Esc is the dialog's own reject; Enter closes it too, as the box has no button for it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    CBitmapDialog::keyPressEvent(event);
}

void AboutBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    EraseBackground(p);
    p.setPen(QColor(129, 210, 200));
    p.drawRect(0, 0, width() - 1, height() - 1);
    p.drawPixmap(
        24, 24,
        QPixmap(":/vigilaro.png").scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    QFont big = LookFont();
    big.setPointSize(20);
    p.setFont(big);
    p.setPen(Qt::black);
    // Each text is drawn twice: first in black, one or two pixels down and to the right, then in
    // colour on top, which gives it a shadow.
    p.drawText(QPoint(92, 62), QStringLiteral("Vigilaro 7.2"));
    p.setPen(QColor(129, 210, 255));
    p.drawText(QPoint(90, 60), QStringLiteral("Vigilaro 7.2"));

    p.setFont(LookFont());
    // Each line of kLines sits four pixels below the previous one's font height, starting at y
    // 110; the empty entry still takes a step and leaves a gap.
    const int step = p.fontMetrics().height() + 4;
    int y = 110;
    for (const char* line : kLines) {
        const QString text = QString::fromUtf8(line);
        p.setPen(Qt::black);
        p.drawText(QPoint(26, y + 1), text);
        p.setPen(QColor(0, 255, 0));
        p.drawText(QPoint(25, y), text);
        y += step;
    }
    p.setPen(QColor(150, 150, 150));
    // The hint is right-aligned in a 20-pixel band, 16 pixels in from the right edge.
    p.drawText(QRect(0, height() - 28, width() - 16, 20), Qt::AlignRight,
               QStringLiteral("Click to close"));
}

void AboutBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        accept();
        return;
    }
    CBitmapDialog::mousePressEvent(event);
}

}  // namespace vigilaro
