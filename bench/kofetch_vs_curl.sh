#!/usr/bin/env bash
# kofetch beside curl on one loopback nginx, in one run: 1 GiB to /dev/null (with the library's
# default receive buffer and with kofetch's own), raw recv loops as the floor (blocking, and
# reading the way kofetch does: MSG_DONTWAIT, poll when nothing is there, each piece written to
# standard output), peak memory, 1000 requests for 1 KiB over one kept-alive connection, and a
# 100 MiB chunked body. Each case runs ROUNDS times, the cases interleaved (every other round in
# reverse order); the medians of wall and CPU time (user + system) and their ratios are printed
# at the end, beside the CPU model.
#
#   bench/kofetch_vs_curl.sh [BUILD_DIR]      # BUILD_DIR holds tools/kofetch/kofetch (Release)
#   ROUNDS=7 bench/kofetch_vs_curl.sh build/release
#   BEFORE=old/kofetch ROUNDS=15 ...           # also that kofetch's 1 GiB, 1000 requests and
#                                              # 100 MiB chunked body, in the same rounds
#
# Needs nginx, curl, a C compiler and /usr/bin/time. Only 127.0.0.1 is used; the nginx started
# here is stopped by its process id.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_nginx.sh"
kofetch=$(kofetch_in "${1:-$here/../build/release}")
rounds=${ROUNDS:-5}
need_tools nginx curl cc /usr/bin/time

make_work_dir plain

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
add_case kofetch_1g_256k "$kofetch" -s --buffer-size 256K "$base/1g.bin"
[ -n "${BEFORE:-}" ] && add_case before_1g_default "$BEFORE" -s "$base/1g.bin"
add_case kofetch_100m "$kofetch" -s "$base/100m.bin"
add_case raw_recv_256k "$work/raw_recv" 127.0.0.1 "$port" /1g.bin 262144
add_case raw_nonblocking_256k "$work/raw_recv" 127.0.0.1 "$port" /1g.bin 262144 nonblocking
add_case raw_recv_32k "$work/raw_recv" 127.0.0.1 "$port" /1g.bin 32768
add_case raw_poll_recv_32k "$work/raw_recv" 127.0.0.1 "$port" /1g.bin 32768 poll
add_case curl_1000x1k curl -s "${urls_1k[*]}"
add_case kofetch_1000x1k "$kofetch" -s "${urls_1k[*]}"
add_case curl_chunked_100m curl -s "$base/chunked/100m.bin"
add_case kofetch_chunked_100m "$kofetch" -s "$base/chunked/100m.bin"
if [ -n "${BEFORE:-}" ]; then
    add_case before_1000x1k "$BEFORE" -s "${urls_1k[*]}"
    add_case before_chunked_100m "$BEFORE" -s "$base/chunked/100m.bin"
fi

# nginx's own CPU time so far (user + system), in clock ticks.
nginx_ticks() { awk '{ print $14 + $15 }' "/proc/$nginx_pid/stat"; }

# Each run appends "name seconds peak_kib cpu_seconds sleeps nginx_seconds" to the results: the
# client's CPU time (user + system), how often it slept (voluntary context switches), and the
# CPU time nginx spent meanwhile, which is what the wall time of a 1 GiB fetch follows here.
results=$work/results
tick=$(getconf CLK_TCK)
run_case() {
    local name=$1 start end peak user system sleeps before
    before=$(nginx_ticks)
    start=$(date +%s%N)
    # shellcheck disable=SC2086  # the command is a word list on purpose
    /usr/bin/time -f "%M %U %S %w" -o "$work/usage" ${case_command[$name]} > /dev/null
    end=$(date +%s%N)
    read -r peak user system sleeps < "$work/usage"
    echo "$name $(( (end - start) / 1000 ))e-6 $peak $(awk -v u="$user" -v s="$system" \
        'BEGIN { print u + s }') $sleeps $(awk -v t="$(( $(nginx_ticks) - before ))" -v hz="$tick" \
        'BEGIN { print t / hz }')" >> "$results"
}

# Sizes first, so a wrong body cannot pass as fast.
check_size() {
    local got
    got=$("$kofetch" -s -o /dev/null -w '%{size_download}' "$1")
    [ "$got" = "$2" ] || { echo "kofetch got $got bytes of $1, not $2" >&2; exit 1; }
}
check_size "$base/1g.bin" $((1024 * 1024 * 1024))
check_size "$base/chunked/100m.bin" $((100 * 1024 * 1024))

describe_machine
echo "nginx on 127.0.0.1:$port, $rounds rounds"
run_rounds "$rounds"

seconds() { median "$1" 2; }
peak() { median "$1" 3; }
cpu() { median "$1" 4; }
sleeps() { median "$1" 5; }
nginx_cpu() { median "$1" 6; }
gbps() { awk -v b="$2" -v s="$(seconds "$1")" 'BEGIN { printf "%.2f GB/s", b / s / 1e9 }'; }

gib=$((1024 * 1024 * 1024))
echo
echo "medians: wall time, CPU time (user + system), sleeps, nginx's CPU time, peak resident KiB, rate"
for name in "${cases[@]}"; do
    printf "%-22s %7.3f s  %5.3f s CPU  %6s sleeps  nginx %5.2f s  %6s KiB" "$name" \
        "$(seconds "$name")" "$(cpu "$name")" "$(sleeps "$name")" "$(nginx_cpu "$name")" "$(peak "$name")"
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
echo "kofetch --buffer-size 256K / raw recv 256 KiB (throughput, target >= 0.95): $(ratio raw_recv_256k kofetch_1g_256k)"
echo "kofetch default / raw recv 256 KiB (throughput, target >= 0.9):  $(ratio raw_recv_256k kofetch_1g_default)"
echo "kofetch --buffer-size 256K / raw nonblocking 256 KiB (throughput): $(ratio raw_nonblocking_256k kofetch_1g_256k)"
echo "kofetch --buffer-size 256K / raw recv 32 KiB (throughput):         $(ratio raw_recv_32k kofetch_1g_256k)"
if [ -n "${BEFORE:-}" ]; then
    echo "kofetch default / BEFORE's, 1 GiB (wall):                        $(ratio kofetch_1g_default before_1g_default)"
    echo "kofetch / BEFORE's, 1000 x 1 KiB (wall):                         $(ratio kofetch_1000x1k before_1000x1k)"
    echo "kofetch / BEFORE's, 100 MiB chunked (wall):                      $(ratio kofetch_chunked_100m before_chunked_100m)"
fi
echo "kofetch 1000 x 1 KiB / curl (wall, target <= 1.0):               $(ratio kofetch_1000x1k curl_1000x1k)"
echo "kofetch 100 MiB chunked / curl (wall, target <= 1.0):            $(ratio kofetch_chunked_100m curl_chunked_100m)"
echo "peak KiB kofetch default 1 GiB - curl 1 GiB (target <= 2048):    $(( $(peak kofetch_1g_default) - $(peak curl_1g) ))"
echo "peak KiB kofetch 1 GiB - kofetch 100 MiB (flat: near 0):         $(( $(peak kofetch_1g_default) - $(peak kofetch_100m) ))"
