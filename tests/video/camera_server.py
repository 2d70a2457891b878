#!/usr/bin/python3
"""A network camera on 127.0.0.1 for the tests and benchmarks of the network cameras.

Prints "PORT <n>" on its first line, then serves until it is killed; the port may be given as
the first argument (a camera that comes back at its address); "--tls CERT KEY" serves HTTPS. Pictures are drawn by
Pillow: a grey wall, and in scene 1 a white box on it, at ?w=&h= (320 x 240 by default).

  /snap.jpg  /snap.bmp        the current scene as JPEG or BMP (BMP: ?bits=1 for one bit a
                              pixel, ?topdown=1 for rows stored top row first)
  /padded.jpg?pad=N           the scene as JPEG followed by N zero bytes
  /big.jpg?w=&h=              a small JPEG whose header announces w x h pixels
  /trickle.jpg                a 30-byte body, one byte every 0.4 s
  /basic/snap.jpg             the same behind Basic authentication (user cam, password s3cret)
  /digest/snap.jpg            the same behind Digest authentication
  /missing.jpg                404 with an HTML page
  /page.jpg                   200 with an HTML page
  /cut.jpg                    200 with the first half of a JPEG, then the end of the body
  /huge.jpg                   200 with a 50 MB body
  /slow.jpg?delay=S           the picture after S seconds
  /silent.jpg                 accepts the request and never answers
  /stream.mjpg?fps=N&drop=K   a multipart/x-mixed-replace stream; the connection drops after
                              K pictures (never without drop); each picture shows the scene
  /scene?n=N                  switches the scene
  /streaming?on=0             /stream.mjpg answers single pictures from now on (on=1: streams)
  /hits                       how many picture requests were served
"""

import base64
import functools
import http.server
import io
import os
import socket
import sys
import threading
import time
import urllib.parse

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import http_digest  # noqa: E402
import http_replies  # noqa: E402

USER, PASSWORD, REALM, NONCE = "cam", "s3cret", "camera", "c0ffee42"
state = {"scene": 0, "hits": 0, "streaming": True}
lock = threading.Lock()


