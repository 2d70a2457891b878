// The picture viewer (BMP and JPEG at their own size) and the AVI player (our clips at their
// frame rate, one window reused, its owner told once when it closes).

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "picture/avi_probe.h"
#include "picture/avi_writer.h"
#include "picture/bmp_file.h"
#include "picture/jpeg_codec.h"
#include "picture/mp4_writer.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "ui/avi_player.h"
#include "ui/pic_view.h"

namespace vigilaro {
namespace {

// Answers the next message box: its texts, and it is closed.
class MessageWatch {
public:
    MessageWatch() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box != nullptr && box->isVisible()) {
                    text = box->text();
                    caption = box->windowTitle();
                    detail = box->informativeText();
                    ++count;
                    box->accept();
                }
            }
        });
        timer_.start(10);
    }
    QString text;
    QString caption;
    QString detail;
    int count = 0;

private:
    QTimer timer_;
};

// A test picture in picture order, top-down red-green-blue: a gradient with a marked corner.
std::vector<uint8_t> Picture(int width, int height) {
    std::vector<uint8_t> px(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = px.data() + (static_cast<size_t>(y) * width + x) * 3;
            p[0] = static_cast<uint8_t>(x < 10 && y < 10 ? 255 : x);
            p[1] = static_cast<uint8_t>(y * 2);
            p[2] = 90;
        }
    }
    return px;
}

bool WriteBmp(const std::string& path, int width, int height) {
    std::vector<uint8_t> px = Picture(width, height);
    SwapRedBlue(px.data(), width, height);
    FlipRows(px.data(), static_cast<size_t>(width) * 3, height);
    return BmpFile().Write24(path, px.data(), width, height);
}

int ColourDistance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

TEST(PicView, ShowsBmpAndJpegAtTheirOwnSize) {
    test::EnsureQApplication();
    test::TempDir dir;
    ASSERT_TRUE(WriteBmp(dir.File("shot.bmp"), 200, 100));
    ASSERT_TRUE(WriteBmp(dir.File("odd.BMP"), 201, 37));  // rows not a multiple of four bytes
    const std::vector<uint8_t> px = Picture(120, 90);
    ASSERT_TRUE(JpegEncode(dir.File("shot.jpg"), px.data(), 120, 90, 1, 95));
    ASSERT_TRUE(JpegEncode(dir.File("upper.JPG"), px.data(), 120, 90, 1, 95));
    ASSERT_TRUE(JpegEncode(dir.File("mixed.Jpg"), px.data(), 120, 90, 1, 95));

    struct Case {
        std::string file;
        int width;  // 0: not loaded
        int height;
        int tolerance;  // per pixel, summed over the colours
    };
    const Case cases[] = {
        {"shot.bmp", 200, 100, 0},
        {"odd.BMP", 201, 37, 0},
        {"shot.jpg", 120, 90, 24},
        {"upper.JPG", 120, 90, 24},
        {"mixed.Jpg", 0, 0, 0},  // only "jpg" and "JPG" are JPEG: read
                                 // as a BMP, and refused
        {"missing.bmp", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.File(c.file);
        MessageWatch messages;
        {
            PicView view(path);
            EXPECT_TRUE(PicView::IsOpen());
            view.show();
            ASSERT_TRUE(
                test::ProcessEventsUntil([&] { return view.Loaded() || messages.count > 0; }));
            EXPECT_EQ(view.Loaded(), c.width > 0);
            if (c.width == 0) {
                EXPECT_EQ(messages.text, QString("Can't load picture: %1 !").arg(path.c_str()));
                EXPECT_EQ(messages.caption, "Problems occured !");
                EXPECT_TRUE(view.isVisible()) << "the viewer stays open, empty";
                continue;
            }
            EXPECT_EQ(messages.count, 0);
            EXPECT_EQ(view.size(), QSize(c.width + 24, c.height + 50));
            EXPECT_EQ(view.windowTitle(), QString("Picture Viewer --> %1").arg(c.file.c_str()));
            const QRect ok = view.OkButton()->geometry();
            EXPECT_EQ(ok.left(), view.width() / 2 - ok.width() / 2);
            EXPECT_EQ(ok.bottom() + 1, view.height() - 8);

            // Drawn unscaled at (4, 9): the marked corner and the far corner in place.
            const QImage shown = view.grab().toImage();
            const std::vector<uint8_t> want = Picture(c.width, c.height);
            for (const QPoint p : {QPoint(0, 0), QPoint(5, 5), QPoint(c.width - 1, c.height - 1),
                                   QPoint(c.width / 2, c.height - 1)}) {
                const uint8_t* w = want.data() + (static_cast<size_t>(p.y()) * c.width + p.x()) * 3;
                EXPECT_LE(
                    ColourDistance(shown.pixelColor(p + QPoint(4, 9)), QColor(w[0], w[1], w[2])),
                    c.tolerance)
                    << p.x() << "," << p.y();
            }
        }
        EXPECT_FALSE(PicView::IsOpen());
    }
}

// Counts the player's closing notices.
class Owner : public QWidget {
public:
    int closed = 0;

protected:
    void customEvent(QEvent* e) override {
        if (e->type() == kAviPlayerClosed) {
            ++closed;
        }
    }
};

std::string WriteClip(const std::string& path, AviCodec codec, int frames, uint32_t fps) {
    AviClipFormat f;
    f.width = 64;
    f.height = 48;
    f.codec = codec;
    f.rate = fps;
    AviWriter w;
    if (!w.Open(path, f)) {
        return w.Error();
    }
    for (int i = 0; i < frames; ++i) {
        // Every other position held: the player keeps the picture on screen.
        if (i % 2 == 0) {
            const std::vector<uint8_t> frame =
                test::BmpOrderFrame(64, 48, static_cast<unsigned>(i));
            w.WriteFrame(i, frame.data(), 64 * 3);
        }
    }
    w.Extend(frames);
    return w.Close() ? "" : w.Error();
}

TEST(AviPlayer, PlaysOurClipsToTheEndAtTheirRate) {
    test::EnsureQApplication();
    test::TempDir dir;
    for (AviCodec codec : {AviCodec::Mjpeg, AviCodec::Dib}) {
        const std::string clip = dir.File(codec == AviCodec::Mjpeg ? "m.avi" : "d.avi");
        ASSERT_EQ(WriteClip(clip, codec, 9, 50), "");
        const test::ProbeView probe = test::Probe(clip, "");
        Owner owner;
        ShowRecordedFile(clip, &owner);  // the viewer's way to a clip
        AviPlayer* player = TheAviPlayer();
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->windowTitle(), QString("AVI-Player - %1").arg(clip.c_str()));
        EXPECT_EQ(static_cast<double>(player->Reader().FrameCount()),
                  probe.Number("streams.stream.0.nb_frames"));
        EXPECT_GE(player->width(), 64);
        EXPECT_GE(player->height(), 48);
        EXPECT_TRUE(player->Playing());

        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(test::ProcessEventsUntil([&] { return !player->Playing(); }));
        // Nine frames at 50 per second: 160 ms from the first to the last.
        EXPECT_GE(t.elapsed(), 140);
        EXPECT_EQ(player->Position(), 8u);
        EXPECT_FALSE(player->Frame().isNull());
        EXPECT_EQ(player->Frame().size(), QSize(64, 48));

        player->Stop();
        EXPECT_EQ(player->Position(), 0u);
        player->Play();
        player->Pause();
        EXPECT_FALSE(player->Playing());
        player->close();
        ASSERT_TRUE(test::ProcessEventsUntil([&] { return owner.closed > 0; }));
        QApplication::processEvents();
        EXPECT_EQ(owner.closed, 1);
        EXPECT_EQ(TheAviPlayer(), nullptr);
    }
}

