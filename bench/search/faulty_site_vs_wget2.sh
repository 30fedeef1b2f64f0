#!/usr/bin/env bash
# A gallery site with the faults real sites have, crawled by our engine and by `wget2
# --recursive` with the same number of connections. Each album page links 10 plain pictures and
# one of each kind: a removed picture (404 with a 34 KB error page), a hot-link page (200
# text/html), a picture sent gzip-encoded to a client that accepts it, a busy server (503 with
# Retry-After: 1 on the first request), a transfer cut half-way on the first request (chunked to
# HTTP/1.1 clients, short of its Content-Length to HTTP/1.0 ones), a 304 with a Location, a
# picture behind a path without a suffix and one behind a script URL. The server is a small
# Python one of this script's own, since nginx cannot script the first-request faults. The
# script prints, for the median run, the pictures stored right (a site picture's bytes under a
# picture suffix), stored under a wrong name, and files stored that are no site picture (error
# and hot-link pages, gzip streams, cut bodies; the site's own pages, which wget2 keeps, aside),
# the requests the server saw and the time; our jobs' retry waits are summed apart.
#   bench/search/faulty_site_vs_wget2.sh <build folder>   (a Release build: build/rel)
set -euo pipefail
build=$(realpath "${1:?usage: faulty_site_vs_wget2.sh <build folder>}")
threads=${THREADS:-10}
runs=${RUNS:-3}
albums=${ALBUMS:-20}
work=$(mktemp -d)
source "$(dirname "$0")/loopback_site.bash"
server_pid=""
cleanup() { [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; release_disks; rm -rf "$work"; }
trap cleanup EXIT

cat > "$work/server.py" <<'PY'
import gzip, hashlib, os, socket, sys, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port, albums, work = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
pad = "<!--" + "." * 2100 + "-->"
pictures = {}  # path -> JPEG bytes the site means as a picture
def jpeg():
    return b"\xff\xd8\xff\xe0" + os.urandom(10236)
links = {}
for a in range(albums):
    paths = ["/pictures/%d-%d.jpg" % (a, j) for j in range(10)]
    paths += ["/gz/%d.jpg" % a, "/busy/%d.jpg" % a, "/cut/%d.jpg" % a, "/media/%d" % a,
              "/view.php?id=%d&size=full" % a]
    for p in paths:
        pictures[p] = jpeg()
    faults = ["/gone/%d.jpg" % a, "/hot/%d.jpg" % a, "/nm/%d.jpg" % a]
    links[a] = paths + faults
with open(os.path.join(work, "expected"), "w") as out:
    for body in pictures.values():
        out.write(hashlib.sha1(body).hexdigest() + "\n")

error_page = ("<!DOCTYPE html>\n<html><head><title>Not Found</title></head><body>" + "e" * 34000 +
              "</body></html>").encode()
hotlink_page = ("\r\n<HTML><body>No hot-linking. " + "h" * 6000 + "</body></HTML>").encode()
lock = threading.Lock()
seen = {}
requests = 0

class Site(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass

    def send(self, status, body, ctype="image/jpeg", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for k, v in extra:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def cut(self, body):
        half = body[: len(body) // 2]
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        if self.request_version == "HTTP/1.1":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"%x\r\n" % len(half) + half + b"\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(half)
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def do_GET(self):
        global requests
        p = self.path
        if p == "/__reset":
            with lock:
                seen.clear()
                requests = 0
            return self.send(200, b"ok", "text/plain")
        with lock:
            requests += 1
            first = p not in seen
            seen[p] = True
        if p == "/__requests":
            with lock:
                return self.send(200, str(requests - 1).encode(), "text/plain")
        if p in ("/", "/index.html"):
            body = "".join('<a href="album-%d.html">album %d</a> ' % (a, a) for a in range(albums))
            return self.send(200, ("<html><body>" + body + pad + "</body></html>").encode(), "text/html")
        if p.startswith("/album-") and p.endswith(".html"):
            a = int(p[len("/album-"):-len(".html")])
            body = "".join('<img src="%s"> ' % l.replace("&", "&amp;").lstrip("/") for l in links[a])
            return self.send(200, ("<html><body>" + body + pad + "</body></html>").encode(), "text/html")
        if p.startswith("/gone/"):
            return self.send(404, error_page, "text/html")
        if p.startswith("/hot/"):
            return self.send(200, hotlink_page, "text/html; charset=UTF-8")
        if p.startswith("/nm/"):
            return self.send(304, b"", "image/jpeg", [("Location", "/pictures/0-0.jpg")])
        body = pictures.get(p)
        if body is None:
            return self.send(404, error_page, "text/html")
        if p.startswith("/busy/") and first:
            return self.send(503, b"busy" * 300, "text/html", [("Retry-After", "1")])
        if p.startswith("/cut/") and first:
            return self.cut(body)
        if p.startswith("/gz/") and "gzip" in self.headers.get("Accept-Encoding", ""):
            return self.send(200, gzip.compress(body), "image/jpeg", [("Content-Encoding", "gzip")])
        return self.send(200, body)

ThreadingHTTPServer.daemon_threads = True
ThreadingHTTPServer(("127.0.0.1", port), Site).serve_forever()
PY

port=$(free_port)
python3 "$work/server.py" "$port" "$albums" "$work" &
server_pid=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/__reset" > /dev/null && break; sleep 0.1; done
expected=$(wc -l < "$work/expected")
echo "albums: $albums, pictures behind links: $expected, faulty links: $((albums * 3))"

# The server's own tally replaces nginx's access log here.
requests() { curl -sf "http://127.0.0.1:$port/__requests"; }
forget_requests() { curl -sf "http://127.0.0.1:$port/__reset" > /dev/null; }

# tally <folder>: right, misnamed and foreign files below it.
tally() {
  python3 - "$1" "$work/expected" <<'PY'
import hashlib, os, sys
expected = set(open(sys.argv[2]).read().split())
right, misnamed, foreign = set(), 0, 0
for d, _, files in os.walk(sys.argv[1]):
    for f in files:
        if f == "index.html" or (f.startswith("album-") and f.endswith(".html")):
            continue  # the site's own pages, which wget2 keeps as pages
        digest = hashlib.sha1(open(os.path.join(d, f), "rb").read()).hexdigest()
        if digest not in expected:
            foreign += 1
        elif f.lower().endswith((".jpg", ".jpeg")):
            right.add(digest)
        else:
            misnamed += 1
print(len(right), misnamed, foreign)
PY
}

program_folder "http://127.0.0.1:$port/" "http://127.0.0.1:$port/index.html" '
    <Content Pattern="*/album-*.html"/>
    <Picture Pattern="*/pictures/*"/>
    <Picture Pattern="*/gone/*"/>
    <Picture Pattern="*/hot/*"/>
    <Picture Pattern="*/gz/*"/>
    <Picture Pattern="*/busy/*"/>
    <Picture Pattern="*/cut/*"/>
    <Picture Pattern="*/nm/*"/>
    <Picture Pattern="*/media/*"/>
    <Picture Pattern="*/view.php?id=*"/>'

: > "$work/runs"
for ((i = 0; i < runs; i++)); do
  read -r ms waits <<< "$(ours "http://127.0.0.1:$port/index.html" "$work/ours" "$threads")"
  echo "ours $ms $waits $(tally "$work/ours") $(requests)" >> "$work/runs"
  ms=$(theirs --recursive --level=inf --robots=off --max-threads="$threads" "http://127.0.0.1:$port/index.html")
  echo "wget2 $ms 0 $(tally "$work/wget2") $(requests)" >> "$work/runs"
done
read -r _ oms owaits oright omis oforeign oreq <<< "$(median ours)"
read -r _ tms _ tright tmis tforeign treq <<< "$(median wget2)"
echo "ours:  stored right $oright of $expected, misnamed $omis, not site pictures $oforeign; $oreq requests, $oms ms (retry waits slept: $owaits ms)"
echo "wget2: stored right $tright of $expected, misnamed $tmis, not site pictures $tforeign; $treq requests, $tms ms"
echo "ratio ours/wget2 (time): $(ratio "$oms" "$tms")"
