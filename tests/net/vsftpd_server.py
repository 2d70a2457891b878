#!/usr/bin/python3
"""vsftpd on 127.0.0.1 for the FTP tests and the benchmark: anonymous logon, uploads,
downloads, renames and deletes in ROOT, active and passive mode.

As a program (the C++ tests and bench/net/run.sh):
    vsftpd_server.py ROOT [--ban PASSWORD] [--log FILE]
prints "PORT <n>" once vsftpd answers, and runs until it gets SIGTERM or SIGINT, then stops
vsftpd. An anonymous logon whose password is banned is refused with 530: that is how the
tests give a wrong password. With --log every command and reply goes to FILE. Without vsftpd it says so and exits 1: the callers fail then,
they never skip (vsftpd is in scripts/debian-packages.txt).

As a module (the Python tests): start(root, ban) returns a running Vsftpd."""

import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

VSFTPD = "/usr/sbin/vsftpd"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
        return True
    except OSError:
        return False


class Vsftpd:
    def __init__(self, process, port, folder):
        self.process = process
        self.port = port
        self._folder = folder

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for name in os.listdir(self._folder):
            os.remove(os.path.join(self._folder, name))
        os.rmdir(self._folder)


def log_config(log):
    if not log:
        return "xferlog_enable=NO\n"
    return (f"xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
            f"vsftpd_log_file={log}\n")


def config(root, port, folder, banned, log=None):
    return f"""listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port={port}
background=NO
run_as_launching_user=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
anonymous_enable=YES
local_enable=NO
no_anon_password=NO
anon_root={root}
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_world_readable_only=NO
anon_umask=022
deny_email_enable=YES
banned_email_file={banned}
pasv_enable=YES
port_enable=YES
connect_from_port_20=NO
secure_chroot_dir={folder}
""" + log_config(log)


def start(root, ban=(), log=None):
    """vsftpd serving root (made readable for it); raises RuntimeError when it cannot run."""
    if not os.access(VSFTPD, os.X_OK):
        raise RuntimeError(f"{VSFTPD} is missing; scripts/install-deps.sh installs it")
    os.makedirs(root, exist_ok=True)
    os.chmod(root, 0o755)
    # vsftpd refuses a chroot folder that others may write; this one holds only its config.
    folder = tempfile.mkdtemp(prefix="vigilaro-vsftpd-")
    os.chmod(folder, 0o755)
    banned = os.path.join(folder, "banned")
    with open(banned, "w") as f:
        f.writelines(b + "\n" for b in ban)
    conf = os.path.join(folder, "vsftpd.conf")
    # Another program may take the free port before vsftpd binds it: try a few.
    for _ in range(5):
        port = free_port()
        with open(conf, "w") as f:
            f.write(config(root, port, folder, banned, log))
        process = subprocess.Popen([VSFTPD, conf], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL)
        server = Vsftpd(process, port, folder)
        end = time.monotonic() + 5
        while time.monotonic() < end and process.poll() is None:
            if answers(port):
                return server
            time.sleep(0.05)
        if process.poll() is None:
            process.kill()
            process.wait()
    server.stop()
    raise RuntimeError("vsftpd did not start")


def main(argv):
    options = dict(zip(argv[2::2], argv[3::2]))
    if len(argv) < 2 or len(argv) % 2 != 0 or not set(options) <= {"--ban", "--log"}:
        print("usage: vsftpd_server.py ROOT [--ban PASSWORD] [--log FILE]", file=sys.stderr)
        return 2
    try:
        ban = [options["--ban"]] if "--ban" in options else []
        server = start(argv[1], ban, options.get("--log"))
    except RuntimeError as e:
        print(f"vsftpd_server.py: {e}", file=sys.stderr)
        return 1
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    print(f"PORT {server.port}", flush=True)
    parent = os.getppid()
    # Also ends when the caller has gone without stopping us (a test killed mid-way).
    while not stopping and server.process.poll() is None and os.getppid() == parent:
        time.sleep(0.2)
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
