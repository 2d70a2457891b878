#!/usr/bin/python3
"""The program itself, headless with its test camera, against vsftpd and aiosmtpd on 127.0.0.1.
Timed transfers switched on at start: the FTP server receives the picture under its temporary
name and then its own, the e-mail arrives with the picture attached. An alert: with transfers
off, the detector sees the box move inside the painted area and sends its e-mail with the
detection picture and uploads the detection files. Pictures are read by Pillow, e-mails by
Python's email package; no password appears in the output."""

import email
import email.policy
import io
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

from aiosmtpd.controller import Controller
from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "support"))
import vsftpd_server  # noqa: E402
from checks import check, finish  # noqa: E402
from program_env import private_runtime  # noqa: E402

BINARY = os.environ["VIGILARO_BINARY"]
WRITE_SETTINGS = os.environ["VIGILARO_WRITE_SETTINGS"]
FTP_PASSWORD = "guest@example.com"


class Inbox:
    def __init__(self):
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append(envelope.content)
        return "250 OK"


def write_list(path, entries):
    with open(path, "w") as f:
        f.write(f"{len(entries)}\r\n" + "".join(e + "\r\n" for e in entries))


def jpeg_ok(data):
    try:
        with Image.open(io.BytesIO(data)) as im:
            im.load()
            return im.format == "JPEG" and im.size[0] > 0
    except Exception:
        return False


