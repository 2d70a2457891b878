"""Debian's mosquitto on 127.0.0.1 for the MQTT tests and the benchmark: a free port, anonymous
or with users from mosquitto_passwd, optionally keeping its sessions across a restart."""
import getpass
import os
import signal
import socket
import subprocess
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    def __init__(self, folder, users=None, persistence=False):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.port = free_port()
        self.conf = os.path.join(folder, "mosquitto.conf")
        lines = [f"listener {self.port} 127.0.0.1", f"log_dest file {folder}/mosquitto.log",
                 "log_type all",
                 # Started as root it would become "mosquitto", which cannot read the test's
                 # private folder.
                 f"user {getpass.getuser()}"]
        if users:
            passwords = os.path.join(folder, "passwords")
            for i, (user, password) in enumerate(users.items()):
                subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if i == 0 else []) +
                               [passwords, user, password], check=True, timeout=30)
            lines += ["allow_anonymous false", f"password_file {passwords}"]
        else:
            lines.append("allow_anonymous true")
        if persistence:
            lines += ["persistence true", f"persistence_location {folder}/"]
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(["/usr/sbin/mosquitto", "-c", self.conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("mosquitto did not start")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
