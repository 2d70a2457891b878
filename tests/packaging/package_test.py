#!/usr/bin/python3
"""The Debian package: cpack on this build tree makes vigilaro_<version>-<release>_<arch>.deb;
its control fields, files and maintainer scripts are checked, the desktop entry, metainfo,
systemd units and manual page by the tools that read them, and the binary unpacked from it runs
headless on the test camera and takes pictures. Installing with dpkg is not done: it would
change the machine the test runs on (dpkg --root runs the maintainer scripts chrooted, which a
bare unpacked tree cannot), and starting the service needs a running systemd; the maintainer
scripts run instead against stand-ins of the commands that would change the system. lintian
runs in scripts/package.sh: on a busy machine it takes minutes."""
import glob
import os
import re
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402
from program_env import private_runtime  # noqa: E402

from PIL import Image

VIGILARO = os.environ["VIGILARO_BINARY"]
WRITE_SETTINGS = os.environ["VIGILARO_WRITE_SETTINGS"]
BUILD = os.environ["VIGILARO_BUILD_DIR"]
MANPAGE = os.environ["VIGILARO_MANPAGE"]
PACKAGING = os.environ["VIGILARO_PACKAGING"]


def run(args, timeout=120, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kw)


def have(tool):
    return any(os.access(os.path.join(d, tool), os.X_OK)
               for d in os.environ.get("PATH", "/usr/bin").split(":"))


