/*
 * Publishes the program's events to an MQTT broker through libmosquitto and takes commands from
 * one topic. The event bus thread turns events into messages in queue_ under mutex_; the worker
 * thread in Work is the only one that publishes, so messages leave in queue order. The library's
 * own thread runs OnConnect, OnDisconnect, OnMessage and OnPublished; a connection sets
 * justConnected_, after which Work sends "online" and the discovery configs first. Motion turns
 * OFF by per-camera deadlines in motionOff_ that Work checks on each wake. Commands gathered in
 * OnMessage are taken by TakeCommands.
 */
#include "net/mqtt_publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <type_traits>
#include <utility>

#include "base/log.h"
#include "net/event_json.h"
#include "picture/bmp_file.h"
#include "picture/jpeg_codec.h"
#include "picture/pixel_buffer.h"
#include "picture/text_overlay.h"

namespace vigilaro {

namespace {

// QoS 1: at least once; the broker acknowledges each message.
constexpr int kQos = 1;
constexpr int kKeepAliveSeconds = 30;
// 16 MiB, the largest picture file read for publishing.
constexpr size_t kMaxPictureBytes = size_t{16} << 20;
// Commands arriving while this many wait untaken are dropped.
constexpr size_t kMaxCommands = 32;

std::string HostName() {
    char name[256] = {};
    // The buffer is zeroed and at most 255 bytes are written, so the name stays terminated even
    // when truncated.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

// The tail must be given in lower case; s is compared case-insensitively, so "A.JPG" matches
// ".jpg".
bool EndsWith(const std::string& s, const char* tail) {
    const std::string t = tail;
    if (s.size() < t.size()) {
        return false;
    }
    return std::equal(t.rbegin(), t.rend(), s.rbegin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data;
    if (in) {
        in.seekg(0, std::ios::end);
        const auto size = in.tellg();
        // An unreadable size (tellg gives -1), an empty file or one over kMaxPictureBytes yields
        // an empty string.
        if (size <= 0 || static_cast<size_t>(size) > kMaxPictureBytes) {
            return {};
        }
        in.seekg(0);
        data.assign(std::istreambuf_iterator<char>(in), {});
    }
    return data;
}

// The detection picture as JPEG bytes: a JPEG as it is, a BMP encoded in memory.
std::string DetectionJpeg(const std::vector<std::string>& files) {
    // Any JPEG in the list wins over a BMP, whatever their order.
    for (const std::string& f : files) {
        if (EndsWith(f, ".jpg") || EndsWith(f, ".jpeg")) {
            return ReadWhole(f);
        }
    }
    // Only the first BMP is tried; if it cannot be read, the result is empty rather than the next
    // BMP.
    for (const std::string& f : files) {
        if (!EndsWith(f, ".bmp")) {
            continue;
        }
        int32_t w = 0;
        int32_t h = 0;
        BmpFile bmp;
        PixelBuffer pixels = bmp.ReadBmpOrder(f, w, h);
        if (!pixels) {
            return {};
        }
        const std::vector<uint8_t> jpeg =
            JpegEncodeDibToMemory(pixels.get(), w, h, static_cast<size_t>(w) * 3, 85);
        return std::string(jpeg.begin(), jpeg.end());
    }
    return {};
}

// The checked picture with the persons' boxes drawn, as JPEG bytes; empty when it cannot be
// read. The boxes may be in the file already (person_filter_boxes): drawn again they stay the same.
std::string PersonJpeg(const PersonChecked& check) {
    int32_t w = 0;
    int32_t h = 0;
    PixelBuffer pixels;
    if (EndsWith(check.picture, ".jpg") || EndsWith(check.picture, ".jpeg")) {
        pixels = JpegDecodeFile(check.picture, w, h);
    } else if (EndsWith(check.picture, ".bmp")) {
        BmpFile bmp;
        pixels = bmp.Read(check.picture, w, h);
    }
    // A file with another extension leaves pixels empty, so no picture is made.
    if (!pixels) {
        return {};
    }
    std::vector<PixelRect> rects;
    for (const PersonChecked::Box& b : check.boxes) {
        rects.push_back({b.x, b.y, b.width, b.height});
    }
    DrawGreenFrames(pixels.get(), w, h, rects);
    // Picture order to the BMP order the encoder takes.
    if (!SwapRedBlue(pixels.get(), w, h) ||
        !FlipRows(pixels.get(), static_cast<size_t>(w) * 3, h)) {
        return {};
    }
    const std::vector<uint8_t> jpeg =
        JpegEncodeDibToMemory(pixels.get(), w, h, static_cast<size_t>(w) * 3, 85);
    return std::string(jpeg.begin(), jpeg.end());
}

// These words are both the accepted command payloads and, for arm and disarm, the switch payloads
// in the discovery config.
std::string CommandName(MqttCommand c) {
    switch (c) {
        case MqttCommand::Arm:
            return "arm";
        case MqttCommand::Disarm:
            return "disarm";
        case MqttCommand::TakePicture:
            return "picture";
        case MqttCommand::StartRecording:
            return "record_start";
        case MqttCommand::StopRecording:
            return "record_stop";
    }
    return {};
}

void LibraryInit() {
    // A static local is initialised once even with concurrent callers, so the library is set up
    // once per process.
    static const int once = [] { return mosquitto_lib_init(); }();
    (void)once;
}

}  // namespace

std::string DefaultMqttPrefix() {
    return "vigilaro/" + MqttTopicId(HostName());
}

// Keeps ASCII letters and digits, lowered, and turns every other byte into '_'. E.g. "Front
// Door-2" gives "front_door_2"; an empty name gives "_".
std::string MqttTopicId(const std::string& name) {
    std::string id;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        id += std::isalnum(u) && u < 0x80 ? static_cast<char>(std::tolower(u)) : '_';
    }
    return id.empty() ? "_" : id;
}

MqttPublisher::MqttPublisher(EventBus& bus, MqttOptions options) : options_(std::move(options)) {
    LibraryInit();
    prefix_ = options_.prefix.empty() ? DefaultMqttPrefix() : options_.prefix;
    // E.g. "home/cams/" becomes "home/cams", so topics never hold "//"; node_ is then "home_cams".
    while (!prefix_.empty() && prefix_.back() == '/') {
        prefix_.pop_back();
    }
    node_ = MqttTopicId(prefix_);
    const std::string clientId =
        options_.clientId.empty() ? "vigilaro-" + MqttTopicId(HostName()) : options_.clientId;
    // A clean session, with this as the user data that each callback below casts back.
    mosq_ = mosquitto_new(clientId.c_str(), true, this);
    if (!mosq_) {
        LogWarning(LogCategory::Net, "mqtt: no client could be made");
        return;
    }
    if (!options_.user.empty()) {
        mosquitto_username_pw_set(mosq_, options_.user.c_str(),
                                  options_.password.empty() ? nullptr : options_.password.c_str());
    }
    const std::string availability = prefix_ + "/availability";
    // If the connection drops without a disconnect, the broker publishes the retained "offline" (7
    // bytes) on the availability topic.
    mosquitto_will_set(mosq_, availability.c_str(), 7, "offline", kQos, true);
    if (options_.tls) {
        if (mosquitto_tls_set(mosq_, nullptr, options_.caPath.c_str(), nullptr, nullptr, nullptr) !=
            MOSQ_ERR_SUCCESS) {
            LogWarning(LogCategory::Net, "mqtt: TLS could not be set up with " + options_.caPath);
        }
        // Keeps the broker's host name checked against its certificate.
        mosquitto_tls_insecure_set(mosq_, false);
    }
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
        static_cast<MqttPublisher*>(self)->OnConnect(rc);
    });
    mosquitto_disconnect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
        static_cast<MqttPublisher*>(self)->OnDisconnect(rc);
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
        static_cast<MqttPublisher*>(self)->OnMessage(*m);
    });
    mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int) {
        static_cast<MqttPublisher*>(self)->OnPublished();
    });
    // Reconnect delays grow from 1 s up to 30 s.
    mosquitto_reconnect_delay_set(mosq_, 1, 30, true);
    {
        std::lock_guard lock(mutex_);
        // Configured cameras are known from the start, so their discovery configs go out on the
        // first connection.
        for (const std::string& camera : options_.cameras) {
            cameras_.emplace(camera, false);
        }
    }
    // The worker starts before connecting; it publishes nothing until OnConnect sets connected_.
    worker_ = std::thread([this] { Work(); });
    // A broker that is not there yet is tried again by the library's thread.
    const int rc =
        mosquitto_connect_async(mosq_, options_.host.c_str(), options_.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS) {
        LogInfo(LogCategory::Net, "mqtt: " + options_.host + ":" + std::to_string(options_.port) +
                                      " not reached yet (" + mosquitto_strerror(rc) + ")");
    }
    mosquitto_loop_start(mosq_);
    // The bus subscription comes last, so OnEvent runs only once the client, worker and cameras
    // are ready.
    subscription_ = bus.Subscribe("mqtt", 256, [this](const Event& e) { OnEvent(e); });
}

