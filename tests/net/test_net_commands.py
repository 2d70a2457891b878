#!/usr/bin/python3
"""vigilaro ftp-upload and vigilaro send-mail against vsftpd and aiosmtpd on 127.0.0.1.

The received e-mail is parsed with Python's email package and compared part by part with what
was sent; attachments must arrive byte-identical. Passwords must never appear in the output."""

import email
import email.policy
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vsftpd_server  # noqa: E402  (beside this file)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_env import private_runtime  # noqa: E402

BINARY = os.environ["VIGILARO_BINARY"]
WRITE_SETTINGS = os.environ["VIGILARO_WRITE_SETTINGS"]
FTP_PASSWORD = "guest@example.com"
MAIL_PASSWORD = "Tr0ub4dor&3"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WorkFolder:
    """A working folder with its own key store, so stored passwords can be read back."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vigilaro-cmd-")
        self.env = private_runtime(
            dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.path, "config")))

    def settings(self, **fields):
        args = [WRITE_SETTINGS, os.path.join(self.path, "vglr.dat")]
        args += [f"{k}={v}" for k, v in fields.items()]
        subprocess.run(args, check=True, env=self.env, timeout=30)

    def write(self, name, data):
        with open(os.path.join(self.path, name), "wb") as f:
            f.write(data)
        return name

    def run(self, *args, env=None):
        return subprocess.run([BINARY, *args], cwd=self.path, env=dict(self.env, **(env or {})),
                              capture_output=True, text=True, timeout=60)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class FtpUpload(unittest.TestCase):
    def setUp(self):
        self.work = WorkFolder()
        self.root = os.path.join(self.work.path, "root")
        os.makedirs(os.path.join(self.root, "pics"))
        # A missing vsftpd fails the test (RuntimeError): it is always installed.
        self.server = vsftpd_server.start(self.root, ban=["wrong@password"])
        self.port = self.server.port

    def tearDown(self):
        self.server.stop()
        self.work.remove()

    def settings(self, password=FTP_PASSWORD, passive=1):
        self.work.settings(ftp_host="ftp://127.0.0.1", ftp_port=self.port, ftp_user="anonymous",
                           ftp_password=password, ftp_dir="pics", ftp_passive=passive)

    def test_uploads_passive_and_active(self):
        picture = bytes(range(256)) * 4000 + b"\xff\xd9"
        self.work.write("cam.jpg", picture)
        self.work.write("notes.txt", b"line one\nline two\n")
        for passive in (1, 0):
            self.settings(passive=passive)
            result = self.work.run("ftp-upload", "cam.jpg", "notes.txt")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(result.stdout.splitlines(), [
                "Logon to FTP Server ...", "Logon OK ...", "Change Directory ...",
                "Change Directory OK ...", "Uploading Files ...", "Upload: cam.jpg ",
                "Upload: notes.txt ", "Uploading Files Finished ...",
                "Logout from FTP Server ...", "Finish !"])
            for name, data in (("cam.jpg", picture), ("notes.txt", b"line one\nline two\n")):
                with open(os.path.join(self.root, "pics", name), "rb") as f:
                    self.assertEqual(f.read(), data, name)
                os.remove(os.path.join(self.root, "pics", name))

    def test_failures_exit_non_zero_and_hide_the_password(self):
        self.work.write("cam.jpg", b"\xff\xd8 picture")
        self.settings()
        result = self.work.run("ftp-upload", "missing.jpg", "cam.jpg")
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.splitlines()
        self.assertIn("Unable to open file on local machine", lines)
        self.assertTrue(os.path.exists(os.path.join(self.root, "pics", "cam.jpg")))

        self.settings(password="wrong@password")
        result = self.work.run("ftp-upload", "cam.jpg")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(any(line.startswith("530") for line in result.stdout.splitlines()), result.stdout)
        self.assertNotIn("wrong@password", result.stdout + result.stderr)

        self.work.settings(ftp_host="127.0.0.1", ftp_port=free_port(), ftp_password=FTP_PASSWORD)
        result = self.work.run("ftp-upload", "cam.jpg")
        self.assertEqual(result.returncode, 1)
        self.assertIn("Unable to connect to server", result.stdout)
        self.assertNotIn(FTP_PASSWORD, result.stdout + result.stderr)

        self.assertEqual(self.work.run("ftp-upload").returncode, 2)
        os.remove(os.path.join(self.work.path, "vglr.dat"))
        result = self.work.run("ftp-upload", "cam.jpg")
        self.assertEqual(result.returncode, 1)
        self.assertIn("vglr.dat", result.stderr)

    def test_a_server_that_aborts_the_upload_does_not_end_the_process(self):
        server = AbortingFtpServer()
        server.start()
        self.work.write("big.avi", bytes(64 * 1024 * 1024))
        self.work.settings(ftp_host="127.0.0.1", ftp_port=server.port, ftp_user="cam",
                           ftp_password=FTP_PASSWORD, ftp_dir="pics", ftp_passive=1)
        result = self.work.run("ftp-upload", "big.avi")
        server.join(timeout=30)
        # Not killed by SIGPIPE (-13): the failure is reported and the program ends in order.
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("552 Exceeded storage allocation", result.stdout.splitlines())
        self.assertEqual(result.stdout.splitlines()[-1], "Finish !")


class AbortingFtpServer(threading.Thread):
    """Logs anyone on, and closes the data connection of an upload part-way, then refuses the
    file with 552, as a server with a size limit does."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.received = 0

    def run(self):
        self.listener.settimeout(30)
        control, _ = self.listener.accept()
        with control, control.makefile("rwb", buffering=0) as f:
            def reply(text):
                f.write(text.encode() + b"\r\n")
            reply("220 ready")
            data_listener = None
            for line in f:
                verb = line.decode().split(" ")[0].strip().upper()
                if verb == "USER":
                    reply("331 password")
                elif verb == "PASS":
                    reply("230 in")
                elif verb in ("CWD", "TYPE"):
                    reply("250 ok" if verb == "CWD" else "200 binary")
                elif verb == "PASV":
                    data_listener = socket.create_server(("127.0.0.1", 0))
                    port = data_listener.getsockname()[1]
                    reply(f"227 Entering Passive Mode (127,0,0,1,{port // 256},{port % 256})")
                elif verb == "STOR":
                    data, _ = data_listener.accept()
                    reply("150 go")
                    while self.received < 256 * 1024:
                        self.received += len(data.recv(65536))
                    # Our FIN first, then the reset that the client's next bytes meet.
                    data.shutdown(socket.SHUT_WR)
                    time.sleep(0.05)
                    data.close()
                    reply("552 Exceeded storage allocation")
                elif verb == "QUIT":
                    reply("221 bye")
                    return
                else:
                    reply("502 not here")


