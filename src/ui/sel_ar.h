#pragma once
// "Select Relevant Areas": the user paints the parts of a live frame the motion detector
// watches. The frame of the selected camera is grabbed into "AREA.BMP", the mask for the
// camera's frame size is loaded, and every stroke of the brush marks mask bytes; OK saves
// the mask for its frame size. The brush only adds marks; "Unselect All" removes them.
// Main thread only.

#include <QColor>
#include <QDialog>
#include <QImage>

#include <functional>
#include <optional>

class QPainter;
class QPushButton;
class QScrollArea;

namespace vigilaro {

struct Mask;
class VG_camera0;
class AreaSurface;

// The picture the window paints on, deleted whenever the window closes.
inline constexpr char kAreaPictureFile[] = "AREA.BMP";

// Brush size (4, 8 or 16 pixels) and mask colour, kept for the whole run of the program.
int SelArBrushSize();
void SetSelArBrushSize(int pixels);
QColor SelArMaskColour();
void SetSelArMaskColour(const QColor& colour);
// True while a selection window is open.
bool SelArIsOpen();

class CSelAr : public QDialog {
    Q_OBJECT
public:
    // camera: the selected camera, or null when none is selected (then there is no frame to
    // paint on and Prepare fails).
    CSelAr(Mask& mask, VG_camera0* camera, QWidget* parent = nullptr);
    ~CSelAr() override;

    // Grabs the frame, loads the mask and the picture, and sizes the window to them. False
    // after the failure was reported ("Can't create or load picture !"); the window must then
    // not be shown.
    bool Prepare();

    // The widget the frame is drawn on and painted with the mouse; it scrolls when the frame
    // is larger than the screen.
    QWidget* PaintingSurface() const { return surface_; }
    // Where the frame is drawn, in the painting surface's coordinates.
    QRect PictureRect() const { return picture_; }
    // The frame with the marks in the mask colour, as it is painted.
    const QImage& ShownPicture() const { return shown_; }

    // Tests replace the colour chooser and the message box.
    std::function<std::optional<QColor>(const QColor& current, QWidget* parent)> chooseColour;
    std::function<void(const QString& text, const QString& caption, QWidget* parent)> warn;

    void OnSelectAll();
    void OnUnselectAll();
    void OnColour();
    void OnOK();

private:
    friend class AreaSurface;
    void PaintSurface(QPainter& painter);
    void MousePress(QMouseEvent* event);
    void MouseMove(QMouseEvent* event);
    void MouseRelease(QMouseEvent* event);
    void BrushAt(QPoint point);
    void RebuildShown();
    void ShowAllMarks();

    Mask& mask_;
    VG_camera0* camera_;
    QImage frame_;  // the grabbed frame as loaded
    QImage shown_;  // frame_ with the marks
    QRect picture_;
    QWidget* surface_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    bool painting_ = false;
    QPushButton* brushButtons_[3] = {};
};

// Opens the window modally on the selected camera's frame and the program's mask.
int RunSelAr(QWidget* parent);

}  // namespace vigilaro
