#!/usr/bin/env bash
# ko::Session beside curl on one loopback nginx, in one run: COUNT (1000) GETs of a 100-byte
# document from THREADS (16) threads through one session (with as many connections per origin
# as threads, and with the session's default of 6), against `curl -Z --parallel-max THREADS`
# fetching the same URL COUNT times from a config file; and the session's cost per request
# beside the bare TKoHTTP it is built on, both on one kept connection (bench_session overhead).
# Each case runs ROUNDS times, the cases interleaved (every other round in reverse order); the
# script prints the medians of the whole processes' wall and CPU time, the session's own timing,
# the distinct connections nginx saw per run (its $connection in the access log) and the ratios,
# beside the CPU model.
#
#   bench/session_vs_curl.sh [BUILD_DIR]     # BUILD_DIR holds bench/bench_session (Release,
#                                            # -DKO_BUILD_BENCH=ON)
#   ROUNDS=11 COUNT=1000 THREADS=16 OVERHEAD_COUNT=5000 bench/session_vs_curl.sh build/release
#
# Needs nginx, curl and a C compiler. Only 127.0.0.1 is used; the nginx started here is stopped
# by its process id.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_nginx.sh"
build=${1:-$here/../build/release}
bench=$build/bench/bench_session
[ -x "$bench" ] || { echo "no bench_session at $bench (build with -DKO_BUILD_BENCH=ON)" >&2; exit 2; }
rounds=${ROUNDS:-7}
count=${COUNT:-1000}
threads=${THREADS:-16}
overhead_count=${OVERHEAD_COUNT:-5000}
size=100
need_tools nginx curl cc

make_work_dir session

# --- The server: one small document, every request logged with its connection's number. ---
mkdir -p "$work/www"
head -c "$size" /dev/zero | tr '\0' 'k' > "$work/www/small.txt"
port=$(free_port)
start_nginx "$work" 1024 "$port" << EOF
    keepalive_requests 100000;
    log_format connections '\$connection \$status \$body_bytes_sent';
    server {
        listen 127.0.0.1:$port;
        root $work/www;
        access_log $work/access.log connections;
    }
EOF
url=http://127.0.0.1:$port/small.txt

# curl's transfers: one URL and one output per request, so every body is discarded, and one
# status line per transfer to check. curl 7.88.1 draws its parallel progress meter even with
# --silent, so it is turned off by name; errors still go to standard error.
{
    echo 'no-progress-meter'
    echo 'parallel'
    echo "parallel-max = $threads"
    # shellcheck disable=SC2028  # the \n is for curl to read
    echo 'write-out = "%{http_code}:%{size_download}\n"'
    for _ in $(seq "$count"); do
        echo "url = \"$url\""
        echo 'output = "/dev/null"'
    done
} > "$work/curl.config"

declare -A case_command
cases=()
add_case() { cases+=("$1"); shift; case_command[${cases[-1]}]="$*"; }
add_case session_threads "$bench" threads "$url" "$count" "$threads" --size "$size" \
    --max-connections "$threads"
add_case session_default_pool "$bench" threads "$url" "$count" "$threads" --size "$size"
add_case curl_parallel curl --config "$work/curl.config"
add_case overhead "$bench" overhead "$url" "$overhead_count" --size "$size"

make_measure

log_lines() { [ -f "$work/access.log" ] && wc -l < "$work/access.log" || echo 0; }

# The access log of one run: its lines must number EXPECTED, each a 200 with the whole
# document; prints the distinct connections they came on. nginx writes a line after the answer
# has gone out, so the last ones may lag the client's exit by a moment.
run_connections() { # first_line expected name
    local _ lines
    for _ in $(seq 100); do
        lines=$(( $(log_lines) - $1 ))
        ((lines >= $2)) && break
        sleep 0.01
    done
    ((lines == $2)) || { echo "$3: nginx logged $lines requests, not $2" >&2; exit 1; }
    tail -n +"$(($1 + 1))" "$work/access.log" | awk -v s="$size" -v n="$3" '
        $2 != 200 || $3 != s { print n ": nginx answered " $2 " with " $3 " bytes" > "/dev/stderr"; bad = 1 }
        { seen[$1] = 1 }
        END { if (bad) exit 1; for (c in seen) k++; print k }'
}

# nginx's time on a CPU so far, in seconds (the scheduler's count, finer than /proc/PID/stat's
# clock ticks).
nginx_cpu() { awk '{ printf "%.6f", $1 / 1e9 }' "/proc/$nginx_pid/schedstat"; }