class FtpsUpload(unittest.TestCase):
    """Explicit FTPS to vsftpd with ssl_enable=YES and a self-signed certificate: trusted by the
    line the refusal names, then passive and active uploads in TLS."""

    def setUp(self):
        self.work = WorkFolder()
        self.root = os.path.join(self.work.path, "root")
        os.makedirs(os.path.join(self.root, "pics"))
        cert, key, self.fingerprint = self_signed(self.work.path, "camera-ftp")
        self.tls = (cert, key)
        self.log = os.path.join(self.work.path, "vsftpd.log")
        self.server = vsftpd_server.start(self.root, log=self.log, tls=self.tls)
        self.settings()

    def settings(self, passive=1):
        self.work.settings(ftp_host="127.0.0.1", ftp_port=self.server.port, ftp_user="anonymous",
                           ftp_password=FTP_PASSWORD, ftp_dir="pics", ftp_passive=passive)

    def tearDown(self):
        self.server.stop()
        self.work.remove()

    def test_refused_certificate_then_trusted_uploads_passive_and_active(self):
        # Large enough to fill the socket buffers, so the end of the upload (close_notify, which
        # this server requires) waits for room.
        video = os.urandom(6 * 1024 * 1024 + 5)
        self.work.write("clip.avi", video)
        self.work.write("vigilaro.toml", b'[ftp]\nsecurity = "explicit"\n')
        result = self.work.run("ftp-upload", "clip.avi")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        line = f'trusted_fingerprints = ["{self.fingerprint}"]'
        self.assertIn("is not trusted (self-signed certificate; issued by CN=camera-ftp",
                      result.stdout)
        self.assertIn(f"put this line in the [ftp] section of vigilaro.toml: {line}", result.stderr)
        self.assertNotIn("Logon OK ...", result.stdout)
        self.assertEqual(os.listdir(os.path.join(self.root, "pics")), [])
        self.assertNotIn(FTP_PASSWORD, result.stdout + result.stderr)

        self.work.write("vigilaro.toml", f'[ftp]\nsecurity = "explicit"\n{line}\n'.encode())
        for passive in (1, 0):
            self.settings(passive)
            result = self.work.run("ftp-upload", "clip.avi")
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            lines = result.stdout.splitlines()
            # The server is held to TLS 1.2 (see vsftpd_server.py).
            self.assertTrue(lines[2].startswith("Encrypted: TLSv1.2 "), lines)
            self.assertEqual(lines[:2] + lines[3:], [
                "Logon to FTP Server ...", "Logon OK ...", "Change Directory ...",
                "Change Directory OK ...", "Uploading Files ...", "Upload: clip.avi ",
                "Uploading Files Finished ...", "Logout from FTP Server ...", "Finish !"])
            with open(os.path.join(self.root, "pics", "clip.avi"), "rb") as f:
                self.assertTrue(f.read() == video, f"passive={passive}")
            os.remove(os.path.join(self.root, "pics", "clip.avi"))
            self.assertNotIn(FTP_PASSWORD, result.stdout + result.stderr)
        with open(self.log, errors="replace") as f:
            log = f.read()
        self.assertEqual(log.count("OK UPLOAD"), 2, log)
        self.assertIn('"PROT P"', log)

    def test_implicit_tls(self):
        self.server.stop()
        self.server = vsftpd_server.start(self.root, log=self.log, tls=self.tls, implicit=True)
        self.settings()
        picture = os.urandom(300 * 1024)
        self.work.write("cam.jpg", picture)
        self.work.write("vigilaro.toml", f'[ftp]\nsecurity = "implicit"\n'
                        f'trusted_fingerprints = ["{self.fingerprint}"]\n'.encode())
        result = self.work.run("ftp-upload", "cam.jpg")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(result.stdout.splitlines()[2].startswith("Encrypted: TLSv1.2 "), result.stdout)
        with open(os.path.join(self.root, "pics", "cam.jpg"), "rb") as f:
            self.assertTrue(f.read() == picture)

    def test_a_server_without_tls_gets_no_password(self):
        """vsftpd without ssl_enable refuses AUTH TLS: the logon ends there, with why."""
        self.server.stop()
        self.server = vsftpd_server.start(self.root, log=self.log)
        self.settings()
        self.work.write("cam.jpg", b"\xff\xd8 picture")
        self.work.write("vigilaro.toml", b'[ftp]\nsecurity = "explicit"\n')
        result = self.work.run("ftp-upload", "cam.jpg")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("The server 127.0.0.1 refused TLS (530 ", result.stdout)
        self.assertIn('security = "none" in the [ftp] section', result.stdout)
        self.assertEqual(result.stdout.splitlines()[-1], "Finish !")
        self.assertEqual(os.listdir(os.path.join(self.root, "pics")), [])
        with open(self.log, errors="replace") as f:
            commands = [line.rstrip("\n").split('", "', 1)[1].rstrip('"') for line in f
                        if "FTP command:" in line]
        self.assertEqual(commands, ["AUTH TLS", "QUIT"])


