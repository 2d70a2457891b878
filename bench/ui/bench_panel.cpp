// Panel drawing: the owner-drawn button, switch, frame and label beside Qt's Fusion style
// drawing a QPushButton, QCheckBox, QGroupBox and QLabel of the same size and text, and one
// whole repaint of the main window; at device pixel ratio 1 and 2. Prints microseconds per
// paint, ours beside the peer's, and the ratio.

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyleFactory>

#include <cstdio>

#include "app/vigilaro_dlg.h"
#include "ui/control_look.h"

namespace {

// Microseconds per render of w into a picture of its size at this pixel ratio.
double PaintMicros(QWidget& w, qreal ratio, int rounds) {
    QImage image(w.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (int i = 0; i < rounds / 10; ++i) {  // warm the font and glyph caches
        w.render(&image);
    }
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        w.render(&image);
    }
    return static_cast<double>(t.nsecsElapsed()) / 1000.0 / rounds;
}

void Compare(const char* what, QWidget& ours, QWidget& peer, qreal ratio) {
    const int rounds = 5000;
    const double a = PaintMicros(ours, ratio, rounds);
    const double b = PaintMicros(peer, ratio, rounds);
    std::printf("%-22s x%.0f  ours %7.1f us   Qt Fusion %7.1f us   ratio %.2f\n", what, ratio, a, b,
                a / b);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    using namespace vigilaro;

    MyButton myButton("Take A Picture");
    QPushButton button("Take A Picture");
    MyCheckbox myBox("Preview On Top");
    QCheckBox box("Preview On Top");
    MyGroupbox myGroup("Picture Capture");
    QGroupBox group("Picture Capture");
    MyStaticClr myLabel("test001.jpg");
    QLabel label("test001.jpg");
    for (QWidget* w : {static_cast<QWidget*>(&myButton), static_cast<QWidget*>(&button)}) {
        w->resize(120, 24);
    }
    myBox.resize(140, 16);
    box.resize(140, 16);
    myGroup.resize(260, 130);
    group.resize(260, 130);
    myLabel.resize(200, 16);
    label.resize(200, 16);
    label.setFont(LookFont());
    box.setFont(LookFont());
    button.setFont(LookFont());
    group.setFont(LookFont());

    for (qreal ratio : {1.0, 2.0}) {
        Compare("button", myButton, button, ratio);
        Compare("switch", myBox, box, ratio);
        Compare("group frame", myGroup, group, ratio);
        Compare("label", myLabel, label, ratio);
        CVigilaroDlg dlg;
        const double whole = PaintMicros(dlg, ratio, 200);
        std::printf("%-22s x%.0f  ours %7.1f us (%dx%d, background picture stretched)\n",
                    "main window", ratio, whole, dlg.width(), dlg.height());
    }
    return 0;
}
