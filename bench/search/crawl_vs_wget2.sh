#!/usr/bin/env bash
# A gallery site served by a loopback nginx, crawled and downloaded by our engine and by
# `wget2 --recursive` with the same number of connections. Beside 450 plain albums of JPEG
# pictures (list pages, an index) it holds the cases real sites have: pictures behind a script
# URL (photo.php?id=N&size=full), raw UTF-8 and blank names in links, names with an escaped "/"
# that the server tells apart from a real one, an album of 200 unclosed <DIV><FONT> rows,
# an album reached through a redirect to another host name (localhost), and a members' album
# behind HTTP authentication. Each side runs three times from an empty download folder (and,
# for ours, an empty URL history); the script prints, for the median run, the pictures stored
# of those the site links to (counted by their JPEG bytes, whatever their names), the requests
# nginx saw, and the time from the program's start to its last picture on disk, with the
# ratio; and the medians of each side's CPU time (task-clock, all threads) and context
# switches, with theirs. Our search's idle ticks at its end are sped up (search_crawl), so its
# end holds none of the engine's fixed waits; the retry waits that its jobs slept between
# attempts, on threads side by side, are summed apart. Both sides run on all cores and pinned
# to two, with the download folders on fresh ext4 file systems and on tmpfs (where no sync
# costs anything), each setting with its own ratios (loopback_site.bash).
#   bench/search/crawl_vs_wget2.sh <build folder>   (a Release build: build/rel)
set -euo pipefail
build=$(realpath "${1:?usage: crawl_vs_wget2.sh <build folder>}")
threads=${THREADS:-10}
runs=${RUNS:-3}
work=$(mktemp -d)
source "$(dirname "$0")/loopback_site.bash"
cleanup() { release_disks; stop_site; rm -rf "$work"; }
trap cleanup EXIT

port=$(free_port)
expected=$(python3 - "$work/site" "$port" <<'PY'
import os, sys
root, port = sys.argv[1], sys.argv[2]
pad = "<!--" + "." * 2100 + "-->"
count = 0
def write(path, data):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f: f.write(data)
def picture(path):
    global count
    count += 1
    write(path, b"\xff\xd8\xff\xe0" + os.urandom(10236))
def page(path, body):
    write(path, ("<html><body>" + body + pad + "</body></html>").encode("utf-8"))
albums = []
for a in range(450):
    pics = []
    for p in range(12 if a < 50 else 11):
        picture("pictures/%d-%d.jpg" % (a, p))
        pics.append('<img src="pictures/%d-%d.jpg">' % (a, p))
    page("album-%d.html" % a, "".join(pics))
    albums.append("album-%d.html" % a)
# Pictures behind a script URL: nginx answers photo.php?id=N from script/N.jpg.
links = []
for n in range(20):
    picture("script/%d.jpg" % (1000 + n))
    links.append('<a href="photo.php?id=%d&amp;size=full"><img src="pictures/0-0.jpg"></a>' % (1000 + n))
page("album-script.html", "".join(links))
# Raw UTF-8 and blanks in the links of a UTF-8 page.
names = ["café-crème", "两只 猫", "a b c", "résumé (1)"]
for i, n in enumerate(names):
    picture("pictures/inline/%s-%d.jpg" % (n, i))
page("album-utf8.html", "".join('<img src="pictures/inline/%s-%d.jpg">' % (n, i) for i, n in enumerate(names)))
# An escaped "/" names another resource than a real one: nginx serves /enc/ only to requests
# that kept it escaped.
for i in range(5):
    picture("enc/a/b-%d.jpg" % i)
page("album-enc.html", "".join('<img src="enc/a%%2Fb-%d.jpg">' % i for i in range(5)))
# Old-style markup that never closes its rows.
rows = []
for i in range(200):
    picture("pictures/deep/%d.jpg" % i)
    rows.append('<DIV><FONT><A HREF="pictures/deep/%d.jpg">row %d</A>' % (i, i))
write("album-deep.html", ("<HTML><BODY>" + "".join(rows) + pad + "</BODY></HTML>").encode())
# An album that moved to another host name; its links are relative to where it now lies.
for i in range(10):
    picture("new/pictures/moved-%d.jpg" % i)
page("new/album-moved.html", "".join('<img src="pictures/moved-%d.jpg">' % i for i in range(10)))
# The members' album, behind HTTP authentication.
for i in range(10):
    picture("members/pictures/%d.jpg" % i)
page("members/album-members.html", "".join('<img src="pictures/%d.jpg">' % i for i in range(10)))
extra = ["album-script.html", "album-utf8.html", "album-enc.html", "album-deep.html",
         "moved/album-moved.html", "members/album-members.html"]
for i, e in enumerate(extra): albums.insert(i * 7, e)
index = []
for l in range(49):
    page("list-%d.html" % l, "".join('<a href="%s">a</a>' % a for k, a in enumerate(albums) if k % 49 == l))
    index.append('<a href="list-%d.html">l</a>' % l)
page("index.html", "".join(index))
print(count)
PY
)
echo "pictures behind links: $expected"

