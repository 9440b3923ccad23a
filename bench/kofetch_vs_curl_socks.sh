#!/usr/bin/env bash
# kofetch beside curl through one local SOCKS 5 proxy (microsocks), in one run: 1 GiB over HTTP
# from a loopback nginx to /dev/null, the proxy resolving the name (socks5h) and the client
# resolving it (socks5), and the same download straight from nginx for scale. Each case runs
# ROUNDS times, the cases interleaved; the medians and their ratios are printed at the end.
#
#   bench/kofetch_vs_curl_socks.sh [BUILD_DIR]   # BUILD_DIR holds tools/kofetch/kofetch (Release)
#
# Needs nginx, microsocks and curl. Only 127.0.0.1 is used; the servers started here are
# stopped by their process ids.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_nginx.sh"
kofetch=$(kofetch_in "${1:-$here/../build/release}")
rounds=${ROUNDS:-5}
need_tools nginx curl microsocks

work=$(mktemp -d /tmp/ko-bench-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; wait "$pid" 2> /dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/temp"
truncate -s 1G "$work/www/1g.bin"
port=$(free_port)
start_nginx "$work" 64 "$port" << EOF
    server { listen 127.0.0.1:$port; root $work/www; }
EOF
pids+=("$nginx_pid")
socks_port=$(free_port)
microsocks -i 127.0.0.1 -p "$socks_port" > "$work/microsocks.log" 2>&1 &
pids+=($!)
await_port "$socks_port"

url=http://localhost:$port/1g.bin
proxy=127.0.0.1:$socks_port
declare -A case_command
cases=()
add_case() { cases+=("$1"); shift; case_command[${cases[-1]}]="$*"; }
add_case curl_socks5h curl -s -x "socks5h://$proxy" "$url"
add_case kofetch_socks5h "$kofetch" -s -x "socks5h://$proxy" "$url"
add_case curl_socks5 curl -s -x "socks5://$proxy" "$url"
add_case kofetch_socks5 "$kofetch" -s -x "socks5://$proxy" "$url"
add_case curl_direct curl -s "$url"
add_case kofetch_direct "$kofetch" -s "$url"

# A wrong body must not pass as fast.
got=$("$kofetch" -s -o /dev/null -w '%{size_download}' -x "socks5h://$proxy" "$url")
[ "$got" = $((1024 * 1024 * 1024)) ] || { echo "kofetch got $got bytes through the proxy" >&2; exit 1; }

results=$work/results
describe_machine
echo "nginx on 127.0.0.1:$port, microsocks on $proxy, $rounds rounds"
for round in $(seq "$rounds"); do
    for name in "${cases[@]}"; do
        start=$(date +%s%N)
        # shellcheck disable=SC2086  # the command is a word list on purpose
        ${case_command[$name]} > /dev/null
        end=$(date +%s%N)
        echo "$name $(( (end - start) / 1000 ))e-6" >> "$results"
    done
    echo "round $round done"
done

seconds() {
    awk -v n="$1" '$1 == n { print $2 + 0 }' "$results" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$(seconds "$1")" -v b="$(seconds "$2")" 'BEGIN { printf "%.3f", a / b }'; }

echo
echo "median wall time for 1 GiB"
for name in "${cases[@]}"; do
    awk -v n="$name" -v s="$(seconds "$name")" 'BEGIN { printf "%-16s %7.3f s  %.2f GB/s\n", n, s, 1073741824 / s / 1e9 }'
done
echo
echo "kofetch / curl through SOCKS 5, proxy resolves (wall, target <= 1.0): $(ratio kofetch_socks5h curl_socks5h)"
echo "kofetch / curl through SOCKS 5, client resolves (wall, target <= 1.0): $(ratio kofetch_socks5 curl_socks5)"
echo "kofetch / curl straight to nginx (wall, for scale):                    $(ratio kofetch_direct curl_direct)"
