#!/usr/bin/env bash
# End-to-end HTTP benchmark: 1,000 notifications polling 1,000 local pages.
#
# nginx (our own configuration in a temporary folder) serves 1,000 pages of
# 20 KB on 127.0.0.1. Each round changes every page's price, then measures,
# side by side:
#   (a) velmorant --run all: 1,000 notifications, each gathering one page,
#       extracting its tagged price, testing it for a change and delivering
#       the alert to a file through the example sender plug-in;
#   (b) urlwatch (Debian's): one job per page with an element-by-id filter,
#       reporting to stdout;
#   (c) one curl process fetching the pages with 8 parallel transfers;
#   (d) the status journal's effect: `velmorant --run all` handed to a
#       running instance, whose statuses go to the journal (one append per
#       batch) and reach the status files at its checkpoint, where (a), a
#       process of its own, writes them into the files as it ends. The pages
#       change again before (d), so that it delivers as (a) does; the
#       instance's stop, which writes the statuses in, is timed apart.
# One untimed round fills the caches and histories; the timed rounds follow,
# and the medians of wall time and CPU time (user+sys) are reported.
#
# Usage: bench/http_bench.sh [BUILD_DIR]     (default: $BUILD_DIR or <repo>/build)
# Environment: PAGES (1000), ROUNDS (5), THREADS (threadAmount, 8: as many
#              transfers at once as curl's), KEEP=1 keeps the temporary folder.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build}}
pages=${PAGES:-1000}
rounds=${ROUNDS:-5}
threads=${THREADS:-8}
page_size=20480

