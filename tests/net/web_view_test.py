#!/usr/bin/python3
"""The web view of the program started headless with its test camera, over HTTPS with the
self-signed certificate it makes: users set by `vigilaro web-user`, nothing without a session,
login with its cookie, CSRF tokens, path traversal, the body limit, slow and idle clients, the
Motion-JPEG stream, the API with a token, and the growing delay and lock-out after wrong
passwords."""
import hashlib
import http.client
import json
import os
import re
import signal
import socket
import ssl
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402
from program_env import private_runtime  # noqa: E402

BINARY = os.environ["VIGILARO_BINARY"]
WRITE_SETTINGS = os.environ["VIGILARO_WRITE_SETTINGS"]
PASSWORD = "correct horse battery"
TLS = ssl.create_default_context()
TLS.check_hostname = False
TLS.verify_mode = ssl.CERT_NONE


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def web_user(work, env, *args, stdin=""):
    return subprocess.run([BINARY, "--workdir", work, "web-user", *args], input=stdin,
                          capture_output=True, text=True, timeout=60, env=env)


class Client:
    def __init__(self, port, source="127.0.0.1"):
        self.port = port
        self.source = source
        self.cookie = None

    def request(self, method, path, body=None, headers=None, timeout=20):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=TLS, timeout=timeout,
                                           source_address=(self.source, 0))
        h = dict(headers or {})
        if self.cookie:
            h["Cookie"] = self.cookie
        if isinstance(body, dict):
            body = urllib.parse.urlencode(body)
            h["Content-Type"] = "application/x-www-form-urlencoded"
        conn.request(method, path, body=body, headers=h)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), data

    def login(self, user="alice", password=PASSWORD):
        status, headers, _ = self.request("POST", "/login", {"user": user, "password": password})
        if status == 303 and "set-cookie" in headers:
            self.cookie = headers["set-cookie"].split(";")[0]
        return status, headers

    def csrf(self):
        _, _, page = self.request("GET", "/")
        m = re.search(rb'name="csrf" content="([0-9a-f]+)"', page)
        return m.group(1).decode() if m else ""


