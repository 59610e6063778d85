#!/usr/bin/env bash
# Ten thousand notifications in one daemon.
#
# nginx (our own configuration in a temporary folder) serves COUNT pages on
# 127.0.0.1; COUNT notifications watch them, a mix of change tests (type 4 on
# the price), keyword tests (type 1) and number tests (type 32 on the price),
# delivering to a file (the example sender plug-in) or as pop-ups. Printed:
#   - the check cycle of 1,000 and of COUNT pages: `velmorant --run all`
#     against curl (one process, 8 parallel transfers) and urlwatch (Debian's;
#     left out with a note when it cannot be installed), in the same run:
#     medians of wall time, processor time and peak memory;
#   - the daemon: start-up time (start to the main window's address), idle
#     RSS (no notification due), then a load run in which every notification
#     runs every minute: runs per second, the RSS sampled every 10 s and its
#     slope after the warm-up, the main window's list page time, stop time.
#
# Usage: bench/scale.sh [BUILD_DIR]     (default: $BUILD_DIR or <repo>/build)
# Environment: COUNT (10000), SHORT=1 (a 2-minute load run and one timed
#              round instead of 10 minutes and three), RUN_SECONDS (the load
#              run), ROUNDS, THREADS (threadAmount, 8), PAGE_SIZE (20480),
#              KEEP=1 keeps the temporary folder.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build}}
count=${COUNT:-10000}
short=${SHORT:-0}
if [ "$short" = 1 ]; then
  run_seconds=${RUN_SECONDS:-120}; rounds=${ROUNDS:-1}
else
  run_seconds=${RUN_SECONDS:-600}; rounds=${ROUNDS:-3}
fi
threads=${THREADS:-8}
page_size=${PAGE_SIZE:-20480}
small=$((count < 1000 ? count : 1000))

# ---------------------------------------------------------------- packages
have() { dpkg -s "$1" 2>/dev/null | grep -q '^Status: install ok installed'; }
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
updated=0
install() {
  [ "$updated" = 1 ] || { "${sudo_cmd[@]}" apt-get update -q >/dev/null || true; updated=1; }
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "$@" >/dev/null
}
if ! have nginx-light && ! have nginx && ! have nginx-core && ! have nginx-full; then
  # The light nginx is enough; newer releases only have the full one.
  if apt-cache show nginx-light >/dev/null 2>&1; then install nginx-light; else install nginx; fi
fi
have curl || install curl
have time || install time
with_urlwatch=1
if ! have urlwatch && ! install urlwatch; then
  with_urlwatch=0
  echo "note: urlwatch could not be installed; it is left out of the comparison"
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# ---------------------------------------------------------------- programs
velmorant=$build/app/velmorant
sender_so=$build/examples/plugins/velmorant_example_sender.so
if [ ! -x "$velmorant" ] || [ ! -f "$sender_so" ]; then
  "$repo/scripts/install-deps.sh"
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j2 --target velmorant velmorant_example_sender
fi

