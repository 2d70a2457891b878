// The MQTT publisher and the webhook sender on a bus of their own, fed by lines on stdin, for the
// Python tests and the benchmark that check them against a real broker and receiver.
//   events_out_feeder mqtt key=value...     host port user password prefix client_id discovery
//                                           allow_anonymous queue_limit motion_off cameras=a,b
//   events_out_feeder webhook url=U secret=S events=motion,disk_low delays=200,400 timeout=2000
// Lines: motion CAMERA PERCENT [FILE...] | person CAMERA NUMBER PERSONS [X,Y,W,H...] [PICTURE] |
//        lost CAMERA | back CAMERA | started | stopped |
//        transfer ok|fail WHAT | disk PATH FREE | commands | stats | quit
// Camera names use '+' for a space. Each line is answered with one line on stdout.
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "base/event_bus.h"
#include "net/mqtt_publisher.h"
#include "net/webhooks.h"

using namespace vigilaro;

namespace {

// Splits s at each sep and drops empty pieces, so "a,,b," gives {"a","b"} and an empty string
// gives no items; camera lists, event names, delays and box coordinates all go through it.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, sep);) {
        if (!item.empty()) {
            out.push_back(item);
        }
    }
    return out;
}

// Words on stdin and in arguments are split at whitespace, so a space in a camera name travels as
// '+': "Front+door" becomes "Front door".
std::string Name(std::string s) {
    for (char& c : s) {
        c = c == '+' ? ' ' : c;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a mode the feeder exits with 2 before any bus, publisher or sender exists.
    if (argc < 2) {
        std::fprintf(stderr, "usage: events_out_feeder mqtt|webhook key=value...\n");
        return 2;
    }
    const std::string mode = argv[1];
    std::map<std::string, std::string> arg;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const auto eq = a.find('=');
        arg[a.substr(0, eq)] = eq == std::string::npos ? "" : a.substr(eq + 1);
    }
    EventBus bus;
    std::unique_ptr<MqttPublisher> mqtt;
    std::unique_ptr<WebhookSender> hooks;
    // Any mode other than "mqtt" builds the webhook sender.
    if (mode == "mqtt") {
        MqttOptions o;
        // Keys read through arg[...] give an empty string when absent, so user, password, prefix
        // and client_id become empty; host instead keeps the MqttOptions default and port falls
        // back to 1883.
        o.host = arg.count("host") ? arg["host"] : o.host;
        o.port = std::stoi(arg.count("port") ? arg["port"] : "1883");
        o.user = arg["user"];
        o.password = arg["password"];
        o.prefix = arg["prefix"];
        o.clientId = arg["client_id"];
        // An absent key reads as empty, so discovery stays on unless discovery=0 is given, while
        // anonymous commands stay off unless allow_anonymous=1 is given.
        o.discovery = arg["discovery"] != "0";
        o.allowAnonymousCommands = arg["allow_anonymous"] == "1";
        if (arg.count("queue_limit")) {
            o.queueLimit = std::stoul(arg["queue_limit"]);
        }
        if (arg.count("motion_off")) {
            o.motionOffSeconds = std::stoi(arg["motion_off"]);
        }
        for (const std::string& c : Split(arg["cameras"], ',')) {
            o.cameras.push_back(Name(c));
        }
        mqtt = std::make_unique<MqttPublisher>(bus, std::move(o));
    } else {
        WebhookOptions o;
        // A single target is built; without events=... its event list is empty.
        o.targets.push_back({arg["url"], Split(arg["events"], ','), arg["secret"]});
        if (arg.count("delays")) {
            // delays=... replaces the default retry delays instead of adding to them:
            // delays=200,400 gives exactly {200, 400}.
            o.retryDelaysMs.clear();
            for (const std::string& d : Split(arg["delays"], ',')) {
                o.retryDelaysMs.push_back(std::stoi(d));
            }
        }
        if (arg.count("timeout")) {
            o.timeoutMs = std::stoi(arg["timeout"]);
        }
        hooks = std::make_unique<WebhookSender>(bus, std::move(o));
    }
    // Reads until end of input or quit; each other line, unknown words included, gets exactly one
    // reply, "ok" unless commands or stats replace it.
    for (std::string line; std::getline(std::cin, line);) {
        std::stringstream in(line);
        std::string word;
        in >> word;
        std::string reply = "ok";
        if (word == "motion") {
            MotionDetected m;
            std::string camera;
            in >> camera >> m.percent;
            m.camera = Name(camera);
            for (std::string f; in >> f;) {
                m.files.push_back(f);
            }
            // The event carries the feeder's local time at the moment its line is read.
            const std::time_t now = std::time(nullptr);
            localtime_r(&now, &m.when);
            bus.Publish(m);
        } else if (word == "person") {
            PersonChecked p;
            std::string camera;
            in >> camera >> p.number >> p.persons;
            p.camera = Name(camera);
            // After the persons count, a word holding a comma is a box X,Y,W,H and any other word
            // becomes the picture, the last one winning: "person Gate 3 1 10,20,30,40 p.jpg" gives
            // one box and picture p.jpg.
            for (std::string box; in >> box;) {
                if (box.find(',') == std::string::npos) {
                    p.picture = box;
                    continue;
                }
                const std::vector<std::string> n = Split(box, ',');
                p.boxes.push_back({std::stoi(n.at(0)), std::stoi(n.at(1)), std::stoi(n.at(2)),
                                   std::stoi(n.at(3))});
            }
            const std::time_t now = std::time(nullptr);
            localtime_r(&now, &p.when);
            p.actionsWaited = true;
            bus.Publish(p);
        } else if (word == "lost" || word == "back") {
            std::string camera;
            in >> camera;
            word == "lost" ? bus.Publish(CameraLost{Name(camera)})
                           : bus.Publish(CameraBack{Name(camera)});
        } else if (word == "started") {
            bus.Publish(DetectorStarted{});
        } else if (word == "stopped") {
            bus.Publish(DetectorStopped{});
        } else if (word == "transfer") {
            TransferDone t;
            std::string result;
            in >> result >> t.what;
            t.ok = result == "ok";
            // A failed transfer always carries a non-empty reason, so receivers have text to
            // report.
            t.why = t.ok ? "" : "550 no room";
            bus.Publish(t);
        } else if (word == "disk") {
            DiskLow d;
            in >> d.path >> d.freeBytes;
            bus.Publish(d);
        } else if (word == "commands") {
            reply = "commands:";
            // In webhook mode there is no publisher, so the reply is just "commands:"; otherwise
            // each taken command is printed as its integer value, e.g. "commands: 0 2".
            for (MqttCommand c : mqtt ? mqtt->TakeCommands() : std::vector<MqttCommand>{}) {
                reply += " " + std::to_string(static_cast<int>(c));
            }
        } else if (word == "stats") {
            // The counters shown depend on the mode: connected, dropped and refused for MQTT,
            // delivered and failed for webhooks.
            reply = mqtt ? "connected=" + std::to_string(mqtt->Connected()) +
                               " dropped=" + std::to_string(mqtt->Dropped()) +
                               " refused=" + std::to_string(mqtt->Refused())
                         : "delivered=" + std::to_string(hooks->Delivered()) +
                               " failed=" + std::to_string(hooks->Failed());
        } else if (word == "quit") {
            break;
        }
        // endl flushes, so the test reading the pipe gets each reply at once instead of when the
        // buffer fills.
        std::cout << reply << std::endl;
    }
    // The bus is shut down before the publisher and sender are destroyed on return.
    bus.Shutdown();
    return 0;
}
