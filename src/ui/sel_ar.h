#pragma once
// "Select Relevant Areas": the user paints the parts of a live frame the motion detector
// watches. The frame of the selected camera is grabbed into "AREA.BMP", the mask for the
// camera's frame size is loaded, and every stroke of the brush marks mask bytes; OK saves
// the mask for its frame size. The brush only adds marks; "Unselect All" removes them. Marks are
// drawn half transparent, so the picture under them stays visible. Main thread only.

#include <QColor>
#include <QDialog>
#include <QImage>

#include <functional>
#include <optional>
#include <string>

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

    // Paints another camera than the selected one (by the name it shows): its mask is read from
    // and saved to that camera's own file at the size of its grabbed picture, never the
    // program's mask_WxH.bin. Without a file the whole picture starts marked, as that camera's
    // detector then looks at all of it. Before Prepare.
    void UseCameraMask(std::string camera);

    // Grabs the frame, loads the mask and the picture, and sizes the window to them. False
    // after the failure was reported ("Can't create or load picture !"); the window must then
    // not be shown.
    bool Prepare();

    // The widget the frame is drawn on and painted with the mouse; it scrolls when the frame
    // is larger than the screen.
    QWidget* PaintingSurface() const { return surface_; }
    // Where the frame is drawn, in the painting surface's coordinates.
    QRect PictureRect() const { return picture_; }
    // The frame as grabbed, and the frame with the marks blended in the mask colour, as it is
    // painted.
    const QImage& Picture() const { return base_; }
    const QImage& ShownPicture() const { return shown_; }
    // A marked pixel as it is shown: half the picture's colour, half the mask colour.
    static QRgb MarkedPixel(QRgb picture, const QColor& colour);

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
    // Marks the brush's square at a point and returns the part of the picture it covers.
    QRect BrushAt(QPoint point);
    // The brush drawn along the line between two points, so a fast stroke leaves no gaps.
    void BrushLine(QPoint from, QPoint to);
    void RebuildShown();
    void ShowAllMarks();
    void Compose(const QRect& area);

    Mask& mask_;
    VG_camera0* camera_;
    std::optional<std::string> cameraMask_;
    QImage frame_;  // the grabbed frame as loaded
    QImage base_;   // frame_ in the format shown_ has
    QImage marks_;  // one byte per picture pixel, non-zero where the brush or the mask marked
    QImage shown_;  // base_ with the marks blended in
    QRect picture_;
    QWidget* surface_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    bool painting_ = false;
    QPoint last_;  // where the stroke was at the last mouse event
    QPushButton* brushButtons_[3] = {};
};

// Opens the window modally on camera's frame (the selected camera) and mask (the program's).
int RunSelAr(QWidget* parent, Mask& mask, VG_camera0* camera);
// The same on another camera, named as it shows itself, with its own mask file.
int RunSelArForCamera(QWidget* parent, VG_camera0* camera, const std::string& name);

}  // namespace vigilaro
