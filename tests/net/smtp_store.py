#!/usr/bin/python3
"""aiosmtpd on 127.0.0.1 that keeps every message, for the transfer job tests.

    smtp_store.py FOLDER [starttls|tls CERT KEY [USER PASSWORD [TLS1.2]]]
prints "PORT <n>" once it listens. With starttls it offers STARTTLS with the certificate CERT
(key KEY); with tls it speaks TLS from the first byte; USER and PASSWORD are then required
(AUTH PLAIN or LOGIN, in TLS only); TLS1.2 holds the server to TLS 1.2. Message N is kept as FOLDER/N.eml and, read back by
Python's email package, summarised in FOLDER/N.txt (written last, so its presence means the
message is whole):
    to <envelope recipients, comma-separated>
    subject <subject>
    body <the text part, stripped>
    attachment <file name> <size>     (one line each, in message order)
and each attachment's decoded bytes as FOLDER/N-<file name>. Recipients at nobody@... are
refused with 550, as a server refuses an unknown user.
Runs until SIGTERM or SIGINT, or until its parent has gone."""

import email
import logging
import email.policy
import os
import signal
import socket
import ssl
import sys
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("nobody@"):
            return f"550 5.1.1 <{address}>: Recipient address rejected: User unknown"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".eml", "wb") as f:
            f.write(envelope.content)
        message = email.message_from_bytes(envelope.content, policy=email.policy.default)
        lines = [f"to {','.join(envelope.rcpt_tos)}", f"subject {message['subject']}"]
        body = message.get_body(preferencelist=("plain",))
        lines.append(f"body {body.get_content().strip() if body else ''}")
        for part in message.iter_attachments():
            data = part.get_payload(decode=True) or b""
            name = os.path.basename(part.get_filename() or "unnamed")
            with open(f"{base}-{name}", "wb") as f:
                f.write(data)
            lines.append(f"attachment {name} {len(data)}")
        with open(base + ".tmp", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(base + ".tmp", base + ".txt")
        return "250 OK"


def tls_options(argv):
    """The Controller's keywords for the TLS arguments."""
    if len(argv) < 5:
        return {}
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(argv[3], argv[4])
    if len(argv) > 7 and argv[7] == "TLS1.2":
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    options = {"tls_context": context} if argv[2] == "starttls" else {"ssl_context": context}
    if len(argv) > 6:
        user, password = argv[5].encode(), argv[6].encode()

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = auth_data.login == user and auth_data.password == password
            return AuthResult(success=ok, handled=False)

        # Its warning about AUTH without STARTTLS does not see implicit TLS.
        warnings.simplefilter("ignore")
        logging.getLogger("mail.log").setLevel(logging.ERROR)
        options.update(authenticator=authenticator, auth_required=True,
                       # Implicit TLS is TLS too, which aiosmtpd only knows of STARTTLS.
                       auth_require_tls=argv[2] == "starttls")
    return options


def main(argv):
    if len(argv) not in (2, 5, 7, 8):
        print("usage: smtp_store.py FOLDER [starttls|tls CERT KEY [USER PASSWORD [TLS1.2]]]",
              file=sys.stderr)
        return 2
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    controller = Controller(Store(argv[1]), hostname="127.0.0.1", port=port, data_size_limit=0,
                            **tls_options(argv))
    controller.start()
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    print(f"PORT {port}", flush=True)
    parent = os.getppid()
    while not stopping and os.getppid() == parent:
        time.sleep(0.2)
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
