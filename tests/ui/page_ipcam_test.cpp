// The IP-Cam page and its camera dialog: the list lines, selections mapped past removed rows,
// Insert, Edit and Remove with the dialog replaced, the storage settings, and the dialog's
// number fields.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "settings/settings_record.h"
#include "support/camera_host.h"
#include "support/qt_app.h"
#include "ui/page_ipcam.h"
#include "video/cv_dialog.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {
namespace {

QStringList Lines(const QListWidget& list) {
    QStringList lines;
    for (int i = 0; i < list.count(); ++i) {
        lines << list.item(i)->text();
    }
    return lines;
}

struct PageFixture {
    Settings settings;
    IpCamList cams;
    std::unique_ptr<page_ipcam> page;
    std::vector<IpCamRow> edited;  // what the dialog was opened with
    IpCamRow answer;               // what the dialog gives back
    bool confirm = true;

    PageFixture() {
        test::EnsureQApplication();
        cams.count = 3;
        cams.rows[0].url = "http://a/1.jpg";
        cams.rows[0].active = true;
        cams.rows[1].url = kRemoveMark;
        cams.rows[2].url = "http://user:secret@c/3.jpg";
        page = std::make_unique<page_ipcam>(settings, cams);
        page->SetRowEditor([this](QWidget*, IpCamRow& row) {
            edited.push_back(row);
            if (confirm) {
                row = answer;
            }
            return confirm;
        });
        page->OnShown();
    }
};

TEST(PageIpCam, ListsRowsAndMapsSelectionsPastRemovedOnes) {
    PageFixture f;
    EXPECT_EQ(Lines(*f.page->list),
              (QStringList{"1: http://a/1.jpg", "0: http://user:***@c/3.jpg"}));
    // Nothing selected: Edit and Remove do nothing.
    f.page->OnEdit();
    f.page->OnRemove();
    EXPECT_TRUE(f.edited.empty());
    EXPECT_EQ(f.cams.rows[0].url, "http://a/1.jpg");

    f.page->list->setCurrentRow(1);
    f.answer = f.cams.rows[2];
    f.answer.url = "http://c/4.jpg";
    f.answer.active = true;
    f.page->OnEdit();
    ASSERT_EQ(f.edited.size(), 1u);
    EXPECT_EQ(f.edited[0].url, "http://user:secret@c/3.jpg") << "the dialog edits the real address";
    EXPECT_EQ(f.cams.rows[2].url, "http://c/4.jpg");
    EXPECT_EQ(f.cams.rows[1].url, kRemoveMark);

    // Leaving the page: only the first active row stays active.
    f.page->OnLeft();
    EXPECT_TRUE(f.cams.rows[0].active);
    EXPECT_FALSE(f.cams.rows[2].active);

    f.page->list->setCurrentRow(0);
    f.page->OnRemove();
    EXPECT_EQ(f.cams.rows[0].url, kRemoveMark);
    EXPECT_FALSE(f.cams.rows[0].active);
    EXPECT_EQ(Lines(*f.page->list), (QStringList{"0: http://c/4.jpg"}));
}

TEST(PageIpCam, InsertOffersTheDefaultsAndStopsAtThirtyRows) {
    PageFixture f;
    f.answer.url = "http://new/5.jpg";
    f.confirm = false;
    f.page->OnInsert();
    EXPECT_EQ(f.cams.count, 3) << "cancelled";
    ASSERT_EQ(f.edited.size(), 1u);
    const IpCamRow& offered = f.edited[0];
    EXPECT_EQ(offered.url, "http://");
    EXPECT_TRUE(offered.active);
    EXPECT_TRUE(offered.useUserSize);
    EXPECT_EQ(offered.width, 320);
    EXPECT_EQ(offered.height, 240);
    EXPECT_EQ(offered.interval, 5);

    f.confirm = true;
    while (f.cams.count < kMaxIpCamRows) {
        f.page->OnInsert();
    }
    EXPECT_EQ(f.cams.rows[3].url, "http://new/5.jpg");
    const size_t asked = f.edited.size();
    f.page->OnInsert();
    EXPECT_EQ(f.edited.size(), asked) << "no dialog beyond thirty rows";
    EXPECT_EQ(f.cams.count, kMaxIpCamRows);
}

TEST(PageIpCam, StorageSettingsAndTheFolderChooser) {
    PageFixture f;
    EXPECT_EQ(f.page->folder->text(), QDir::currentPath() + "/") << "empty: the current folder";
    EXPECT_TRUE(f.page->memory->isChecked());
    f.page->SetFolderChooser([](QWidget*, const QString&) { return QString("/srv/cam"); });
    f.page->OnBrowse();
    f.page->disk->setChecked(true);
    f.page->OnLeft();
    EXPECT_EQ(f.settings.ipcam_temp_dir, "/srv/cam/");
    EXPECT_TRUE(f.settings.ipcam_save_to_disk);
    f.page->SetFolderChooser([](QWidget*, const QString&) { return std::nullopt; });
    f.page->OnBrowse();
    EXPECT_EQ(f.page->folder->text(), "/srv/cam/") << "cancelled: unchanged";
}

TEST(IpSetDialog, LoadsAndStoresARow) {
    test::EnsureQApplication();
    ip_set dialog;
    IpCamRow row;
    row.url = "http://cam/a.jpg";
    row.active = false;
    row.useUserSize = false;
    row.width = 640;
    dialog.Load(row);
    EXPECT_TRUE(dialog.originalSize->isChecked());
    EXPECT_EQ(dialog.width->text(), "640");
    dialog.activate->setChecked(true);
    dialog.userSize->setChecked(true);
    dialog.width->setText("800");
    dialog.height->setText("six hundred");
    dialog.interval->setText(" 2 ");
    // The watch switch is a check box of its own, found by its name.
    auto* watch = dialog.findChild<QCheckBox*>(QStringLiteral("Watched by its own detector"));
    ASSERT_EQ(watch, dialog.watch);
    EXPECT_EQ(watch->accessibleName(), watch->text());
    EXPECT_FALSE(watch->isChecked());
    watch->setChecked(true);
    dialog.Store(row);
    EXPECT_TRUE(row.watch);
    EXPECT_TRUE(row.active);
    EXPECT_TRUE(row.useUserSize);
    EXPECT_EQ(row.width, 800);
    EXPECT_EQ(row.height, 0) << "no number is 0";
    EXPECT_EQ(row.interval, 2);
}

TEST(IpSetDialog, AStreamAddressMakesAStreamRowListedByNameWithItsPasswordMasked) {
    test::EnsureQApplication();
    ip_set dialog;
    IpCamRow row;
    row.url = "rtsp://cam:pw1@garage:8554/main";
    row.stream = true;
    row.name = "Garage";
    row.detectUrl = "rtsp://cam:pw1@garage:8554/sub";
    row.transport = "udp";
    dialog.Load(row);
    EXPECT_EQ(dialog.name->text(), "Garage");
    EXPECT_TRUE(dialog.udp->isChecked());
    EXPECT_EQ(dialog.password->text(), "pw1");
    // The detection stream's password is masked too, and kept in its address.
    EXPECT_EQ(dialog.detectAddress->text(), "rtsp://cam@garage:8554/sub");
    EXPECT_EQ(dialog.detectPassword->text(), "pw1");
    EXPECT_EQ(dialog.detectPassword->echoMode(), QLineEdit::Password);
    IpCamRow back;
    dialog.Store(back);
    EXPECT_TRUE(back.stream);
    EXPECT_EQ(back.url, row.url);
    EXPECT_EQ(back.detectUrl, row.detectUrl);
    EXPECT_EQ(back.transport, "udp");
    // Typed or pasted into the detection address, a password moves to its field at once.
    dialog.detectAddress->setFocus();
    dialog.detectAddress->clear();
    for (QChar ch : QStringLiteral("rtsp://eve:s3cret@garage/sub2")) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(dialog.detectAddress, &key);
    }
    EXPECT_EQ(dialog.detectAddress->text(), "rtsp://eve@garage/sub2");
    EXPECT_EQ(dialog.detectPassword->text(), "s3cret");
    dialog.Store(back);
    EXPECT_EQ(back.detectUrl, "rtsp://eve:s3cret@garage/sub2");
    // The kind follows the address.
    dialog.address->setText("http://garage/snap.jpg");
    dialog.Store(back);
    EXPECT_FALSE(back.stream);

