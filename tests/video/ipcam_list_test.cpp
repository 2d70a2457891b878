// The camera list: ipcam.dat read and written by its rules, picture names from addresses, and
// the cameras the list makes at start-up and after the Settings sheet (windows in memory).

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "picture/myjepg.h"
#include "settings/settings_record.h"
#include "support/camera_host.h"
#include "support/temp_dir.h"
#include "video/camera_table.h"
#include "video/ipcam_list.h"
#include "video/preview_holder.h"
#include "video/stream_camera.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {
namespace {

using test::TempDir;

std::string Row(const std::string& url, const std::string& active, int x = 10, int y = 20,
                const std::string& widthText = "640") {
    return url + "\n" + active + "\n1\n" + widthText + "\n480\n5\n" + std::to_string(x) + "\n" +
           std::to_string(y) + "\n0\n";
}

TEST(IpCamListFile, ReadsWhatIsSound) {
    struct Case {
        const char* name;
        std::string text;
        int count;
        std::vector<bool> active;
        int x0;                              // first row's x (-1: not checked)
        std::vector<std::string> urls = {};  // the rows' addresses (empty: not checked)
    };
    const std::string a = Row("http://a/1.jpg", "1");
    const std::string b = Row("http://b/2.jpg", "1");
    std::string thirtyOne;
    for (int i = 0; i < 31; ++i) {
        thirtyOne += Row("http://c/" + std::to_string(i) + ".jpg", "0");
    }
    const std::vector<Case> cases = {
        {"empty file", "", 0, {}, -1},
        {"two active rows: the first stays active", "2\n" + a + b, 2, {true, false}, 10},
        {"x beyond the desktop width becomes 0", "1\n" + Row("u", "1", 1024, 5), 1, {true}, 0},
        {"flag words other than 1 are 0", "1\n" + Row("u", "yes"), 1, {false}, 10},
        {"count above the rows given", "3\n" + a + b, 2, {true, false}, 10},
        {"a row cut short ends the list", "2\n" + a + "http://x\n1\n", 1, {true}, 10},
        {"a number too large for 32 bits",
         "2\n" + a + Row("u", "0", 1, 1, "99999999999"),
         1,
         {true},
         10},
        {"a number that is no number", "1\n" + Row("u", "0", 1, 1, "12abc"), 0, {}, -1},
        {"more than thirty rows", "31\n" + thirtyOne, 30, {}, -1},
        {"negative count", "-4\n" + a, 0, {}, -1},
        {"count that is no number", "many\n" + a, 0, {}, -1},
        {"binary garbage", std::string("\x01\xff\0\x7f", 4), 0, {}, -1},
        // Each address is a line of its own: a damaged row, an address with a blank or an
        // empty address never costs the rows after it.
        {"a damaged row is left out, the rows after it stay",
         "3\n" + a + Row("u", "0", 1, 1, "12abc") + b,
         2,
         {true, false},
         10,
         {"http://a/1.jpg", "http://b/2.jpg"}},
        {"an address with a blank",
         "2\n" + Row("http://a/my pic.jpg", "0") + b,
         2,
         {false, true},
         10,
         {"http://a/my pic.jpg", "http://b/2.jpg"}},
        {"an empty address",
         "2\n" + Row("", "0") + b,
         2,
         {false, true},
         10,
         {"", "http://b/2.jpg"}},
        {"CR LF line ends",
         "1\r\nhttp://a/1.jpg\r\n1\r\n1\r\n640\r\n480\r\n5\r\n10\r\n20\r\n0\r\n",
         1,
         {true},
         10,
         {"http://a/1.jpg"}},
    };
    for (const Case& c : cases) {
        IpCamList list;
        EXPECT_EQ(ParseIpCamList(c.text, 1024, 768, list), c.count) << c.name;
        EXPECT_EQ(list.count, c.count) << c.name;
        for (size_t i = 0; i < c.active.size(); ++i) {
            EXPECT_EQ(list.rows[i].active, c.active[i]) << c.name << " row " << i;
        }
        if (c.x0 >= 0) {
            EXPECT_EQ(list.rows[0].x, c.x0) << c.name;
        }
        for (size_t i = 0; i < c.urls.size(); ++i) {
            EXPECT_EQ(list.rows[i].url, c.urls[i]) << c.name << " row " << i;
        }
        // Rows not read keep the defaults: centre of the desktop less 100, not shown.
        EXPECT_EQ(list.rows[29].x, c.count == 30 ? 10 : 412) << c.name;
        EXPECT_EQ(list.rows[29].y, c.count == 30 ? 20 : 284) << c.name;
    }
}

TEST(IpCamListFile, WritesThroughATemporaryFileAndDeletesAnEmptyList) {
    TempDir dir;
    const std::string path = dir.File("ipcam.dat");
    IpCamList list;
    list.count = 2;
    list.rows[0] = {"http://cam/a.jpg",
                    true,
                    false,
                    640,
                    480,
                    7,
                    3,
                    4,
                    true,
                    nullptr,
                    false,
                    "",
                    "",
                    "tcp",
                    false};
    list.rows[1] = {"http://cam/b.bmp",
                    false,
                    true,
                    320,
                    240,
                    30,
                    5,
                    6,
                    false,
                    nullptr,
                    false,
                    "",
                    "",
                    "tcp",
                    false};
    ASSERT_TRUE(WriteIpCamList(list, path));
    // Rows without a camera are stored at 0, 0 and not shown.
    EXPECT_EQ(test::ReadFile(path),
              "2\nhttp://cam/a.jpg\n1\n0\n640\n480\n7\n0\n0\n0\n"
              "http://cam/b.bmp\n0\n1\n320\n240\n30\n0\n0\n0\n");
    IpCamList back;
    ASSERT_EQ(ParseIpCamList(test::ReadFile(path), 1024, 768, back), 2);
    EXPECT_EQ(back.rows[0].url, "http://cam/a.jpg");
    EXPECT_EQ(back.rows[0].interval, 7);
    EXPECT_FALSE(back.rows[0].useUserSize);

    // Nothing but the file itself is left in the folder (no temporary file).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    // The addresses may carry passwords: only the owner may read the file, even one that was
    // readable by everybody before.
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::all);
    ASSERT_TRUE(WriteIpCamList(list, path));
    EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);

    list.count = 0;
    ASSERT_TRUE(WriteIpCamList(list, path));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(WriteIpCamList(list, path)) << "no file to delete is fine";
}

