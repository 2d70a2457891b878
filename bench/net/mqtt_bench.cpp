// Events from the bus to MQTT at QoS 1 against mosquitto_pub publishing the same JSON lines
// from one process (-l), both timed until an in-process subscriber has every message; then the
// latency from a detection on the bus to its arrival at the subscriber, 100 times.
//   mqtt_bench PORT [COUNT]
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/event_bus.h"
#include "net/event_json.h"
#include "net/mqtt_publisher.h"

using namespace vigilaro;
using Clock = std::chrono::steady_clock;

namespace {

// Counts per kind of message, raised in OnMessage on the subscriber's network thread and polled
// from main, hence atomics.
std::atomic<int> ours{0};
std::atomic<int> peer{0};
std::atomic<int> detections{0};

// Exact matches on the two transfer topics come first; any other topic containing "/detection"
// counts as a detection, and the rest are ignored.
void OnMessage(mosquitto*, void*, const mosquitto_message* m) {
    const std::string topic = m->topic;
    if (topic == "bench/ours/transfer") {
        ++ours;
    } else if (topic == "bench/peer/transfer") {
        ++peer;
    } else if (topic.find("/detection") != std::string::npos) {
        ++detections;
    }
}

// Polls every 50 µs until n reaches want; returns false once seconds have passed, which is 60
// unless a caller passes another value.
bool WaitCount(std::atomic<int>& n, int want, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (n.load() < want) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mqtt_bench PORT [COUNT]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    // COUNT defaults to 20000 and also becomes our publisher's queue limit.
    const int count = argc > 2 ? std::atoi(argv[2]) : 20000;
    mosquitto_lib_init();
    mosquitto* sub = mosquitto_new("bench-subscriber", true, nullptr);
    mosquitto_message_callback_set(sub, OnMessage);
    if (mosquitto_connect(sub, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "mqtt_bench: no broker on %d\n", port);
        return 1;
    }
    // The wildcard bench/# at QoS 1 covers the peer's topic and ours alike.
    mosquitto_subscribe(sub, nullptr, "bench/#", 1);
    // The network loop runs on its own thread, so OnMessage runs there too; the 300 ms pause comes
    // before anything is published.
    mosquitto_loop_start(sub);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    std::vector<TransferDone> events;
    std::ofstream lines("mqtt_bench_lines.txt");
    // The same events are written as JSON lines for the peer and later published on our bus, so
    // both sides send the same payloads.
    for (int i = 0; i < count; ++i) {
        events.push_back(
            {TransferDone::Kind::Ftp, "picture" + std::to_string(i) + ".jpg", true, ""});
        lines << EventJson(events.back(), std::time(nullptr)) << "\n";
    }
    lines.close();

    // The peer: one mosquitto_pub process reading the same messages, one per line.
    const std::string command = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port) +
                                " -q 1 -t bench/peer/transfer -l < mqtt_bench_lines.txt";
    // The peer's time includes starting mosquitto_pub and waiting until the subscriber has counted
    // all count messages.
    const auto p0 = Clock::now();
    if (std::system(command.c_str()) != 0 || !WaitCount(peer, count)) {
        std::fprintf(stderr, "mqtt_bench: mosquitto_pub failed\n");
        return 1;
    }
    const double peerSeconds = Seconds(p0, Clock::now());

    double ourSeconds = 0;
    std::vector<double> latency;
    {
        EventBus bus;
        MqttOptions o;
        o.port = port;
        o.prefix = "bench/ours";
        o.discovery = false;
        o.queueLimit = static_cast<size_t>(count);
        MqttPublisher mqtt(bus, o);
        // Waits with no time limit until the publisher reports a connection.
        while (!mqtt.Connected()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto o0 = Clock::now();
        for (const TransferDone& e : events) {
            bus.Publish(e);
            // The bus's queue holds 256: a burst larger than that waits for room here rather
            // than being dropped, as a real program never sends such a burst.
            while (ours.load() + 200 < &e - events.data()) {
                std::this_thread::yield();
            }
        }
        if (!WaitCount(ours, count)) {
            std::fprintf(stderr, "mqtt_bench: ours got %d of %d\n", ours.load(), count);
            return 1;
        }
        ourSeconds = Seconds(o0, Clock::now());

        for (int i = 0; i < 100; ++i) {
            // Each detection is published alone and awaited before the next, so each figure is the
            // trip of one message through the bus, publisher, broker and subscriber.
            MotionDetected m{"Bench", 10, {}, i + 1, {}};
            const int before = detections.load();
            const auto t0 = Clock::now();
            bus.Publish(m);
            if (!WaitCount(detections, before + 1, 10)) {
                std::fprintf(stderr, "mqtt_bench: a detection did not arrive\n");
                return 1;
            }
            latency.push_back(Seconds(t0, Clock::now()) * 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // With 100 sorted latencies, the median is the mean of elements 49 and 50, and the worst is
    // the last one.
    std::sort(latency.begin(), latency.end());
    // The ratio is peerSeconds over ourSeconds, so a value above 1 means ours published faster.
    std::printf("MQTT QoS 1, %d events: ours %.0f/s, mosquitto_pub -l %.0f/s, ratio %.2f\n", count,
                count / ourSeconds, count / peerSeconds, peerSeconds / ourSeconds);
    std::printf("detection to subscriber, 100 times: median %.2f ms, worst %.2f ms\n",
                (latency[49] + latency[50]) / 2, latency.back());
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(sub);
    // Removes the lines file written into the working directory.
    std::remove("mqtt_bench_lines.txt");
    return 0;
}