TEST(AviPlayer, PlaysAnMp4ClipInTheSameWindowPictureByPicture) {
    test::EnsureQApplication();
    test::TempDir dir;
    const std::string clip = dir.File("m.mp4");
    std::vector<std::vector<uint8_t>> pictures;
    {
        // 50 frames a second; after the first ones a new picture every other frame time, each
        // then held for two frames.
        Mp4Writer w;
        ASSERT_TRUE(w.OpenForPictures(clip, 64, 48, 50)) << w.Error();
        for (int i : {0, 1, 2, 4, 6, 8}) {
            pictures.push_back(test::BmpOrderFrame(64, 48, static_cast<unsigned>(i)));
            ASSERT_TRUE(w.WritePicture(pictures.back().data(), 64 * 3, int64_t{i} * 20000))
                << w.Error();
        }
        ASSERT_TRUE(w.Close(9 * 20000)) << w.Error();
    }
    // How far the picture on screen is from one written (mean over its bytes).
    auto distance = [](const QImage& shown, const std::vector<uint8_t>& written) {
        const std::vector<uint8_t> want = test::AsDecoded(written, 64, 48);  // blue first
        const QImage rgb = shown.convertToFormat(QImage::Format_RGB888);
        double sum = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                const uint8_t* p = rgb.constScanLine(y) + 3 * x;
                const uint8_t* q = want.data() + (static_cast<size_t>(y) * 64 + x) * 3;
                for (int c = 0; c < 3; ++c) {
                    sum += std::abs(static_cast<int>(p[c]) - static_cast<int>(q[2 - c]));
                }
            }
        }
        return sum / (64 * 48 * 3);
    };
    Owner owner;
    ShowRecordedFile(clip, &owner);
    AviPlayer* player = TheAviPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->windowTitle(), QString("AVI-Player - %1").arg(clip.c_str()));
    EXPECT_EQ(player->FrameCount(), 9u);
    EXPECT_TRUE(player->Playing());
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !player->Playing(); }));
    EXPECT_EQ(player->Position(), 8u);
    ASSERT_EQ(player->Frame().size(), QSize(64, 48));
    EXPECT_LT(distance(player->Frame(), pictures.back()), 10);
    EXPECT_GT(distance(player->Frame(), pictures[0]), 20);
    // Back to the start: the first picture again (decoded from its key frame).
    player->Stop();
    EXPECT_EQ(player->Position(), 0u);
    EXPECT_LT(distance(player->Frame(), pictures[0]), 10);
    player->close();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return owner.closed > 0; }));
}

