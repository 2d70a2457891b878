#!/usr/bin/python3
"""vsftpd on 127.0.0.1 for the FTP tests and the benchmark: anonymous logon, uploads,
downloads, renames and deletes in ROOT, active and passive mode.

As a program (the C++ tests and bench/net/run.sh):
    vsftpd_server.py ROOT [--ban PASSWORD] [--log FILE] [--cert FILE --key FILE]
prints "PORT <n>" once vsftpd answers, and runs until it gets SIGTERM or SIGINT, then stops
vsftpd. An anonymous logon whose password is banned is refused with 530: that is how the
tests give a wrong password. With --log every command and reply goes to FILE. With --cert and
--key the server speaks explicit FTPS (ssl_enable=YES) and requires it for logons and data, with
its default require_ssl_reuse=YES. Without vsftpd it says so and exits 1: the callers fail then,
they never skip (vsftpd is in scripts/debian-packages.txt).

As a module (the Python tests): start(root, ban, log, tls=(cert, key), implicit) returns a running
Vsftpd; implicit=True makes it speak TLS from the first byte (implicit FTPS).

Debian 12's vsftpd 3.0.3 fails about half of its TLS 1.3 data transfers ("426 Failure reading
network stream", curl's as well), so the server is held to TLS 1.2 by an OPENSSL_CONF of its own;
the clients still offer TLS 1.3."""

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


def tls_config(tls, implicit=False):
    if not tls:
        return ""
    cert, key = tls
    # strict_ssl_read_eof: an upload must end with the client's close_notify, not a bare end of
    # the TCP stream, or the server reports it as cut short.
    return (f"ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
            f"force_anon_data_ssl=YES\nrsa_cert_file={cert}\nrsa_private_key_file={key}\n"
            f"ssl_ciphers=HIGH\nstrict_ssl_read_eof=YES\n" + ("implicit_ssl=YES\n" if implicit else ""))


MAX_TLS_1_2 = """openssl_conf = openssl_init
[openssl_init]
ssl_conf = ssl_sect
[ssl_sect]
system_default = system_default_sect
[system_default_sect]
MaxProtocol = TLSv1.2
"""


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


def start(root, ban=(), log=None, tls=None, implicit=False):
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
    env = None
    if tls:
        openssl_conf = os.path.join(folder, "openssl.cnf")
        with open(openssl_conf, "w") as f:
            f.write(MAX_TLS_1_2)
        env = dict(os.environ, OPENSSL_CONF=openssl_conf)
    # Another program may take the free port before vsftpd binds it: try a few.
    for _ in range(5):
        port = free_port()
        with open(conf, "w") as f:
            f.write(config(root, port, folder, banned, log) + tls_config(tls, implicit))
        process = subprocess.Popen([VSFTPD, conf], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, env=env)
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
    known = {"--ban", "--log", "--cert", "--key"}
    if (len(argv) < 2 or len(argv) % 2 != 0 or not set(options) <= known
            or ("--cert" in options) != ("--key" in options)):
        print("usage: vsftpd_server.py ROOT [--ban PASSWORD] [--log FILE] [--cert FILE --key FILE]",
              file=sys.stderr)
        return 2
    try:
        ban = [options["--ban"]] if "--ban" in options else []
        tls = (options["--cert"], options["--key"]) if "--cert" in options else None
        server = start(argv[1], ban, options.get("--log"), tls)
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