@functools.lru_cache(maxsize=32)
def picture(scene, w, h, fmt, bits=24, topdown=False):
    img = Image.new("RGB", (w, h), (90, 90, 100))
    draw = ImageDraw.Draw(img)
    draw.rectangle([0, h * 2 // 3, w, h], fill=(60, 50, 40))
    if scene == 1:
        draw.rectangle([w // 4, h // 4, w // 2, h // 2], fill=(250, 250, 250))
    if bits == 1:
        img = img.convert("1")
    out = io.BytesIO()
    img.save(out, "JPEG" if fmt == "jpg" else "BMP", quality=85)
    data = out.getvalue()
    if topdown:
        # The same 24-bit picture with its rows stored top first: a negative height.
        data = bytearray(data)
        offset = int.from_bytes(data[10:14], "little")
        row = (w * 3 + 3) // 4 * 4
        rows = [data[offset + i * row: offset + (i + 1) * row] for i in range(h)]
        data[offset:offset + h * row] = b"".join(reversed(rows))
        data[22:26] = (-h).to_bytes(4, "little", signed=True)
        data = bytes(data)
    return data


def announcing(w, h):
    """A 16 x 16 JPEG whose frame header claims w x h pixels."""
    data = bytearray(picture(0, 16, 16, "jpg"))
    i = 2
    while data[i + 1] not in (0xC0, 0xC1, 0xC2):
        i += 2 + int.from_bytes(data[i + 2:i + 4], "big")
    data[i + 5:i + 7] = h.to_bytes(2, "big")
    data[i + 7:i + 9] = w.to_bytes(2, "big")
    return bytes(data)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body leave in one write (flushed after each request): separate small writes
    # would meet the client's delayed acknowledgement and cost 40 ms a picture.
    wbufsize = 1 << 16

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", ctype="image/jpeg", headers=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def current(self, query, fmt="jpg"):
        w = int(query.get("w", ["320"])[0])
        h = int(query.get("h", ["240"])[0])
        bits = int(query.get("bits", ["24"])[0])
        topdown = query.get("topdown", ["0"])[0] == "1"
        with lock:
            state["hits"] += 1
            scene = state["scene"]
        return picture(scene, w, h, fmt, bits, topdown)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        if path == "/snap.jpg":
            self.reply(200, self.current(query))
        elif path == "/snap.bmp":
            self.reply(200, self.current(query, "bmp"), "image/bmp")
        elif path == "/basic/snap.jpg":
            want = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
            if self.headers.get("Authorization") == want:
                self.reply(200, self.current(query))
            else:
                self.reply(401, b"<html>401</html>", "text/html",
                           [("WWW-Authenticate", f'Basic realm="{REALM}"')])
        elif path == "/digest/snap.jpg":
            if self.digest_ok():
                self.reply(200, self.current(query))
            else:
                self.reply(401, b"<html>401</html>", "text/html", [(
                    "WWW-Authenticate",
                    f'Digest realm="{REALM}", nonce="{NONCE}", qop="auth", algorithm=MD5')])
        elif path == "/padded.jpg":
            self.reply(200, self.current(query) + bytes(int(query.get("pad", ["4096"])[0])))
        elif path == "/big.jpg":
            self.reply(200, announcing(int(query["w"][0]), int(query["h"][0])))
        elif path == "/trickle.jpg":
            http_replies.trickle(self, self.current(query)[:30], 0.4)
        elif path == "/streaming":
            with lock:
                state["streaming"] = query.get("on", ["1"])[0] == "1"
            self.reply(200, b"ok", "text/plain")
        elif path == "/missing.jpg":
            self.reply(404, b"<html><body>Not Found</body></html>", "text/html")
        elif path == "/page.jpg":
            self.reply(200, b"<html><body>Login first</body></html>", "text/html")
        elif path == "/cut.jpg":
            whole = self.current(query)
            self.reply(200, whole[: len(whole) // 2])
        elif path == "/huge.jpg":
            size = 50 * 1000 * 1000
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"\xff\xd8" + bytes(65534)
            try:
                sent = 0
                while sent < size:
                    self.wfile.write(chunk[: min(len(chunk), size - sent)])
                    sent += len(chunk)
            except OSError:
                pass
        elif path == "/slow.jpg":
            time.sleep(float(query.get("delay", ["3"])[0]))
            self.reply(200, self.current(query))
        elif path == "/silent.jpg":
            time.sleep(120)
        elif path == "/stream.mjpg":
            with lock:
                streaming = state["streaming"]
            if streaming:
                self.stream(query)
            else:
                self.reply(200, self.current(query))
        elif path == "/scene":
            with lock:
                state["scene"] = int(query.get("n", ["0"])[0])
            self.reply(200, b"ok", "text/plain")
        elif path == "/hits":
            with lock:
                self.reply(200, str(state["hits"]).encode(), "text/plain")
        else:
            self.reply(404, b"unknown", "text/plain")

    def stream(self, query):
        fps = float(query.get("fps", ["10"])[0])
        drop = int(query.get("drop", ["0"])[0])
        self.send_response(200)
        self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=--frame")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        try:
            while not drop or sent < drop:
                body = self.current(query)
                # Some cameras give a length, some do not: every other picture goes without.
                head = "--frame\r\nContent-Type: image/jpeg\r\n"
                if sent % 2 == 0:
                    head += f"Content-Length: {len(body)}\r\n"
                self.wfile.write(head.encode() + b"\r\n" + body + b"\r\n")
                self.wfile.flush()
                sent += 1
                time.sleep(1.0 / fps)
        except OSError:
            pass
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def digest_ok(self):
        return http_digest.digest_ok(self.headers.get("Authorization", ""), USER, PASSWORD,
                                     REALM, NONCE)


def main():
    tls = http_replies.take_tls_option(sys.argv)
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    if tls:
        http_replies.serve_tls(server, *tls)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
