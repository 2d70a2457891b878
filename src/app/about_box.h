#pragma once
// The About box: the program's name, version and purpose on the panel's own background. A click
// anywhere, Esc or Enter closes it.

#include "ui/control_look.h"

namespace vigilaro {

class AboutBox : public CBitmapDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

}  // namespace vigilaro
