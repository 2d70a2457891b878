#!/usr/bin/python3
"""An RTSP camera for tests: GStreamer's RTSP server on 127.0.0.1, a free port, serving a test
picture as H.264 (or H.265) at /cam, optionally behind Basic auth. Run as a program it prints
"PORT <n>" once it listens and serves until killed; a test in another language starts it that
way. From Python use RtspServer, which does the same in a child process so a test can stop,
pause or restart the camera.

  rtsp_server.py [--codec h264|h265] [--pattern ball|solid|...] [--size WxH] [--fps N]
                 [--user U --password P] [--port N] [--resize-after S --resize-to WxH]
                 [--audio none|pcmu|aac]

A camera that falls silent but keeps its connections: SIGSTOP the server, SIGCONT it again."""
import argparse
import os
import select
import signal
import socket
import subprocess
import sys
import threading


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def have_element(name):
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    return Gst.ElementFactory.find(name) is not None


def serve(args):
    import gi
    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtspServer

    Gst.init(None)
    width, height = (int(v) for v in args.size.split("x"))
    if args.codec == "h265":
        encoder = "x265enc tune=zerolatency key-int-max=25 speed-preset=ultrafast ! rtph265pay"
    else:
        encoder = ("x264enc tune=zerolatency key-int-max=25 speed-preset=ultrafast ! "
                   "rtph264pay config-interval=1")
    # A tone as the camera's microphone: G.711 mu-law at 8 kHz, or AAC at 16 kHz.
    sound = {
        "none": "",
        "pcmu": "audiotestsrc is-live=true ! audioconvert ! audioresample ! "
                "audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1 pt=0",
        "aac": "audiotestsrc is-live=true ! audioconvert ! audioresample ! "
               "audio/x-raw,rate=16000,channels=1 ! avenc_aac ! rtpmp4gpay name=pay1 pt=97",
    }[args.audio]
    launch = (f"( videotestsrc is-live=true pattern={args.pattern} ! "
              f"capsfilter name=size caps=video/x-raw,width={width},height={height},"
              f"framerate={args.fps}/1 ! videoconvert ! video/x-raw,format=I420 ! "
              f"{encoder} name=pay0 pt=96 {sound} )")

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(True)
    pipelines = []

    def configured(_factory, media):
        pipelines.append(media.get_element())
        if args.resize_after > 0:
            new_w, new_h = (int(v) for v in args.resize_to.split("x"))

            def resize():
                for p in pipelines:
                    caps = p.get_by_name("size")
                    if caps:
                        caps.set_property("caps", Gst.Caps.from_string(
                            f"video/x-raw,width={new_w},height={new_h},framerate={args.fps}/1"))
                return False
            GLib.timeout_add(int(args.resize_after * 1000), resize)

    factory.connect("media-configure", configured)
    if args.user:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "user")
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("user", "media.factory.access", True)
        permissions.add_permission_for_role("user", "media.factory.construct", True)
        factory.add_role_from_structure(permissions.get_role("user"))
    server.get_mount_points().add_factory("/cam", factory)
    if server.attach(None) == 0:
        sys.exit("cannot listen on port %d" % args.port)
    print("PORT %d" % args.port, flush=True)
    loop = GLib.MainLoop()


    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


class RtspServer:
    """The server in a child process. url() is rtsp://[user:password@]127.0.0.1:port/cam."""

    def __init__(self, codec="h264", pattern="ball", size="320x240", fps=25, user="",
                 password="", port=0, resize_after=0, resize_to="640x480", audio="none"):
        self.options = dict(codec=codec, pattern=pattern, size=size, fps=fps, user=user,
                            password=password, resize_after=resize_after, resize_to=resize_to,
                            audio=audio)
        self.port = port or free_port()
        self.process = None

    def start(self):
        o = self.options
        cmd = ["/usr/bin/python3", os.path.abspath(__file__), "--port", str(self.port),
               "--codec", o["codec"], "--pattern", o["pattern"], "--size", o["size"],
               "--fps", str(o["fps"]), "--resize-after", str(o["resize_after"]),
               "--resize-to", o["resize_to"], "--audio", o["audio"]]
        if o["user"]:
            cmd += ["--user", o["user"], "--password", o["password"]]
        self.process = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        line = self.process.stdout.readline() if ready else ""
        if not line.startswith("PORT"):
            self.stop()
            raise RuntimeError("the RTSP server did not start")
        return self

    def url(self, user=None, password=None):
        user = self.options["user"] if user is None else user
        password = self.options["password"] if password is None else password
        auth = f"{user}:{password}@" if user else ""
        return f"rtsp://{auth}127.0.0.1:{self.port}/cam"

    def pause(self, on=True):
        """The camera falls silent (on) and sends again (off); connections stay open."""
        self.process.send_signal(signal.SIGSTOP if on else signal.SIGCONT)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--codec", default="h264", choices=["h264", "h265"])
    parser.add_argument("--pattern", default="ball")
    parser.add_argument("--size", default="320x240")
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--resize-after", type=float, default=0)
    parser.add_argument("--resize-to", default="640x480")
    parser.add_argument("--audio", default="none", choices=["none", "pcmu", "aac"])
    args = parser.parse_args()
    if args.port == 0:
        args.port = free_port()
    serve(args)


if __name__ == "__main__":
    main()
