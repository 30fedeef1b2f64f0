#!/usr/bin/env python3
"""Thumbnails into a 160x120 cell: ours beside vipsthumbnail and gm convert -thumbnail, on the
same files, each limited to one core. Every tool runs as a child process over all the files and
is measured alike (wall time and CPU time of the children); the runs are interleaved and
repeated, and the medians are compared, so that load from other work on the machine hits all
sides alike.

Usage: compare_thumbnails.py [BUILD_DIR] [REPEATS]   (BUILD_DIR: a Release build)"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build-imaging-rel"
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
ours = os.path.join(build, "bin", "thumbnail_bench")
env = dict(os.environ, VIPS_CONCURRENCY="1", OMP_NUM_THREADS="1", OMP_THREAD_LIMIT="1")


def measure(commands):
    """Wall and CPU seconds of running the commands one after another."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    for c in commands:
        subprocess.run(c, check=True, env=env, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


with tempfile.TemporaryDirectory() as work:
    subprocess.run([ours, "--make", work], check=True)
    out = os.path.join(work, "out")
    os.mkdir(out)
    for kind in ("jpeg", "png"):
        files = sorted(os.path.join(work, f) for f in os.listdir(work) if f.startswith(kind + "_"))
        tools = {
            "ours": [[ours, "--time"] + files],
            # One process for all files, as ours is: start-up is shared alike.
            "vipsthumbnail": [["vipsthumbnail", "-s", "160x120", "-o",
                               os.path.join(out, "%s_v.jpg")] + files],
            "gm": [["gm", "convert", f, "-thumbnail", "160x120",
                    os.path.join(out, os.path.basename(f) + "_g.jpg")] for f in files],
        }
        results = {name: [] for name in tools}
        for _ in range(repeats):
            for name, commands in tools.items():
                results[name].append(measure(commands))
        n = len(files)
        wall = {k: statistics.median(w for w, _ in v) / n for k, v in results.items()}
        cpu = {k: statistics.median(c for _, c in v) / n for k, v in results.items()}
        print(f"{kind} ({n} files, median of {repeats}):")
        for name in tools:
            print(f"  {name:14s} {1 / wall[name]:7.2f} thumbs/s wall  {1 / cpu[name]:7.2f} thumbs/s cpu")
        for rival in ("vipsthumbnail", "gm"):
            print(f"  ours vs {rival:14s} speed ratio wall {wall[rival] / wall['ours']:5.2f}  "
                  f"cpu {cpu[rival] / cpu['ours']:5.2f}")
