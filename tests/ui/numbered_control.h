#pragma once
// Finding a window's controls by their number, and typing into them as a user does.

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace vigilaro::test {

template <typename W>
W* Control(const QWidget& root, int id) {
    return root.findChild<W*>(QString("control%1").arg(id));
}

// Key presses with their text, one per character, at the caret.
inline void Type(QWidget& w, const QString& text) {
    for (QChar c : text) {
        const int key = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&w, &press);
        QApplication::sendEvent(&w, &release);
    }
}

}  // namespace vigilaro::test
