/*
 * The link keeps its colour in the palette's WindowText role and switches it from kUnvisited to
 * kVisited only after Open succeeds. A left-button release inside the label and Space while
 * focused both go to Open, which hands the address to the replaceable opener.
 */
#include "ui/static_link.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>

namespace vigilaro {

const QColor CStaticLink::kUnvisited(0, 0, 255);
const QColor CStaticLink::kVisited(128, 0, 128);

CStaticLink::CStaticLink(const QString& text, const QString& address, QWidget* parent)
    : QLabel(text, parent), address_(address) {
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(text);
    setAccessibleDescription(QStringLiteral("Link"));
    setAutoFillBackground(false);
    // The default opener refuses a blank or unparseable target before asking the desktop;
    // QUrl::fromUserInput turns a bare host such as "example.com" into an http URL.
    opener = [](const QString& target) {
        const QUrl url = QUrl::fromUserInput(target);
        return url.isValid() && !target.trimmed().isEmpty() && QDesktopServices::openUrl(url);
    };
    ApplyColour();
}

QColor CStaticLink::TextColour() const {
    return visited_ ? kVisited : kUnvisited;
}

void CStaticLink::ApplyColour() {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, TextColour());
    setPalette(p);
}

void CStaticLink::Open() {
    // An empty opener counts as a failure, so the link beeps and stays unvisited rather than
    // turning purple.
    if (!opener || !opener(Address())) {
        QApplication::beep();
        return;
    }
    visited_ = true;
    ApplyColour();
    update();
}

void CStaticLink::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release still inside the label opens it, so pressing and dragging off cancels the
    // click, as on a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Open();
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void CStaticLink::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        Open();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

}  // namespace vigilaro
