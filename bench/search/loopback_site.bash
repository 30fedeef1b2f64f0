# What the search comparisons share (sourced, not run): a loopback nginx serving $work/site,
# the program folder our search runs from, and the tallies of a run. The caller sets $work (a
# scratch folder that the caller removes) and $build, and calls stop_site on exit.
#
# A comparison runs both clients on all cores and pinned to two ($PIN_CORES, default 0,1), as
# on a small machine: set $cores to the cores of the next runs (empty: all) and ours and
# theirs run there. The server then keeps to the other cores, so that it stands for a server
# elsewhere and takes no time from the clients (on a machine of four cores or fewer it shares
# them).

pin_cores=${PIN_CORES:-0,1}
cores=""

# The cores outside $pin_cores, as a taskset list; empty when too few are left.
server_cores() {
  python3 - "$pin_cores" <<'PY'
import os, sys
pinned = set()
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    pinned.update(range(int(a), int(b or a) + 1))
rest = sorted(os.sched_getaffinity(0) - pinned)
print(",".join(map(str, rest)) if len(rest) >= 2 else "")
PY
}

# on_cores <command...>: the command on $cores, or on all cores when $cores is empty.
on_cores() {
  if [[ -n "$cores" ]]; then taskset -c "$cores" "$@"; else "$@"; fi
}

# The two settings of $cores that a comparison runs in, and how its lines name them.
core_modes=(all "$pin_cores")
core_label() { [[ "$1" == all ]] && echo "all $(nproc) cores" || echo "2 cores, taskset -c $1"; }
use_cores() { [[ "$1" == all ]] && cores="" || cores=$1; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

site_pid=""
# start_site <port> <probe path> <server block lines>: nginx with an access log that counts
# the requests, answering once <probe path> does.
start_site() {
  local port=$1 probe=$2 locations=$3
  chmod 755 "$work"  # nginx workers may run as another user
  mkdir -p "$work/nginx/logs"
  cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
  access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fcgi; uwsgi_temp_path $work/nginx/uwsgi; scgi_temp_path $work/nginx/scgi;
  types { text/html html; image/jpeg jpg; }
  server {
    listen 127.0.0.1:$port;
    root $work/site;
$locations
  }
}
CONF
  local away
  away=$(server_cores)
  if [[ -n "$away" ]]; then
    taskset -c "$away" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  else
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  fi
  site_pid=$!
  for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port$probe" > /dev/null && break; sleep 0.1; done
}

stop_site() { [[ -n "$site_pid" ]] && kill "$site_pid" 2>/dev/null; site_pid=""; }

# program_folder <site address> <entry address> <rules XML>: $work/prog with the parser, the
# generic module and the certificate w-FixtureGallery that search_crawl loads.
program_folder() {
  prog="$work/prog"
  mkdir -p "$prog/module"
  cp "$build/bin/Parser.so" "$prog/"
  cp "$build/bin/generic_site.so" "$prog/module/w-FixtureGallery.so"
  iconv -f UTF-8 -t UTF-16LE > "$prog/module/w-FixtureGallery.xml" <<XML
<Cert>
  <Request><Data><FilterType>图片</FilterType>
    <WebEntry><Item Name="Bench site" URL="$1"/></WebEntry></Data></Request>
  <Certificate><Data><FilterType>图片</FilterType>
    <Warning Level="0" Description="The benchmark's site on the loopback"/>
    <LoginRequire>NO</LoginRequire>
    <WebDirection><Item Name="Bench" URL="$2" Version="1"/></WebDirection>
  </Data></Certificate>
  <Rules>$3</Rules>
</Cert>
XML
}

# The storage of the next runs' download folders (and of our URL history): "disk", a fresh
# ext4 file system each (fresh_disk), or "tmpfs", a fresh tmpfs each, where no write ever waits
# for a device and a sync costs nothing, so that the runs show what each program itself spends.
storage=disk
storages=(disk tmpfs)
storage_label() { [[ "$1" == tmpfs ]] && echo "on a tmpfs" || echo "on disk (ext4)"; }

