#!/usr/bin/env bash
# kofetch beside curl over HTTPS on one loopback nginx (TLS 1.3, the cipher both sides pick by
# default), in one run: 1 GiB to /dev/null (wall and client CPU time), peak memory of 1 GiB and
# 100 MiB, 200 fresh connections for 1 KiB each (nginx closes after every answer; the resumed
# sessions are counted from nginx's log), and 1000 requests for 1 KiB over one kept-alive
# connection. Both clients trust the CA made here through --cacert, beside the system's roots,
# which both read from the hashed folder. Each case runs ROUNDS times, the cases interleaved
# (every other round in reverse order); the medians and their ratios are printed at the end, then
# the receive calls that strace counts for 1 GiB and for 1000 requests, outside the rounds.
#
#   bench/kofetch_vs_curl_tls.sh [BUILD_DIR]  # BUILD_DIR holds tools/kofetch/kofetch (Release)
#   ROUNDS=7 bench/kofetch_vs_curl_tls.sh build/release
#   RESULTS=/tmp/runs.txt ROUNDS=7 ...         # also keeps every run: name wall user system KiB
#                                              # sleeps (voluntary context switches)
#   BEFORE=old/kofetch ROUNDS=9 ...            # also that kofetch's 1 GiB, 200 fresh connections
#                                              # and 1000 requests, in the same rounds
#
# Needs nginx (with its TLS module), curl, openssl, a C compiler, python3 and strace. Only
# 127.0.0.1 is used; the nginx started here is stopped by its process id.
set -euo pipefail
# OpenSSL's own names for the system's trusted roots, set in some environments: curl reads
# neither, and kofetch with --cacert no longer reads the bundle (kofetch_vs_curl_cacert.sh
# measures that). Both run with the system's defaults here.
unset SSL_CERT_FILE SSL_CERT_DIR

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
kofetch=$build/tools/kofetch/kofetch
rounds=${ROUNDS:-5}
[ -x "$kofetch" ] || { echo "no kofetch at $kofetch (build a Release tree first)" >&2; exit 2; }
for tool in nginx curl openssl cc python3 strace; do
    command -v "$tool" > /dev/null || [ -x "/usr/sbin/$tool" ] ||
        { echo "$tool is missing" >&2; exit 2; }
done
. "$here/bench_nginx.sh"

make_work_dir tls

# --- A CA of our own and a leaf for localhost and 127.0.0.1 (RSA 2048, as a common server). ---
pki=$work/pki
make_bench_pki "$pki" "$work/openssl.log"
ca=$pki/ca.pem

# --- The server and its files. ---
mkdir -p "$work/www" "$work/temp"
truncate -s 1G "$work/www/1g.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$work/www/100m.bin"
head -c 1024 /dev/urandom > "$work/www/1k.bin"
port=$(free_port)
start_nginx "$work" 256 "$port" << EOF
    log_format reuse '\$ssl_session_reused \$ssl_protocol \$ssl_cipher \$http_user_agent';
    keepalive_requests 100000;
    server {
        listen 127.0.0.1:$port ssl;
        server_name localhost;
        root $work/www;
        ssl_certificate $pki/server.pem;
        ssl_certificate_key $pki/server.key;
        ssl_protocols TLSv1.3;
        ssl_session_cache shared:KoBench:4m;
        ssl_session_tickets on;
        # One answer per connection: "Connection: close", and every request a new handshake.
        location /close/ {
            alias $work/www/;
            keepalive_timeout 0;
            access_log $work/close.log reuse;
        }
    }
EOF

# Runs a command and prints "wall user system peak_kib exit sleeps" (seconds, KiB): wall time
# around fork and wait4, the child's own CPU time, ru_maxrss (what /usr/bin/time -f %M prints)
# and its voluntary context switches from wait4. The child's standard output goes to the file
# named first.
cat > "$work/measure.c" << 'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
static double Seconds(struct timeval t) { return t.tv_sec + t.tv_usec / 1e6; }
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child == 0) {
        int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0) _exit(126);
        close(out);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 2;
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.6f %.6f %.6f %ld %d %ld\n",
           (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9,
           Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss,
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_nvcsw);
    return 0;
}
EOF
cc -O2 -o "$work/measure" "$work/measure.c"

