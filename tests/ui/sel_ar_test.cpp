// "Select Relevant Areas": the brush rules at the picture's edges, Select and Unselect All, the
// mask saved on OK and read back, and what closing without OK or without a camera leaves.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

#include "motion/relevant_mask.h"
#include "motion/watch_pool.h"
#include "picture/bmp_file.h"
#include "support/camera_host.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/sel_ar.h"
#include "video/vg_camera0.h"

namespace vigilaro {
namespace {

// A camera whose frame is a small grey gradient of a fixed size.
class StillCamera : private test::OwnCameraTable, public VG_camera0 {
public:
    StillCamera(uint16_t w, uint16_t h) : VG_camera0(table), w_(w), h_(h) {}
    bool Connect() override { return true; }
    void PreviewOn() override {}
    void PreviewOff() override {}
    void GetPreviewSize(int& width, int& height) override { width = w_, height = h_; }
    void ApplyScaleAndTitle() override {}
    void FullScreen() override {}
    void OnlyPreview() override {}
    bool LeaveFullScreen() override { return false; }
    void GetFrameSize(uint16_t& width, uint16_t& height) override { width = w_, height = h_; }
    void RefreshAudioFlag() override {}
    void SetPreviewTitle(const std::string&) override {}
    void ShowNameAsTitle() override {}
    bool GrabToFileNamed(const std::string& file) override {
        if (!grabWorks) {
            return false;
        }
        std::vector<uint8_t> pixels(size_t{w_} * h_ * 3);
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<uint8_t>(100 + (i / 3) % 50);
        }
        return BmpFile().Write24(file, pixels.data(), w_, h_);
    }

    bool grabWorks = true;

private:
    uint16_t w_;
    uint16_t h_;
};

class SelArTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQApplication();
        work.Enter();
        SetSelArBrushSize(8);
        SetSelArMaskColour(QColor(1, 1, 1));
    }

    std::unique_ptr<CSelAr> Open(VG_camera0* cam) {
        auto window = std::make_unique<CSelAr>(mask, cam);
        window->warn = [this](const QString& text, const QString& caption, QWidget*) {
            warnings.push_back((text + " / " + caption).toStdString());
        };
        return window;
    }

    static void Mouse(CSelAr& w, QEvent::Type type, QPoint picturePoint,
                      Qt::MouseButton button = Qt::LeftButton) {
        const QPointF at = w.PictureRect().topLeft() + picturePoint;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        QMouseEvent e(type, at, at, button, held, Qt::NoModifier);
        QApplication::sendEvent(w.PaintingSurface(), &e);
    }
    static void Click(CSelAr& w, QPoint picturePoint) {
        Mouse(w, QEvent::MouseButtonPress, picturePoint);
        Mouse(w, QEvent::MouseButtonRelease, picturePoint);
    }
    static void Press(CSelAr& w, int id) {
        w.findChild<QPushButton*>(QStringLiteral("ctl_%1").arg(id))->click();
    }

    // The marked bytes as (x, y), with the mask's own width.
    std::set<std::pair<int, int>> Marked() const {
        std::set<std::pair<int, int>> out;
        for (size_t i = 0; i < mask.bytes.size(); ++i) {
            if (mask.bytes[i] != 0) {
                out.insert({static_cast<int>(i % mask.width), static_cast<int>(i / mask.width)});
            }
        }
        return out;
    }

    // The pixel shows the mark: the picture blended with the colour, not covered by it.
    static bool ShowsMark(const CSelAr& w, int x, int y, QColor colour = SelArMaskColour()) {
        const QRgb picture = w.Picture().pixel(x, y);
        const QRgb shown = w.ShownPicture().pixel(x, y);
        return shown == CSelAr::MarkedPixel(picture, colour) && shown != picture &&
               shown != colour.rgb();
    }

    test::TempDir work;
    Mask mask;
    std::vector<std::string> warnings;
};