class Recorder:
    """Keeps each message and the name the client greeted with; refuses nobody@... recipients."""

    def __init__(self):
        self.envelopes = []
        self.greetings = []

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("nobody@"):
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.envelopes.append(envelope)
        self.greetings.append(session.host_name)
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = mechanism in ("PLAIN", "LOGIN") and auth_data.login == b"camuser" and auth_data.password == MAIL_PASSWORD.encode()
    # handled=False makes the server answer a failure with 535 itself.
    return AuthResult(success=ok, handled=False)


class SendMail(unittest.TestCase):
    def setUp(self):
        self.work = WorkFolder()
        # This server takes the password in the clear, which the user must choose.
        self.work.write("vigilaro.toml", b'[mail]\nsecurity = "none"\n')
        self.recorder = Recorder()
        self.port = free_port()
        self.controller = Controller(self.recorder, hostname="127.0.0.1", port=self.port,
                                     authenticator=authenticator, auth_required=True,
                                     auth_require_tls=False)
        self.controller.start()

    def tearDown(self):
        self.controller.stop()
        self.work.remove()

    def settings(self, password=MAIL_PASSWORD, body="Look at the picture ..."):
        self.work.settings(mail_smtp_server=f"127.0.0.1:{self.port}", mail_auth=1,
                           mail_user="camuser", mail_password=password,
                           mail_from_name="Front Door", mail_from_address="cam@example.com",
                           mail_subject="Motion at the front door", mail_body=body)

    def recipients(self, *addresses):
        self.work.write("email_to.dat", (f"{len(addresses)}\n" + "".join(a + "\n" for a in addresses)).encode())

    def test_message_with_two_attachments_arrives_intact(self):
        body = "Motion detected.\n.A line that starts with a period\nCaf\xe9 at 9:05"
        self.settings(body=body)
        self.recipients("owner@example.com", "neighbour@example.com", "guard@example.com")
        picture = bytes((i * 37) % 256 for i in range(300000))
        text = b"first line\r\n.second line\r\nthird line\r\n"
        self.work.write("cam001.jpg", b"\xff\xd8\xff\xe0" + picture)
        self.work.write("report.txt", text)
        result = self.work.run("send-mail", "cam001.jpg", "report.txt", env={"TZ": "UTC"})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "Sending Email ...", "Attach File: cam001.jpg", "Attach File: report.txt",
            "Try to connect ...", "Connection OK !", "Email Sending OK !", "Finish !"])
        self.assertNotIn(MAIL_PASSWORD, result.stdout + result.stderr)

        self.assertEqual(len(self.recorder.envelopes), 1)
        envelope = self.recorder.envelopes[0]
        self.assertEqual(envelope.mail_from, "cam@example.com")
        self.assertEqual(envelope.rcpt_tos, ["owner@example.com", "neighbour@example.com", "guard@example.com"])
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        self.assertIn(b'\r\nFrom: "Front Door" <cam@example.com>\r\n', b"\r\n" + envelope.original_content)
        self.assertEqual(message["From"].addresses[0].display_name, "Front Door")
        self.assertEqual(message["From"].addresses[0].addr_spec, "cam@example.com")
        self.assertEqual([a.addr_spec for a in message["To"].addresses],
                         ["owner@example.com", "neighbour@example.com", "guard@example.com"])
        self.assertEqual(message["Subject"], "Motion at the front door")
        self.assertEqual(message["MIME-Version"], "1.0")
        self.assertIsNotNone(message["Date"].datetime)
        # RFC 5322 form: two-digit hour, and +0000 (not -0000, "zone unknown") for UTC.
        self.assertRegex(str(message["Date"]), r"^\w{3}, \d{1,2} \w{3} \d{4} \d{2}:\d{2}:\d{2} \+0000$")
        # The greeting names this host fully, or by the address of our end of the connection.
        self.assertTrue(self.recorder.greetings[0] == "[127.0.0.1]" or "." in self.recorder.greetings[0],
                        self.recorder.greetings[0])
        # aiosmtpd offers 8BITMIME: the UTF-8 body goes 8bit and is declared so.
        self.assertIn("BODY=8BITMIME", envelope.mail_options)
        self.assertEqual(message.get_content_type(), "multipart/mixed")
        parts = list(message.iter_parts())
        self.assertEqual([p.get_content_type() for p in parts], ["text/plain", "image/jpeg", "text/plain"])
        # The settings hold the text's bytes as they were typed (UTF-8 here), and the label says
        # so; bare LFs arrive as CR LF.
        self.assertEqual(parts[0].get_content_charset(), "utf-8")
        self.assertEqual(parts[0]["Content-Transfer-Encoding"], "8bit")
        self.assertEqual(parts[0].get_payload(decode=True), body.replace("\n", "\r\n").encode())
        self.assertEqual(parts[1].get_filename(), "cam001.jpg")
        self.assertEqual(parts[1].get_content_disposition(), "attachment")
        self.assertEqual(parts[1].get_payload(decode=True), b"\xff\xd8\xff\xe0" + picture)
        self.assertEqual(parts[2].get_filename(), "report.txt")
        self.assertEqual(parts[2].get_payload(decode=True), text)

    def test_text_that_is_not_ascii_arrives_as_typed(self):
        subject = "Bewegung an der Haust\xfcr \u2013 Kamera 1, bitte sofort nachsehen, es ist dringend \U0001f4f7"
        sender = "Kamera K\xfcche"
        body = "Gr\xfc\xdfe aus der K\xfcche.\nDas Bild h\xe4ngt an."
        self.work.settings(mail_smtp_server=f"127.0.0.1:{self.port}", mail_auth=1,
                           mail_user="camuser", mail_password=MAIL_PASSWORD,
                           mail_from_name=sender, mail_from_address="cam@example.com",
                           mail_subject=subject, mail_body=body)
        self.recipients("owner@example.com")
        name = "K\xfcche \u2013 Aufnahme vom 15. Dezember mit einem recht langen Dateinamen.jpg"
        self.work.write(name, b"\xff\xd8\xff\xe0 picture")
        result = self.work.run("send-mail", name)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        raw = self.recorder.envelopes[0].original_content
        head = raw.split(b"\r\n\r\n", 1)[0]
        self.assertTrue(all(b < 128 for b in head), head)
        message = email.message_from_bytes(raw, policy=email.policy.default)
        self.assertEqual(message["Subject"], subject)
        self.assertEqual(message["From"].addresses[0].display_name, sender)
        parts = list(message.iter_parts())
        self.assertEqual(parts[0].get_content_charset(), "utf-8")
        self.assertEqual(parts[0].get_content(), body.replace("\n", "\r\n"))
        self.assertEqual(parts[1].get_filename(), name)
        self.assertEqual(parts[1].get_content_type(), "image/jpeg")

    def test_a_refused_recipient_is_reported(self):
        self.settings()
        self.recipients("nobody@example.com", "owner@example.com")
        result = self.work.run("send-mail")
        # The others get the mail; the refusal is named, and the command does not claim success.
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("Recipient refused: <nobody@example.com>: 550 5.1.1 <nobody@example.com>: "
                      "Recipient address rejected: User unknown", result.stdout.splitlines())
        self.assertIn("Email sent: 1 of 2 recipients accepted", result.stdout.splitlines())
        self.assertNotIn("Email Sending OK !", result.stdout)
        self.assertEqual(self.recorder.envelopes[0].rcpt_tos, ["owner@example.com"])

        self.recipients("nobody@example.com")
        result = self.work.run("send-mail")
        self.assertEqual(result.returncode, 1)
        self.assertIn("Email Sending Error !", result.stdout)
        self.assertIn("Recipient refused: <nobody@example.com>: 550", result.stdout)
        self.assertEqual(len(self.recorder.envelopes), 1)

    def test_an_attachment_that_cannot_be_read_is_named_and_the_rest_goes(self):
        # A folder cannot be read as a file, not even by root; a missing file cannot be opened.
        self.settings()
        self.recipients("owner@example.com")
        self.work.write("cam.jpg", b"\xff\xd8 picture")
        os.mkdir(os.path.join(self.work.path, "folder.jpg"))
        result = self.work.run("send-mail", "folder.jpg", "cam.jpg", "gone.jpg")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn("Email Sending OK !", lines)
        self.assertIn("Attachment not sent: folder.jpg: not a regular file", lines)
        self.assertIn("Attachment not sent: gone.jpg: cannot open: No such file or directory", lines)
        self.assertIn("folder.jpg not sent", result.stderr)
        message = email.message_from_bytes(self.recorder.envelopes[0].original_content,
                                           policy=email.policy.default)
        self.assertEqual([p.get_filename() for p in message.iter_attachments()], ["cam.jpg"])

    def test_wrong_password_and_missing_recipients_fail(self):
        self.work.write("cam.jpg", b"\xff\xd8 picture")
        self.settings(password="not-the-password")
        self.recipients("owner@example.com")
        result = self.work.run("send-mail", "cam.jpg")
        self.assertEqual(result.returncode, 1)
        # The authentication is what failed, not a later step.
        self.assertIn("Authentication failed: 535", result.stdout)
        self.assertIn("Connection Error !", result.stdout)
        self.assertNotIn("not-the-password", result.stdout + result.stderr)
        self.assertEqual(self.recorder.envelopes, [])

        self.settings()
        self.recipients()
        result = self.work.run("send-mail")
        self.assertEqual(result.returncode, 1)
        self.assertIn("email_to.dat", result.stderr)

        self.work.settings(mail_smtp_server=f"127.0.0.1:{free_port()}")
        self.recipients("owner@example.com")
        result = self.work.run("send-mail")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines()[-2:], ["Connection Error !", "Finish !"])