def wait_for(what, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(0.2)
    return None


def frames(port, cookie, count, fps=10):
    """count JPEG parts of the camera's stream."""
    conn = http.client.HTTPSConnection("127.0.0.1", port, context=TLS, timeout=20)
    conn.request("GET", f"/stream/0.mjpg?fps={fps}", headers={"Cookie": cookie})
    r = conn.getresponse()
    got = []
    if r.status == 200 and "multipart/x-mixed-replace" in r.getheader("Content-Type", ""):
        while len(got) < count:
            line = r.fp.readline()
            if not line:
                break
            if line.lower().startswith(b"content-length:"):
                size = int(line.split(b":")[1])
                r.fp.readline()
                got.append(r.fp.read(size))
    conn.close()
    return got


def program_log(path):
    with open(path, errors="replace") as f:
        return f.read()


with tempfile.TemporaryDirectory() as work:
    env = dict(private_runtime(), HOME=work)
    port = free_port()
    with open(os.path.join(work, "vigilaro.toml"), "w") as f:
        f.write(f'[web]\nenabled = true\nlisten = "127.0.0.1:{port}"\ntls = true\n')
    # The whole picture watched and the protocol as its action, so the detector may be armed.
    subprocess.run([WRITE_SETTINGS, os.path.join(work, "vglr.dat"), "md_act_protocol=1",
                    "cam_driver_name=Vigilaro Test Camera 7.2"], check=True, env=env, timeout=30)
    with open(os.path.join(work, "mask_640x480.bin"), "wb") as f:
        f.write(struct.pack("<hh", 640, 480) + bytes([1]) * (640 * 480))

    # Users: the password from standard input, never from the command line; the file is the
    # owner's alone and holds no password.
    r = web_user(work, env, "add", "alice", PASSWORD)
    check(r.returncode != 0, "web-user add takes no password argument")
    r = web_user(work, env, "add", "alice", stdin=PASSWORD + "\n")
    check(r.returncode == 0, f"web-user add: {r.stderr}")
    users = os.path.join(work, "web_users.txt")
    check(stat.S_IMODE(os.stat(users).st_mode) == 0o600, "web_users.txt is mode 0600")
    with open(users) as f:
        text = f.read()
    check(PASSWORD not in text and "alice:$argon2id$" in text, "the user's line is an Argon2id hash")
    check(web_user(work, env, "add", "bob", stdin="short\n").returncode != 0,
          "a short password is refused")
    r = web_user(work, env, "token", "alice")
    token = r.stdout.strip()
    check(r.returncode == 0 and len(token) == 64, f"web-user token: {r.stdout} {r.stderr}")
    check(web_user(work, env, "list").stdout.split("\n")[0].startswith("alice"), "web-user list")

    log_path = os.path.join(work, "program.log")
    log_file = open(log_path, "w")
    held = None
    program = subprocess.Popen([BINARY, "--workdir", work, "--headless", "--test-camera"],
                               env=env, stdout=log_file, stderr=subprocess.STDOUT)
    try:
        def listening():
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return True
            except OSError:
                return False
        check(wait_for(listening, 30), "the web view listens")

        # The certificate served is the one whose fingerprint the log shows; its key is private.
        der = ssl.get_server_certificate(("127.0.0.1", port))
        der = ssl.PEM_cert_to_DER_cert(der)
        fingerprint = ":".join(f"{b:02X}" for b in hashlib.sha256(der).digest())
        check(fingerprint in program_log(log_path), "the log names the certificate's fingerprint")
        check(stat.S_IMODE(os.stat(os.path.join(work, "web_key.pem")).st_mode) == 0o600,
              "the key file is mode 0600")

        # Nothing without a session: pages redirect to the login, the rest is 401.
        anonymous = Client(port)
        for path in ("/", "/camera/0", "/static/app.js", "/index.html"):
            status, headers, _ = anonymous.request("GET", path)
            check(status == 303 and headers.get("location") == "/login", f"GET {path}: {status}")
        for method, path in (("GET", "/api/status"), ("GET", "/api/events"),
                             ("GET", "/api/cameras"), ("GET", "/api/cameras/0/snapshot.jpg"),
                             ("GET", "/stream/0.mjpg"), ("GET", "/files/x.jpg"),
                             ("POST", "/api/arm"), ("POST", "/api/record/start"),
                             ("POST", "/logout")):
            status, _, _ = anonymous.request(method, path)
            want = 303 if path == "/logout" else 401
            check(status == want, f"{method} {path} without a session: {status}")
        forged = Client(port)
        forged.cookie = "vigilaro_session=" + "0" * 64
        check(forged.request("GET", "/api/status")[0] == 401, "a made-up session id")
        check(Client(port).request("GET", "/api/status", headers={
            "Authorization": "Bearer " + "1" * 64})[0] == 401, "a made-up API token")

        # Login: the cookie's attributes.
        alice = Client(port)
        status, headers = alice.login()
        cookie = headers.get("set-cookie", "")
        check(status == 303 and all(a in cookie for a in ("HttpOnly", "Secure", "SameSite=Strict",
                                                          "Path=/")), f"login: {status} {cookie}")
        status, _, body = alice.request("GET", "/api/status")
        check(status == 200 and json.loads(body)["detector"] == "disarmed", f"status: {body[:200]}")

        # Changes need the session's form token.
        csrf = alice.csrf()
        check(len(csrf) == 64, "the page carries a form token")
        for headers in ({}, {"X-CSRF-Token": "0" * 64}):
            check(alice.request("POST", "/api/arm", headers=headers)[0] == 403,
                  f"arm without the right token {headers}")
        time.sleep(1.5)
        check(json.loads(alice.request("GET", "/api/status")[2])["detector"] == "disarmed",
              "a refused arm changed nothing")
        check(alice.request("POST", "/api/picture", headers={"X-CSRF-Token": csrf})[0] == 202,
              "take a picture")

        def picture_event():
            events = json.loads(alice.request("GET", "/api/events")[2])["events"]
            return next((e for e in events if e["event"] == "picture"), None)
        event = wait_for(picture_event)
        check(event is not None, "the picture is among the events")
        if event:
            # The fields MQTT and webhooks carry, plus the name the file is served by.
            check(isinstance(event["id"], int) and os.path.basename(event["file"])
                  == event["names"][0] and re.fullmatch(
                      r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", event["time"]),
                  f"the event's fields: {event}")
            status, headers, whole = alice.request("GET", "/files/" + event["names"][0])
            check(status == 200 and len(whole) > 1000 and headers.get("accept-ranges") == "bytes",
                  f"the event's file is served: {status}")
            # Ranges, so a clip can be sought in the page; a list of ranges gets the whole file.
            size = len(whole)
            for asked, want in (("bytes=0-99", (0, 99)), ("bytes=100-", (100, size - 1)),
                               ("bytes=-50", (size - 50, size - 1)),
                               (f"bytes=10-{size + 99}", (10, size - 1)),
                               (f"bytes={size}-", None), ("bytes=-0", None),
                               ("bytes=0-1,5-6", "whole"), ("items=0-1", "whole")):
                status, headers, body = alice.request("GET", "/files/" + event["names"][0],
                                                      headers={"Range": asked})
                if want == "whole":
                    check(status == 200 and body == whole, f"Range {asked}: {status}")
                elif want is None:
                    check(status == 416 and headers.get("content-range") == f"bytes */{size}",
                          f"Range {asked}: {status} {headers.get('content-range')}")
                else:
                    first, last = want
                    check(status == 206 and body == whole[first:last + 1] and
                          headers.get("content-range") == f"bytes {first}-{last}/{size}",
                          f"Range {asked}: {status} {headers.get('content-range')} {len(body)}")

        # Only what the program wrote: traversal, absolute paths and other files are refused.
        with open(os.path.join(work, "secret.txt"), "w") as f:
            f.write("SECRET-CONTENT")
        for path in ("/files/../secret.txt", "/files/%2e%2e/secret.txt", "/files/%2E%2E%2Fsecret.txt",
                     "/files//etc/passwd", "/files/secret.txt", "/files/%2fetc%2fpasswd",
                     "/../secret.txt", "/static/../secret.txt", "/files/..%2f..%2fetc%2fpasswd",
                     "/static/%2e%2e/%2e%2e/etc/passwd", "/files/vigilaro.toml"):
            status, _, body = alice.request("GET", path)
            check(status in (400, 404) and b"SECRET" not in body and b"root:" not in body
                  and b"[web]" not in body, f"GET {path}: {status}")

        # The live stream: whole JPEGs that change, made from the pictures in memory: no file
        # comes and goes in the working or the runtime folder while it runs.
        def listing():
            return {os.path.join(d, n) for top in (work, env["XDG_RUNTIME_DIR"])
                    for d, dirs, names in os.walk(top) for n in dirs + names}
        before = listing()
        streamed = []
        streaming = threading.Thread(target=lambda: streamed.extend(frames(port, alice.cookie, 4)))
        streaming.start()
        appeared = set()
        while streaming.is_alive():
            appeared |= listing() - before
            time.sleep(0.01)
        streaming.join()
        check(not appeared, f"no file is written while streaming: {sorted(appeared)}")
        got = streamed
        check(len(got) == 4 and all(f[:2] == b"\xff\xd8" and f[-2:] == b"\xff\xd9" for f in got),
              f"the stream delivers JPEG frames ({len(got)})")
        check(len(set(got)) > 1, "the streamed pictures change")
        # Held open until the program quits: it must not keep it from quitting.
        held = http.client.HTTPSConnection("127.0.0.1", port, context=TLS, timeout=20,
                                           source_address=("127.0.0.3", 0))
        held.request("GET", "/stream/0.mjpg?fps=1", headers={"Cookie": alice.cookie})
        check(held.getresponse().status == 200, "a second stream")
        status, headers, body = alice.request("GET", "/api/cameras/0/snapshot.jpg")
        check(status == 200 and body[:2] == b"\xff\xd8", f"snapshot: {status}")

        # Arm and disarm; the API by token needs no form token.
        check(alice.request("POST", "/api/arm", headers={"X-CSRF-Token": csrf})[0] == 202, "arm")
        check(wait_for(lambda: json.loads(alice.request("GET", "/api/status")[2])["detector"]
                       == "armed", 10), "the detector follows the arm")
        bearer = {"Authorization": "Bearer " + token}
        check(Client(port).request("POST", "/api/disarm", headers=bearer)[0] == 202,
              "disarm by API token")
        check(wait_for(lambda: json.loads(alice.request("GET", "/api/status")[2])["detector"]
                       == "disarmed", 10), "the detector follows the disarm")

        # A body over the limit is refused before it is read, also one sent in chunks.
        def oversized(headers, pieces):
            conn = http.client.HTTPSConnection("127.0.0.1", port, context=TLS, timeout=20)
            conn.putrequest("POST", "/api/picture")
            for k, v in headers.items():
                conn.putheader(k, v)
            conn.endheaders()
            try:
                for piece in pieces:
                    conn.send(piece)
            except OSError:
                pass  # the server answered and closed without reading it all
            status = conn.getresponse().status
            conn.close()
            return status
        check(oversized({"Content-Length": str(10 * 1024 * 1024), "Cookie": alice.cookie,
                         "X-CSRF-Token": csrf}, [b"a" * 65536]) == 413,
              "a 10 MB body is refused with 413")
        chunk = b"%x\r\n%s\r\n" % (32768, b"x" * 32768)
        check(oversized({"Transfer-Encoding": "chunked", "Cookie": alice.cookie,
                         "X-CSRF-Token": csrf}, [chunk] * 8 + [b"0\r\n\r\n"]) == 413,
              "a chunked body over the limit is refused with 413")

        # A slow client and 200 idle ones: the limit holds, others are still answered, and a
        # silent connection is closed.
        trickle = TLS.wrap_socket(socket.create_connection(("127.0.0.1", port)))
        stop = threading.Event()
        trickle_ended = threading.Event()

        def dribble():
            # A byte every half second, never silent for the time-out, headers never whole: the
            # server ends it at its deadline for the headers.
            try:
                for ch in b"GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 400:
                    if stop.wait(0.5):
                        return
                    trickle.send(bytes([ch]))
            except OSError:
                trickle_ended.set()
        threading.Thread(target=dribble, daemon=True).start()
        idle = []
        for _ in range(200):
            try:
                idle.append(socket.create_connection(("127.0.0.1", port), timeout=5))
            except OSError:
                pass
        time.sleep(1.5)
        closed = 0
        for s in idle:
            s.setblocking(False)
            try:
                if s.recv(1, socket.MSG_PEEK) == b"":
                    closed += 1
            except BlockingIOError:
                pass
            except OSError:
                closed += 1
        check(closed >= 200 - 32, f"connections over the limit are closed ({closed} of 200)")
        started = time.monotonic()
        other = Client(port, source="127.0.0.2")
        status, _, _ = other.request("GET", "/login", timeout=10)
        check(status == 200, f"another client is answered meanwhile ({status})")
        silent = idle[0]
        silent.setblocking(True)
        silent.settimeout(30)
        for s in idle[1:]:
            s.close()
        try:
            while silent.recv(64):  # a TLS alert may come before the end
                pass
            ended = True
        except socket.timeout:
            ended = False
        except OSError:
            ended = True
        check(ended and time.monotonic() - started < 25, "a silent connection is closed")
        silent.close()
        check(trickle_ended.wait(30), "a client trickling its headers is closed at their deadline")
        check("whose request headers took longer" in program_log(log_path),
              "the log names the connection ended for its slow headers")
        check(Client(port, source="127.0.0.2").request("GET", "/login", timeout=10)[0] == 200,
              "others are still answered")
        stop.set()
        trickle.close()

        # Logout ends the session.
        check(alice.request("POST", "/logout", body={"csrf": csrf})[0] == 303, "logout")
        check(alice.request("GET", "/api/status")[0] == 401, "the session ended with the logout")

        # Wrong passwords: a growing delay, then a lock-out that also refuses the right one.
        mallory = Client(port)
        for pause in (0.5, 0.8):
            check(mallory.login(password="wrong")[0] == 401, "a wrong password is refused")
            time.sleep(pause)  # past the delay of the first failures
        check(mallory.login(password="wrong")[0] == 401, "the third failure")
        check(mallory.login()[0] == 429, "too soon after the third failure, even when right")
        time.sleep(1.2)
        check(mallory.login(password="wrong")[0] == 401, "the fourth failure, after its delay")
        time.sleep(1.2)
        check(mallory.login(password="wrong")[0] == 429, "the delay grows")
        time.sleep(1.2)
        check(mallory.login(password="wrong")[0] == 401, "the fifth failure locks")
        time.sleep(2.5)
        check(mallory.login()[0] == 429, "locked out: the right password is refused too")
        log = program_log(log_path)
        for line in ("alice logged in from 127.0.0.1", "wrong password for alice", "locked out",
                     "alice logged out"):
            check(line in log, f"the log has {line!r}")
        check(PASSWORD not in log and "wrong" not in log.replace("wrong password", ""),
              "no password in the log")
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        log_file.close()
        if held:
            held.close()
    check(program.returncode == 0, f"the program ended cleanly ({program.returncode})\n"
          + program_log(log_path)[-3000:])

    # A damaged users file is kept aside and not rewritten smaller.
    with open(users, "a") as f:
        f.write("not a user line\n")
    size = os.path.getsize(users)
    r = web_user(work, env, "add", "carol", stdin=PASSWORD + "\n")
    check(r.returncode != 0 and os.path.getsize(users) == size, "a damaged users file is left alone")
    check(os.path.exists(users + ".damaged"), "the damaged users file is kept as .damaged")

    # Plain HTTP on an address others reach is refused unless the user insists.
    plain_port = free_port()
    with open(os.path.join(work, "vigilaro.toml"), "w") as f:
        f.write(f'[web]\nenabled = true\nlisten = "0.0.0.0:{plain_port}"\ntls = false\n')
    with open(log_path, "w") as log_file:
        program = subprocess.Popen([BINARY, "--workdir", work, "--headless", "--test-camera"],
                                   env=env, stdout=log_file, stderr=subprocess.STDOUT)
        try:
            refused = wait_for(lambda: "web view not started" in program_log(log_path), 30)
            check(refused and "insist_plain" in program_log(log_path),
                  "plain HTTP on 0.0.0.0 is refused, naming the key that allows it")
            try:
                socket.create_connection(("127.0.0.1", plain_port), timeout=1).close()
                listened = True
            except OSError:
                listened = False
            check(not listened, "nothing listens for the refused plain HTTP")
        finally:
            program.send_signal(signal.SIGTERM)
            program.wait(timeout=30)

finish()