def alert(work, root, server, inbox, smtp_port, env):
    """The detector fires on the replayed pictures and requests its e-mail and FTP run."""
    from PIL import ImageDraw
    replay = os.path.join(work, "replay")
    os.mkdir(replay)
    for i, x in enumerate((10, 40, 70, 100)):
        im = Image.new("RGB", (320, 240), (120, 124, 114))
        ImageDraw.Draw(im).rectangle((x, 90, x + 59, 149), fill=(250, 250, 250))
        im.save(os.path.join(replay, f"f{i}.bmp"))
    with open(os.path.join(work, "mask_320x240.bin"), "wb") as f:
        f.write(struct.pack("<hh", 320, 240) + bytes([1]) * (320 * 240))
    subprocess.run([WRITE_SETTINGS, os.path.join(work, "vglr.dat"),
                    "start_detector=1", "start_transfer=0", "md_often=1", "md_every=0",
                    "md_threshold_pct=2",
                    "md_act_mail=1", "md_act_ftp=1", "md_act_pic=0",
                    "dial_before_send=0", "pic_convert_jpg=1",
                    "md_mail_take_pic=1", "md_mail_pic_file=alert_mail.bmp",
                    "md_ftp_take_pic=1", "md_ftp_pic_file=alert_ftp.bmp",
                    "ftp_host=127.0.0.1", f"ftp_port={server.port}", "ftp_user=anonymous",
                    f"ftp_password={FTP_PASSWORD}", "ftp_dir=",
                    f"mail_smtp_server=127.0.0.1:{smtp_port}",
                    "mail_subject=Motion seen", "cam_driver_name=Vigilaro Test Camera 7.2"],
                   check=True, env=env, timeout=30)
    write_list(os.path.join(work, "files_md.dat"), [os.path.join(work, "alert_ftp.jpg")])
    write_list(os.path.join(work, "attach_md.dat"), [os.path.join(work, "alert_mail.jpg")])
    write_list(os.path.join(work, "email_to.dat"), ["owner@example.com"])
    program = subprocess.Popen([BINARY, "--workdir", work, "--headless"],
                               env=dict(env, VIGILARO_TEST_CAMERA=replay),
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        uploaded = os.path.join(root, "alert_ftp.jpg")
        end = time.monotonic() + 40
        while time.monotonic() < end and not (os.path.exists(uploaded) and inbox.messages):
            time.sleep(0.2)
        time.sleep(0.5)
        program.send_signal(signal.SIGTERM)
        output = program.communicate(timeout=30)[0].decode(errors="replace")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    check(program.returncode == 0, f"alert: the program ended cleanly ({program.returncode})")
    check(FTP_PASSWORD not in output, "alert: no password in the output")
    check(os.path.exists(uploaded), "alert: the detection picture is on the FTP server\n" + output[-3000:])
    if os.path.exists(uploaded):
        with open(uploaded, "rb") as f:
            check(jpeg_ok(f.read()), "alert: the uploaded picture is a whole JPEG")
    check(len(inbox.messages) >= 1, "alert: the detection e-mail arrived")
    if inbox.messages:
        message = email.message_from_bytes(inbox.messages[0], policy=email.policy.default)
        parts = list(message.iter_attachments())
        check(len(parts) == 1 and parts[0].get_filename() == "alert_mail.jpg",
              "alert: the detection picture is attached")
        if parts:
            check(jpeg_ok(parts[0].get_payload(decode=True)), "alert: the attachment is a JPEG")


def main():
    work = tempfile.mkdtemp(prefix="vigilaro-transfer-")
    root = os.path.join(work, "ftproot")
    server = vsftpd_server.start(root, log=os.path.join(work, "vsftpd.log"))
    inbox = Inbox()
    smtp_port = vsftpd_server.free_port()
    smtp = Controller(inbox, hostname="127.0.0.1", port=smtp_port)
    env = private_runtime(dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config")))
    program = None
    started = False
    try:
        smtp.start()
        started = True
        # The schedule tries FTP first: its interval must outlast its run, or the e-mail never
        # gets its turn.
        subprocess.run([WRITE_SETTINGS, os.path.join(work, "vglr.dat"),
                        "start_transfer=1", "tr_ftp_on=1", "tr_mail_on=1",
                        "ftp_every=1", "ftp_interval_s=8", "mail_every=1", "mail_interval_s=2",
                        "dial_before_send=0", "tr_unique_names=1", "pic_convert_jpg=1",
                        "ftp_take_pic=1", "ftp_pic_file=ftp_pic.bmp",
                        "mail_take_pic=1", "mail_pic_file=email_pic.bmp",
                        "ftp_host=127.0.0.1", f"ftp_port={server.port}", "ftp_user=anonymous",
                        f"ftp_password={FTP_PASSWORD}", "ftp_dir=",
                        f"mail_smtp_server=127.0.0.1:{smtp_port}",
                        "mail_subject=Vigilaro picture", "cam_driver_name=Vigilaro Test Camera 7.2"],
                       check=True, env=env, timeout=30)
        write_list(os.path.join(work, "files_t.dat"), [os.path.join(work, "ftp_pic.jpg")])
        write_list(os.path.join(work, "attach_t.dat"), [os.path.join(work, "email_pic.jpg")])
        write_list(os.path.join(work, "email_to.dat"), ["owner@example.com"])

        program = subprocess.Popen([BINARY, "--workdir", work, "--headless", "--test-camera"],
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        uploaded = os.path.join(root, "ftp_pic.jpg")
        end = time.monotonic() + 40
        while time.monotonic() < end and not (os.path.exists(uploaded) and inbox.messages):
            time.sleep(0.2)
        time.sleep(0.5)  # the rename follows the upload
        program.send_signal(signal.SIGTERM)
        output = program.communicate(timeout=30)[0].decode(errors="replace")
        check(program.returncode == 0, f"the program ended cleanly ({program.returncode})")
        check(FTP_PASSWORD not in output, "no password in the output")

        check(os.path.exists(uploaded), "the picture is on the FTP server")
        if os.path.exists(uploaded):
            with open(uploaded, "rb") as f:
                check(jpeg_ok(f.read()), "the uploaded picture is a whole JPEG")
        check(not os.path.exists(os.path.join(root, "dummy.dat")), "no temporary name is left")
        with open(os.path.join(work, "vsftpd.log"), errors="replace") as f:
            log = f.read()
        order = [log.find(c) for c in ("STOR dummy.dat", "RNFR dummy.dat", "RNTO ftp_pic.jpg")]
        check(-1 not in order and order == sorted(order), "STOR dummy.dat, RNFR, RNTO in order")

        check(len(inbox.messages) >= 1, "the e-mail arrived")
        if inbox.messages:
            message = email.message_from_bytes(inbox.messages[0], policy=email.policy.default)
            check(message["subject"] == "Vigilaro picture", "its subject")
            parts = list(message.iter_attachments())
            check(len(parts) == 1 and parts[0].get_filename() == "email_pic.jpg",
                  "the picture is attached")
            if parts:
                check(jpeg_ok(parts[0].get_payload(decode=True)), "the attachment is a JPEG")

        alert_work = os.path.join(work, "alert")
        os.mkdir(alert_work)
        inbox.messages.clear()
        alert(alert_work, root, server, inbox, smtp_port, env)
    finally:
        if program and program.poll() is None:
            program.kill()
            program.wait()
        if started:
            smtp.stop()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    finish()


if __name__ == "__main__":
    main()