TEST(AviPlayer, SoundFeedGivesTheClipsSoundFromWholeSamples) {
    test::TempDir dir;
    const std::string clip = dir.File("sound.avi");
    AviClipFormat f;
    f.width = 32;
    f.height = 24;
    f.audio = AviAudioFormat{8000, 2, 16};
    AviWriter w;
    ASSERT_TRUE(w.Open(clip, f));
    std::vector<uint8_t> sound;
    const std::vector<uint8_t> frame = test::BmpOrderFrame(32, 24, 1);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(w.WriteFrame(i, frame.data(), 32 * 3));
        std::vector<uint8_t> block(2134);  // 533 samples and two bytes dropped below
        for (uint8_t& b : block) {
            b = static_cast<uint8_t>(sound.size() * 13 % 256);
            sound.push_back(b);
        }
        ASSERT_TRUE(w.WriteAudio(block.data(), block.size() - 2));
        sound.resize(sound.size() - 2);
    }
    ASSERT_TRUE(w.Close());

    AviReader reader;
    ASSERT_TRUE(reader.Open(clip)) << reader.Error();
    SoundFeed feed(reader);
    for (uint64_t start : {uint64_t{0}, uint64_t{2131}, uint64_t{5001}}) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(feed.Start(start));
        const uint64_t from = start - start % 4;  // two channels of 16 bits
        EXPECT_EQ(static_cast<uint64_t>(feed.bytesAvailable()), sound.size() - from);
        const QByteArray got = feed.readAll();
        ASSERT_EQ(static_cast<size_t>(got.size()), sound.size() - from);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), sound.begin() + static_cast<long>(from),
                               [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }));
        EXPECT_TRUE(feed.atEnd());
    }

    // The player plays it to the end, with sound where the desktop has an output.
    test::EnsureQApplication();
    Owner owner;
    ASSERT_TRUE(ShowAviPlayer(clip, &owner));
    AviPlayer* player = TheAviPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->Reader().HasSound());
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return !player->Playing(); }));
    EXPECT_EQ(player->Position(), 3u);
    player->close();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return owner.closed > 0; }));
}

TEST(AviPlayer, ASecondClipReusesTheWindow) {
    test::EnsureQApplication();
    test::TempDir dir;
    ASSERT_EQ(WriteClip(dir.File("a.avi"), AviCodec::Mjpeg, 3, 15), "");
    ASSERT_EQ(WriteClip(dir.File("b.avi"), AviCodec::Dib, 5, 15), "");
    Owner owner;
    ASSERT_TRUE(ShowAviPlayer(dir.File("a.avi"), &owner));
    AviPlayer* first = TheAviPlayer();
    ASSERT_TRUE(ShowAviPlayer(dir.File("b.avi"), &owner));
    EXPECT_EQ(TheAviPlayer(), first);
    EXPECT_EQ(first->windowTitle(), QString("AVI-Player - %1").arg(dir.File("b.avi").c_str()));
    EXPECT_EQ(first->Reader().FrameCount(), 5u);
    first->close();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return owner.closed > 0; }));
    EXPECT_EQ(owner.closed, 1);
}

TEST(AviPlayer, AFileItCannotOpenIsReportedAndThePlayerCloses) {
    test::EnsureQApplication();
    test::TempDir dir;
    ASSERT_EQ(WriteClip(dir.File("good.avi"), AviCodec::Mjpeg, 3, 15), "");
    std::string bytes = test::ReadFile(dir.File("good.avi"));
    bytes.resize(bytes.size() / 2);
    test::WriteFile(dir.File("cut.avi"), bytes);
    for (const std::string name : {"cut.avi", "missing.avi"}) {
        SCOPED_TRACE(name);
        MessageWatch messages;
        Owner owner;
        ASSERT_TRUE(ShowAviPlayer(dir.File(name), &owner));
        EXPECT_EQ(messages.count, 1);
        EXPECT_EQ(messages.text, "Can't open the AVI file !");
        EXPECT_EQ(messages.caption, "Error !");
        EXPECT_TRUE(messages.detail.contains(name.c_str())) << messages.detail.toStdString();
        ASSERT_TRUE(test::ProcessEventsUntil([&] { return owner.closed > 0; }));
        EXPECT_EQ(TheAviPlayer(), nullptr);
        EXPECT_EQ(owner.closed, 1);
    }
}

}  // namespace
}  // namespace vigilaro