MqttPublisher::~MqttPublisher() {
    // Unsubscribing first stops OnEvent before the worker ends.
    subscription_.Unsubscribe();
    if (!mosq_) {
        // Without a client no worker was started, so there is nothing to join.
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // "offline" is queued with stopping_ set, so the worker publishes it, if connected, before
        // it returns.
        Enqueue({prefix_ + "/availability", "offline", true});
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    // What was handed over gets a moment to be acknowledged before the connection ends.
    for (int i = 0; i < 40 && connected_ && acked_ < sent_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A clean disconnect, so the broker does not publish the will.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

std::vector<MqttCommand> MqttPublisher::TakeCommands() {
    std::lock_guard lock(mutex_);
    // Each command is handed out once; the list is left empty.
    return std::exchange(commands_, {});
}

void MqttPublisher::OnConnect(int rc) {
    if (rc != 0) {
        LogWarning(LogCategory::Net, std::string("mqtt: the broker refused the connection (") +
                                         mosquitto_connack_string(rc) + ")");
        return;
    }
    LogInfo(LogCategory::Net, "mqtt: connected to " + options_.host + ":" +
                                  std::to_string(options_.port) + " as " + prefix_);
    const std::string command = prefix_ + "/command";
    // Subscribing again on every connection is needed, since a clean session drops subscriptions.
    mosquitto_subscribe(mosq_, nullptr, command.c_str(), kQos);
    {
        std::lock_guard lock(mutex_);
        // Makes Work send "online" and the discovery configs before anything else queued.
        justConnected_ = true;
        connected_ = true;
    }
    wake_.notify_all();
}

void MqttPublisher::OnDisconnect(int rc) {
    connected_ = false;
    // rc 0 means the disconnect was asked for, as in the destructor.
    if (rc != 0) {
        LogWarning(LogCategory::Net, "mqtt: connection to the broker lost; trying again");
    }
}

void MqttPublisher::OnMessage(const mosquitto_message& message) {
    if (!message.topic || prefix_ + "/command" != message.topic) {
        return;
    }
    // A negative payload length is treated as 0.
    std::string text(static_cast<const char*>(message.payload),
                     static_cast<size_t>(std::max(message.payloadlen, 0)));
    std::string word;
    // All whitespace, anywhere, is removed and letters lowered: " ARM\n" gives "arm".
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    MqttCommand command{};
    bool known = false;
    for (MqttCommand c : {MqttCommand::Arm, MqttCommand::Disarm, MqttCommand::TakePicture,
                          MqttCommand::StartRecording, MqttCommand::StopRecording}) {
        if (CommandName(c) == word) {
            command = c;
            known = true;
        }
    }
    // The word is cut to 40 bytes and JSON-quoted before logging, so a payload cannot break the
    // log line.
    const std::string shown = JsonString(word.substr(0, 40));
    if (!known) {
        LogWarning(LogCategory::Net, "mqtt: unknown command " + shown + " ignored");
        return;
    }
    // Commands are refused when the connection has no user name, unless anonymous commands are
    // allowed.
    if (options_.user.empty() && !options_.allowAnonymousCommands) {
        ++refused_;
        LogWarning(LogCategory::Net, "mqtt: command " + shown +
                                         " refused: the connection has no user name and "
                                         "allow_anonymous_commands is off");
        return;
    }
    LogInfo(LogCategory::Net, "mqtt: command " + shown + " received");
    std::lock_guard lock(mutex_);
    if (commands_.size() < kMaxCommands) {
        commands_.push_back(command);
    }
}

// Bus thread.
void MqttPublisher::OnEvent(const Event& event) {
    // Both times are taken once, so all messages of one event share them.
    const auto now = std::chrono::steady_clock::now();
    const std::time_t wall = std::time(nullptr);
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, MotionDetected>) {
                // The picture is made before locking, so reading and encoding do not hold up the
                // worker.
                std::string picture = DetectionJpeg(e.files);
                const std::string topic = prefix_ + "/camera/" + MqttTopicId(e.camera);
                std::lock_guard lock(mutex_);
                AnnounceCamera(e.camera);
                cameras_[e.camera] = true;
                // Motion state and the picture are retained for later subscribers; the detection
                // JSON is not.
                Enqueue({topic + "/motion", "ON", true});
                Enqueue({topic + "/detection", EventJson(event, wall), false});
                if (!picture.empty()) {
                    Enqueue({topic + "/picture", std::move(picture), true});
                }
                // Each detection moves the OFF deadline; e.g. with 30 s, detections 10 s apart
                // keep motion ON until 30 s after the last.
                motionOff_[e.camera] = now + std::chrono::seconds(options_.motionOffSeconds);
            } else if constexpr (std::is_same_v<T, PersonChecked>) {
                // Its own topic, so the plain detection picture stays what it was for those who
                // want every detection, and a person's picture stays until the next person.
                std::string picture = e.persons > 0 && !e.boxes.empty() ? PersonJpeg(e) : "";
                const std::string topic = prefix_ + "/camera/" + MqttTopicId(e.camera);
                std::lock_guard lock(mutex_);
                AnnounceCamera(e.camera);
                Enqueue({topic + "/person", EventJson(event, wall), false});
                if (!picture.empty()) {
                    Enqueue({topic + "/person_picture", std::move(picture), true});
                }
            } else if constexpr (std::is_same_v<T, CameraLost> || std::is_same_v<T, CameraBack>) {
                std::lock_guard lock(mutex_);
                AnnounceCamera(e.camera);
                Enqueue({prefix_ + "/camera/" + MqttTopicId(e.camera) + "/state",
                         std::is_same_v<T, CameraLost> ? "offline" : "online", true});
            } else if constexpr (std::is_same_v<T, TransferDone>) {
                std::lock_guard lock(mutex_);
                Enqueue({prefix_ + "/transfer", EventJson(event, wall), false});
            } else if constexpr (std::is_same_v<T, DiskLow>) {
                std::lock_guard lock(mutex_);
                Enqueue({prefix_ + "/disk_low", EventJson(event, wall), false});
            } else if constexpr (std::is_same_v<T, DetectorStarted>) {
                std::lock_guard lock(mutex_);
                Enqueue({prefix_ + "/armed", "ON", true});
            } else if constexpr (std::is_same_v<T, DetectorStopped>) {
                std::lock_guard lock(mutex_);
                Enqueue({prefix_ + "/armed", "OFF", true});
                // Motion ends with the detector.
                for (auto& entry : motionOff_) {
                    // Deadlines set to now make Work send OFF for every camera at its next pass,
                    // which the notify below starts.
                    entry.second = now;
                }
            }
        },
        event);
    wake_.notify_all();
}