mkdir -p "$work/nginx"
printf 'ann:%s\n' "$(openssl passwd -apr1 s3cret)" > "$work/nginx/htpasswd"
start_site "$port" /index.html "\
    location = /photo.php { default_type image/jpeg; try_files /script/\$arg_id.jpg =404; }
    location /enc/ { if (\$request_uri !~ \"%2F\") { return 404; } }
    location = /moved/album-moved.html { return 302 http://localhost:$port/new/album-moved.html; }
    location /members/ { auth_basic \"members\"; auth_basic_user_file $work/nginx/htpasswd; }"

program_folder "http://127.0.0.1:$port/" "http://127.0.0.1:$port/index.html" '
    <Index Pattern="*/list-*.html"/>
    <Content Pattern="*/album-*.html"/>
    <Picture Pattern="*/pictures/*"/>
    <Picture Pattern="*/enc/*"/>
    <Picture Pattern="*/photo.php?id=*"/>'

: > "$work/runs"
for ((i = 0; i < runs; i++)); do
  for storage in "${storages[@]}"; do
    for mode in "${core_modes[@]}"; do
      use_cores "$mode"
      read -r ms waits <<< "$(ours "http://127.0.0.1:$port/index.html" "$work/ours" "$threads" ann s3cret)"
      echo "ours@$storage@$mode $(last_picture_ms ours "$work/ours") $ms $waits $(jpegs "$work/ours") $(requests) $(cost ours)" >> "$work/runs"
      ms=$(theirs --recursive --level=inf --robots=off --max-threads="$threads" --span-hosts \
        --domains=127.0.0.1,localhost --http-user=ann --http-password=s3cret "http://127.0.0.1:$port/index.html")
      echo "wget2@$storage@$mode $(last_picture_ms wget2 "$work/wget2") $ms 0 $(jpegs "$work/wget2") $(requests) $(cost wget2)" >> "$work/runs"
    done
  done
done
echo "load while measured (uptime): $(uptime)"
for storage in "${storages[@]}"; do
  for mode in "${core_modes[@]}"; do
    side="$storage@$mode"
    read -r _ olast oms owaits ostored oreq _ _ <<< "$(median "ours@$side")"
    read -r _ tlast tms _ tstored treq _ _ <<< "$(median "wget2@$side")"
    ocpu=$(median_of "ours@$side" 7) ocs=$(median_of "ours@$side" 8)
    tcpu=$(median_of "wget2@$side" 7) tcs=$(median_of "wget2@$side" 8)
    where="$(core_label "$mode"), $(storage_label "$storage")"
    echo "$where:"
    echo "  ours:  stored $ostored of $expected pictures, $oreq requests, last picture at $olast ms, search over $oms ms" \
      "after it began (retry waits slept: $owaits ms), task-clock $ocpu ms, $ocs context switches"
    echo "  wget2: stored $tstored of $expected pictures, $treq requests, last picture at $tlast ms, exited at $tms ms," \
      "task-clock $tcpu ms, $tcs context switches"
    echo "  ratio ours/wget2 (time to the last picture, $where): $(ratio "$olast" "$tlast")"
    echo "  ratio ours/wget2 (task-clock, $where): $(ratio "$ocpu" "$tcpu")"
    echo "  ratio ours/wget2 (context switches, $where): $(ratio "$ocs" "$tcs")"
  done
done
