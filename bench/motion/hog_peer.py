"""The same HOG people check from Python's OpenCV (python3-opencv), one thread, for the ratio.

hog_peer.py PICTURE  prints the median wall milliseconds of 10 checks after one warm-up.
"""
import sys
import time

import cv2

cv2.setNumThreads(0)
picture = cv2.imread(sys.argv[1])
hog = cv2.HOGDescriptor()
hog.setSVMDetector(cv2.HOGDescriptor_getDefaultPeopleDetector())
check = lambda: hog.detectMultiScale(picture, hitThreshold=0, winStride=(8, 8),
                                     scale=1.05, groupThreshold=2)
check()
times = []
for _ in range(10):
    t0 = time.perf_counter()
    found, _ = check()
    times.append((time.perf_counter() - t0) * 1000)
times.sort()
print(f"OpenCV from Python, {picture.shape[1]}x{picture.shape[0]}: {times[5]:.1f} ms wall "
      f"(median of 10), {len(found)} found")