void MqttPublisher::Enqueue(Message message) {
    // The caller holds mutex_.
    if (message.retain) {
        // Only the newest state of a topic matters to a subscriber that comes later.
        std::erase_if(queue_,
                      [&](const Message& m) { return m.retain && m.topic == message.topic; });
    }
    queue_.push_back(std::move(message));
    // Over the limit the oldest message goes; dropRun_ makes only the first drop of a run log a
    // warning.
    if (queue_.size() > options_.queueLimit) {
        queue_.pop_front();
        ++dropped_;
        if (dropRun_++ == 0) {
            LogWarning(LogCategory::Net,
                       "mqtt: the broker is away and the queue is full; the "
                       "oldest messages are dropped");
        }
    }
}

void MqttPublisher::AnnounceCamera(const std::string& camera) {
    // emplace fails for a known camera, so only a new one, with discovery on, triggers anything.
    if (!cameras_.emplace(camera, false).second || !options_.discovery) {
        return;
    }
    // A new camera while connected makes Work send the whole discovery set again.
    if (connected_) {
        // Otherwise the announcement comes with the connection.
        justConnected_ = true;
    }
}

void MqttPublisher::AnnounceDevice() {
    if (!options_.discovery) {
        return;
    }
    // This suffix closes both the device object and the config object, so each config below starts
    // with "{" and ends with it.
    const std::string device = ",\"availability_topic\":" + JsonString(prefix_ + "/availability") +
                               ",\"device\":{\"identifiers\":[" + JsonString(node_) +
                               "],\"name\":" + JsonString("Vigilaro " + prefix_) +
                               ",\"manufacturer\":\"Vigilaro\",\"model\":\"Vigilaro 7.2\"}}";
    for (const auto& [camera, on] : cameras_) {
        const std::string id = MqttTopicId(camera);
        const std::string topic = prefix_ + "/camera/" + id;
        const std::string object = node_ + "_" + id;
        // Each config is pushed to the front, so they leave in reverse of the order built here,
        // all before older queued messages.
        queue_.push_front(
            {"homeassistant/binary_sensor/" + object + "/config",
             "{\"name\":" + JsonString(camera + " motion") +
                 ",\"unique_id\":" + JsonString(object + "_motion") +
                 ",\"device_class\":\"motion\",\"state_topic\":" + JsonString(topic + "/motion") +
                 ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\"" + device,
             true});
        queue_.push_front({"homeassistant/camera/" + object + "/config",
                           "{\"name\":" + JsonString(camera) +
                               ",\"unique_id\":" + JsonString(object + "_picture") +
                               ",\"topic\":" + JsonString(topic + "/picture") + device,
                           true});
        // Fed by the person check's JSON; it goes off as motion does.
        queue_.push_front(
            {"homeassistant/binary_sensor/" + object + "_person/config",
             "{\"name\":" + JsonString(camera + " person") +
                 ",\"unique_id\":" + JsonString(object + "_person") +
                 ",\"device_class\":\"occupancy\",\"state_topic\":" +
                 JsonString(topic + "/person") +
                 ",\"value_template\":\"{{ 'ON' if value_json.persons > 0 else 'OFF' }}\"" +
                 ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\",\"off_delay\":" +
                 std::to_string(options_.motionOffSeconds) + device,
             true});
        queue_.push_front({"homeassistant/camera/" + object + "_person/config",
                           "{\"name\":" + JsonString(camera + " person") +
                               ",\"unique_id\":" + JsonString(object + "_person_picture") +
                               ",\"topic\":" + JsonString(topic + "/person_picture") + device,
                           true});
    }
    queue_.push_front({"homeassistant/switch/" + node_ + "/config",
                       "{\"name\":\"Armed\",\"unique_id\":" + JsonString(node_ + "_armed") +
                           ",\"command_topic\":" + JsonString(prefix_ + "/command") +
                           ",\"state_topic\":" + JsonString(prefix_ + "/armed") +
                           ",\"payload_on\":\"arm\",\"payload_off\":\"disarm\",\"state_on\":"
                           "\"ON\",\"state_off\":\"OFF\"" +
                           device,
                       true});
}