# ---------------------------------------------------------------- scratch
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmorant-scale.XXXXXX")
nginx_pid=
daemon_pid=
cleanup() {
  if [ -n "$daemon_pid" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$daemon_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$daemon_pid" 2>/dev/null || true
  fi
  if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# A copy of the program and the plug-in: a build meanwhile cannot swap them.
cp "$velmorant" "$tmp/velmorant"
cp "$sender_so" "$tmp/sender.so"
velmorant=$tmp/velmorant
sender_so=$tmp/sender.so
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# Writes every page with the prices of round $1.
write_pages() {
  awk -v n="$count" -v round="$1" -v size="$page_size" -v dir="$tmp/www" 'BEGIN {
    filler = "";
    while (length(filler) < size) filler = filler "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
    for (i = 1; i <= n; i++) {
      head = sprintf("<!DOCTYPE html><html><head><title>Item %d</title></head><body><h1>Item %d</h1><p>", i, i);
      price = sprintf("</p><div><span id=\"price\"><price>%d.%02d</price></span></div><p>", round * 10 + i % 7, i % 100);
      tail = "</p></body></html>\n";
      room = size - length(head) - length(price) - length(tail);
      half = int(room / 2);
      file = sprintf("%s/p%05d.html", dir, i);
      printf "%s%s%s%s%s", head, substr(filler, 1, half), price, substr(filler, 1, room - half), tail > file;
      close(file);
    }
  }'
}

# ---------------------------------------------------------------- nginx
mkdir -p "$tmp/www" "$tmp/nginx"
chmod 755 "$tmp"  # nginx serves as an unprivileged user
write_pages 0
temp_paths="client_body_temp_path $tmp/nginx/body;"
for m in proxy fastcgi uwsgi scgi; do
  if ! "$nginx_bin" -V 2>&1 | grep -q -- "--without-http_${m}_module"; then
    temp_paths+=" ${m}_temp_path $tmp/nginx/$m;"
  fi
done
start_nginx() {
  cat >"$tmp/nginx/nginx.conf" <<EOF
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log warn;
events { worker_connections 4096; }
http {
  types { text/html html; }
  default_type text/html;
  log_format bench '\$status \$body_bytes_sent';
  access_log $tmp/nginx/access.log bench buffer=256k flush=1s;
  $temp_paths
  etag off;
  if_modified_since off;
  max_ranges 0;
  gzip off;
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$1;
    root $tmp/www;
    location / { add_header Cache-Control no-store; }
  }
}
EOF
  "$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" 2>>"$tmp/nginx/start.log"
}
port=
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 30000))
  if start_nginx "$candidate"; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "nginx did not start:"; cat "$tmp/nginx/start.log"; exit 1; }
for _ in $(seq 50); do [ -s "$tmp/nginx/nginx.pid" ] && break; sleep 0.1; done
nginx_pid=$(cat "$tmp/nginx/nginx.pid")
base="http://127.0.0.1:$port"
code=$(curl -s -o /dev/null -w '%{http_code}' "$base/p00001.html")
[ "$code" = 200 ] || { echo "nginx answers \"$code\""; exit 1; }
served() { kill -USR1 "$nginx_pid"; sleep 0.3; wc -l <"$tmp/nginx/access.log"; }

# ---------------------------------------------------------------- notifications
ui_port=$((20000 + RANDOM % 30000))
make_home() {  # $1 home
  mkdir -p "$1"
  cat >"$1/registry.ini" <<EOF
[HKEY_LOCAL_MACHINE\\Software\\Velmorant\\settings]
threadAmount=$threads
uiPort=$ui_port
EOF
  printf '<Dll_Entry>\r\n\t<Type>send</Type>\r\n\t<UniqueId>%s</UniqueId>\r\n\t<Path>%s</Path>\r\n</Dll_Entry>\r\n' \
    "$sender_key" "$sender_so" >"$1/plugin.xml"
}
vlm() {  # $1 home, then the arguments
  local home=$1; shift
  VELMORANT_HOME=$home VELMORANT_REGISTRY=$home/registry.ini XDG_CONFIG_HOME=$home/config \
    XDG_DATA_HOME=$home/share XDG_RUNTIME_DIR=$home/run "$velmorant" "$@"
}
sender_key=0E3B5F7A-9C2D-4B61-A8E4-5F0D2C7B9A13
url_key=B83CDF21-1CBC-42b9-B1DC-DC6811FC2FDB
builder_key=5C4DA423-0541-41fe-82A4-1A122262868D
popup_key=A8057681-577F-4c27-BC70-69EE8EF7E0E7
none_sender_key=28386055-E85B-4273-8278-50292F43CCAA
alerts=$tmp/alerts.txt
# Every notification file, in one pass: page n, every minute, one test of
# three kinds (the price changed, a keyword, the price above 1) and one sender
# of two (a file, a pop-up). Configurations nest escaped ("<" as "<>").
make_alert_files() {  # $1 folder
  awk -v n="$count" -v base="$base" -v dir="$1" -v alerts="$alerts" -v url_key="$url_key" \
      -v builder_key="$builder_key" -v sender_key="$sender_key" -v popup_key="$popup_key" \
      -v none_key="$none_sender_key" '
    function esc(t) { gsub(/</, "<>", t); return t }
    function slot(key, conf) { return "<plugin_key>" key "</plugin_key><configuration>" esc(conf) "</configuration>" }
    function test(type, tag, value) {
      return "<test><test_type>" type "</test_type><test_tag>" tag "</test_tag><test_value>" value "</test_value><test_not>0</test_not></test>"
    }
    BEGIN {
      for (i = 1; i <= n; i++) {
        url = sprintf("<url>%s/p%05d.html</url><user></user><password></password><type>0</type><post_data></post_data>", base, i);
        if (i % 3 == 0) t = test(4, "price", ""); else if (i % 3 == 1) t = test(1, "", "Item"); else t = test(32, "price", "1");
        send = (i % 2 == 0) ? slot(sender_key, "<path>" alerts "</path>") : slot(popup_key, "");
        file = sprintf("%s/a%05d.vlm", dir, i);
        printf "<alert_config>\r\n<name>Page %05d</name>\r\n<information_source>%s</information_source>\r\n<conditions><query_frequency>1</query_frequency>%s</conditions>\r\n<format>%s</format>\r\n<send>%s</send><nodefault>1</nodefault>\r\n<fail_notice_config>%s</fail_notice_config>\r\n</alert_config>\r\n", \
          i, slot(url_key, url), t, slot(builder_key, "<msg>Price <>price></msg><rep>0</rep>"), send, slot(none_key, "") > file;
        close(file);
      }
    }'
}