def build_package(out):
    # Its own process group, so a cpack that runs out of time takes its helpers with it.
    p = subprocess.Popen(["cpack", "-G", "DEB", "--config",
                          os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         start_new_session=True)
    try:
        output = p.communicate(timeout=500)[0]  # strips and compresses: slow on a busy machine
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        check(False, "cpack did not finish in 500 s")
        finish()
    check(p.returncode == 0, f"cpack failed: {output}")
    debs = glob.glob(os.path.join(out, "vigilaro_*.deb"))
    check(len(debs) == 1, f"expected one package, found {debs}")
    if len(debs) != 1:
        finish()
    return debs[0]


def check_control(deb):
    check(re.fullmatch(r"vigilaro_\d+\.\d+-\d+_amd64\.deb", os.path.basename(deb)) is not None,
          f"package name {os.path.basename(deb)}")
    fields = {}
    for name in ("Package", "Depends", "Recommends", "Section", "Maintainer", "Description"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).stdout.strip()
    check(fields["Package"] == "vigilaro", f"Package: {fields['Package']!r}")
    # Depends comes from the linked libraries (shlibdeps), not from a hand-written list.
    for lib in ("adduser", "libqt6widgets6", "libqt6multimedia6", "libssl3", "libc6"):
        check(re.search(r"\b" + re.escape(lib) + r"\b", fields["Depends"]) is not None,
              f"Depends lacks {lib}: {fields['Depends']}")
    check("ppp" in fields["Recommends"], f"Recommends: {fields['Recommends']!r}")


def check_contents(deb, root):
    run(["dpkg-deb", "-x", deb, root]).check_returncode()
    listing = run(["dpkg-deb", "-c", deb]).stdout
    paths = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
    expected = [
        "/usr/bin/vigilaro",
        "/usr/share/man/man1/vigilaro.1.gz",
        "/usr/share/doc/vigilaro/README.md",
        "/usr/share/doc/vigilaro/copyright",
        "/usr/share/doc/vigilaro/changelog.Debian.gz",
        "/usr/share/applications/org.vigilaro.Vigilaro.desktop",
        "/usr/share/metainfo/org.vigilaro.Vigilaro.metainfo.xml",
        "/usr/share/icons/hicolor/scalable/apps/vigilaro.svg",
        "/lib/systemd/system/vigilaro.service",
        "/usr/lib/systemd/user/vigilaro.service",
    ] + [f"/usr/share/icons/hicolor/{s}x{s}/apps/vigilaro.png" for s in (48, 64, 128, 256)]
    for path in expected:
        check(path in paths, f"package lacks {path}")
    for line in listing.splitlines():
        check(" root/root " in line, f"not owned by root: {line}")
    for s in (48, 64, 128, 256):
        with Image.open(os.path.join(root, f"usr/share/icons/hicolor/{s}x{s}/apps/vigilaro.png")) as im:
            check(im.size == (s, s), f"{s}x{s} icon is {im.size}")


def check_desktop_files(root):
    desktop = os.path.join(root, "usr/share/applications/org.vigilaro.Vigilaro.desktop")
    metainfo = os.path.join(root, "usr/share/metainfo/org.vigilaro.Vigilaro.metainfo.xml")
    if have("desktop-file-validate"):
        r = run(["desktop-file-validate", desktop])
        check(r.returncode == 0 and not r.stdout.strip(), f"desktop entry: {r.stdout}{r.stderr}")
    else:
        check(False, "desktop-file-validate is missing (desktop-file-utils)")
    r = run(["appstreamcli", "validate", "--no-net", "--explain", metainfo])
    check(r.returncode == 0, f"metainfo: {r.stdout}{r.stderr}")


def check_units(root):
    system_unit = os.path.join(root, "lib/systemd/system/vigilaro.service")
    user_unit = os.path.join(root, "usr/lib/systemd/user/vigilaro.service")
    with open(system_unit) as f:
        text = f.read()
    for key in ("User=vigilaro", "SupplementaryGroups=video", "StateDirectory=vigilaro",
                "WorkingDirectory=/var/lib/vigilaro", "Restart=on-failure",
                "ProtectSystem=strict", "ProtectHome=yes", "NoNewPrivileges=yes",
                "PrivateTmp=yes", "DeviceAllow=char-video4linux rw", "--headless"):
        check(key in text, f"system unit lacks {key}")
    # verify checks that ExecStart names an executable and Documentation a manual page of this
    # machine: the copies it reads name the unpacked binary, and man looks in the unpacked tree.
    runtime = private_runtime()
    env = dict(runtime, MANPATH=os.path.join(root, "usr/share/man"))
    binary = os.path.join(root, "usr/bin/vigilaro")
    for unit, extra in ((system_unit, []), (user_unit, ["--user"])):
        with open(unit) as f:
            text = f.read()
        check("ExecStart=/usr/bin/vigilaro " in text, f"{unit} does not start /usr/bin/vigilaro")
        copy = os.path.join(os.path.dirname(root), "verify", *extra, "vigilaro.service")
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        with open(copy, "w") as f:
            f.write(text.replace("/usr/bin/vigilaro", binary))
        r = run(["systemd-analyze", "verify", *extra, copy], env=env)
        check(r.returncode == 0 and not r.stderr.strip(),
              f"systemd-analyze verify {unit}: {r.stdout}{r.stderr}")
    r = run(["systemd-analyze", "security", "--offline=yes", system_unit])
    m = re.search(r"Overall exposure level for vigilaro\.service: ([\d.]+)", r.stdout)
    check(m is not None, f"no exposure level: {r.stdout[-500:]}{r.stderr}")
    if m:
        print(f"systemd-analyze security: exposure {m.group(1)}")
        check(float(m.group(1)) <= 2.0, f"service exposure {m.group(1)} above 2.0")


def check_manpage(root):
    # Every option and command --help names is in the page, as man renders it.
    help_text = run([VIGILARO, "--help"]).stdout
    rendered = run(["man", "-l", os.path.join(root, "usr/share/man/man1/vigilaro.1.gz")],
                   env=dict(os.environ, LC_ALL="C", MANWIDTH="200"))
    check(rendered.returncode == 0, f"man -l: {rendered.stderr}")
    page = rendered.stdout
    # The options of the program and of its commands: the Options and Commands sections.
    listed = help_text.split("Options:")[1].split("Encryption")[0]
    options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)(?![\w-])", listed))
    check({"--workdir", "--headless", "--test-camera", "--help", "--version"} <= options,
          f"options read from --help: {options}")
    for option in sorted(options):
        check(re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", page) is not None,
              f"manual page lacks {option}")
    commands = re.findall(r"^  ([a-z][a-z-]+) ", help_text.split("Commands:")[1], re.M)
    check(len(commands) >= 3, f"commands read from --help: {commands}")
    for command in commands:
        check(re.search(r"^\s+" + re.escape(command) + r"\b", page, re.M) is not None,
              f"manual page lacks the command {command}")
    for section in ("SYNOPSIS", "OPTIONS", "COMMANDS", "FILES", "SIGNALS"):
        check(re.search(r"^" + section + r"$", page, re.M) is not None, f"no {section} section")
    for name in ("vglr.dat", "vigilaro.toml", "email_to.dat", "mask_", ".vigilaro/key",
                 "SIGTERM", "SIGHUP"):
        check(name in page, f"manual page lacks {name}")
    # The page in the build tree is the one packed.
    with open(MANPAGE) as f:
        built = f.read()
    unpacked = run(["gzip", "-dc", os.path.join(root, "usr/share/man/man1/vigilaro.1.gz")]).stdout
    check(built == unpacked, "packed manual page differs from the built one")


def stub_commands(folder, log):
    """Stand-ins for every command the maintainer scripts use to change the system: each
    writes its name and arguments to log. getent knows the groups video and audio only."""
    os.mkdir(folder)
    for name in ("adduser", "deb-systemd-helper", "deb-systemd-invoke", "systemctl", "mkdir",
                 "chown", "chmod", "rm"):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\necho "${{0##*/}} $*" >> {log}\n')
        os.chmod(path, 0o755)
    with open(os.path.join(folder, "getent"), "w") as f:
        f.write(f'#!/bin/sh\necho "getent $*" >> {log}\n'
                '[ "$1" = group ] && { [ "$2" = video ] || [ "$2" = audio ]; }\n')
    os.chmod(os.path.join(folder, "getent"), 0o755)