TEST(IpCamListFile, OversizedFileIsAnEmptyList) {
    TempDir dir;
    const std::string path = dir.File("ipcam.dat");
    test::WriteFile(path,
                    "1\n" + Row("http://a/1.jpg", "1") + std::string(kMaxIpCamFileBytes, ' '));
    IpCamList list;
    EXPECT_EQ(ReadIpCamList(list, ScreenMetrics{}, path), 0);
    EXPECT_EQ(ReadIpCamList(list, ScreenMetrics{}, dir.File("missing.dat")), 0);
}

TEST(IpCamListFile, AListThatDidNotLoadWholeIsKeptBeforeItIsRewritten) {
    const std::string sound = "1\n" + Row("http://a/1.jpg", "1");
    const struct {
        const char* name;
        std::string text;
        int count;
    } cases[] = {
        {"junk", "hello world\nthis is no camera list\n", 0},
        {"a file over 1 MB", sound + std::string(kMaxIpCamFileBytes, 'x'), 0},
        {"a damaged row", "2\n" + Row("http://a/1.jpg", "1") + Row("u", "0", 1, 1, "12abc"), 1},
        {"text after the rows", sound + "left over\n", 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.File("ipcam.dat");
        test::WriteFile(path, c.text);
        IpCamList list;
        EXPECT_EQ(ReadIpCamList(list, ScreenMetrics{}, path), c.count) << c.name;
        EXPECT_TRUE(list.damaged) << c.name;
        ASSERT_TRUE(WriteIpCamList(list, path)) << c.name;
        EXPECT_EQ(test::ReadFile(path + ".damaged"), c.text) << c.name;
        EXPECT_EQ(std::filesystem::exists(path), c.count > 0) << c.name;
        // Kept once: the list written since is whole.
        if (c.count > 0) {
            ASSERT_TRUE(WriteIpCamList(list, path)) << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(path + ".damaged.1")) << c.name;
        // A later damaged file never replaces a copy kept before.
        test::WriteFile(path, c.text + "more\n");
        EXPECT_EQ(ReadIpCamList(list, ScreenMetrics{}, path), c.count) << c.name;
        ASSERT_TRUE(WriteIpCamList(list, path)) << c.name;
        EXPECT_EQ(test::ReadFile(path + ".damaged"), c.text) << c.name;
        EXPECT_EQ(test::ReadFile(path + ".damaged.1"), c.text + "more\n") << c.name;
    }
    // A whole list keeps no copy.
    TempDir dir;
    const std::string path = dir.File("ipcam.dat");
    test::WriteFile(path, sound);
    IpCamList list;
    EXPECT_EQ(ReadIpCamList(list, ScreenMetrics{}, path), 1);
    EXPECT_FALSE(list.damaged);
    ASSERT_TRUE(WriteIpCamList(list, path));
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
}

TEST(IpCamListFile, TheDialogTakesOnlyAddressesALineCanHold) {
    EXPECT_TRUE(IpCamUrlAccepted("http://cam:p%20w@10.0.0.5/snap.jpg?a=1&b=2"));
    for (const std::string url :
         {"", " ", "http://a/my pic.jpg", "http://a/1.jpg ", "http://a/1.jpg\nhttp://b",
          "http://a/\r1.jpg", "http://a/\t1.jpg"}) {
        EXPECT_FALSE(IpCamUrlAccepted(url)) << url;
    }
    EXPECT_FALSE(IpCamUrlAccepted("http://a/" + std::string(kMaxIpCamUrl, 'x')));
}

TEST(IpCamListFile, PictureNameFromUrl) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://host/cam-1/netcam.jpg?x=1", "netcam.jpg"},
        {"http://host/snap_2.jpg", "2.jpg"},
        {"http://host/image.bmp", "image.bmp"},
        {"http://host/a.bmp/b.jpg", "b.jpg"},  // .jpg is looked for first
        {"http://host/IMAGE.JPG", ""},         // case matters
        {"http://host/cgi-bin/snapshot.cgi", ""},
        {"abc.jpg", "bc.jpg"},  // the very first character is never taken
        {".jpg", ".jpg"},
        {"http://h/x-y-z.jpg", "x-y-z.jpg"},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(PictureNameFromUrl(url), name) << url;
    }
}

