#pragma once
// The main window's own look: a picture as dialog background, dark push buttons with green bold
// text, green labels with a black drop shadow, light-blue group frames and green toggle boxes.
// Each control draws itself with one-pixel lines and text; they stay ordinary Qt buttons, labels
// and group boxes underneath, so the keyboard reaches them and a screen reader names them.

#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>

namespace vigilaro {

// The bold font every control of this look writes with.
QFont LookFont();

// A dialog with a picture as its background.
class CBitmapDialog : public QDialog {
public:
    enum Mode { kTile = 0, kStretch = 1, kCentre = 2 };

    explicit CBitmapDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    // A picture from the resources (":/name.png"); false, and the plain background, when it
    // cannot be read.
    bool SetBitmap(const QString& resource, int mode);
    void SetBitmap(const QImage& picture, int mode);
    bool HasBitmap() const { return !bitmap_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Draws the background picture over the whole client area, as the mode says.
    void EraseBackground(QPainter& painter);

private:
    QImage bitmap_;
    int mode_ = kTile;
};

// A dark push button with green bold text (dark red when disabled).
class MyButton : public QPushButton {
    Q_OBJECT
public:
    explicit MyButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A two-state switch drawn as a small sunken box: green when on. A click does not change it:
// the owner decides and calls SetOn.
class MyCheckbox : public QPushButton {
    Q_OBJECT
public:
    explicit MyCheckbox(const QString& text, QWidget* parent = nullptr);
    void SetOn(bool on);
    bool IsOn() const { return isChecked(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent* event) override;
};

// A group frame in light blue with a black shadow line and its title at the top left.
class MyGroupbox : public QGroupBox {
    Q_OBJECT
public:
    explicit MyGroupbox(const QString& title, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    // A frame is never checkable: a press goes on to the dialog, which moves the window.
    void mousePressEvent(QMouseEvent* event) override;
};

// A green label with a black drop shadow over the dialog's picture.
class MyStatic : public QLabel {
    Q_OBJECT
public:
    explicit MyStatic(const QString& text = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The text as drawn: one too long for the label loses its middle, so a file name keeps its
    // folder's start and its own name.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A MyStatic whose text changes. Each redraw starts from the dialog's picture under it (Qt
// paints the parent first for a label without its own background), so a shorter text leaves
// nothing of a longer one behind.
class MyStaticClr : public MyStatic {
    Q_OBJECT
public:
    using MyStatic::MyStatic;
};

}  // namespace vigilaro
