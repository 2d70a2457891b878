#!/usr/bin/python3
"""Reads a clip we wrote with OpenCV, a second reader beside FFmpeg's and a strict one: its own
Motion-JPEG AVI parser refuses a file whose chunk sizes do not add up.

  opencv_check.py CLIP
      Prints one line per reader, "<reader> <frames read> <frame count of the header>", and
      exits 1 when a reader cannot open the clip.
"""
import sys

import cv2


def count(clip, api):
    capture = cv2.VideoCapture(clip, api)
    if not capture.isOpened():
        return None
    declared = int(capture.get(cv2.CAP_PROP_FRAME_COUNT))
    frames = 0
    while True:
        ok, _ = capture.read()
        if not ok:
            break
        frames += 1
    capture.release()
    return frames, declared


def main():
    clip = sys.argv[1]
    readers = [("ffmpeg", cv2.CAP_FFMPEG)]
    with open(clip, "rb") as f:
        head = f.read(1 << 17)
    # OpenCV's own AVI parser reads Motion-JPEG clips only, and only without sound (it refuses
    # FFmpeg's clips with sound as well).
    if b"MJPG" in head[:256] and b"auds" not in head:
        readers.append(("opencv", cv2.CAP_OPENCV_MJPEG))
    failed = False
    for name, api in readers:
        result = count(clip, api)
        if result is None:
            print(f"{name} cannot open {clip}")
            failed = True
        else:
            print(f"{name} {result[0]} {result[1]}")
    sys.exit(1 if failed else 0)


main()