# Each run appends "name wall user system own_seconds connections opened nginx_cpu" to the
# results: the session's own timing and the connections it says it opened (0 for curl), the
# connections nginx saw and nginx's CPU time meanwhile; the overhead run appends its figures as
# cases of their own.
results=$work/results
run_case() {
    local name=$1 first wall user system code own connections opened='' server
    first=$(log_lines)
    server=$(nginx_cpu)
    # shellcheck disable=SC2086  # the command is a word list on purpose
    read -r wall user system code < <("$work/measure" "$work/out" "$work/err" ${case_command[$name]})
    [ "$code" = 0 ] || { echo "$name failed (exit $code):" >&2; cat "$work/err" >&2; exit 1; }
    [ ! -s "$work/err" ] || { echo "$name wrote to standard error:" >&2; cat "$work/err" >&2; exit 1; }
    case $name in
        curl_*)
            awk -v c="$count" -v s="$size" '
                $0 != "200:" s { bad = 1 } END { exit (bad || NR != c) }' "$work/out" ||
                { echo "$name: not $count answers of 200:$size" >&2; exit 1; }
            own=0
            ;;
        overhead)
            connections=$(run_connections "$first" $((2 * overhead_count + 2)) "$name")
            awk -v c="$connections" '{
                print "overhead_bare " $5 " 0 0 0 " c
                print "overhead_session " $7 " 0 0 0 " c
                print "overhead_difference " $9 " 0 0 0 " c
                print "overhead_bare_cpu " $11 " 0 0 0 " c
                print "overhead_session_cpu " $13 " 0 0 0 " c
                print "overhead_difference_cpu " $13 - $11 " 0 0 0 " c
                if ($15 != 1 || $17 != 1) exit 1
            }' "$work/out" >> "$results" ||
                { echo "overhead: a client opened more than one connection" >&2; exit 1; }
            return
            ;;
        *) read -r own opened < <(awk '{ print $7, $13 }' "$work/out") ;;
    esac
    connections=$(run_connections "$first" "$count" "$name")
    server=$(awk -v a="$server" -v b="$(nginx_cpu)" 'BEGIN { printf "%.6f", b - a }')
    echo "$name $wall $user $system $own $connections ${opened:-0} $server" >> "$results"
}

describe_machine
echo "nginx $("$nginx_bin" -v 2>&1 | sed 's/.*\///') on 127.0.0.1:$port, $(curl --version | head -1 | cut -d' ' -f1-2)," \
    "$rounds rounds; $count requests for $size bytes from $threads threads/transfers;" \
    "overhead: $overhead_count requests a side"
# One run of each outside the rounds: the first ones start nginx's and the page cache's work.
for name in "${cases[@]}"; do run_case "$name"; done
: > "$results"
run_rounds "$rounds"

echo
echo "medians (range) of $rounds runs: whole process wall, CPU (user + system), the session's own"
echo "timing, the rate by the wall time, nginx's CPU time, connections nginx saw"
for name in session_threads session_default_pool curl_parallel; do
    printf "%-21s %.4f s (%s)  %.4f s CPU  own %.4f s  %5.0f requests/s  nginx %.4f s  %s connections (%s" \
        "$name" "$(median "$name" 2)" "$(spread "$name" 2)" "$(median "$name" cpu)" \
        "$(median "$name" 5)" "$(awk -v s="$(median "$name" 2)" -v c="$count" 'BEGIN { print c / s }')" \
        "$(median "$name" 8)" "$(median "$name" 6)" "$(spread "$name" 6 | sed 's/\.000//g')"
    case $name in
        session_*) echo "; the session counted $(spread "$name" 7 | sed 's/\.000//g'))" ;;
        *) echo ")" ;;
    esac
done
for name in overhead_bare overhead_session overhead_difference; do
    printf "%-24s %8.2f us a request (%s), CPU %6.2f us (%s)\n" "$name" "$(median "$name" 2)" \
        "$(spread "$name" 2)" "$(median "${name}_cpu" 2)" "$(spread "${name}_cpu" 2)"
done
echo
echo "session, $threads connections / curl -Z (wall):          $(ratio session_threads curl_parallel)"
echo "session, $threads connections / curl -Z (CPU):           $(ratio session_threads curl_parallel cpu)"
echo "session, default pool / curl -Z (wall):         $(ratio session_default_pool curl_parallel)"
echo "session, default pool / $threads connections (wall):   $(ratio session_default_pool session_threads)"
echo "session / bare TKoHTTP, per request (wall):     $(ratio overhead_session overhead_bare)"
echo "session / bare TKoHTTP, per request (CPU):      $(ratio overhead_session_cpu overhead_bare_cpu)"
