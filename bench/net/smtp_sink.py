#!/usr/bin/python3
"""aiosmtpd on 127.0.0.1 that accepts every message and drops it; prints "PORT <n>".

    smtp_sink.py [CERT KEY]
With CERT and KEY it offers STARTTLS with that certificate and takes no mail without it."""

import socket
import ssl
import sys
import time

from aiosmtpd.controller import Controller


class Sink:
    async def handle_DATA(self, server, session, envelope):
        return "250 OK"


def main():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    tls = {}
    if len(sys.argv) == 3:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        tls = dict(tls_context=context, require_starttls=True)
    controller = Controller(Sink(), hostname="127.0.0.1", port=port, data_size_limit=0, **tls)
    controller.start()
    print(f"PORT {port}", flush=True)
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
