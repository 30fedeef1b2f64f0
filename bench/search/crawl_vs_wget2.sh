#!/usr/bin/env bash
# A gallery of 5,000 pictures over 500 pages (an index, 49 list pages, 450 albums) served by a
# loopback nginx, crawled and downloaded by our engine and by `wget2 --recursive --accept ...`
# with the same number of connections. wget2 (1.99) given only "jpg" stops following the pages
# it throws away after a few albums, so the rival accepts "jpg,html" unless ACCEPT says
# otherwise; the stored counts are printed beside the times. Each side runs three times from an empty download folder
# (and, for ours, an empty URL history); the script prints the medians and the ratio.
#   bench/search/crawl_vs_wget2.sh <build folder>   (a Release build: build/rel)
set -euo pipefail
build=$(realpath "${1:?usage: crawl_vs_wget2.sh <build folder>}")
threads=${THREADS:-10}
work=$(mktemp -d)
chmod 755 "$work"  # nginx workers may run as another user
pid=""
cleanup() { [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

python3 - "$work/site" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root + "/pictures")
pad = "<!--" + "." * 2100 + "-->"
def page(body): return "<html><body>" + body + pad + "</body></html>"
albums, n = [], 0
for a in range(450):
    pics = []
    for p in range(12 if a < 50 else 11):
        name = "pictures/%d-%d.jpg" % (a, p)
        with open(os.path.join(root, name), "wb") as f: f.write(os.urandom(10240))
        pics.append('<img src="%s">' % name); n += 1
    with open(os.path.join(root, "album-%d.html" % a), "w") as f: f.write(page("".join(pics)))
    albums.append(a)
index = []
for l in range(49):
    links = "".join('<a href="album-%d.html">a</a>' % a for a in albums if a % 49 == l)
    with open(os.path.join(root, "list-%d.html" % l), "w") as f: f.write(page(links))
    index.append('<a href="list-%d.html">l</a>' % l)
with open(os.path.join(root, "index.html"), "w") as f: f.write(page("".join(index)))
print("pictures:", n, "pages:", 450 + 49 + 1)
PY

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fcgi; uwsgi_temp_path $work/nginx/uwsgi; scgi_temp_path $work/nginx/scgi;
  types { text/html html; image/jpeg jpg; }
  server { listen 127.0.0.1:$port; root $work/site; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pid=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/index.html" > /dev/null && break; sleep 0.1; done

prog="$work/prog"
mkdir -p "$prog/module"
cp "$build/bin/Parser.so" "$prog/"
cp "$build/test-certificates/w-FixtureGallery.so" "$prog/module/"
iconv -f UTF-16LE -t UTF-8 "$build/test-certificates/w-FixtureGallery.xml" |
  sed "s/127.0.0.1:8080/127.0.0.1:$port/g" | iconv -f UTF-8 -t UTF-16LE > "$prog/module/w-FixtureGallery.xml"

ours() {
  rm -rf "$work/home" "$work/ours"; mkdir -p "$work/home" "$work/ours"
  HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    "$build/bin/search_crawl" "$prog" "http://127.0.0.1:$port/index.html" "$work/ours" "$threads" |
    sed -n 's/.* in \([0-9]*\) ms/\1/p'
}
theirs() {
  rm -rf "$work/wget2"
  local s e
  s=$(date +%s%N)
  wget2 -q --recursive --level=inf --accept "${ACCEPT:-jpg,html}" --robots=off --max-threads="$threads" \
    -P "$work/wget2" "http://127.0.0.1:$port/index.html" || true
  e=$(date +%s%N)
  echo $(((e - s) / 1000000))
}
median() { sort -n | sed -n 2p; }
o=() t=()
for ((i = 0; i < 3; i++)); do
  o+=("$(ours)")
  t+=("$(theirs)")
done
echo "ours stored: $(find "$work/ours" -name '*.jpg' | wc -l)  wget2 stored: $(find "$work/wget2" -name '*.jpg' 2> /dev/null | wc -l)"
om=$(printf '%s\n' "${o[@]}" | median)
tm=$(printf '%s\n' "${t[@]}" | median)
echo "ours: ${om} ms  wget2: ${tm} ms  ratio ours/wget2: $(awk "BEGIN { printf \"%.2f\", $om / ($tm > 0 ? $tm : 1) }")"