// The list's cameras with windows in memory.
class IpCamListCameras : public ::testing::Test {
protected:
    void AddRow(const std::string& url, bool active) {
        IpCamRow& r = list_.rows[static_cast<size_t>(list_.count++)];
        r = IpCamRow{};
        r.url = url;
        r.active = active;
        r.shown = true;
    }

    IpCamList list_;
    Settings settings_;
    myjepg currentPicture_;
    test::CountingCameraHost host_;
    CameraTable cameras{host_, settings_, currentPicture_};
};

TEST_F(IpCamListCameras, StartupMakesACameraPerRowAndSelectsTheActiveOne) {
    AddRow("http://one/a.jpg", false);
    AddRow("http://user:pw@two/b.bmp", true);
    ApplyIpCamList(cameras, list_, true);
    ASSERT_NE(list_.rows[0].camera, nullptr);
    ASSERT_NE(list_.rows[1].camera, nullptr);
    auto* first = static_cast<VG_IPcamera*>(list_.rows[0].camera);
    auto* second = static_cast<VG_IPcamera*>(list_.rows[1].camera);
    EXPECT_TRUE(first->startupCreated);
    EXPECT_FALSE(first->ActiveFlag());
    EXPECT_TRUE(first->holder->IsHidden());
    EXPECT_TRUE(second->ActiveFlag());
    EXPECT_TRUE(second->IsPreviewOn());
    EXPECT_FALSE(second->isJpeg);
    EXPECT_EQ(cameras.SelectedCamera(), second);
    EXPECT_EQ(second->GetUrl(), "http://user:pw@two/b.bmp");
    // The password never reaches a title.
    EXPECT_EQ(second->holder->title, "http://user:***@two/b.bmp");
    EXPECT_EQ(cameras.CameraCount(), 1);
}

