#!/usr/bin/python3
"""Cuts the dense real texture of a planetarium's landscape panoramas (Debian's
stellarium-data) into photos of at most about 512 px wide for the damage trainer: a field of
flowering rape, grass seen from above, snowy firs, the ground of Mars and of the Moon. The
grass and gravel the detector missed most look like these, and the wallpapers have little of
them. Transparent sky is filled with a plain blue gradient, as a real sky would be.
    cut-textures.py LANDSCAPES_DIR OUT_DIR      (prints the paths it wrote)"""
import os
import sys

import cv2
import numpy as np

# file: the rows kept (the ground, without the lander's deck or the Moon photo's grey filler)
ROWS = {
    "garching/garching-gl1.png": (0, 512),
    "garching/garching-gl2.png": (0, 512),
    "garching/garching-gl3.png": (0, 512),
    "garching/garching-gl4.png": (0, 512),
    "garching/garching-ground3.png": (0, 512),
    "guereins/guereinsb.png": (0, 512),
    "hurricane/hurricane1.png": (0, 512),
    "hurricane/hurricane2.png": (100, 512),
    "hurricane/hurricane8.png": (200, 512),
    "hurricane/hurricaneb.png": (0, 512),
    "mars/mars.png": (511, 790),
    "moon/apollo17.png": (487, 700),
    "grossmugl/grossmugl_leeberg_crop11.25_2048.png": (58, 512),
}


def over_sky(m):
    if m.ndim == 3 and m.shape[2] == 4:
        a = m[:, :, 3:].astype(np.float32) / 255
        t = np.linspace(0, 1, m.shape[0])[:, None, None]
        sky = (1 - t) * np.array([225, 190, 150]) + t * np.array([240, 225, 215])  # BGR
        m = (m[:, :, :3].astype(np.float32) * a + sky * (1 - a)).round().astype(np.uint8)
    return m


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name, (r0, r1) in ROWS.items():
        m = cv2.imread(os.path.join(src, name), cv2.IMREAD_UNCHANGED)
        if m is None:
            sys.exit(f"cannot read {name}")
        m = over_sky(m)[r0:r1]
        w = m.shape[1]
        n = max(1, w // 512)
        stem = os.path.splitext(os.path.basename(name))[0]
        for i in range(n):
            path = os.path.join(out, f"{stem}-{i}.png")
            cv2.imwrite(path, m[:, i * w // n:(i + 1) * w // n])
            print(path)


if __name__ == "__main__":
    main()