big=$tmp/big
little=$tmp/little
make_home "$big"
mkdir -p "$big/run" "$tmp/import" && chmod 700 "$big/run"
echo "making $count notifications..."
make_alert_files "$tmp/import"
# Imports are one process each; the first alone, as it makes the
# installation's key, then two at a time.
vlm "$big" "$tmp/import/a00001.vlm" SILENT_MODE_START >/dev/null
rm "$tmp/import/a00001.vlm"
find "$tmp/import" -name 'a*.vlm' -print0 |
  xargs -0 -P 2 -I{} env VELMORANT_HOME="$big" VELMORANT_REGISTRY="$big/registry.ini" \
    XDG_CONFIG_HOME="$big/config" XDG_DATA_HOME="$big/share" XDG_RUNTIME_DIR="$big/run" \
    "$velmorant" {} SILENT_MODE_START >/dev/null
imported=$(vlm "$big" --list | wc -l)
[ "$imported" -eq "$count" ] || { echo "imported $imported of $count notifications"; exit 1; }
# The first 1,000 pages' notifications, in a home of their own (same key).
make_home "$little"
mkdir -p "$little/run" "$little/db" && chmod 700 "$little/run"
cp "$big/registry.ini" "$little/registry.ini"  # the installation's key
vlm "$big" --list | awk -F'\t' -v n="$small" '{ split($2, w, " "); if (w[2] + 0 <= n) print $1 }' |
  while read -r id; do cp "$big/db/alert_$id.pts" "$little/db/"; done

# ---------------------------------------------------------------- rivals
urls_of() {  # $1 count: the first pages
  for n in $(seq "$1"); do printf '%s/p%05d.html\n' "$base" "$n"; done
}
sizes=("$small")
[ "$count" = "$small" ] || sizes+=("$count")
for size in "${sizes[@]}"; do
  urls_of "$size" | awk '{ printf "url = \"%s\"\noutput = \"/dev/null\"\n", $0 }' >"$tmp/curl$size.list"
  mkdir -p "$tmp/uw$size/home"
  urls_of "$size" | awk '{ printf "---\nname: u%d\nurl: %s\nfilter:\n  - element-by-id: price\n", NR, $0 }' \
    >"$tmp/uw$size/urls.yaml"
