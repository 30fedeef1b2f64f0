#!/usr/bin/env python3
"""The browsing views beside their rivals, on 200 photographs of 6000 x 4000 made here:
(1) the thumbnail list's first page and all 200 cells, against vipsthumbnail on the same files
with the same parallelism (one process, one thread: the list has one worker); (2) the viewer's
open-to-first-frame against a TurboJPEG decode at the viewer's scale (inside browse_bench).

Usage: compare_browse.py [BUILD_DIR] [REPEATS]   (BUILD_DIR: a Release build)"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/rel"
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
ours = os.path.join(build, "bin", "browse_bench")
env = dict(os.environ, VIPS_CONCURRENCY="1", OMP_NUM_THREADS="1")


def vips(files, out):
    start = time.perf_counter()
    subprocess.run(["vipsthumbnail", "-s", "120x90", "-o", os.path.join(out, "%s_v.jpg")] + files,
                   check=True, env=env, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


with tempfile.TemporaryDirectory() as work:
    photos = os.path.join(work, "photos")
    subprocess.run([ours, "--make", photos, "200"], check=True)
    files = sorted(os.path.join(photos, f) for f in os.listdir(photos))
    out = os.path.join(work, "out")
    os.mkdir(out)
    firsts, alls, vfirsts, valls, page = [], [], [], [], 0
    for _ in range(repeats):
        line = subprocess.run([ours, "--list", photos], check=True, capture_output=True, text=True).stdout
        m = re.search(r"first_page (\d+) first_ms ([\d.]+) all_ms ([\d.]+)", line)
        page, first, all_ms = int(m.group(1)), float(m.group(2)), float(m.group(3))
        firsts.append(first)
        alls.append(all_ms)
        vfirsts.append(vips(files[:page], out))
        valls.append(vips(files, out))
    f, a = statistics.median(firsts), statistics.median(alls)
    vf, va = statistics.median(vfirsts), statistics.median(valls)
    print(f"thumbnails of 200 photos 6000x4000 (median of {repeats}; one worker / one vips process):")
    print(f"  first page ({page} cells): ours {f:8.0f} ms   vipsthumbnail on {page} files {vf:8.0f} ms   ratio {f / vf:5.2f} (goal < 1)")
    print(f"  all 200:                ours {a:8.0f} ms   vipsthumbnail on 200 files {va:8.0f} ms   ratio {a / va:5.2f} (goal <= 1.2)")
    line = subprocess.run([ours, "--viewer", files[0], "9"], check=True, capture_output=True, text=True).stdout
    print("viewer, open request to first painted frame, median of 9: " + line.strip() + " (goal <= 1.3)")
