#!/usr/bin/python3
"""The OpenCV peer of the frame comparison on the pictures bench_compare wrote: grey conversion,
absdiff, threshold and countNonZero, in memory and with both file reads, beside our figures."""
import os
import sys
import time

import cv2

folder = sys.argv[1]
print(f"{'size':10} {'OpenCV in memory ms (cpu)':>28} {'ours/OpenCV':>12} "
      f"{'OpenCV with reads ms (cpu)':>28} {'ours/OpenCV':>12}")
for line in open(os.path.join(folder, "ours.txt")):
    w, h, mem_wall, mem_cpu, file_wall, file_cpu, result = line.split()
    w, h = int(w), int(h)
    start_path = os.path.join(folder, f"start_{w}.bmp")
    akt_path = os.path.join(folder, f"akt_{w}.bmp")
    start = cv2.imread(start_path)
    akt = cv2.imread(akt_path)
    rounds = 40 if w >= 1920 else 400

    def in_memory():
        a = cv2.cvtColor(start, cv2.COLOR_BGR2GRAY)
        b = cv2.cvtColor(akt, cv2.COLOR_BGR2GRAY)
        _, changed = cv2.threshold(cv2.absdiff(a, b), 10, 255, cv2.THRESH_BINARY)
        return cv2.countNonZero(changed) * 100.0 / (w * h)

    def with_reads():
        a = cv2.imread(start_path, cv2.IMREAD_GRAYSCALE)
        b = cv2.imread(akt_path, cv2.IMREAD_GRAYSCALE)
        _, changed = cv2.threshold(cv2.absdiff(a, b), 10, 255, cv2.THRESH_BINARY)
        return cv2.countNonZero(changed) * 100.0 / (w * h)

    def measure(f):
        wall0, cpu0 = time.perf_counter(), time.process_time()
        for _ in range(rounds):
            f()
        return ((time.perf_counter() - wall0) * 1e3 / rounds,
                (time.process_time() - cpu0) * 1e3 / rounds)

    mem = measure(in_memory)
    files = measure(with_reads)
    print(f"{w}x{h:<6} {mem[0]:18.3f} ({mem[1]:7.3f}) {float(mem_wall) / mem[0]:12.2f} "
          f"{files[0]:18.3f} ({files[1]:7.3f}) {float(file_wall) / files[0]:12.2f}"
          f"   (ours {float(result):.2f} %, OpenCV grey {in_memory():.2f} %)")
print(f"OpenCV {cv2.__version__}, {cv2.getNumThreads()} threads")