std::set<std::pair<int, int>> Square(int x0, int x1, int y0, int y1) {
    std::set<std::pair<int, int>> out;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            out.insert({x, y});
        }
    }
    return out;
}

TEST_F(SelArTest, BrushMarksItsSquareCutAtThePictureEdges) {
    StillCamera cam(40, 30);
    struct Case {
        int brushButton;
        QPoint at;  // relative to the picture's top left corner
        std::set<std::pair<int, int>> want;
    };
    const Case cases[] = {
        {1028, {10, 20}, Square(10, 13, 20, 23)},
        {1029, {-2, 5}, Square(0, 7, 5, 12)},      // just left of the picture
        {1028, {5, -3}, Square(5, 8, 0, 3)},       // just above it
        {1029, {-4, 5}, {}},                       // too far left
        {1028, {40, 5}, {}},                       // right of the picture
        {1030, {36, 25}, Square(36, 39, 25, 29)},  // cut at the right and bottom edges
        {1030, {39, 0}, Square(39, 39, 0, 15)},    // nothing wraps into the next row
    };
    for (const Case& c : cases) {
        std::unique_ptr<CSelAr> w = Open(&cam);
        ASSERT_TRUE(w->Prepare());
        ASSERT_EQ(w->PictureRect().size(), QSize(40, 30));
        Press(*w, c.brushButton);
        w->OnUnselectAll();
        Click(*w, c.at);
        EXPECT_EQ(Marked(), c.want) << c.at.x() << "," << c.at.y();
        for (const auto& [x, y] : c.want) {
            ASSERT_TRUE(ShowsMark(*w, x, y)) << x << "," << y;
        }
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SelArTest, AFastStrokeMarksTheWholeLineAndThePictureShowsThrough) {
    StillCamera cam(40, 30);
    struct Case {
        std::vector<QPoint> stroke;  // press, moves, release at the last
        std::set<std::pair<int, int>> want;
    };
    std::set<std::pair<int, int>> diagonal;
    for (int i = 0; i <= 20; ++i) {
        diagonal.merge(Square(i, i + 3, i, i + 3));
    }
    std::set<std::pair<int, int>> corner = Square(2, 33, 10, 13);
    corner.merge(Square(30, 33, 10, 28));
    const Case cases[] = {
        {{{2, 10}, {30, 10}, {30, 25}}, corner},
        {{{0, 0}, {20, 20}}, diagonal},
        {{{-2, 5}, {60, 5}}, Square(0, 39, 5, 8)},  // out past the right edge and back
    };
    for (const Case& c : cases) {
        std::unique_ptr<CSelAr> w = Open(&cam);
        ASSERT_TRUE(w->Prepare());
        Press(*w, 1028);
        Mouse(*w, QEvent::MouseButtonPress, c.stroke.front());
        for (size_t i = 1; i < c.stroke.size(); ++i) {
            Mouse(*w, QEvent::MouseMove, c.stroke[i]);
        }
        Mouse(*w, QEvent::MouseButtonRelease, c.stroke.back());
        EXPECT_EQ(Marked(), c.want) << c.stroke.front().x() << "," << c.stroke.front().y();
        for (const auto& [x, y] : c.want) {
            ASSERT_TRUE(ShowsMark(*w, x, y)) << x << "," << y;
        }
    }
    // The window says in one line what to do.
    std::unique_ptr<CSelAr> w = Open(&cam);
    ASSERT_TRUE(w->Prepare());
    auto* instructions = w->findChild<QLabel*>(QStringLiteral("instructions"));
    ASSERT_NE(instructions, nullptr);
    EXPECT_TRUE(instructions->text().contains("left mouse button"));
    EXPECT_TRUE(w->rect().contains(instructions->geometry()));
    EXPECT_GE(instructions->height(), instructions->heightForWidth(instructions->width()));
    EXPECT_LT(instructions->height(), 2 * instructions->fontMetrics().lineSpacing()) << "one line";
}

TEST_F(SelArTest, FrameLargerThanTheScreenScrollsAndItsFarCornerCanBePainted) {
    StillCamera cam(1920, 1080);
    std::unique_ptr<CSelAr> w = Open(&cam);
    ASSERT_TRUE(w->Prepare());
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_LE(w->width(), screen.width());
    EXPECT_LE(w->height(), screen.height());
    Press(*w, 1028);
    Click(*w, {1918, 1078});
    EXPECT_EQ(Marked(), Square(1918, 1919, 1078, 1079));
}

TEST_F(SelArTest, PaintsOnlyWhileTheLeftButtonIsHeld) {
    StillCamera cam(40, 30);
    std::unique_ptr<CSelAr> w = Open(&cam);
    ASSERT_TRUE(w->Prepare());
    Press(*w, 1028);
    Mouse(*w, QEvent::MouseButtonPress, {0, 0});
    Mouse(*w, QEvent::MouseMove, {4, 0});
    Mouse(*w, QEvent::MouseButtonRelease, {4, 0});
    Mouse(*w, QEvent::MouseMove, {20, 20});                          // no button held
    Mouse(*w, QEvent::MouseButtonPress, {20, 20}, Qt::RightButton);  // not the brush button
    EXPECT_EQ(Marked(), Square(0, 7, 0, 3));
    EXPECT_EQ(SelArBrushSize(), 4);  // kept for the next opening
}

TEST_F(SelArTest, OkSavesTheMaskForTheFrameSizeAndClosingWithoutOkDoesNot) {
    StillCamera cam(40, 30);
    const std::string file = MaskFileName(40, 30);
    {
        std::unique_ptr<CSelAr> w = Open(&cam);
        ASSERT_TRUE(w->Prepare());
        EXPECT_TRUE(SelArIsOpen());
        EXPECT_TRUE(std::filesystem::exists(kAreaPictureFile));
        // Opening found no mask: an empty one was made and saved.
        EXPECT_EQ(test::ReadFile(file),
                  std::string("\x28\x00\x1E\x00", 4) + std::string(1200, '\0'));
        Press(*w, 1026);
        EXPECT_TRUE(ShowsMark(*w, 39, 29));
        Press(*w, 1032);
        EXPECT_EQ(w->result(), QDialog::Accepted);
        EXPECT_FALSE(std::filesystem::exists(kAreaPictureFile));
    }
    EXPECT_FALSE(SelArIsOpen());
    Mask back;
    ASSERT_TRUE(ReadMaskFile(file, FrameSize{40, 30}, back));
    EXPECT_EQ(back.bytes, std::vector<uint8_t>(1200, 1));

    // Reopened: the saved marks show at once; Unselect All and a close without OK keep the
    // file as it was.
    {
        std::unique_ptr<CSelAr> w = Open(&cam);
        ASSERT_TRUE(w->Prepare());
        EXPECT_TRUE(ShowsMark(*w, 0, 0));
        Press(*w, 1027);
        EXPECT_EQ(mask.bytes, std::vector<uint8_t>(1200, 0));
        EXPECT_EQ(w->ShownPicture().pixel(0, 0), w->Picture().pixel(0, 0));
        w->reject();
    }
    EXPECT_FALSE(std::filesystem::exists(kAreaPictureFile));
    ASSERT_TRUE(ReadMaskFile(file, FrameSize{40, 30}, back));
    EXPECT_EQ(back.bytes, std::vector<uint8_t>(1200, 1));
}

// Another camera than the selected one keeps its areas in a file of its own, never the program's
// mask_WxH.bin, named as the watch pool reads it. Without that file its detector looks at the
// whole picture, and so the window shows it at first; nothing is written before OK.
TEST_F(SelArTest, AnotherCamerasAreasGoToItsOwnFile) {
    StillCamera cam(40, 30);
    const std::string own = CameraMaskFileName("Yard 2", 40, 30);
    {
        std::unique_ptr<CSelAr> w = Open(&cam);
        w->UseCameraMask("Yard 2");
        EXPECT_EQ(w->windowTitle(), "Select Relevant Areas: Yard 2");
        ASSERT_TRUE(w->Prepare());
        EXPECT_EQ(mask.bytes, std::vector<uint8_t>(1200, 1));
        EXPECT_TRUE(ShowsMark(*w, 39, 29));
        EXPECT_FALSE(std::filesystem::exists(own));
        Press(*w, 1027);
        Click(*w, {0, 0});
        Press(*w, 1032);
    }
    EXPECT_EQ(Marked(), Square(0, 7, 0, 7));
    EXPECT_FALSE(std::filesystem::exists(MaskFileName(40, 30)));
    Mask back;
    ASSERT_TRUE(ReadMaskFile(own, FrameSize{40, 30}, back));
    EXPECT_EQ(back.bytes, mask.bytes);
    EXPECT_EQ(WatchedCameraMask({}, "Yard 2", 40, 30).bytes, mask.bytes);

    // Reopened: what was saved shows; a close without OK leaves the file alone.
    {
        std::unique_ptr<CSelAr> w = Open(&cam);
        w->UseCameraMask("Yard 2");
        ASSERT_TRUE(w->Prepare());
        EXPECT_TRUE(ShowsMark(*w, 0, 0));
        EXPECT_FALSE(ShowsMark(*w, 39, 29));
        Press(*w, 1026);
        w->reject();
    }
    ASSERT_TRUE(ReadMaskFile(own, FrameSize{40, 30}, back));
    EXPECT_EQ(std::count(back.bytes.begin(), back.bytes.end(), 1), 64);

    // A camera with no picture yet: the usual message, and no file.
    cam.grabWorks = false;
    std::unique_ptr<CSelAr> w = Open(&cam);
    w->UseCameraMask("Gate");
    EXPECT_FALSE(w->Prepare());
    EXPECT_EQ(warnings,
              std::vector<std::string>{"Can't create or load picture ! / Problems occured !"});
    EXPECT_FALSE(std::filesystem::exists(CameraMaskFileName("Gate", 40, 30)));
}

TEST_F(SelArTest, ColourChoiceRepaintsTheMarksAndCancelKeepsTheColour) {
    StillCamera cam(40, 30);
    std::unique_ptr<CSelAr> w = Open(&cam);
    ASSERT_TRUE(w->Prepare());
    Click(*w, {0, 0});
    std::optional<QColor> answer = QColor(255, 0, 0);
    w->chooseColour = [&](const QColor&, QWidget*) { return answer; };
    Press(*w, 1031);
    EXPECT_TRUE(ShowsMark(*w, 2, 2, QColor(255, 0, 0)));
    answer.reset();
    Press(*w, 1031);
    EXPECT_EQ(SelArMaskColour(), QColor(255, 0, 0));
    SetSelArMaskColour(QColor(1, 1, 1));
}

TEST_F(SelArTest, WithoutACameraThereIsNoPictureAndTheWindowSaysSo) {
    std::unique_ptr<CSelAr> w = Open(nullptr);
    EXPECT_FALSE(w->Prepare());
    EXPECT_EQ(warnings,
              std::vector<std::string>{"Can't create or load picture ! / Problems occured !"});
    // The mask for no camera is the 160 x 120 one, saved.
    EXPECT_EQ(mask.width, 160);
    EXPECT_EQ(mask.height, 120);
    EXPECT_EQ(std::filesystem::file_size(MaskFileName(160, 120)), 4u + 160 * 120);

    // A camera that gives no frame: a picture left from before is not shown in its place.
    StillCamera cam(40, 30);
    ASSERT_TRUE(cam.GrabToFileNamed(kAreaPictureFile));
    cam.grabWorks = false;
    warnings.clear();
    std::unique_ptr<CSelAr> broken = Open(&cam);
    EXPECT_FALSE(broken->Prepare());
    EXPECT_EQ(warnings.size(), 1u);
}

}  // namespace
}  // namespace vigilaro
