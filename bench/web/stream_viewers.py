#!/usr/bin/python3
"""Streaming the test camera (640x480) from the web view to 1, 10 and 50 viewers at 10 frames
per second over HTTPS: the program's CPU (from /proc/PID/stat) and the frames each viewer got,
beside the figures for one viewer. Usage: stream_viewers.py VIGILARO [SECONDS]"""
import http.client
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

BINARY = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 10
FPS = 10
TLS = ssl.create_default_context()
TLS.check_hostname = False
TLS.verify_mode = ssl.CERT_NONE


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def viewer(port, cookie, source, counts, index, stop):
    try:
        watch(port, cookie, source, counts, index, stop)
    except OSError as e:
        print(f"viewer {index}: {e}")


def watch(port, cookie, source, counts, index, stop):
    conn = http.client.HTTPSConnection("127.0.0.1", port, context=TLS, timeout=20,
                                       source_address=(source, 0))
    conn.request("GET", f"/stream/0.mjpg?fps={FPS}", headers={"Cookie": cookie})
    r = conn.getresponse()
    if r.status != 200:
        print(f"viewer {index}: {r.status} {r.read()[:100]!r}")
        return
    while not stop.is_set():
        line = r.fp.readline()
        if not line:
            break
        if line.lower().startswith(b"content-length:"):
            size = int(line.split(b":")[1])
            r.fp.readline()
            r.fp.read(size)
            counts[index] += 1
    conn.close()


with tempfile.TemporaryDirectory() as work:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    runtime = tempfile.mkdtemp(dir=work)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, HOME=work, QT_QPA_PLATFORM="offscreen")
    with open(os.path.join(work, "vigilaro.toml"), "w") as f:
        f.write(f'[web]\nenabled = true\nlisten = "127.0.0.1:{port}"\n'
                "max_connections = 200\nmax_streams = 100\nmax_streams_per_user = 100\n")
    subprocess.run([BINARY, "--workdir", work, "web-user", "add", "bench"], input="bench-password",
                   text=True, check=True, env=env, capture_output=True)
    program = subprocess.Popen([BINARY, "--workdir", work, "--headless", "--test-camera"],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(150):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.2)
        conn = http.client.HTTPSConnection("127.0.0.1", port, context=TLS, timeout=30)
        conn.request("POST", "/login", urllib.parse.urlencode(
            {"user": "bench", "password": "bench-password"}),
            {"Content-Type": "application/x-www-form-urlencoded"})
        cookie = conn.getresponse().getheader("Set-Cookie").split(";")[0]
        conn.close()
        time.sleep(2)
        idle_before = cpu_seconds(program.pid)
        time.sleep(SECONDS)
        idle_cpu = (cpu_seconds(program.pid) - idle_before) / SECONDS
        print(f"no viewer: program CPU {idle_cpu * 100:.1f} %")
        base = None
        for viewers in (1, 10, 50):
            stop = threading.Event()
            counts = [0] * viewers
            threads = [threading.Thread(target=viewer, daemon=True, args=(
                port, cookie, f"127.0.0.{2 + i % 16}", counts, i, stop)) for i in range(viewers)]
            for t in threads:
                t.start()
            time.sleep(2)  # connected and flowing
            start_counts = list(counts)
            before = cpu_seconds(program.pid)
            time.sleep(SECONDS)
            cpu = (cpu_seconds(program.pid) - before) / SECONDS
            got = [(c - s) / SECONDS for c, s in zip(counts, start_counts)]
            stop.set()
            for t in threads:
                t.join(timeout=5)
            base = base or cpu
            print(f"{viewers:2d} viewers: program CPU {cpu * 100:.1f} % ({cpu / base:.2f} x one "
                  f"viewer), frames per viewer per second min {min(got):.1f} mean "
                  f"{sum(got) / len(got):.1f} (asked for {FPS})")
            time.sleep(1)
    finally:
        program.send_signal(signal.SIGTERM)
        program.wait(timeout=30)