TEST_F(IpCamListCameras, AfterTheSheetChangesApplyAndRemovedRowsGo) {
    AddRow("http://one/a.jpg", true);
    AddRow("http://two/b.jpg", false);
    AddRow("http://three/c.jpg", false);
    ApplyIpCamList(cameras, list_, true);
    auto* one = static_cast<VG_IPcamera*>(list_.rows[0].camera);
    auto* three = static_cast<VG_IPcamera*>(list_.rows[2].camera);

    SaveIpCamListCopy(list_);
    list_.rows[0].url = "http://one/new.jpg";  // active, address changed
    list_.rows[1].url = kRemoveMark;
    list_.rows[1].active = false;
    AddRow("http://four/d.jpg", false);  // new row
    ApplyIpCamList(cameras, list_, false);

    EXPECT_EQ(list_.count, 3);
    EXPECT_EQ(list_.rows[0].camera, one);
    EXPECT_EQ(list_.rows[1].camera, three) << "later rows move up with their cameras";
    EXPECT_EQ(list_.rows[2].url, "http://four/d.jpg");
    ASSERT_NE(list_.rows[2].camera, nullptr);
    EXPECT_FALSE(list_.rows[2].camera->startupCreated);
    EXPECT_EQ(one->url, "http://one/new.jpg");
    EXPECT_EQ(one->pictureName, "new.jpg");
    EXPECT_TRUE(one->reloadPending) << "a picture in flight for the old address is not shown";
    EXPECT_EQ(one->pictureWidth, 320);

    // Active -> inactive: the selection moves away from the camera.
    SaveIpCamListCopy(list_);
    list_.rows[0].active = false;
    list_.rows[1].active = true;
    ApplyIpCamList(cameras, list_, false);
    EXPECT_FALSE(one->ActiveFlag());
    EXPECT_TRUE(three->ActiveFlag());
    EXPECT_EQ(cameras.SelectedCamera(), three);
}

TEST_F(IpCamListCameras, ACameraAddedOrSwitchedOnRunsAtOnceAndStartupKeepsTheLastState) {
    // Rows as the IP-Cam page makes them: never shown before.
    const auto Row = [](const std::string& url, bool active) {
        IpCamRow r;
        r.url = url;
        r.active = active;
        return r;
    };
    // Startup: a camera halted at the last exit stays halted.
    list_.rows[0] = Row("http://one/a.jpg", true);
    list_.rows[1] = Row("http://two/b.jpg", false);
    list_.count = 2;
    ApplyIpCamList(cameras, list_, true);
    auto* one = static_cast<VG_IPcamera*>(list_.rows[0].camera);
    auto* two = static_cast<VG_IPcamera*>(list_.rows[1].camera);
    EXPECT_FALSE(one->IsPreviewOn());

    // After the sheet: a row switched on, and a new active row, run.
    SaveIpCamListCopy(list_);
    list_.rows[0].active = false;
    list_.rows[1].active = true;
    ApplyIpCamList(cameras, list_, false);
    EXPECT_TRUE(two->ActiveFlag());
    EXPECT_TRUE(two->IsPreviewOn()) << "switched on";

    SaveIpCamListCopy(list_);
    list_.rows[1].active = false;
    list_.rows[2] = Row("http://three/c.jpg", true);
    list_.count = 3;
    ApplyIpCamList(cameras, list_, false);
    ASSERT_NE(list_.rows[2].camera, nullptr);
    EXPECT_TRUE(list_.rows[2].camera->ActiveFlag());
    EXPECT_TRUE(list_.rows[2].camera->IsPreviewOn()) << "added";
    EXPECT_EQ(cameras.SelectedCamera(), list_.rows[2].camera);
}

TEST_F(IpCamListCameras, LeavingThePageKeepsOnlyTheFirstActiveRow) {
    AddRow("a", false);
    AddRow("b", true);
    AddRow("c", true);
    KeepFirstActiveOnly(list_);
    EXPECT_FALSE(list_.rows[0].active);
    EXPECT_TRUE(list_.rows[1].active);
    EXPECT_FALSE(list_.rows[2].active);
}

}  // namespace
}  // namespace vigilaro

