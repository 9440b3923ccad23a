#!/usr/bin/env bash
# kofetch beside curl, 100 fresh processes one after the other, each fetching 1 KiB over HTTPS
# from one loopback nginx (TLS 1.3) with --cacert naming the CA made here: once with
# SSL_CERT_FILE naming the system's bundle (as containers and CI often set it) and once without
# it. With --cacert neither client should read that bundle: the file takes its place, and only
# the system's hashed folder stays, looked up one root at a time. Each case runs ROUNDS times,
# the cases interleaved (every other round in reverse order); the medians of the 100-process
# batches, their ratios and the medians of the per-round ratios are printed at the end, then
# whether each client opened the bundle at all (strace, outside the rounds).
#
#   bench/kofetch_vs_curl_cacert.sh [BUILD_DIR]   # BUILD_DIR holds tools/kofetch/kofetch (Release)
#   ROUNDS=9 PROCESSES=100 bench/kofetch_vs_curl_cacert.sh build/release
#
# Needs nginx (with its TLS module), curl, openssl, a C compiler and python3; strace for the
# last check. Only 127.0.0.1 is used; the nginx started here is stopped by its process id.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_nginx.sh"
kofetch=$(kofetch_in "${1:-$here/../build/release}")
rounds=${ROUNDS:-5}
processes=${PROCESSES:-100}
need_tools nginx curl openssl cc python3

# The system's bundle: the one the environment names, else OpenSSL's default file.
openssl_dir=$(openssl version -d | sed 's/^OPENSSLDIR: "\(.*\)"$/\1/')
bundle=$(readlink -f "${SSL_CERT_FILE:-$openssl_dir/cert.pem}")
[ -s "$bundle" ] || { echo "no system bundle at $bundle" >&2; exit 2; }
# The hashed folder is the system's default in every case.
unset SSL_CERT_DIR

make_work_dir cacert

# --- A CA of our own and a leaf for 127.0.0.1 (RSA 2048, as a common server). ---
pki=$work/pki
make_bench_pki "$pki" "$work/openssl.log"
ca=$pki/ca.pem

mkdir -p "$work/www"
head -c 1024 /dev/urandom > "$work/www/1k.bin"
port=$(free_port)
start_nginx "$work" 256 "$port" << EOF
    server {
        listen 127.0.0.1:$port ssl;
        server_name localhost;
        root $work/www;
        ssl_certificate $pki/server.pem;
        ssl_certificate_key $pki/server.key;
        ssl_protocols TLSv1.3;
    }
EOF
url=https://127.0.0.1:$port/1k.bin

# Runs a command N times, one process after the other, and prints "wall user system failures"
# (seconds for the whole batch; user and system of all the children, from wait4). Each child's
# standard output is appended to the file named second, its errors to the third.
cat > "$work/batch.c" << 'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
static double Seconds(struct timeval t) { return t.tv_sec + t.tv_usec / 1e6; }
int main(int argc, char** argv) {
    if (argc < 5) return 2;
    int count = atoi(argv[1]), failures = 0;
    double user = 0, sys = 0;
    int out = open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644);
    int err = open(argv[3], O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0 || err < 0) return 2;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < count; i++) {
        pid_t child = fork();
        if (child == 0) {
            dup2(out, 1);
            dup2(err, 2);
            execvp(argv[4], argv + 4);
            _exit(127);
        }
        int status = 0;
        struct rusage usage;
        if (child < 0 || wait4(child, &status, 0, &usage) != child) return 2;
        user += Seconds(usage.ru_utime);
        sys += Seconds(usage.ru_stime);
        failures += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.6f %.6f %.6f %d\n",
           (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9, user, sys, failures);
    return 0;
}
EOF
cc -O2 -o "$work/batch" "$work/batch.c"