base=https://127.0.0.1:$port
gib=$((1024 * 1024 * 1024))
mib100=$((100 * 1024 * 1024))
# Every URL reports "status:size" on standard output; the bodies go to /dev/null.
wo='%{http_code}:%{size_download}\n'
curl_=(curl -s --cacert "$ca" -w "$wo")
kofetch_=("$kofetch" -s --cacert "$ca" -w "$wo")
# curl's -o applies to one URL, so each URL gets its own; kofetch writes all bodies to its -o.
curl_close=() curl_kept=() urls_close=() urls_kept=()
for _ in $(seq 200); do curl_close+=(-o /dev/null "$base/close/1k.bin"); urls_close+=("$base/close/1k.bin"); done
for _ in $(seq 1000); do curl_kept+=(-o /dev/null "$base/1k.bin"); urls_kept+=("$base/1k.bin"); done

# --- The cases: name, the expected "status:size" lines (count and size), then the command. ---
declare -A case_command case_count case_size
cases=()
add_case() {
    cases+=("$1")
    case_count[$1]=$2
    case_size[$1]=$3
    shift 3
    case_command[${cases[-1]}]="$*"
}
add_case curl_1g 1 $gib "${curl_[*]}" -o /dev/null "$base/1g.bin"
add_case kofetch_1g 1 $gib "${kofetch_[*]}" -o /dev/null "$base/1g.bin"
add_case curl_100m 1 $mib100 "${curl_[*]}" -o /dev/null "$base/100m.bin"
add_case kofetch_100m 1 $mib100 "${kofetch_[*]}" -o /dev/null "$base/100m.bin"
add_case curl_200x1k_close 200 1024 "${curl_[*]}" "${curl_close[*]}"
add_case kofetch_200x1k_close 200 1024 "${kofetch_[*]}" -o /dev/null "${urls_close[*]}"
add_case curl_1000x1k 1000 1024 "${curl_[*]}" "${curl_kept[*]}"
add_case kofetch_1000x1k 1000 1024 "${kofetch_[*]}" -o /dev/null "${urls_kept[*]}"
if [ -n "${BEFORE:-}" ]; then
    before_=("$BEFORE" -s --cacert "$ca" -w "$wo")
    add_case before_1g 1 $gib "${before_[*]}" -o /dev/null "$base/1g.bin"
    add_case before_200x1k_close 200 1024 "${before_[*]}" -o /dev/null "${urls_close[*]}"
    add_case before_1000x1k 1000 1024 "${before_[*]}" -o /dev/null "${urls_kept[*]}"
fi

# Each run appends "name wall user system peak_kib" to the results; a failed run, or one whose
# sizes are wrong, stops the script, so it can never count as a fast one.
results=$work/results
run_case() {
    local name=$1 line wall user sys peak code sleeps lines
    # shellcheck disable=SC2086  # the command is a word list on purpose
    line=$("$work/measure" "$work/out" ${case_command[$name]} 2> "$work/err")
    read -r wall user sys peak code sleeps <<< "$line"
    lines=$(grep -c -x "200:${case_size[$name]}" "$work/out" || true)
    if [ "$code" != 0 ] || [ "$lines" != "${case_count[$name]}" ] || [ -s "$work/err" ]; then
        echo "$name failed: exit code $code, $lines of ${case_count[$name]} answers 200:${case_size[$name]}" >&2
        head -c 2000 "$work/err" >&2
        sort "$work/out" | uniq -c | head >&2
        exit 1
    fi
    echo "$name $wall $user $sys $peak $sleeps" >> "$results"
}

# Each file once before the rounds, so no timed run reads it cold (a 1 GiB file read for the
# first time took 2 to 3 s here instead of 0.7).
for file in 1g.bin 100m.bin 1k.bin; do curl -s --cacert "$ca" -o /dev/null "$base/$file"; done

# What each client negotiated, once.
echo "curl:    $(curl -sv --cacert "$ca" -o /dev/null "$base/1k.bin" 2>&1 | grep -m1 'SSL connection using')"
echo "kofetch: $("$kofetch" -sv --cacert "$ca" -o /dev/null "$base/1k.bin" 2>&1 | grep -m1 'SSL connection using')"
describe_machine
echo "nginx on 127.0.0.1:$port, $rounds rounds"
run_rounds "$rounds"

[ -n "${RESULTS:-}" ] && cp "$results" "$RESULTS"  # the raw runs, when asked for


echo
echo "medians: wall s (min-max), user s, system s, CPU s (min-max), peak KiB, sleeps, rate"
for name in "${cases[@]}"; do
    printf "%-30s %7.3f (%s) %6.3f %6.3f %6.3f (%s) %7s %6s" "$name" "$(median "$name" 2)" \
        "$(spread "$name" 2)" "$(median "$name" 3)" "$(median "$name" 4)" "$(median "$name" cpu)" \
        "$(spread "$name" cpu)" "$(median "$name" 5)" "$(median "$name" 6)"
    case $name in
        *_1g*) awk -v s="$(median "$name" 2)" -v b=$gib 'BEGIN { printf "  %.2f GB/s", b / s / 1e9 }' ;;
        *_100m*) awk -v s="$(median "$name" 2)" -v b=$mib100 'BEGIN { printf "  %.2f GB/s", b / s / 1e9 }' ;;
        *200x1k*) awk -v s="$(median "$name" 2)" 'BEGIN { printf "  %.0f connections/s", 200 / s }' ;;
        *1000x1k*) awk -v s="$(median "$name" 2)" 'BEGIN { printf "  %.0f requests/s", 1000 / s }' ;;
    esac
    echo