def self_signed(folder, name):
    """A self-signed certificate for 127.0.0.1 made with the openssl tool; its paths and
    its SHA-256 fingerprint as the tool prints it."""
    cert, key = os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + name,
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    printed = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert],
                             check=True, capture_output=True, text=True).stdout
    return cert, key, printed.strip().split("=", 1)[1]


class SendMailTls(unittest.TestCase):
    """STARTTLS to aiosmtpd with a self-signed certificate, trusted by the line the refusal names."""

    def setUp(self):
        self.work = WorkFolder()
        self.recorder = Recorder()
        self.port = free_port()
        self.attempts = []
        cert, key, self.fingerprint = self_signed(self.work.path, "camera-mail")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)

        def counting(server, session, envelope, mechanism, auth_data):
            self.attempts.append(mechanism)
            return authenticator(server, session, envelope, mechanism, auth_data)

        self.controller = Controller(self.recorder, hostname="127.0.0.1", port=self.port,
                                     authenticator=counting, auth_required=True, tls_context=context)
        self.controller.start()
        self.work.settings(mail_smtp_server=f"127.0.0.1:{self.port}", mail_auth=1,
                           mail_user="camuser", mail_password=MAIL_PASSWORD,
                           mail_from_address="cam@example.com", mail_subject="Over TLS")
        self.work.write("email_to.dat", b"1\nowner@example.com\n")

    def tearDown(self):
        self.controller.stop()
        self.work.remove()

    def test_a_refused_certificate_names_the_line_that_trusts_it(self):
        self.work.write("cam.jpg", b"\xff\xd8 picture")
        result = self.work.run("send-mail", "cam.jpg")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        line = f'trusted_fingerprints = ["{self.fingerprint}"]'
        self.assertIn("is not trusted (self-signed certificate; issued by CN=camera-mail", result.stdout)
        # Logged as well, for a program without a window.
        self.assertIn(line, result.stderr)
        self.assertEqual((self.recorder.envelopes, self.attempts), ([], []))
        self.assertNotIn(MAIL_PASSWORD, result.stdout + result.stderr)

        # The line from the message, as the user pastes it.
        shown = result.stdout[result.stdout.index("trusted_fingerprints = "):].splitlines()[0]
        self.assertEqual(shown, line)
        self.work.write("vigilaro.toml", f"[mail]\nsecurity = \"starttls\"\n{shown}\n".encode())
        result = self.work.run("send-mail", "cam.jpg")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines()[3:5], ["Connection OK !", result.stdout.splitlines()[4]])
        self.assertTrue(result.stdout.splitlines()[4].startswith("Encrypted: TLSv1.3 "), result.stdout)
        self.assertEqual(self.attempts, ["PLAIN"])
        self.assertEqual(len(self.recorder.envelopes), 1)
        message = email.message_from_bytes(self.recorder.envelopes[0].original_content,
                                           policy=email.policy.default)
        self.assertEqual(message["Subject"], "Over TLS")
        self.assertNotIn(MAIL_PASSWORD, result.stdout + result.stderr)

    def test_another_certificate_later_is_refused_as_changed(self):
        _, _, other = self_signed(self.work.path, "old-camera-mail")
        self.work.write("vigilaro.toml", f'[mail]\ntrusted_fingerprints = ["{other}"]\n'.encode())
        result = self.work.run("send-mail")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("has changed: it is not the one trusted before", result.stdout)
        self.assertIn(self.fingerprint, result.stdout)
        self.assertEqual((self.recorder.envelopes, self.attempts), ([], []))


class RefusedGreeting(unittest.TestCase):
    """A server that refuses the session with 554: its text is shown, and it gets its QUIT."""

    def test_the_refusal_text_is_shown(self):
        work = WorkFolder()
        self.addCleanup(work.remove)
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        heard = []

        def serve():
            conn, _ = listener.accept()
            with conn:
                conn.sendall(b"554 5.7.1 Service unavailable; client host blocked\r\n")
                conn.settimeout(10)
                data = b""
                while b"\n" not in data:
                    chunk = conn.recv(100)
                    if not chunk:
                        break
                    data += chunk
                heard.append(data)
                conn.sendall(b"221 bye\r\n")

        server = threading.Thread(target=serve)
        server.start()
        work.settings(mail_smtp_server=f"127.0.0.1:{listener.getsockname()[1]}", mail_auth=0,
                      mail_from_address="cam@example.com")
        work.write("email_to.dat", b"1\nowner@example.com\n")
        result = work.run("send-mail")
        server.join(timeout=20)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.splitlines()[-3:], [
            "Server refused the connection: 554 5.7.1 Service unavailable; client host blocked",
            "Connection Error !", "Finish !"])
        self.assertEqual(heard, [b"QUIT\r\n"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