wo='%{http_code}:%{size_download}\n'
declare -A case_command case_bundle
cases=()
add_case() { # name bundle_or_empty command...
    cases+=("$1")
    case_bundle[$1]=$2
    shift 2
    case_command[${cases[-1]}]="$*"
}
add_case curl_bundle "$bundle" curl -s --cacert "$ca" -w "$wo" -o /dev/null "$url"
add_case kofetch_bundle "$bundle" "$kofetch" -s --cacert "$ca" -w "$wo" -o /dev/null "$url"
add_case curl_nobundle "" curl -s --cacert "$ca" -w "$wo" -o /dev/null "$url"
add_case kofetch_nobundle "" "$kofetch" -s --cacert "$ca" -w "$wo" -o /dev/null "$url"

# Each batch appends "name wall user system" to the results; a batch with a failed process, a
# message or a wrong answer stops the script, so it can never count as a fast one.
results=$work/results
run_case() {
    local name=$1 line wall user sys failures lines
    rm -f "$work/out" "$work/err"
    # shellcheck disable=SC2086  # the command is a word list on purpose
    line=$(if [ -n "${case_bundle[$name]}" ]; then export SSL_CERT_FILE=${case_bundle[$name]}; else unset SSL_CERT_FILE; fi
        "$work/batch" "$processes" "$work/out" "$work/err" ${case_command[$name]})
    read -r wall user sys failures <<< "$line"
    lines=$(grep -c -x "200:1024" "$work/out" || true)
    if [ "$failures" != 0 ] || [ "$lines" != "$processes" ] || [ -s "$work/err" ]; then
        echo "$name failed: $failures processes failed, $lines of $processes answers 200:1024" >&2
        head -c 2000 "$work/err" >&2
        exit 1
    fi
    echo "$name $wall $user $sys" >> "$results"
}

echo "CPU: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') ($(nproc) online, $(uname -m))"
echo "curl: $(curl --version | head -n 1)"
echo "bundle: $bundle ($(grep -c 'BEGIN CERTIFICATE' "$bundle") certificates)"
echo "nginx on 127.0.0.1:$port, $rounds rounds of $processes processes per case, load: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in "${cases[@]}"; do run_case "$name"; done  # warm-up, not counted
: > "$results"
run_rounds "$rounds"


echo
echo "medians of $processes processes: wall s (min-max), CPU user + system s (min-max), ms per process"
for name in "${cases[@]}"; do
    printf "%-18s %7.3f (%s) %7.3f (%s) %6.2f ms\n" "$name" "$(median "$name" 2)" \
        "$(spread "$name" 2)" "$(median "$name" cpu)" "$(spread "$name" cpu)" \
        "$(awk -v s="$(median "$name" 2)" -v n="$processes" 'BEGIN { print s / n * 1000 }')"
done
echo
echo "kofetch / curl, SSL_CERT_FILE=$bundle, wall (target <= 1.0): $(ratio kofetch_bundle curl_bundle 2)"
echo "kofetch / curl, SSL_CERT_FILE=$bundle, CPU:                  $(ratio kofetch_bundle curl_bundle cpu)"
echo "kofetch / curl, no SSL_CERT_FILE, wall (target <= 1.0): $(ratio kofetch_nobundle curl_nobundle 2)"
echo "kofetch / curl, no SSL_CERT_FILE, CPU:                  $(ratio kofetch_nobundle curl_nobundle cpu)"

# Whether a client opened the bundle at all, with SSL_CERT_FILE naming it: one run each.
if command -v strace > /dev/null; then
    echo
    for name in curl_bundle kofetch_bundle; do
        # shellcheck disable=SC2086
        SSL_CERT_FILE=$bundle strace -f -e trace=openat -o "$work/strace" ${case_command[$name]} > /dev/null
        echo "$name opened the bundle $(grep -c -F "\"$bundle\"" "$work/strace" || true) times" \
            "and $(grep -c -E '/[0-9a-f]{8}\.[0-9]+"' "$work/strace" || true) hashed names"
    done
fi
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
