#pragma once
// "Picture Viewer": the last taken picture, BMP or JPEG, at its own size, with an OK button
// below it. The picture is loaded when the window first appears; a picture that cannot be
// loaded is reported and the window stays open and empty. Main thread only.

#include <QDialog>
#include <QImage>

#include <string>

class QPushButton;

namespace vigilaro {

class PicView : public QDialog {
    Q_OBJECT
public:
    explicit PicView(const std::string& path, QWidget* parent = nullptr);
    ~PicView() override;

    // A viewer exists (the picture page's Preview waits for it to close).
    static bool IsOpen();

    bool Loaded() const { return loaded_; }
    const QImage& Picture() const { return picture_; }
    QPushButton* OkButton() const { return ok_; }

    // Where the picture is drawn and the room the window keeps around it.
    static constexpr int kLeft = 4;
    static constexpr int kTop = 9;
    static constexpr int kExtraWidth = 24;
    static constexpr int kExtraHeight = 50;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Load();
    void PlaceOk();

    std::string path_;
    bool firstShow_ = true;
    bool loaded_ = false;
    QImage picture_;
    QPushButton* ok_;
};

// What the main window's viewer shows for a recorded file: a clip ("avi" or "mp4" in either case)
// in the AVI player, anything else in the picture viewer, modally.
void ShowRecordedFile(const std::string& path, QWidget* owner);

}  // namespace vigilaro
