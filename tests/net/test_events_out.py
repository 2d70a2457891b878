#!/usr/bin/python3
"""MQTT against Debian's mosquitto and webhooks against a Python receiver: what a subscriber
(paho-mqtt) sees, retained states, the JSON and the Home Assistant discovery payloads, the last
will when the publisher is killed, commands refused without a user and obeyed with one, a broker
that goes away and returns (bounded queue, nothing twice), a receiver that answers 500 and then
200 (tried again, delivered once, signed). Driven through events_out_feeder, and once through
the program itself, headless with its test camera."""
import hashlib
import hmac
import http.server
import io
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

import paho.mqtt.client as paho
from PIL import Image, ImageDraw

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "support"))
from mosquitto_broker import Broker, free_port  # noqa: E402
from checks import check, finish  # noqa: E402
from program_env import private_runtime  # noqa: E402

FEEDER = os.environ["VIGILARO_FEEDER"]
BINARY = os.environ["VIGILARO_BINARY"]
WRITE_SETTINGS = os.environ["VIGILARO_WRITE_SETTINGS"]
PASSWORD = "broker-pw-31337"
SECRET = "hook-secret-4242"


def wait(condition, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class Subscriber:
    """Everything published under topics, as (topic, payload, retained), in arrival order."""

    def __init__(self, port, topics=("#",), user=None, client_id="", clean=True):
        self.messages = []
        self.lock = threading.Lock()
        self.client = paho.Client(client_id=client_id, clean_session=clean)
        if user:
            self.client.username_pw_set(*user)
        self.client.reconnect_delay_set(0.2, 0.5)
        self.client.on_message = self.on_message
        self.topics = topics
        self.ready = threading.Event()
        self.client.on_connect = self.on_connect
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        self.ready.wait(10)

    def on_connect(self, client, userdata, flags, rc):
        for t in self.topics:
            client.subscribe(t, qos=1)
        self.ready.set()

    def on_message(self, client, userdata, msg):
        with self.lock:
            self.messages.append((msg.topic, msg.payload, msg.retain))

    def on(self, topic):
        with self.lock:
            return [m for m in self.messages if m[0] == topic]

    def last(self, topic, timeout=10.0):
        wait(lambda: self.on(topic), timeout)
        found = self.on(topic)
        return found[-1] if found else (topic, None, False)

    def publish(self, topic, payload):
        self.client.publish(topic, payload, qos=1).wait_for_publish(5)

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class Feeder:
    def __init__(self, work, *args):
        self.log = open(os.path.join(work, f"feeder-{time.monotonic_ns()}.log"), "w+")
        self.process = subprocess.Popen([FEEDER, *args], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def stats(self):
        return dict(kv.split("=") for kv in self.send("stats").split())

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def quit(self):
        if self.process.poll() is None:
            self.send("quit")
            self.process.wait(timeout=20)


def is_jpeg(data):
    try:
        with Image.open(io.BytesIO(data)) as im:
            im.load()
            return im.format == "JPEG"
    except Exception:
        return False


def publishing(work):
    broker = Broker(os.path.join(work, "b1"))
    sub = Subscriber(broker.port)
    picture = os.path.join(work, "det_1.bmp")
    Image.new("RGB", (64, 48), (200, 30, 30)).save(picture)
    feeder = Feeder(work, "mqtt", f"port={broker.port}", "prefix=vigilaro/test",
                    "cameras=Front+Door", "motion_off=1")
    try:
        p = "vigilaro/test"
        check(sub.last(f"{p}/availability")[1] == b"online", "availability online on connect")
        sensor = sub.last("homeassistant/binary_sensor/vigilaro_test_front_door/config")[1]
        camera = sub.last("homeassistant/camera/vigilaro_test_front_door/config")[1]
        switch = sub.last("homeassistant/switch/vigilaro_test/config")[1]
        check(sensor and camera and switch, "discovery: binary sensor, camera and switch")
        person_sensor = sub.last("homeassistant/binary_sensor/vigilaro_test_front_door_person/config")[1]
        person_camera = sub.last("homeassistant/camera/vigilaro_test_front_door_person/config")[1]
        check(person_sensor and person_camera, "discovery: a person sensor and camera")
        if person_sensor and person_camera:
            person_sensor, person_camera = json.loads(person_sensor), json.loads(person_camera)
            check(person_sensor["state_topic"] == f"{p}/camera/front_door/person"
                  and person_sensor["device_class"] == "occupancy"
                  and person_sensor["value_template"]
                  == "{{ 'ON' if value_json.persons > 0 else 'OFF' }}"
                  and person_sensor["device"]["identifiers"] == ["vigilaro_test"],
                  f"discovery: the person sensor reads the person check {person_sensor}")
            check(person_camera["topic"] == f"{p}/camera/front_door/person_picture",
                  f"discovery: the person picture's topic {person_camera}")
        if sensor and camera and switch:
            sensor, camera, switch = json.loads(sensor), json.loads(camera), json.loads(switch)
            check(sensor["state_topic"] == f"{p}/camera/front_door/motion"
                  and sensor["device_class"] == "motion" and sensor["payload_on"] == "ON",
                  f"discovery: the motion sensor's topic and payloads {sensor}")
            check(camera["topic"] == f"{p}/camera/front_door/picture", "discovery: picture topic")
            check(switch["command_topic"] == f"{p}/command" and switch["payload_on"] == "arm"
                  and switch["state_topic"] == f"{p}/armed", f"discovery: the switch {switch}")
            check(sensor["device"]["identifiers"] == ["vigilaro_test"]
                  and sensor["availability_topic"] == f"{p}/availability"
                  and len({sensor["unique_id"], camera["unique_id"], switch["unique_id"]}) == 3,
                  "discovery: one device, distinct ids, availability")

        feeder.send("motion Front+Door 12.5 " + picture)
        base = f"{p}/camera/front_door"
        check(sub.last(f"{base}/motion") == (f"{base}/motion", b"ON", False), "motion ON")
        detection = sub.last(f"{base}/detection")[1]
        check(detection is not None, "the detection is published")
        if detection:
            d = json.loads(detection)
            check(d["event"] == "motion" and d["camera"] == "Front Door" and d["percent"] == 12.5,
                  f"detection JSON {d}")
            check(datetime.fromisoformat(d["time"]).tzinfo is not None, "ISO time with offset")
        jpeg = sub.last(f"{base}/picture")[1]
        check(jpeg is not None and is_jpeg(jpeg), "the detection picture as JPEG bytes")
        check(wait(lambda: [m[1] for m in sub.on(f"{base}/motion")] == [b"ON", b"OFF"], 5),
              "motion OFF a second after the detection")
        # The person filter's picture: boxes drawn, on its own topic; none without a person.
        checked = os.path.join(work, "det_2.bmp")
        Image.new("RGB", (160, 120), (128, 128, 128)).save(checked)
        feeder.send("person Front+Door 2 0 " + checked)
        check(wait(lambda: len(sub.on(f"{base}/person")) == 1), "a person check without persons")
        feeder.send("person Front+Door 1 1 10,20,64,128 " + checked)
        check(wait(lambda: len(sub.on(f"{base}/person")) == 2), "a person check with a person")
        boxed = sub.last(f"{base}/person_picture")[1]
        check(len(sub.on(f"{base}/person_picture")) == 1 and is_jpeg(boxed or b""),
              "only the picture with a person is published, as JPEG")
        if boxed:
            with Image.open(io.BytesIO(boxed)) as im:
                px = im.convert("RGB").load()
                green = [px[10, 60], px[11, 60], px[40, 20], px[40, 21], px[73, 60]]
                # JPEG blurs a thin line's colour: green well above red and blue is enough.
                check(im.size == (160, 120) and all(g - max(r, b) > 50 for r, g, b in green)
                      and all(abs(c - 128) < 20 for c in px[40, 60] + px[150, 60] + px[40, 5]),
                      f"the boxes are drawn on the checked picture {green} {px[40, 60]}")
        check(len(sub.on(f"{base}/picture")) == 1, "the plain detection picture stays as it was")
        person = sub.last(f"{base}/person")[1]
        check(person is not None and json.loads(person)["event"] == "person_check"
              and json.loads(person)["persons"] == 1 and json.loads(person)["number"] == 1
              and json.loads(person)["boxes"] == [{"x": 10, "y": 20, "width": 64, "height": 128}],
              f"the person check follows the detection on its own topic {person}")
        check([m[1] for m in sub.on(f"{base}/motion")] == [b"ON", b"OFF"],
              "the person check is no second motion")

        feeder.send("lost Front+Door")
        check(wait(lambda: [m[1] for m in sub.on(f"{base}/state")] == [b"offline"]),
              "camera offline")
        feeder.send("back Front+Door")
        feeder.send("transfer fail x.jpg")
        feeder.send("disk /srv 42")
        feeder.send("started")
        check(wait(lambda: sub.last(f"{base}/state")[1] == b"online"), "camera back online")
        t = sub.last(f"{p}/transfer")[1]
        check(t and json.loads(t)["event"] == "transfer_failed" and json.loads(t)["ok"] is False,
              "transfer failure JSON")
        d = sub.last(f"{p}/disk_low")[1]
        check(d and json.loads(d)["free_bytes"] == 42, "disk low JSON")
        check(sub.last(f"{p}/armed")[1] == b"ON", "armed ON")

        late = Subscriber(broker.port, topics=(f"{p}/#",))
        for topic, payload in ((f"{p}/availability", b"online"), (f"{base}/motion", b"OFF"),
                               (f"{base}/state", b"online"), (f"{p}/armed", b"ON")):
            check(late.last(topic)[1:] == (payload, True), f"retained for a late subscriber: {topic}")
        check(is_jpeg(late.last(f"{base}/picture")[1] or b""), "the picture is retained")
        check(is_jpeg(late.last(f"{base}/person_picture")[1] or b""),
              "the person picture is retained")
        check(not late.on(f"{base}/detection"), "the detection itself is not retained")
        late.close()

        # Anonymous connection, anonymous commands not allowed.
        sub.publish(f"{p}/command", "arm")
        check(wait(lambda: feeder.stats()["refused"] == "1"), "an anonymous command is refused")
        check(feeder.send("commands") == "commands:", "nothing reaches the program")
        check("refused" in feeder.output(), "the refusal is logged")

        feeder.process.kill()
        feeder.process.wait()
        check(wait(lambda: sub.last(f"{p}/availability")[1] == b"offline"),
              "the last will says offline when the publisher is killed")
    finally:
        if feeder.process.poll() is None:
            feeder.process.kill()
        sub.close()
        broker.stop()


def commands(work):
    """Obeyed on an authenticated connection, or anonymously when allowed."""
    for users, feeder_args, sub_user in (
            ({"cam": PASSWORD}, ["user=cam", f"password={PASSWORD}"], ("cam", PASSWORD)),
            (None, ["allow_anonymous=1"], None)):
        what = "with a user" if users else "anonymous, allowed"
        broker = Broker(os.path.join(work, f"b-{bool(users)}"), users=users)
        sub = Subscriber(broker.port, user=sub_user)
        feeder = Feeder(work, "mqtt", f"port={broker.port}", "prefix=v/c", "discovery=0",
                        *feeder_args)
        try:
            check(wait(lambda: feeder.stats()["connected"] == "1"), f"{what}: connected")
            time.sleep(0.3)  # the command topic's subscription
            for c in ("arm", " Picture\n", "record_start", "bogus", "disarm"):
                sub.publish("v/c/command", c)
            got = []
            wait(lambda: got.extend(feeder.send("commands").split()[1:]) or len(got) >= 4)
            check(got == ["0", "2", "3", "1"], f"{what}: arm, picture, record_start, disarm {got}")
            check(feeder.stats()["refused"] == "0", f"{what}: none refused")
            feeder.quit()
            check(PASSWORD not in feeder.output(), f"{what}: no password in the log")
            check(sub.last("v/c/availability")[1] == b"offline", f"{what}: offline at a clean end")
        finally:
            if feeder.process.poll() is None:
                feeder.process.kill()
            sub.close()
            broker.stop()


def broker_away(work):
    broker = Broker(os.path.join(work, "b-away"), persistence=True)
    # A session the broker keeps across its restart, so nothing depends on who reconnects first.
    sub = Subscriber(broker.port, topics=("v/q/transfer",), client_id="checker", clean=False)
    feeder = Feeder(work, "mqtt", f"port={broker.port}", "prefix=v/q", "discovery=0",
                    "queue_limit=5")
    try:
        check(wait(lambda: feeder.stats()["connected"] == "1"), "away: connected")
        feeder.send("transfer ok before")
        check(wait(lambda: len(sub.messages) == 1), "away: delivered while the broker is there")
        broker.stop()
        check(wait(lambda: feeder.stats()["connected"] == "0"), "away: the loss is noticed")
        for i in range(12):
            feeder.send(f"transfer ok t{i}")
        check(wait(lambda: feeder.stats()["dropped"] == "7"), "away: 7 of 12 dropped, 5 kept")
        broker.start()
        wait(lambda: len(sub.messages) >= 6, 40)
        time.sleep(1.5)
        whats = [json.loads(m[1])["what"] for m in sub.messages]
        check(whats == ["before", "t7", "t8", "t9", "t10", "t11"],
              f"away: the newest five arrive once each, in order {whats}")
        check("dropped" in feeder.output(), "away: the drops are logged")
        feeder.quit()
    finally:
        if feeder.process.poll() is None:
            feeder.process.kill()
        sub.close()
        broker.stop()


class Receiver(http.server.BaseHTTPRequestHandler):
    requests = []
    answers = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        Receiver.requests.append((dict(self.headers), body))
        self.send_response(Receiver.answers.pop(0) if Receiver.answers else 200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def start_receiver():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def signed(headers, body):
    want = "sha256=" + hmac.new(SECRET.encode(), body, hashlib.sha256).hexdigest()
    return hmac.compare_digest(headers.get("X-Vigilaro-Signature", ""), want)


def webhooks(work):
    server = start_receiver()
    Receiver.requests, Receiver.answers = [], [500]
    feeder = Feeder(work, "webhook", f"url=http://127.0.0.1:{server.server_port}/hook",
                    f"secret={SECRET}", "events=motion,camera_offline", "delays=200,400",
                    "timeout=3000")
    try:
        feeder.send("disk / 1")
        feeder.send("motion Garage 7.25")
        check(wait(lambda: feeder.stats()["delivered"] == "1"), "webhook: delivered")
        time.sleep(0.8)
        reqs = Receiver.requests
        check(len(reqs) == 2, f"webhook: 500 then 200, two posts and no more ({len(reqs)})")
        check(all(signed(h, b) for h, b in reqs), "webhook: the signature checks out")
        check(len({b for _, b in reqs}) == 1, "webhook: the same body both times")
        if reqs:
            body = json.loads(reqs[0][1])
            check(body["event"] == "motion" and body["camera"] == "Garage",
                  f"webhook: the motion JSON, and nothing for disk_low {body}")
            check(reqs[0][0].get("Content-Type") == "application/json", "webhook: JSON type")
        check(feeder.stats()["failed"] == "0", "webhook: nothing given up")
        # A row that takes the motions takes the person check that follows one.
        feeder.send("person Garage 1 0")
        check(wait(lambda: feeder.stats()["delivered"] == "2"), "webhook: person check delivered")
        last = json.loads(Receiver.requests[-1][1]) if Receiver.requests else {}
        check(last.get("event") == "person_check" and last.get("persons") == 0
              and last.get("actions_waited") is True and signed(*Receiver.requests[-1]),
              f"webhook: the person check's JSON, signed {last}")
        check(Receiver.requests[-1][0].get("X-Vigilaro-Event") == "person_check",
              "webhook: the person check's kind in its header")
        feeder.quit()
        check(SECRET not in feeder.output(), "webhook: the secret is never logged")
    finally:
        if feeder.process.poll() is None:
            feeder.process.kill()
        server.shutdown()


def program(work):
    """The program itself: its detection reaches the broker and the webhook, the broker's
    disarm stops its detector, and its will says offline when it is killed."""
    folder = os.path.join(work, "program")
    replay = os.path.join(folder, "replay")
    os.makedirs(replay)
    for i, x in enumerate((10, 40, 70, 100)):
        im = Image.new("RGB", (320, 240), (120, 124, 114))
        ImageDraw.Draw(im).rectangle((x, 90, x + 59, 149), fill=(250, 250, 250))
        im.save(os.path.join(replay, f"f{i}.bmp"))
    with open(os.path.join(folder, "mask_320x240.bin"), "wb") as f:
        f.write(struct.pack("<hh", 320, 240) + bytes([1]) * (320 * 240))
    broker = Broker(os.path.join(work, "b-program"))
    server = start_receiver()
    Receiver.requests, Receiver.answers = [], []
    with open(os.path.join(folder, "vigilaro.toml"), "w") as f:
        f.write(f'[mqtt]\nenabled = true\nport = {broker.port}\nprefix = "vigilaro/e2e"\n'
                'allow_anonymous_commands = true\n\n'
                f'[[webhook]]\nurl = "http://127.0.0.1:{server.server_port}/hook"\n'
                f'events = ["motion"]\nsecret = "{SECRET}"\n')
    env = private_runtime(dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                               HOME=folder))
    subprocess.run([WRITE_SETTINGS, os.path.join(folder, "vglr.dat"),
                    "start_detector=1", "start_transfer=0", "md_often=1", "md_every=0",
                    "md_threshold_pct=2", "md_act_pic=1", "md_act_mail=0", "md_act_ftp=0",
                    "cam_driver_name=Vigilaro Test Camera 7.2"], check=True, env=env, timeout=30)
    sub = Subscriber(broker.port)
    p = "vigilaro/e2e"
    base = f"{p}/camera/vigilaro_test_camera_7_2"
    proc = subprocess.Popen([BINARY, "--workdir", folder, "--headless"],
                            env=dict(env, VIGILARO_TEST_CAMERA=replay),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        check(sub.last(f"{p}/availability", 30)[1] == b"online", "program: online")
        check(sub.last("homeassistant/binary_sensor/vigilaro_e2e_vigilaro_test_camera_7_2/config")[1],
              "program: discovery for its camera")
        check(sub.last(f"{p}/armed", 20)[1] == b"ON", "program: armed while the detector runs")
        detection = sub.last(f"{base}/detection", 30)[1]
        check(detection is not None, "program: its detection is published")
        if detection:
            d = json.loads(detection)
            check(d["camera"] == "Vigilaro Test Camera 7.2" and d["percent"] >= 2 and d["files"],
                  f"program: the detection JSON {d}")
        check(is_jpeg(sub.last(f"{base}/picture")[1] or b""), "program: the picture as JPEG")
        check(wait(lambda: any(signed(h, b) and json.loads(b)["event"] == "motion"
                               for h, b in Receiver.requests), 15),
              "program: the signed webhook arrives")
        sub.publish(f"{p}/command", "disarm")
        check(wait(lambda: sub.last(f"{p}/armed")[1] == b"OFF", 10),
              "program: disarm from the broker stops the detector")
        proc.kill()
        proc.wait(timeout=10)
        check(wait(lambda: sub.last(f"{p}/availability")[1] == b"offline"),
              "program: offline by its will when killed")
        output = proc.stdout.read().decode(errors="replace")
        check(SECRET not in output, "program: the secret is not in its output")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        sub.close()
        server.shutdown()
        broker.stop()


def main():
    work = tempfile.mkdtemp(prefix="vigilaro-events-out-")
    try:
        publishing(work)
        commands(work)
        broker_away(work)
        webhooks(work)
        program(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
