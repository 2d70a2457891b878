#!/usr/bin/env bash
# MQTT: events from the bus to mosquitto at QoS 1 against mosquitto_pub -l sending the same
# messages, and the detection-to-subscriber latency (bench/net/mqtt_bench.cpp), against a
# mosquitto started here on 127.0.0.1.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build"
bench="$build/bench/net/mqtt_bench"
[ -x "$bench" ] || cmake --build "$build" --target mqtt_bench >/dev/null
work="$(mktemp -d)"
port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
# The subscriber must not lose what arrives faster than it reads: no queue limit.
printf 'listener %s 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n' "$port" >"$work/mosquitto.conf"
/usr/sbin/mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 &
broker=$!
trap 'kill $broker 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
done
cd "$work"
"$bench" "$port" "${1:-20000}"
