#!/usr/bin/env bash
# kofetch beside curl on one loopback nginx, in one run: 1 GiB to /dev/null (with the library's
# default receive buffer and with kofetch's own), a raw recv loop as the floor, peak memory, 1000
# requests for 1 KiB over one kept-alive connection, and a 100 MiB chunked body. Each case runs
# ROUNDS times, the cases interleaved; the medians and their ratios are printed at the end.
#
#   bench/kofetch_vs_curl.sh [BUILD_DIR]      # BUILD_DIR holds tools/kofetch/kofetch (Release)
#   ROUNDS=7 bench/kofetch_vs_curl.sh build/release
#
# Needs nginx, curl, a C compiler and /usr/bin/time. Only 127.0.0.1 is used; the nginx started
# here is stopped by its process id.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_nginx.sh"
kofetch=$(kofetch_in "${1:-$here/../build/release}")
rounds=${ROUNDS:-5}
need_tools nginx curl cc /usr/bin/time

work=$(mktemp -d /tmp/ko-bench-XXXXXX)
cleanup() {
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2> /dev/null || true; wait "$nginx_pid" 2> /dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# --- The server and its files. ---
mkdir -p "$work/www" "$work/temp"
truncate -s 1G "$work/www/1g.bin"
head -c 1024 /dev/urandom > "$work/www/1k.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$work/www/100m.bin"
port=$(free_port)
start_nginx "$work" 64 "$port" << EOF
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
        # A filter that never matches drops the length, so the file goes out in chunks.
        location /chunked/ {
            alias $work/www/;
            sub_filter 'no-such-text-in-random-bytes' '';
            sub_filter_types *;
        }
    }
EOF

cc -O2 -o "$work/raw_recv" "$here/kofetch_raw_recv.c"

base=http://127.0.0.1:$port
urls_1k=()
for _ in $(seq 1000); do urls_1k+=("$base/1k.bin"); done

# --- The cases: name, then the command. Output goes to /dev/null. ---
declare -A case_command
cases=()
add_case() { cases+=("$1"); shift; case_command[${cases[-1]}]="$*"; }
add_case curl_1g curl -s "$base/1g.bin"
add_case kofetch_1g_32k "$kofetch" -s --buffer-size 32K "$base/1g.bin"
add_case kofetch_1g_default "$kofetch" -s "$base/1g.bin"
add_case kofetch_100m "$kofetch" -s "$base/100m.bin"
add_case raw_recv_256k "$work/raw_recv" 127.0.0.1 "$port" /1g.bin 262144
add_case raw_poll_recv_32k "$work/raw_recv" 127.0.0.1 "$port" /1g.bin 32768 poll
add_case curl_1000x1k curl -s "${urls_1k[*]}"
add_case kofetch_1000x1k "$kofetch" -s "${urls_1k[*]}"
add_case curl_chunked_100m curl -s "$base/chunked/100m.bin"
add_case kofetch_chunked_100m "$kofetch" -s "$base/chunked/100m.bin"

# Each run appends "name seconds peak_kib" to the results.
results=$work/results
run_case() {
    local name=$1 start end
    start=$(date +%s%N)
    # shellcheck disable=SC2086  # the command is a word list on purpose
    /usr/bin/time -f "%M" -o "$work/rss" ${case_command[$name]} > /dev/null
    end=$(date +%s%N)
    echo "$name $(( (end - start) / 1000 ))e-6 $(cat "$work/rss")" >> "$results"
}

# Sizes first, so a wrong body cannot pass as fast.
check_size() {
    local got
    got=$("$kofetch" -s -o /dev/null -w '%{size_download}' "$1")
    [ "$got" = "$2" ] || { echo "kofetch got $got bytes of $1, not $2" >&2; exit 1; }
}
check_size "$base/1g.bin" $((1024 * 1024 * 1024))
check_size "$base/chunked/100m.bin" $((100 * 1024 * 1024))

echo "nginx on 127.0.0.1:$port, $rounds rounds, load: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$rounds"); do
    for name in "${cases[@]}"; do run_case "$name"; done
    echo "round $round done"
done

median() { # name column
    awk -v n="$1" -v c="$2" '$1 == n { print $c + 0 }' "$results" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
seconds() { median "$1" 2; }
peak() { median "$1" 3; }
gbps() { awk -v b="$2" -v s="$(seconds "$1")" 'BEGIN { printf "%.2f GB/s", b / s / 1e9 }'; }
ratio() { awk -v a="$(seconds "$1")" -v b="$(seconds "$2")" 'BEGIN { printf "%.3f", a / b }'; }

gib=$((1024 * 1024 * 1024))
echo
echo "median wall time, throughput, peak resident KiB"
for name in "${cases[@]}"; do
    printf "%-22s %9.3f s  %6s KiB" "$name" "$(seconds "$name")" "$(peak "$name")"
    case $name in
        *_100m) printf "  %s" "$(gbps "$name" $((100 * 1024 * 1024)))" ;;
        *_1g*|raw_*) printf "  %s" "$(gbps "$name" $gib)" ;;
        *1000x1k) awk -v s="$(seconds "$name")" 'BEGIN { printf "  %.0f requests/s", 1000 / s }' ;;
    esac
    echo
done
echo
echo "kofetch 1 GiB, 32 KiB buffer / curl (wall, target <= 1.0):      $(ratio kofetch_1g_32k curl_1g)"
echo "kofetch 1 GiB, default buffer / curl (wall):                     $(ratio kofetch_1g_default curl_1g)"
echo "kofetch default / raw recv 256 KiB (throughput, target >= 0.85): $(ratio raw_recv_256k kofetch_1g_default)"
echo "kofetch 1000 x 1 KiB / curl (wall, target <= 1.0):               $(ratio kofetch_1000x1k curl_1000x1k)"
echo "kofetch 100 MiB chunked / curl (wall, target <= 1.0):            $(ratio kofetch_chunked_100m curl_chunked_100m)"
echo "peak KiB kofetch default 1 GiB - curl 1 GiB (target <= 2048):    $(( $(peak kofetch_1g_default) - $(peak curl_1g) ))"
echo "peak KiB kofetch 1 GiB - kofetch 100 MiB (flat: near 0):         $(( $(peak kofetch_1g_default) - $(peak kofetch_100m) ))"