# fresh_disk <folder>: an empty <folder> on a file system in the same state for every run: a new
# ext4 file system in an image on a loop device (its tables written at once, so that no
# background setup runs meanwhile), where the shell may make one (root, mkfs.ext4), with what
# the last run left unwritten written out first. On a file system that runs share,
# each run's files land among the inodes the runs before freed, which the file system scans
# past at every file it creates, and a run that leaves its files to be written later has the
# next run's syncs write them: costs of the benchmark, of neither program. With $storage
# tmpfs the folder is a new tmpfs instead.
fresh_disk() {
  local dir=$1
  mountpoint -q "$dir" 2>/dev/null && umount "$dir"
  rm -rf "$dir" "$dir.img"; mkdir -p "$dir"
  if [[ "$storage" == tmpfs ]]; then
    [[ $(id -u) == 0 ]] && mount -t tmpfs -o size=1G tmpfs "$dir" ||
      echo "fresh_disk: no tmpfs of its own for $dir" >&2
  elif [[ $(id -u) == 0 ]] && command -v mkfs.ext4 > /dev/null; then
    truncate -s 256M "$dir.img" && mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$dir.img" &&
      mount -o loop "$dir.img" "$dir" || echo "fresh_disk: no file system of its own for $dir" >&2
  fi
  sync
}

release_disks() {
  local dir
  for dir in "$work/ours" "$work/wget2" "$work/home"; do mountpoint -q "$dir" 2>/dev/null && umount "$dir"; done
  return 0
}

# measured <side> <command...>: the command on $cores, its CPU time (task-clock) and context
# switches counted by perf stat over all its threads, and the moment it began (ns) kept for
# cost and last_picture_ms.
measured() {
  local side=$1; shift
  date +%s%N > "$work/began.$side"
  if [[ -n "$perf" ]]; then
    on_cores "$perf" stat -x, -e task-clock,context-switches -o "$work/perf.$side" -- "$@"
  else
    : > "$work/perf.$side"
    on_cores "$@"
  fi
}
perf=""
if command -v perf > /dev/null && perf stat -e task-clock -- true > /dev/null 2>&1; then perf=$(command -v perf); fi

# cost <side>: "<task-clock ms> <context switches>" of the side's last run (0 0 without perf).
cost() {
  awk -F, '$3 == "task-clock" { ms = $1 } $3 == "context-switches" { cs = $1 }
           END { printf "%d %d\n", ms, cs }' "$work/perf.$1"
}

# last_picture_ms <side> <folder>: from the start of the side's last run to the last change of
# a JPEG file below <folder> (its write, its rename or its time stamps, whichever came last).
last_picture_ms() {
  python3 - "$2" "$(cat "$work/began.$1")" <<'PY2'
import os, sys
last = 0
for d, _, files in os.walk(sys.argv[1]):
    for f in files:
        p = os.path.join(d, f)
        with open(p, "rb") as h:
            if h.read(4) == b"\xff\xd8\xff\xe0": last = max(last, os.stat(p).st_ctime_ns)
print(max(0, (last - int(sys.argv[2])) // 1000000))
PY2
}

# ours <start address> [threads [user password]]: one search from an empty download folder
# and URL history, on $cores; prints its milliseconds and the retry waits its jobs slept.
ours() {
  fresh_disk "$work/home"
  fresh_disk "$work/ours"
  forget_requests
  local line
  line=$(HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    measured ours "$build/bin/search_crawl" "$prog" "$@" )
  echo "$(sed -n 's/.* in \([0-9]*\) ms.*/\1/p' <<< "$line") $(sed -n 's/.*waits \([0-9]*\) ms.*/\1/p' <<< "$line")"
}

# theirs <wget2 arguments>: wget2 into an empty folder, on $cores; prints its milliseconds.
theirs() {
  fresh_disk "$work/wget2"
  forget_requests
  local s e
  s=$(date +%s%N)
  measured wget2 wget2 -q -P "$work/wget2" "$@" || true
  e=$(date +%s%N)
  echo $(((e - s) / 1000000))
}

# Files below a folder that hold a JPEG, whatever their names.
jpegs() {
  python3 - "$1" <<'PY'
import os, sys
n = 0
for d, _, files in os.walk(sys.argv[1]):
    for f in files:
        with open(os.path.join(d, f), "rb") as h: n += h.read(4) == b"\xff\xd8\xff\xe0"
print(n)
PY
}

requests() { wc -l < "$work/nginx/logs/access.log"; }
forget_requests() { : > "$work/nginx/logs/access.log"; }

# median <side>: the line of $work/runs ("<side> <ms> ...") of the side's median run by time.
median() { grep "^$1 " "$work/runs" | sort -k2,2n | sed -n "$(((runs + 1) / 2))p"; }
# median_of <side> <field>: the median over the side's runs of one field (2: the first after
# the side's name).
median_of() { grep "^$1 " "$work/runs" | awk -v f="$2" '{ print $f }' | sort -n | sed -n "$(((runs + 1) / 2))p"; }

# ratio <ours ms> <theirs ms>
ratio() { awk "BEGIN { printf \"%.2f\", $1 / ($2 > 0 ? $2 : 1) }"; }