namespace vigilaro {
namespace {

TEST_F(IpCamListCameras, StreamRowsFollowTheListAndStayOutOfItsFile) {
    AddRow("http://one/a.jpg", true);
    const std::vector<StreamCamera> toml{
        {"Garage", "rtsp://u:pw@g/main", "rtsp://u:pw@g/sub", "udp", true, false},
        {"Yard", "rtsp://y/main", "", "tcp", false, true},
    };
    AppendStreamRows(list_, toml);
    ASSERT_EQ(list_.count, 3);
    EXPECT_TRUE(list_.rows[1].stream);
    EXPECT_FALSE(list_.rows[1].active) << "the ipcam.dat row before it is the active one";
    // ipcam.dat keeps its own rows only.
    EXPECT_EQ(FormatIpCamList(list_), "1\nhttp://one/a.jpg\n1\n1\n320\n240\n5\n0\n0\n1\n");
    std::vector<StreamCamera> back = toml;
    back[0].active = false;
    EXPECT_EQ(StreamRowsOf(list_), back);

    ApplyIpCamList(cameras, list_, true);
    auto* garage = dynamic_cast<VG_StreamCamera*>(list_.rows[1].camera);
    ASSERT_NE(garage, nullptr);
    EXPECT_EQ(garage->StreamName(), "Garage");
    EXPECT_EQ(garage->DetectUrl(), "rtsp://u:pw@g/sub");
    EXPECT_EQ(garage->Transport(), "udp");
    EXPECT_EQ(garage->GetName(), "rtsp://u:***@g/main");
    EXPECT_EQ(dynamic_cast<VG_StreamCamera*>(list_.rows[0].camera), nullptr);

    // An address of the other kind gets a camera of that kind; the old one stops.
    SaveIpCamListCopy(list_);
    list_.rows[2].url = "http://y/pic.jpg";
    list_.rows[2].stream = false;
    list_.rows[1].url = kRemoveMark;
    auto* yard = list_.rows[2].camera;
    ApplyIpCamList(cameras, list_, false);
    ASSERT_EQ(list_.count, 2);
    EXPECT_NE(list_.rows[1].camera, yard);
    EXPECT_EQ(dynamic_cast<VG_StreamCamera*>(list_.rows[1].camera), nullptr);
    EXPECT_FALSE(yard->ActiveFlag());
    EXPECT_TRUE(StreamRowsOf(list_).empty());
}

// The camera dialog's watch switch: an ipcam.dat row's lives in [watch] under the name the
// camera shows (its address, password masked), a stream row's in its own row, which is found by
// its address because a stream camera shows its address, not its name.
TEST_F(IpCamListCameras, WatchSwitchesGoByTheNameEachCameraShows) {
    AddRow("http://u:pw@one/a.jpg", true);
    AddRow("http://two/b.jpg", false);
    const std::vector<StreamCamera> streams{
        {"Garage", "rtsp://u:pw@g/main", "", "tcp", false, true},
        {"Yard", "rtsp://y/main", "", "tcp", false, false}};
    AppendStreamRows(list_, streams);
    ApplyIpCamList(cameras, list_, true);
    ASSERT_EQ(list_.rows[2].camera->GetName(), "rtsp://u:***@g/main");
    ExtraSettings extra;
    extra.watch = {{"http://u:***@one/a.jpg", true}, {"rtsp://y/main", true}};
    extra.streamCameras = streams;
    for (IpCamRow& r : list_.rows) {
        r.watch = !r.watch;  // what the sheet showed last time is not what the file says
    }
    LoadRowWatches(list_, extra);
    EXPECT_TRUE(list_.rows[0].watch);
    EXPECT_FALSE(list_.rows[1].watch);
    EXPECT_TRUE(list_.rows[2].watch) << "its row, by its address";
    EXPECT_TRUE(list_.rows[3].watch) << "a [watch] entry by its shown name comes first";
    std::vector<WatchChoice> choices = WatchChoicesOf(list_);
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0].camera, list_.rows[0].camera->GetName());
    EXPECT_TRUE(choices[0].selected);
    EXPECT_EQ(choices[2].kind, WatchChoice::Kind::Stream);
    EXPECT_EQ(choices[2].streamName, "Garage");

    // Each switched over in the dialog: stored where they are read, nothing else added.
    for (IpCamRow& r : list_.rows) {
        r.watch = !r.watch;
    }
    EXPECT_TRUE(StoreWatchChoices(extra, WatchChoicesOf(list_)));
    EXPECT_EQ(extra.watch, (std::map<std::string, bool>{{"http://u:***@one/a.jpg", false},
                                                        {"http://two/b.jpg", true},
                                                        {"rtsp://y/main", false}}));
    EXPECT_FALSE(extra.streamCameras[0].watch);
    EXPECT_FALSE(extra.streamCameras[1].watch) << "row and entry agree";
    ExtraSettings reread;
    ParseExtraSettings(EncodeExtraSettings(extra), reread);
    LoadRowWatches(list_, reread);
    EXPECT_FALSE(list_.rows[0].watch);
    EXPECT_TRUE(list_.rows[1].watch);
    EXPECT_FALSE(list_.rows[2].watch);
    EXPECT_FALSE(list_.rows[3].watch);
    EXPECT_FALSE(StoreWatchChoices(extra, WatchChoicesOf(list_))) << "nothing left to change";
}

}  // namespace
}  // namespace vigilaro