def run_script(control, stubs, log, script, *args):
    open(log, "w").close()
    env = {"PATH": stubs + ":/usr/bin:/bin", "LC_ALL": "C"}
    r = run(["/bin/sh", "-e", os.path.join(control, script), *args], env=env)
    check(r.returncode == 0, f"{script} {args}: {r.stdout}{r.stderr}")
    with open(log) as f:
        return f.read().splitlines()


def check_maintainer_scripts(deb, work):
    control = os.path.join(work, "control")
    run(["dpkg-deb", "-e", deb, control]).check_returncode()
    for script in ("postinst", "prerm", "postrm"):
        path = os.path.join(control, script)
        check(os.path.exists(path), f"no {script}")
        if not os.path.exists(path):
            return
        check(os.stat(path).st_mode & 0o777 == 0o755, f"{script} mode {oct(os.stat(path).st_mode)}")
        check(run(["sh", "-n", path]).returncode == 0, f"{script} does not parse")
    log = os.path.join(work, "calls.log")
    stubs = os.path.join(work, "stubs")
    stub_commands(stubs, log)

    calls = run_script(control, stubs, log, "postinst", "configure", "")
    check(any(c.startswith("adduser --system") and c.endswith(" vigilaro") and
              "--home /var/lib/vigilaro" in c for c in calls), f"no system user made: {calls}")
    check("adduser vigilaro video" in calls, f"user not put in group video: {calls}")
    check("chown vigilaro:vigilaro /var/lib/vigilaro" in calls, f"state folder: {calls}")
    check("deb-systemd-helper enable vigilaro.service" in calls, f"service not enabled: {calls}")
    check(not any(c.startswith("rm") for c in calls), f"postinst removes: {calls}")

    # Removing keeps the settings and pictures; only purging deletes them.
    calls = run_script(control, stubs, log, "postrm", "remove")
    check(not any("/var/lib/vigilaro" in c for c in calls), f"remove touches the state: {calls}")
    calls = run_script(control, stubs, log, "postrm", "purge")
    check("rm -rf /var/lib/vigilaro" in calls, f"purge keeps the state: {calls}")
    check("deb-systemd-helper purge vigilaro.service" in calls, f"purge: {calls}")


def scene(box_x):
    im = Image.new("RGB", (320, 240), (120, 124, 114))
    im.paste((250, 250, 250), (box_x, 90, box_x + 60, 150))
    return im


def check_binary_runs(root, work):
    """The unpacked binary guards headless, as the service runs it, and takes pictures."""
    binary = os.path.join(root, "usr/bin/vigilaro")
    check(os.stat(binary).st_mode & stat.S_IXUSR != 0, "binary not executable")
    folder = os.path.join(work, "state")
    replay = os.path.join(work, "replay")
    os.mkdir(folder, 0o700)
    os.mkdir(replay)
    for i, x in enumerate([20, 80, 140, 200, 140, 80] * 2):
        scene(x).save(os.path.join(replay, f"f{i:02d}.bmp"))
    with open(os.path.join(folder, "mask_320x240.bin"), "wb") as f:  # the whole picture
        f.write(struct.pack("<hh", 320, 240) + bytes([1]) * (320 * 240))
    subprocess.run([WRITE_SETTINGS, os.path.join(folder, "vglr.dat"), "start_detector=1",
                    "cam_driver_name=Vigilaro Test Camera 7.2", "md_act_pic=1", "md_often=1",
                    "md_every=0", "md_threshold_pct=5"], check=True)
    env = private_runtime(dict(os.environ, VIGILARO_TEST_CAMERA=replay, HOME=folder))
    env.pop("XDG_CONFIG_HOME", None)
    p = subprocess.Popen([binary, "--workdir", folder, "--headless"], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(5)
    p.send_signal(signal.SIGTERM)
    out, err = p.communicate(timeout=60)
    check(p.returncode == 0, f"exit {p.returncode}: {err}")
    check("running headless" in out, f"no headless greeting: {out!r}")
    taken = glob.glob(os.path.join(folder, "move_*.bmp"))
    check(len(taken) >= 1, f"no pictures taken: {os.listdir(folder)} {err}")


with tempfile.TemporaryDirectory() as work:
    deb = build_package(os.path.join(work, "out"))
    root = os.path.join(work, "root")
    os.mkdir(root)
    check_control(deb)
    check_contents(deb, root)
    check_desktop_files(root)
    check_units(root)
    check_manpage(root)
    check_maintainer_scripts(deb, work)
    check_binary_runs(root, work)
finish()