// Our worker thread: the only one that hands messages to the library, so they leave in order.
void MqttPublisher::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Expired deadlines turn motion OFF and are removed; later ones stay.
        for (auto it = motionOff_.begin(); it != motionOff_.end();) {
            if (it->second <= now) {
                cameras_[it->first] = false;
                Enqueue({prefix_ + "/camera/" + MqttTopicId(it->first) + "/motion", "OFF", true});
                it = motionOff_.erase(it);
            } else {
                ++it;
            }
        }
        if (justConnected_ && connected_) {
            justConnected_ = false;
            // Before anything else: "online", then what the hub needs to show us.
            AnnounceDevice();
            // Pushed after the configs, so "online" leaves first.
            queue_.push_front({prefix_ + "/availability", "online", true});
        }
        // Without a connection messages stay queued, bounded by the queue limit.
        while (connected_ && !queue_.empty()) {
            Message m = std::move(queue_.front());
            queue_.pop_front();
            // The drop count is reported once the queue has emptied.
            if (queue_.empty() && dropRun_ > 0) {
                LogWarning(LogCategory::Net,
                           "mqtt: " + std::to_string(dropRun_) + " messages were dropped");
                dropRun_ = 0;
            }
            // The lock is released while publishing, so the bus thread and the library callbacks
            // are not blocked.
            lock.unlock();
            const int rc = mosquitto_publish(mosq_, nullptr, m.topic.c_str(),
                                             static_cast<int>(m.payload.size()), m.payload.data(),
                                             kQos, m.retain);
            lock.lock();
            // Without a connection the library keeps a QoS 1 message and sends it on reconnect.
            if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN) {
                ++sent_;
            } else {
                LogWarning(LogCategory::Net,
                           "mqtt: " + m.topic + " not published (" + mosquitto_strerror(rc) + ")");
            }
        }
        // Checked only after the queue is drained, so the final "offline" goes out when connected.
        if (stopping_) {
            return;
        }
        // With no deadline pending, only a notify wakes the worker; otherwise it also wakes at the
        // earliest deadline.
        if (motionOff_.empty()) {
            wake_.wait(lock);
        } else {
            auto next = std::min_element(motionOff_.begin(), motionOff_.end(),
                                         [](auto& a, auto& b) { return a.second < b.second; });
            wake_.wait_until(lock, next->second);
        }
    }
}

}  // namespace vigilaro