# ---------------------------------------------------------------- packages
need=()
have() { dpkg -s "$1" 2>/dev/null | grep -q '^Status: install ok installed'; }
have nginx-light || have nginx || have nginx-core || have nginx-full || need+=(nginx)
have urlwatch || need+=(urlwatch)
have curl || need+=(curl)
if [ ${#need[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  # The light nginx is enough; newer releases only have the full one.
  for i in "${!need[@]}"; do
    if [ "${need[$i]}" = nginx ] && apt-cache show nginx-light >/dev/null 2>&1; then
      need[$i]=nginx-light
    fi
  done
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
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
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmorant-http-bench.XXXXXX")
nginx_pid=
cleanup() {
  if [ -n "${daemon_pid:-}" ] && kill -0 "$daemon_pid" 2>/dev/null; then
    kill -TERM "$daemon_pid" 2>/dev/null || true
    wait "$daemon_pid" 2>/dev/null || true
  fi
  if [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Everything is local: no proxy may stand in between.
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

# Writes every page with the prices of round $1.
write_pages() {
  awk -v n="$pages" -v round="$1" -v size="$page_size" -v dir="$tmp/www" 'BEGIN {
    filler = "";
    while (length(filler) < size) filler = filler "Lorem ipsum dolor sit amet, consectetur adipiscing elit. ";
    for (i = 1; i <= n; i++) {
      head = sprintf("<!DOCTYPE html><html><head><title>Item %d</title></head><body><h1>Item %d</h1><p>", i, i);
      price = sprintf("</p><div><span id=\"price\"><price>%d.%02d</price></span></div><p>", round * 10 + i % 7, i % 100);
      tail = "</p></body></html>\n";
      room = size - length(head) - length(price) - length(tail);
      half = int(room / 2);
      file = sprintf("%s/p%04d.html", dir, i);
      printf "%s%s%s%s%s", head, substr(filler, 1, half), price, substr(filler, 1, room - half), tail > file;
      close(file);
    }
  }'
}

# ---------------------------------------------------------------- nginx
mkdir -p "$tmp/www" "$tmp/nginx"
# nginx started by root serves as an unprivileged user: the pages must be
# readable on the way down.
chmod 755 "$tmp"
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
events { worker_connections 2048; }
http {
  types { text/html html; }
  default_type text/html;
  log_format bench '\$status \$body_bytes_sent';
  access_log $tmp/nginx/access.log bench buffer=256k;
  $temp_paths
  # Every answer a full 200: no validators, no ranges, no compression.
  etag off;
  if_modified_since off;
  max_ranges 0;
  gzip off;
  sendfile on;
  keepalive_requests 100000;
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
code=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "$base/p0001.html")
[ "$code" = "200 $page_size" ] || { echo "nginx answers \"$code\""; exit 1; }

# ---------------------------------------------------------------- velmorant
home=$tmp/home
mkdir -p "$home" "$tmp/run" "$tmp/import"
chmod 700 "$tmp/run"
vlm() {
  VELMORANT_HOME=$home VELMORANT_REGISTRY=$home/registry.ini XDG_CONFIG_HOME=$home/config \
    XDG_DATA_HOME=$home/share XDG_RUNTIME_DIR=$tmp/run "$velmorant" "$@"
}
cat >"$home/registry.ini" <<EOF
[HKEY_LOCAL_MACHINE\\Software\\Velmorant\\settings]
threadAmount=$threads
EOF
sender_key=0E3B5F7A-9C2D-4B61-A8E4-5F0D2C7B9A13
printf '<Dll_Entry>\r\n\t<Type>send</Type>\r\n\t<UniqueId>%s</UniqueId>\r\n\t<Path>%s</Path>\r\n</Dll_Entry>\r\n' \
  "$sender_key" "$sender_so" >"$home/plugin.xml"

url_key=B83CDF21-1CBC-42b9-B1DC-DC6811FC2FDB
none_format_key=7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5
builder_key=5C4DA423-0541-41fe-82A4-1A122262868D
none_sender_key=28386055-E85B-4273-8278-50292F43CCAA
alerts=$tmp/alerts.txt
esc() { printf '%s' "$1" | sed 's/</<>/g'; }
slot() { printf '<plugin_key>%s</plugin_key><configuration>%s</configuration>' "$1" "$(esc "$2")"; }

# One notification file; $1 page number, $2 extraction mode.
alert_file() {
  local n=$1 mode=$2 url conditions format check=""
  url="<url>$base/p$(printf %04d "$n").html</url><user></user><password></password><type>0</type><post_data></post_data>"
  conditions=""
  # The template "Price <price>", escaped inside the builder's configuration.
  format=$(slot "$builder_key" "<msg>Price <>price></msg><rep>0</rep>")
  case $mode in
    test)  # change test of type 4 on the tag, then the message from the price
      conditions="<conditions><query_frequency>10</query_frequency><test><test_type>4</test_type><test_tag>price</test_tag><test_value></test_value><test_not>0</test_not></test></conditions>" ;;
    format)  # the message is the price; the duplicate check finds changes
      check="<duplicate_check>1</duplicate_check>" ;;
  esac
  printf '<alert_config>\r\n<name>Price %04d</name>%s\r\n<information_source>%s</information_source>\r\n%s\r\n<format>%s</format>\r\n<send>%s</send><nodefault>1</nodefault>\r\n<fail_notice_config>%s</fail_notice_config>\r\n</alert_config>\r\n' \
    "$n" "$check" "$(slot "$url_key" "$url")" "$conditions" "$format" \
    "$(slot "$sender_key" "<path>$alerts</path>")" "$(slot "$none_sender_key" "")"
}

# Which extraction the program offers now: a change test of type 4 needs the
# built-in tests; otherwise the message builder extracts the price and the
# duplicate check stands in for the change test.
alert_file 1 test >"$tmp/import/probe.vlm"
vlm "$tmp/import/probe.vlm" SILENT_MODE_START >/dev/null
probe_id=$(vlm --list | cut -f1)
vlm --run "$probe_id" >/dev/null
probe_log=$(cat "$home/log/$probe_id"*.log)
mode=test
if grep -q 'built-in test type 4 is not available' <<<"$probe_log"; then mode=format; fi
if grep -q 'Unable to build the alert message' <<<"$probe_log"; then
  echo "The message builder is not available: the price cannot be extracted." >&2
  exit 1
fi
rm -f "$home/db/alert_$probe_id".pts* "$home/log/$probe_id"*.log "$alerts"

for n in $(seq "$pages"); do alert_file "$n" "$mode" >"$tmp/import/a$n.vlm"; done
# Imports are one process each; two at a time.
find "$tmp/import" -name 'a*.vlm' -print0 |
  xargs -0 -P 2 -I{} env VELMORANT_HOME="$home" VELMORANT_REGISTRY="$home/registry.ini" \
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/share" XDG_RUNTIME_DIR="$tmp/run" \
    "$velmorant" {} SILENT_MODE_START >/dev/null
imported=$(vlm --list | wc -l)
[ "$imported" -eq "$pages" ] || { echo "imported $imported of $pages notifications"; exit 1; }

# ---------------------------------------------------------------- urlwatch
uw=$tmp/urlwatch
mkdir -p "$uw/home"
for n in $(seq "$pages"); do
  printf -- '---\nname: p%04d\nurl: %s/p%04d.html\nfilter:\n  - element-by-id: price\n' "$n" "$base" "$n"
done >"$uw/urls.yaml"
urlwatch_run() {
  HOME=$uw/home urlwatch --urls "$uw/urls.yaml" --config "$uw/config.yaml" \
    --hooks "$uw/hooks.py" --cache "$uw/cache.db"
}

# ---------------------------------------------------------------- curl
for n in $(seq "$pages"); do
  printf 'url = "%s/p%04d.html"\noutput = "/dev/null"\n' "$base" "$n"
done >"$tmp/curl.list"
curl_run() { curl -s --no-progress-meter -Z --parallel-max 8 -K "$tmp/curl.list"; }

# ---------------------------------------------------------------- rounds
# time_it NAME COMMAND...: appends "wall cpu" to $tmp/NAME.times.
time_it() {
  local name=$1; shift
  local TIMEFORMAT='%R %U %S'
  { time "$@" >"$tmp/$name.out" 2>"$tmp/$name.err"; } 2>"$tmp/$name.time"
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$tmp/$name.time" >>"$tmp/$name.times"
}
check_sent() {  # $1: the run whose output to check
  local sent
  sent=$(grep -c $'\tsent$' "$tmp/$1.out" || true)
  [ "$sent" -eq "$pages" ] || { echo "velmorant ($1) sent $sent of $pages:"; head -3 "$tmp/$1.out"; exit 1; }
}
check_round() {
  local changed
  check_sent d
  changed=$(grep -c '^CHANGED: ' "$tmp/b.out" || true)
  [ "$changed" -eq "$pages" ] || { echo "urlwatch saw $changed of $pages changes:"; head -3 "$tmp/b.out"; exit 1; }
}

# Other work on the machine shows in wall times; say how busy it was.
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
echo "velmorant threadAmount=$threads, extraction by $( [ $mode = test ] && echo 'a change test of type 4 on <price>' || echo 'the message builder and the duplicate check')"
echo "warm-up round (untimed)..."
vlm --run all >/dev/null
urlwatch_run >/dev/null 2>&1 || true
curl_run >/dev/null 2>&1
rm -f "$tmp"/*.times
# The running instance of (d); its pid while it runs.
daemon_pid=
start_daemon() {
  : >"$tmp/daemon.out"
  vlm >"$tmp/daemon.out" 2>&1 &
  daemon_pid=$!
  for _ in $(seq 2000); do
    grep -q '^Velmorant is running' "$tmp/daemon.out" && return 0
    kill -0 "$daemon_pid" 2>/dev/null || { echo "the instance ended:"; cat "$tmp/daemon.out"; exit 1; }
    sleep 0.01
  done
  echo "the instance did not start"; exit 1
}
stop_daemon() { vlm --quit >/dev/null; wait "$daemon_pid" || true; daemon_pid=; }
for r in $(seq "$rounds"); do
  write_pages "$r"
  # The new pages reach the disk before the timed runs: a program that
  # flushes its own files must not pay for writing the script's 20 MB.
  sync
  time_it a vlm --run all
  check_sent a
  # (d): the pages change again, then the instance runs them all.
  write_pages "$((r + 500))"
  sync
  start_daemon
  time_it d vlm --run all
  time_it e stop_daemon
  time_it b urlwatch_run
  time_it c curl_run
  check_round
  echo "round $r: a $(tail -1 "$tmp/a.times")  b $(tail -1 "$tmp/b.times")  c $(tail -1 "$tmp/c.times")  d $(tail -1 "$tmp/d.times")  (wall cpu, s)"
done
delivered=$(wc -l <"$alerts")

# Every answer nginx gave was a full page.
sleep 1
kill -USR1 "$nginx_pid" 2>/dev/null || true  # flushes the access log buffer
sleep 0.5
bad=$(awk -v size="$page_size" '!($1 == 200 && $2 == size)' "$tmp/nginx/access.log" | wc -l)
answers=$(wc -l <"$tmp/nginx/access.log")

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A wall cpu
for t in a b c d e; do
  wall[$t]=$(cut -d' ' -f1 "$tmp/$t.times" | median)
  cpu[$t]=$(cut -d' ' -f2 "$tmp/$t.times" | median)
done

echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$pages pages of $page_size bytes, medians of $rounds rounds; nginx answered $answers requests, $bad of them not a full 200"
echo "alerts delivered by velmorant: $delivered (warm-up included)"
printf '%-46s %10s %10s\n' "" "wall (s)" "cpu (s)"
printf '%-46s %10s %10s\n' "(a) velmorant --run all" "${wall[a]}" "${cpu[a]}"
printf '%-46s %10s %10s\n' "(b) urlwatch" "${wall[b]}" "${cpu[b]}"
printf '%-46s %10s %10s\n' "(c) curl -Z --parallel-max 8" "${wall[c]}" "${cpu[c]}"
printf '%-46s %10s %10s\n' "(d) --run all in the running instance" "${wall[d]}" "${cpu[d]}"
printf '%-46s %10s %10s\n' "    its stop (the journal written in)" "${wall[e]}" "${cpu[e]}"
awk -v aw="${wall[a]}" -v ac="${cpu[a]}" -v bw="${wall[b]}" -v bc="${cpu[b]}" -v dw="${wall[d]}" \
    -v cw="${wall[c]}" -v cc="${cpu[c]}" '
  function r(x, y) { return y > 0 ? x / y : 0 }
  function verdict(ok) { return ok ? "met" : "MISSED" }
  BEGIN {
    printf "urlwatch / velmorant: wall %.1fx, cpu %.1fx (goal 20x: %s)\n", r(bw, aw), r(bc, ac),
           verdict(r(bw, aw) >= 20 && r(bc, ac) >= 20);
    printf "velmorant / curl:     wall %.2fx, cpu %.2fx (goal at most 2x: %s)\n", r(aw, cw), r(ac, cc),
           verdict(r(aw, cw) <= 2 && r(ac, cc) <= 2);
    printf "the journal: --run all in the instance takes %.2fx the wall time of its own process\n", r(dw, aw);
  }'
[ "$bad" -eq 0 ] || { echo "nginx gave answers other than full 200s"; exit 1; }
