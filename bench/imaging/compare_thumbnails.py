#!/usr/bin/env python3
"""Thumbnails into a 160x120 cell, ours beside vipsthumbnail and gm convert -thumbnail, on the
same files and one core each. Usage: compare_thumbnails.py BUILD_DIR (a Release build)."""
import os
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build-imaging-rel"
ours = os.path.join(build, "bin", "thumbnail_bench")
env = dict(os.environ, VIPS_CONCURRENCY="1", OMP_NUM_THREADS="1")

with tempfile.TemporaryDirectory() as work:
    subprocess.run([ours, "--make", work], check=True)
    out = os.path.join(work, "out")
    os.mkdir(out)
    for kind, ext in (("jpeg", ".jpg"), ("png", ".png")):
        files = sorted(os.path.join(work, f) for f in os.listdir(work) if f.startswith(kind + "_"))
        mine = float(subprocess.run([ours, "--time"] + files, check=True, capture_output=True,
                                    text=True).stdout)

        def timed(commands):
            start = time.perf_counter()
            for c in commands:
                subprocess.run(c, check=True, env=env, stdout=subprocess.DEVNULL)
            return (time.perf_counter() - start) / len(files)

        # One vipsthumbnail process for all files (its start-up is shared, as ours is).
        vips = timed([["vipsthumbnail", "-s", "160x120", "-o", os.path.join(out, "%s_v.jpg")] + files])
        gm = timed([["gm", "convert", f, "-thumbnail", "160x120",
                     os.path.join(out, os.path.basename(f) + "_g.jpg")] for f in files])
        print(f"{kind}: ours {1 / mine:7.1f}/s  vipsthumbnail {1 / vips:7.1f}/s  gm {1 / gm:7.1f}/s  "
              f"ratio ours/vips {vips / mine:5.2f}  ours/gm {gm / mine:5.2f}")
