// The JSON of outgoing events, the webhook signature, and the MQTT publisher's queue while no
// broker answers (the tests against mosquitto and a receiver are in test_events_out.py).
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/event_bus.h"
#include "net/event_json.h"
#include "net/mqtt_publisher.h"
#include "net/net_test_support.h"
#include "net/webhooks.h"
#include "support/temp_dir.h"

namespace vigilaro {
namespace {

template <typename F>
bool WaitFor(F done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(EventJson, StringsAreEscapedAndAlwaysUtf8) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\r\nnext\ttab", "\"line\\r\\nnext\\ttab\""},
        {std::string("nul\0x\x01\x7f", 7), "\"nul\\u0000x\\u0001\\u007f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7\""},
        // Not UTF-8: a stray byte, a cut sequence, an overlong '/', a surrogate.
        {"a\xFFz", "\"a\xEF\xBF\xBDz\""},
        {"cut\xC3", "\"cut\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonString(c.in), c.out) << c.in;
    }
}

TEST(EventJson, EachOutgoingEventHasItsKindAndFields) {
    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 4;
    when.tm_mday = 1;
    when.tm_hour = 14;
    when.tm_min = 3;
    when.tm_sec = 9;
    when.tm_gmtoff = 2 * 3600;
    EXPECT_EQ(IsoTime(when), "2026-05-01T14:03:09+02:00");

    MotionDetected motion{"Front \"Door\"", 12.5f, {"md/a 1.jpg", "md/b.avi"}, 3, when};
    EXPECT_EQ(EventJson(motion, 0),
              "{\"event\":\"motion\",\"camera\":\"Front \\\"Door\\\"\","
              "\"time\":\"2026-05-01T14:03:09+02:00\",\"percent\":12.5,\"number\":3,"
              "\"files\":[\"md/a 1.jpg\",\"md/b.avi\"]}");
    PersonChecked person{"Cam", 3, when, "md/a 1.jpg", 2, {{1, 2, 30, 60}, {5, 6, 7, 8}}, true};
    EXPECT_EQ(EventJson(person, 0),
              "{\"event\":\"person_check\",\"camera\":\"Cam\","
              "\"time\":\"2026-05-01T14:03:09+02:00\",\"number\":3,\"picture\":\"md/a 1.jpg\","
              "\"persons\":2,\"boxes\":[{\"x\":1,\"y\":2,\"width\":30,\"height\":60},"
              "{\"x\":5,\"y\":6,\"width\":7,\"height\":8}],\"actions_waited\":true}");
    MotionDetected none{"c", 0.1f, {}, 1, when};
    EXPECT_NE(EventJson(none, 0).find("\"percent\":0.1,\"number\":1,\"files\":[]}"),
              std::string::npos);

    struct Case {
        Event event;
        const char* kind;
        const char* part;
    } cases[] = {
        {CameraLost{"Garage"}, "camera_offline", "\"camera\":\"Garage\""},
        {CameraBack{"Garage"}, "camera_back", "\"camera\":\"Garage\""},
        {TransferDone{TransferDone::Kind::Ftp, "x.jpg", false, "550 full"}, "transfer_failed",
         "\"transfer\":\"ftp\",\"what\":\"x.jpg\",\"ok\":false,\"why\":\"550 full\""},
        {TransferDone{TransferDone::Kind::Mail, "mail", true, ""}, "transfer_done",
         "\"transfer\":\"mail\""},
        {DiskLow{"/srv/pics", 1234567890123}, "disk_low",
         "\"path\":\"/srv/pics\",\"free_bytes\":1234567890123"},
    };
    for (const Case& c : cases) {
        ASSERT_STREQ(OutgoingEventKind(c.event), c.kind);
        const std::string json = EventJson(c.event, 0);
        EXPECT_EQ(json.rfind(std::string("{\"event\":\"") + c.kind + "\"", 0), 0u) << json;
        EXPECT_NE(json.find(c.part), std::string::npos) << json;
        EXPECT_NE(json.find("\"time\":\"19"), std::string::npos) << json;
    }
    EXPECT_EQ(OutgoingEventKind(Event{DetectorStatus{}}), nullptr);
    EXPECT_EQ(EventJson(Event{SettingsChanged{}}, 0), "");
}

TEST(EventJson, WebViewSetAddsLocalEventsAndLeavesOutgoingOnesAlone) {
    struct Case {
        Event event;
        const char* json;  // without its time
    } cases[] = {
        {PictureWritten{"md/a.jpg"}, "{\"event\":\"picture\",\"file\":\"md/a.jpg\""},
        {ClipWritten{"/c/b.mp4"}, "{\"event\":\"clip\",\"file\":\"/c/b.mp4\""},
        {DetectorStarted{"p.txt"}, "{\"event\":\"armed\""},
        {DetectorStopped{}, "{\"event\":\"disarmed\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EventJson(c.event, 0), "") << c.json;
        const std::string json = EventJson(c.event, 0, EventSet::Shown);
        EXPECT_EQ(json.rfind(std::string(c.json) + ",\"time\":\"19", 0), 0u) << json;
    }
    for (const Event& e : {Event{CameraLost{"G"}}, Event{DiskLow{"/", 1}},
                           Event{MotionDetected{"c", 1, {"x"}, 1, {}}}}) {
        EXPECT_EQ(EventJson(e, 0, EventSet::Shown), EventJson(e, 0));
    }
    EXPECT_EQ(EventJson(Event{SettingsChanged{}}, 0, EventSet::Shown), "");
}

TEST(Webhooks, SignatureIsHmacSha256) {
    // RFC 4231, test case 2.
    EXPECT_EQ(HmacSha256Hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Webhooks, UnreachableReceiverIsTriedThreeTimesThenGivenUp) {
    EventBus bus;
    WebhookOptions o;
    const uint16_t port = test::FreePort();
    o.targets.push_back({"http://127.0.0.1:" + std::to_string(port) + "/hook", {"disk_low"}, "s"});
    o.retryDelaysMs = {10, 10};
    o.timeoutMs = 2000;
    WebhookSender sender(bus, o);
    bus.Publish(CameraLost{"not listed"});
    bus.Publish(DiskLow{"/", 1});
    ASSERT_TRUE(WaitFor([&] { return sender.Failed() == 1; }));
    EXPECT_EQ(sender.Delivered(), 0u);
}

TEST(MqttPublisher, QueueWhileBrokerIsAwayIsBoundedAndKeepsOneStatePerTopic) {
    EventBus bus;
    MqttOptions o;
    o.port = test::FreePort();  // nothing listens there
    o.prefix = "t";
    o.queueLimit = 5;
    MqttPublisher mqtt(bus, o);
    // Six states of one camera: only the newest waits.
    for (int i = 0; i < 3; ++i) {
        bus.Publish(CameraLost{"cam"});
        bus.Publish(CameraBack{"cam"});
    }
    for (int i = 0; i < 20; ++i) {
        bus.Publish(TransferDone{TransferDone::Kind::Ftp, std::to_string(i), true, ""});
    }
    ASSERT_TRUE(WaitFor([&] { return mqtt.Dropped() >= 16; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(mqtt.Dropped(), 16u);
    EXPECT_FALSE(mqtt.Connected());
}

// Connected: the publisher's threads, the library's and a subscriber's meet (also under
// ThreadSanitizer). A detection arrives, a command comes back.
TEST(MqttPublisher, DetectionOutCommandInThroughABroker) {
    test::TempDir dir;
    const uint16_t port = test::FreePort();
    const std::string conf = dir.Path() + "/mosquitto.conf";
    std::ofstream(conf) << "listener " << port << " 127.0.0.1\nallow_anonymous true\nuser "
                        << getpwuid(geteuid())->pw_name << "\n";
    test::ChildProcess broker;
    ASSERT_TRUE(broker.Start({"/usr/sbin/mosquitto", "-c", conf}, dir.Path() + "/log"));
    ASSERT_TRUE(test::WaitForPort(port, 10000));

    struct Seen {
        std::mutex mutex;
        std::vector<std::string> topics;
    } seen;
    mosquitto_lib_init();
    mosquitto* sub = mosquitto_new(nullptr, true, &seen);
    mosquitto_message_callback_set(sub, [](mosquitto*, void* p, const mosquitto_message* m) {
        auto* s = static_cast<Seen*>(p);
        std::lock_guard lock(s->mutex);
        s->topics.push_back(m->topic);
    });
    ASSERT_EQ(mosquitto_connect(sub, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
    mosquitto_subscribe(sub, nullptr, "t/#", 1);
    mosquitto_loop_start(sub);
    const auto has = [&seen](const std::string& topic) {
        std::lock_guard lock(seen.mutex);
        return std::find(seen.topics.begin(), seen.topics.end(), topic) != seen.topics.end();
    };
    {
        EventBus bus;
        MqttOptions o;
        o.port = port;
        o.prefix = "t";
        o.allowAnonymousCommands = true;
        o.discovery = false;
        MqttPublisher mqtt(bus, o);
        ASSERT_TRUE(WaitFor([&] { return has("t/availability"); }));
        bus.Publish(MotionDetected{"Cam", 5, {}, 1, {}});
        EXPECT_TRUE(WaitFor([&] { return has("t/camera/cam/detection"); }));
        mosquitto_publish(sub, nullptr, "t/command", 11, "record_stop", 1, false);
        std::vector<MqttCommand> got;
        EXPECT_TRUE(WaitFor([&] {
            auto more = mqtt.TakeCommands();
            got.insert(got.end(), more.begin(), more.end());
            return !got.empty();
        }));
        EXPECT_EQ(got, std::vector<MqttCommand>{MqttCommand::StopRecording});
    }
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(sub);
}

TEST(MqttPublisher, TopicIdsAreSafeForTopicsAndDiscovery) {
    EXPECT_EQ(MqttTopicId("Vigilaro Test Camera 7.2"), "vigilaro_test_camera_7_2");
    EXPECT_EQ(MqttTopicId("a/b+#\xC3\xA9"), "a_b____");
    EXPECT_EQ(MqttTopicId(""), "_");
}

}  // namespace
}  // namespace vigilaro