done
curl_run() { curl -s --no-progress-meter -Z --parallel-max 8 -K "$tmp/curl$1.list"; }
urlwatch_run() {
  HOME=$tmp/uw$1/home urlwatch --urls "$tmp/uw$1/urls.yaml" --config "$tmp/uw$1/config.yaml" \
    --hooks "$tmp/uw$1/hooks.py" --cache "$tmp/uw$1/cache.db"
}
velmorant_run() {
  if [ "$1" = "$small" ]; then vlm "$little" --run all; else vlm "$big" --run all; fi
}

export tmp small little big velmorant
export -f vlm velmorant_run curl_run urlwatch_run

# time_it NAME FUNCTION ARG: appends "wall cpu peak_kb" to $tmp/NAME.times;
# the peak is that of the biggest process.
time_it() {
  local name=$1; shift
  /usr/bin/time -f '%e %U %S %M' -o "$tmp/$name.time" bash -c '"$@"' _ "$@" >/dev/null \
    2>"$tmp/$name.err" || true
  awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$tmp/$name.time" >>"$tmp/$name.times"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col_median() { cut -d' ' -f"$2" "$tmp/$1.times" | median; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
echo "warm-up round (untimed)..."
for size in "${sizes[@]}"; do
  velmorant_run "$size" >/dev/null 2>&1
  curl_run "$size" >/dev/null 2>&1
  [ "$with_urlwatch" = 0 ] || urlwatch_run "$size" >/dev/null 2>&1 || true
done
for r in $(seq "$rounds"); do
  write_pages "$r"
  sync
  for size in "${sizes[@]}"; do
    time_it "v$size" velmorant_run "$size"
    time_it "c$size" curl_run "$size"
    [ "$with_urlwatch" = 0 ] || time_it "u$size" urlwatch_run "$size"
  done
  echo "round $r done"
done

echo
echo "check cycle (medians of $rounds round(s); wall s, cpu s, peak RSS MB):"
for size in "${sizes[@]}"; do
  for who in v c u; do
    [ -f "$tmp/$who$size.times" ] || continue
    case $who in v) label="velmorant --run all" ;; c) label="curl -Z --parallel-max 8" ;; u) label="urlwatch" ;; esac
    printf '  %6d pages  %-26s %8s %8s %8.1f\n' "$size" "$label" "$(col_median "$who$size" 1)" \
      "$(col_median "$who$size" 2)" "$(echo "$(col_median "$who$size" 3) / 1024" | bc -l)"
  done
  awk -v vw="$(col_median "v$size" 1)" -v cw="$(col_median "c$size" 1)" 'BEGIN {
    printf "  %6d pages  velmorant / curl wall %.2fx (goal at most 2x)\n", '"$size"', (cw > 0 ? vw / cw : 0) }'
  if [ -f "$tmp/u$size.times" ]; then
    awk -v vw="$(col_median "v$size" 1)" -v vc="$(col_median "v$size" 2)" -v vm="$(col_median "v$size" 3)" \
        -v uw="$(col_median "u$size" 1)" -v uc="$(col_median "u$size" 2)" -v um="$(col_median "u$size" 3)" 'BEGIN {
      printf "  %6d pages  urlwatch / velmorant wall %.1fx, cpu %.1fx (goal 20x), peak memory %.1fx (goal 5x)\n",
        '"$size"', (vw > 0 ? uw / vw : 0), (vc > 0 ? uc / vc : 0), (vm > 0 ? um / vm : 0) }'
  fi
done

