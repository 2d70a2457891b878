#pragma once
// Events out to an MQTT broker (libmosquitto), and commands in from it.
//
// Topics under the prefix (default "vigilaro/<host name>"), all QoS 1:
//   availability              "online" / "offline" (retained; "offline" is the last will)
//   armed                     "ON" / "OFF" while the detector runs (retained)
//   camera/<id>/motion        "ON" at a detection, "OFF" some seconds after the last (retained)
//   camera/<id>/detection     the detection as JSON (net/event_json.h)
//   camera/<id>/person        the person filter's outcome for a detection as JSON, after it
//   camera/<id>/picture       the newest detection picture, JPEG bytes (retained)
//   camera/<id>/person_picture  the newest picture in which the person filter found persons,
//                             their boxes drawn, JPEG bytes (retained)
//   camera/<id>/state         "online" / "offline" (retained)
//   transfer, disk_low        JSON
//   command                   subscribed: "arm", "disarm", "picture", "record_start",
//                             "record_stop"
// <id> is the camera's name in lower case, with every other character than a-z, 0-9 made '_'.
// With discovery on, Home Assistant's config messages name these topics.
//
// Threads: the bus delivers on its own thread, which only turns events into messages; one
// worker of ours hands them to libmosquitto, whose own thread keeps the connection and comes
// back after a lost one with growing pauses. While the broker is away the messages wait in a
// bounded queue; the oldest are dropped (counted and logged) when it is full, and a newer state
// replaces an older one of the same retained topic. A command is handed to the window thread
// through TakeCommands.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/event_bus.h"

struct mosquitto;
struct mosquitto_message;

namespace vigilaro {

struct MqttOptions {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string user;
    std::string password;
    std::string clientId;  // empty: "vigilaro-<host name>"
    std::string prefix;    // empty: DefaultMqttPrefix()
    bool discovery = true;
    bool allowAnonymousCommands = false;
    bool tls = false;  // the broker's certificate is checked against the system's store
    std::string caPath = "/etc/ssl/certs";
    size_t queueLimit = 1000;
    int motionOffSeconds = 5;
    std::vector<std::string> cameras;  // announced at once when discovery is on
};

enum class MqttCommand { Arm, Disarm, TakePicture, StartRecording, StopRecording };

std::string DefaultMqttPrefix();
// A name as it appears in topics and discovery ids.
std::string MqttTopicId(const std::string& name);

class MqttPublisher {
public:
    MqttPublisher(EventBus& bus, MqttOptions options);
    // Announces "offline", waits a moment for what is queued to leave, and disconnects.
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Any thread: the commands received since the last call, oldest first.
    std::vector<MqttCommand> TakeCommands();
    bool Connected() const { return connected_; }
    // Messages dropped from the full queue while the broker was away.
    uint64_t Dropped() const { return dropped_; }
    // Commands refused for want of an authenticated connection.
    uint64_t Refused() const { return refused_; }
    const std::string& Prefix() const { return prefix_; }

    // libmosquitto's callbacks (its thread); not for other callers.
    void OnConnect(int rc);
    void OnDisconnect(int rc);
    void OnMessage(const mosquitto_message& message);
    void OnPublished() { ++acked_; }

private:
    struct Message {
        std::string topic;
        std::string payload;
        bool retain = false;
    };
    void OnEvent(const Event& event);
    void Enqueue(Message message);  // mutex_ held
    void Put(const std::string& topic, std::string payload, bool retain);
    void AnnounceCamera(const std::string& camera);  // mutex_ held
    void AnnounceDevice();                           // mutex_ held
    void Work();

    MqttOptions options_;
    std::string prefix_;
    std::string node_;  // the discovery ids' stem
    mosquitto* mosq_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> acked_{0};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Message> queue_;
    bool justConnected_ = false;
    bool stopping_ = false;
    uint64_t dropRun_ = 0;                 // drops since the queue last had room
    std::map<std::string, bool> cameras_;  // camera -> motion "ON" now
    std::map<std::string, std::chrono::steady_clock::time_point> motionOff_;
    std::vector<MqttCommand> commands_;
    std::thread worker_;
    EventBus::Subscription subscription_;
};

}  // namespace vigilaro
