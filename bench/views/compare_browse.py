#!/usr/bin/env python3
"""The browsing views beside their rivals:
(1) on 200 photographs of 6000 x 4000 made here, the thumbnail list's first page and all 200
cells against vipsthumbnail on the same files; (2) on the real wallpapers of a Debian package
(plasma-workspace-wallpapers, every JPEG and PNG of 1 MB or more), the first page against
vipsthumbnail, and the page drawn again at another size and after another snap; (3) the viewer's
open-to-first-frame against a TurboJPEG decode at the viewer's scale; (4) the viewer on a 24 MP
JPEG and a 13 MB PNG: open, first zoom and next picture against a TurboJPEG / libpng decode of
what is shown (inside browse_bench). Thumbnails run pinned to two cores (taskset -c 0,1, both
sides) and on all cores; vipsthumbnail runs as many one-threaded processes at once as the list
has decoding threads there (the cores it may use, at most 8).

Usage: compare_browse.py [BUILD_DIR] [REPEATS] [real]   (BUILD_DIR: a Release build; "real":
only the wallpapers and the viewer on the 24 MP JPEG and the PNG)"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build/rel"
repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
real_only = len(sys.argv) > 3 and sys.argv[3] == "real"
ours = os.path.join(build, "bin", "browse_bench")
env = dict(os.environ, VIPS_CONCURRENCY="1", OMP_NUM_THREADS="1")


PIN = os.environ.get("PIN_CORES", "0,1")
WALLPAPERS = "/usr/share/wallpapers"
LIST_DECODERS = 8  # the most threads the thumbnail list decodes with


def pinned(command, pin):
    return (["taskset", "-c", pin] if pin else []) + command


def cores(pin):
    return len(pin.split(",")) if pin else os.cpu_count()


def vips(files, out, pin=None, parallel=1):
    """Milliseconds of vipsthumbnail over the files, split over `parallel` processes at once."""
    start = time.perf_counter()
    procs = [subprocess.Popen(pinned(["vipsthumbnail", "-s", "120x90", "-o", os.path.join(out, "%s_v.jpg")]
                                     + files[k::parallel], pin), env=env, stdout=subprocess.DEVNULL)
             for k in range(min(parallel, len(files)))]
    for p in procs:
        if p.wait() != 0:
            raise SystemExit("vipsthumbnail failed")
    return (time.perf_counter() - start) * 1000


def list_times(folder, pin=None):
    line = subprocess.run(pinned([ours, "--list", folder], pin), check=True, capture_output=True, text=True).stdout
    m = re.search(r"first_page (\d+) first_ms ([\d.]+) all_ms ([\d.]+) switch_ms ([\d.]+) revisit_ms ([\d.]+)", line)
    return int(m.group(1)), float(m.group(2)), float(m.group(3)), float(m.group(4)), float(m.group(5))


def real_wallpapers(work):
    """The package's large JPEGs and PNGs, copied flat into one folder."""
    found = []
    for root, _, names in os.walk(WALLPAPERS):
        for n in names:
            path = os.path.join(root, n)
            if n.lower().endswith((".jpg", ".jpeg", ".png")) and os.path.getsize(path) >= 1 << 20:
                found.append(path)
    folder = os.path.join(work, "wallpapers")
    os.mkdir(folder)
    for i, path in enumerate(sorted(found)):
        shutil.copy(path, os.path.join(folder, f"w{i:03d}_{os.path.basename(path)}"))
    return folder, sorted(os.path.join(folder, f) for f in os.listdir(folder))


def thumbnails(title, folder, files, out, check_all=False):
    for label, pin in (("2 cores", PIN), ("all cores", None)):
        parallel = min(cores(pin), LIST_DECODERS)
        rows = {"first": [], "all": [], "switch": [], "revisit": [], "vfirst": [], "vall": []}
        page = 0
        for _ in range(repeats):
            page, first, all_ms, switch, revisit = list_times(folder, pin)
            rows["first"].append(first)
            rows["all"].append(all_ms)
            rows["switch"].append(switch)
            rows["revisit"].append(revisit)
            rows["vfirst"].append(vips(files[:page], out, pin, parallel))
            if check_all:
                rows["vall"].append(vips(files, out, pin, parallel))
        med = {k: statistics.median(v) for k, v in rows.items() if v}
        print(f"thumbnails of {title}, {label} (median of {repeats}; {parallel} decoding threads / "
              f"{parallel} vipsthumbnail processes at once):")
        print(f"  first page ({page} cells): ours {med['first']:8.0f} ms   vipsthumbnail {med['vfirst']:8.0f} ms   "
              f"ratio {med['first'] / med['vfirst']:5.2f} (goal < 1)")
        if check_all:
            print(f"  all {len(files)}:   ours {med['all']:8.0f} ms   vipsthumbnail {med['vall']:8.0f} ms   "
                  f"ratio {med['all'] / med['vall']:5.2f} (goal <= 1.2)")
        print(f"  the first page again at another size {med['switch']:6.0f} ms, after another snap "
              f"{med['revisit']:6.0f} ms (held: nothing decoded)")


with tempfile.TemporaryDirectory() as work:
    out = os.path.join(work, "out")
    os.mkdir(out)
    if os.path.isdir(WALLPAPERS):
        folder, walls = real_wallpapers(work)
        thumbnails(f"{len(walls)} real wallpapers ({sum(os.path.getsize(f) for f in walls) >> 20} MB)", folder, walls,
                   out)
        big_png = max((f for f in walls if f.endswith(".png")), key=os.path.getsize, default=None)
    else:
        print(f"{WALLPAPERS} is missing: scripts/deps.sh bench installs plasma-workspace-wallpapers")
        big_png = None
    photos = os.path.join(work, "photos")
    subprocess.run([ours, "--make", photos, "1" if real_only else "200"], check=True)
    files = sorted(os.path.join(photos, f) for f in os.listdir(photos))
    if not real_only:
        thumbnails("200 photos 6000x4000", photos, files, out, check_all=True)
        line = subprocess.run([ours, "--viewer", files[0], "9"], check=True, capture_output=True, text=True).stdout
        print("viewer, open request to first painted frame, median of 9: " + line.strip() + " (goal <= 1.3)")
    if big_png:
        for label, pin in (("2 cores", PIN), ("all cores", None)):
            text = subprocess.run(pinned([ours, "--zoom", files[0], big_png, "5"], pin), check=True,
                                  capture_output=True, text=True).stdout
            print(f"viewer on a 24 MP JPEG and a {os.path.getsize(big_png) >> 20} MB PNG, {label}: " + text.rstrip())