# ---------------------------------------------------------------- the daemon
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
start_daemon() {  # sets daemon_pid and started (seconds from exec to the main window)
  : >"$tmp/daemon.out"
  local t0 t1
  t0=$(date +%s.%N)
  # exec: the pid is the program's own, for its RSS.
  (exec env VELMORANT_HOME="$big" VELMORANT_REGISTRY="$big/registry.ini" XDG_CONFIG_HOME="$big/config" \
    XDG_DATA_HOME="$big/share" XDG_RUNTIME_DIR="$big/run" "$velmorant") >"$tmp/daemon.out" 2>"$tmp/daemon.err" &
  daemon_pid=$!
  for _ in $(seq 6000); do
    grep -q '^Main window: ' "$tmp/daemon.out" && break
    kill -0 "$daemon_pid" 2>/dev/null || { echo "the daemon ended:"; cat "$tmp/daemon.err"; exit 1; }
    sleep 0.005
  done
  t1=$(date +%s.%N)
  started=$(echo "$t1 - $t0" | bc -l)
}
stop_daemon() {  # sets stopped (seconds)
  local t0 t1
  t0=$(date +%s.%N)
  vlm "$big" --quit >/dev/null
  wait "$daemon_pid" || true
  t1=$(date +%s.%N)
  daemon_pid=
  stopped=$(echo "$t1 - $t0" | bc -l)
}

# Every notification ran in the rounds just now: none is due for a minute.
: >"$tmp/startup.times"
for _ in 1 2 3; do
  start_daemon
  echo "$started" >>"$tmp/startup.times"
  [ "$(wc -l <"$tmp/startup.times")" = 3 ] || stop_daemon
done
sleep 5
idle_rss=$(rss_kb "$daemon_pid")

# The list page: the entry address sets the token's cookie.
entry=$(sed -n 's/^Main window: //p' "$tmp/daemon.out")
curl -s -o /dev/null -c "$tmp/jar" -b "$tmp/jar" -L "$entry"
list_page() { curl -s -o "$tmp/list.html" -b "$tmp/jar" -w '%{time_total}\n' "http://127.0.0.1:$ui_port/"; }

echo
echo "load run: every notification every minute, ${run_seconds} s, RSS every 10 s..."
served_before=$(served)
t_begin=$(date +%s.%N)
: >"$tmp/rss.samples"
: >"$tmp/list.times"
for i in $(seq 0 10 "$run_seconds"); do
  [ "$i" = 0 ] || sleep 10
  echo "$i $(rss_kb "$daemon_pid")" >>"$tmp/rss.samples"
  list_page >>"$tmp/list.times"
done
t_end=$(date +%s.%N)
served_after=$(served)
stop_daemon
listed=$(grep -o 'Page [0-9]*' "$tmp/list.html" | sort -u | wc -l)

runs_per_s=$(echo "($served_after - $served_before) / ($t_end - $t_begin)" | bc -l)
# Slope after the warm-up (the first third of the run, at least a minute).
warm=$((run_seconds / 3 < 60 ? 60 : run_seconds / 3))
slope=$(awk -v warm="$warm" '$1 >= warm { n++; x += $1; y += $2; xx += $1 * $1; xy += $1 * $2 }
  END { if (n < 2) { print "n/a"; exit } d = n * xx - x * x; printf "%.1f", (d > 0 ? (n * xy - x * y) / d * 60 : 0) }' \
  "$tmp/rss.samples")

echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "daemon with $count notifications, threadAmount=$threads:"
printf '  start-up (median of 3)      %.3f s   (goal < 0.5 s)\n' "$(median <"$tmp/startup.times")"
printf '  idle RSS                    %.1f MB  (goal < 64 MB)\n' "$(echo "$idle_rss / 1024" | bc -l)"
printf '  runs per second             %.0f\n' "$runs_per_s"
printf '  RSS at the end              %.1f MB\n' "$(echo "$(tail -1 "$tmp/rss.samples" | cut -d' ' -f2) / 1024" | bc -l)"
printf '  RSS slope after %3d s        %s KB/min (goal ~0)\n' "$warm" "$slope"
printf '  list page (median)          %.3f s   (goal < 0.1 s; %d notifications listed)\n' \
  "$(median <"$tmp/list.times")" "$listed"
printf '  stop (final checkpoint)     %.3f s\n' "$stopped"
echo "  RSS samples (s KB): $(tr '\n' ' ' <"$tmp/rss.samples")"