done
echo
echo "kofetch / curl, 1 GiB, wall (target <= 1.0):                  $(ratio kofetch_1g curl_1g 2)"
echo "kofetch / curl, 1 GiB, CPU user + system (target <= 0.8):     $(ratio kofetch_1g curl_1g cpu)"
echo "kofetch / curl, 100 MiB, wall:                                $(ratio kofetch_100m curl_100m 2)"
echo "peak KiB kofetch - curl, 1 GiB (target <= 2048):              $(( $(median kofetch_1g 5) - $(median curl_1g 5) ))"
echo "peak KiB kofetch - curl, 100 MiB (target <= 2048):            $(( $(median kofetch_100m 5) - $(median curl_100m 5) ))"
echo "peak KiB kofetch 1 GiB - 100 MiB (flat: near 0):              $(( $(median kofetch_1g 5) - $(median kofetch_100m 5) ))"
echo "peak KiB curl 1 GiB - 100 MiB:                                $(( $(median curl_1g 5) - $(median curl_100m 5) ))"
echo "kofetch / curl, 200 fresh connections, wall (target <= 1.05): $(ratio kofetch_200x1k_close curl_200x1k_close 2)"
echo "kofetch / curl, 200 fresh connections, CPU:                   $(ratio kofetch_200x1k_close curl_200x1k_close cpu)"
echo "curl / kofetch, 1000 kept-alive requests, wall = kofetch's rate / curl's (target >= 1.0): $(ratio curl_1000x1k kofetch_1000x1k 2)"
echo "kofetch / curl, 1000 kept-alive requests, CPU:                $(ratio kofetch_1000x1k curl_1000x1k cpu)"
if [ -n "${BEFORE:-}" ]; then
    echo "kofetch / BEFORE's, 1 GiB, wall:                              $(ratio kofetch_1g before_1g 2)"
    echo "kofetch / BEFORE's, 1 GiB, CPU:                               $(ratio kofetch_1g before_1g cpu)"
    echo "kofetch / BEFORE's, 200 fresh connections, wall:              $(ratio kofetch_200x1k_close before_200x1k_close 2)"
    echo "kofetch / BEFORE's, 1000 kept-alive requests, wall:           $(ratio kofetch_1000x1k before_1000x1k 2)"
    echo "kofetch / BEFORE's, 1000 kept-alive requests, CPU:            $(ratio kofetch_1000x1k before_1000x1k cpu)"
fi
# nginx logs each answer of /close/ with $ssl_session_reused ("r" or "."), all rounds together.
for client in curl/ "Kovelt Library)"; do
    total=$(grep -c -F "$client" "$work/close.log" || true)
    reused=$(grep -F "$client" "$work/close.log" | grep -c '^r ' || true)
    echo "$client: $reused of $total fresh connections resumed a session ($(grep -m1 -F "$client" "$work/close.log" | cut -d' ' -f2-3))"
done

# Receive calls per GiB, and per 1000 kept-alive requests, one run each, outside the timed rounds.
strace_count() { # label expected_lines expected_size command...
    local label=$1 count=$2 size=$3
    shift 3
    strace -c -f -e trace=recvfrom,read,poll -o "$work/strace" "$@" > "$work/out"
    [ "$(grep -c -x "200:$size" "$work/out" || true)" = "$count" ] ||
        { echo "$label under strace failed" >&2; exit 1; }
    echo "strace -c -f -e trace=recvfrom,read,poll, $label:"
    grep -E 'calls|recvfrom|read|poll|total' "$work/strace"
}
echo
strace_count "1 GiB, curl" 1 $gib "${curl_[@]}" -o /dev/null "$base/1g.bin"
strace_count "1 GiB, kofetch" 1 $gib "${kofetch_[@]}" -o /dev/null "$base/1g.bin"
strace_count "1000 kept-alive requests, curl" 1000 1024 "${curl_[@]}" "${curl_kept[@]}"
strace_count "1000 kept-alive requests, kofetch" 1000 1024 "${kofetch_[@]}" -o /dev/null "${urls_kept[@]}"
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
