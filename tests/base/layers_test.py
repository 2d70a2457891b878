#!/usr/bin/env python3
"""Fails when a source folder includes a folder above its layer, or a core folder includes Qt.

Layers, top to bottom: app and ui; video, motion and net; picture and settings; platform; base.
A folder may include its own layer and any below it; base includes nothing of ours.
"""
import pathlib
import re
import sys

LAYER = {"base": 0, "platform": 1, "picture": 2, "settings": 2,
         "video": 3, "motion": 3, "net": 3, "app": 4, "ui": 4}
# Folders built into the Qt-free core library.
QT_FREE = {"base", "settings", "picture", "net", "motion"}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w*/)")


def check(src: pathlib.Path):
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        rel = path.relative_to(src).as_posix()
        folder = rel.split("/")[0]
        if folder not in LAYER:
            continue
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            top = target.split("/")[0]
            if top in LAYER and "/" in target:
                if folder == "base" and top != "base":
                    problems.append(f"{rel}: the bottom layer includes {target}")
                elif LAYER[top] > LAYER[folder]:
                    problems.append(f"{rel}: includes {target}, which stands above it")
            if folder in QT_FREE and QT_HEADER.match(target):
                problems.append(f"{rel}: a Qt-free folder includes <{target}>")
    return problems


def self_test():
    """The check itself must see an upward include and a Qt include."""
    import tempfile
    with tempfile.TemporaryDirectory() as d:
        root = pathlib.Path(d)
        (root / "net").mkdir()
        (root / "base").mkdir()
        (root / "net" / "a.cpp").write_text('#include "app/log.h"\n#include <QString>\n')
        (root / "base" / "b.h").write_text('#include "settings/x.h"\n')
        found = check(root)
        assert len(found) == 3, found


def main():
    self_test()
    problems = check(pathlib.Path(sys.argv[1]))
    for p in problems:
        print(p)
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