    PageFixture f;
    f.cams.rows[f.cams.count++] = row;
    f.page->OnShown();
    EXPECT_EQ(Lines(*f.page->list).last(), "0: stream Garage rtsp://cam:***@garage:8554/main");
}

TEST(IpSetDialog, RefusesAddressesTheListCannotKeep) {
    test::EnsureQApplication();
    ip_set dialog;
    QStringList told;
    dialog.tell = [&](const QString& m) { told << m; };
    for (const QString& url :
         {QString(), QStringLiteral("http://a/my pic.jpg"), QStringLiteral(" http://a/1.jpg")}) {
        dialog.address->setText(url);
        dialog.setResult(QDialog::Rejected);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Rejected) << url.toStdString();
    }
    ASSERT_EQ(told.size(), 3);
    EXPECT_TRUE(told[0].contains(QStringLiteral("without blanks")));
    dialog.address->setText(QStringLiteral("http://cam:s3cret@10.0.0.5/snap.jpg"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(told.size(), 3);
}

TEST(IpSetDialog, ThePasswordIsEditedMaskedAndKeptInTheAddress) {
    test::EnsureQApplication();
    const struct {
        const char* url;
        const char* shown;
        const char* password;
    } cases[] = {
        {"http://admin:s3cr:et@cam:8080/snap.jpg", "http://admin@cam:8080/snap.jpg", "s3cr:et"},
        {"http://cam/a.jpg?user=x", "http://cam/a.jpg?user=x", ""},
        {"http://", "http://", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ip_set dialog;
        IpCamRow row;
        row.url = c.url;
        dialog.Load(row);
        EXPECT_EQ(dialog.address->text(), c.shown);
        EXPECT_EQ(dialog.password->text(), c.password);
        EXPECT_EQ(dialog.password->echoMode(), QLineEdit::Password);
        IpCamRow back;
        dialog.Store(back);
        EXPECT_EQ(back.url, c.url);  // the file keeps the address as it was
    }

    // Typed or pasted into the address, a password moves to its own field; a new password is
    // put back into the address.
    ip_set dialog;
    dialog.address->setFocus();
    dialog.address->clear();
    for (QChar ch : QStringLiteral("http://bob:pw@cam/x.jpg")) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(dialog.address, &key);
    }
    EXPECT_EQ(dialog.address->text(), "http://bob@cam/x.jpg");
    EXPECT_EQ(dialog.password->text(), "pw");
    dialog.password->setText("new");
    IpCamRow row;
    dialog.Store(row);
    EXPECT_EQ(row.url, "http://bob:new@cam/x.jpg");
    dialog.address->setText("http://cam/x.jpg");
    dialog.Store(row);
    EXPECT_EQ(row.url, "http://:new@cam/x.jpg");
}

TEST(IpCamPreview, APictureIsShownUprightInItsColours) {
    test::EnsureQApplication();
    test::OwnCameraTable own;
    VG_IPcamera camera(own.table);
    PreviewHolder holder;
    holder.captionShown = false;
    CVDialog window(holder);
    window.SetCamera(&camera);
    window.resize(40, 20);
    EXPECT_FALSE(window.PictureLoaded());
    // BMP order: the bottom rows (blue) come first, then the top rows (red); bytes blue, green,
    // red; rows padded to 4 bytes.
    const size_t rowBytes = 120;
    std::vector<uint8_t> pixels(rowBytes * 20, 0);
    for (int row = 0; row < 20; ++row) {
        for (int x = 0; x < 40; ++x) {
            uint8_t* p = pixels.data() + static_cast<size_t>(row) * rowBytes + x * 3;
            (row < 10 ? p[0] : p[2]) = 255;
        }
    }
    ASSERT_TRUE(window.LoadPictureForDisplay(pixels.data(), 40, 20, rowBytes));
    EXPECT_TRUE(window.PictureLoaded());
    const QImage shown = window.grab().toImage();
    EXPECT_EQ(shown.pixelColor(20, 5), QColor(255, 0, 0)) << "top";
    EXPECT_EQ(shown.pixelColor(20, 15), QColor(0, 0, 255)) << "bottom";
    // A picture that cannot be shown keeps the one shown.
    EXPECT_FALSE(window.LoadPictureForDisplay(nullptr, 40, 20, rowBytes));
    EXPECT_EQ(window.grab().toImage().pixelColor(20, 5), QColor(255, 0, 0));
}

}  // namespace
}  // namespace vigilaro
