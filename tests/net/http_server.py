#!/usr/bin/python3
"""A local HTTP server for the picture grabber's tests and benchmark.

Prints "PORT <n>" on its first line, then serves on 127.0.0.1 until it is killed:
/pic.jpg (a JPEG-like body; ?size=N for N bytes), /missing (404 page), /redirect (302 to
/pic.jpg), /empty (200, no body), /cut (the body breaks off), /silent (never answers),
/count (a new number each request), /basic and /digest (user "cam", password "s3cret"),
/trickle (a 40-byte picture, one byte every 0.3 s), /port (the client's port: which
connection the request came on). "--tls CERT KEY" serves HTTPS instead."""

import functools
import http.server
import os
import socket
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import http_digest  # noqa: E402
import http_replies  # noqa: E402

USER, PASSWORD, REALM, NONCE = "cam", "s3cret", "camera", "f00dfeed"
counter = 0


@functools.lru_cache(maxsize=16)
def picture(size):
    head = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00"
    body = bytes((i * 7 + 3) % 256 for i in range(max(0, size - len(head) - 2)))
    return (head + body + b"\xff\xd9")[:size]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        global counter
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/pic.jpg":
            size = int(query.get("size", ["20000"])[0])
            self.reply(200, picture(size), [("Content-Type", "image/jpeg")])
        elif url.path == "/missing":
            self.reply(404, b"<html><body>Not Found</body></html>", [("Content-Type", "text/html")])
        elif url.path == "/redirect":
            self.reply(302, b"", [("Location", "/pic.jpg?size=5000")])
        elif url.path == "/empty":
            self.reply(200)
        elif url.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(picture(1000))
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
        elif url.path == "/silent":
            time.sleep(60)
        elif url.path == "/trickle":
            http_replies.trickle(self, picture(40), 0.3)
        elif url.path == "/port":
            self.reply(200, str(self.client_address[1]).encode())
        elif url.path == "/count":
            counter += 1
            cache = self.headers.get("Cache-Control", "")
            self.reply(200, f"{counter} {cache}".encode())
        elif url.path == "/basic":
            import base64
            want = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
            if self.headers.get("Authorization") == want:
                self.reply(200, b"basic ok")
            else:
                self.reply(401, b"no", [("WWW-Authenticate", f'Basic realm="{REALM}"')])
        elif url.path == "/digest":
            if self.digest_ok():
                self.reply(200, b"digest ok")
            else:
                self.reply(401, b"no", [("WWW-Authenticate",
                                         f'Digest realm="{REALM}", nonce="{NONCE}", qop="auth", algorithm=MD5')])
        else:
            self.reply(404, b"unknown")

    def digest_ok(self):
        return http_digest.digest_ok(self.headers.get("Authorization", ""), USER, PASSWORD,
                                     REALM, NONCE)


def main():
    tls = http_replies.take_tls_option(sys.argv)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if tls:
        http_replies.serve_tls(server, *tls)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
