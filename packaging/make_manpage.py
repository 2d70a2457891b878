#!/usr/bin/python3
"""Writes vigilaro(1) from the program's own --help text and the sections --help has no room
for (files, signals, environment), so the manual page never drifts from the options.

make_manpage.py VIGILARO_BINARY VERSION EXTRA_SECTIONS OUTPUT (writes OUTPUT and OUTPUT.gz)"""
import gzip
import os
import re
import subprocess
import sys


def roff(text):
    """Plain text as roff: backslashes and hyphens escaped, no line taken for a request."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def item_split(line):
    """'  --workdir DIR   change into DIR first' -> ('--workdir DIR', 'change ...')."""
    m = re.match(r"\s*(\S.*?)(?:\s{2,}(\S.*))?$", line)
    return m.group(1), m.group(2) or ""


def bold_options(term):
    """The option names of a term bold, its arguments italic."""
    words = []
    for w in term.split(" "):
        if w.startswith("-") or not re.search(r"[A-Z]", w.strip("[]")):
            words.append("\\fB" + roff(w) + "\\fR")
        else:
            words.append("\\fI" + roff(w) + "\\fR")
    return " ".join(words)


def convert(help_text, version, extra):
    lines = help_text.rstrip("\n").split("\n")
    out = [f'.TH VIGILARO 1 "" "Vigilaro {version}" "User Commands"',
           ".SH NAME", "vigilaro \\- surveillance program for a local camera and network cameras",
           ".nh", ".ad l", ".SH SYNOPSIS"]
    i = 0
    while i < len(lines) and lines[i].strip():
        usage = re.sub(r"^(Usage:)?\s*", "", lines[i])
        out += [bold_options(usage), ".br"]
        i += 1
    # desc: the text under the synopsis; items: an option or command per line at indent 2;
    # notes: a free-form block (encryption settings) whose heading ends with ':' and whose
    # body keeps its layout.
    state = "desc"
    out.append(".SH DESCRIPTION")
    for line in lines[i:]:
        if not line.strip():
            if state == "desc":
                out.append(".PP")
            elif state == "notes_body":
                out.append("")
            continue
        if not line.startswith(" ") and line in ("Options:", "Commands:"):
            out.append(".SH " + line[:-1].upper())
            state = "items"
            continue
        if not line.startswith(" ") and state in ("items", "notes_body"):
            if state == "notes_body":
                out.append(".fi")
            out.append(".SH NOTES")
            state = "notes_head"
        if state == "items":
            if re.match(r"  \S", line):
                term, text = item_split(line)
                out += [".TP", bold_options(term)]
                if text:
                    out.append(roff(text))
            else:
                out.append(roff(line.strip()))
        elif state == "notes_head":
            out.append(roff(line.strip()))
            if line.rstrip().endswith(":"):
                out += [".PP", ".nf"]
                state = "notes_body"
        elif state == "notes_body":
            out.append(roff(line))
        else:
            out.append(roff(line.strip()))
    if state == "notes_body":
        out.append(".fi")
    return "\n".join(out) + "\n" + extra


def main():
    binary, version, extra_path, output = sys.argv[1:5]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    help_text = subprocess.run([binary, "--help"], check=True, capture_output=True, text=True,
                               env=env).stdout
    with open(extra_path) as f:
        extra = f.read()
    text = convert(help_text, version, extra)
    with open(output + ".tmp", "w") as f:
        f.write(text)
    os.replace(output + ".tmp", output)
    # The installed copy: compressed the way Debian wants it, the same bytes every build.
    with open(output + ".gz.tmp", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as z:
            z.write(text.encode())
    os.replace(output + ".gz.tmp", output + ".gz")


if __name__ == "__main__":
    main()
