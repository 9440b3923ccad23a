#!/usr/bin/env bash
# kofetch beside curl in three everyday uses, on one loopback nginx, in one run:
# - parallel: `-Z --parallel-max 16` over COUNT (1000) URLs of a 100-byte document, each body to
#   a file of its own, the URLs and outputs read from a -K config file (the same for both but
#   for the output folder);
# - rate: `--limit-rate 10M` of a 100 MiB body to /dev/null, the rate achieved (100 MiB over the
#   wall time) as a fraction of 10 MiB/s;
# - resume: `-C - -o OUT` of a 1 GiB file of random bytes whose first half OUT already holds.
# Nothing fast can come of a failure: every run must exit 0 with nothing on standard error and
# the expected `-w '%{http_code}:%{size_download}'` lines; the parallel runs must leave all
# COUNT files with the document's bytes, the resumed file must equal the original (cmp), and
# nginx's access log must hold exactly each run's requests with the bytes it should have sent
# (only the second half for a resume). The cases of each use run interleaved over their
# rounds, every other round in reverse order; the script prints the medians, their range and
# the ratios, beside the CPU model.
#
#   bench/kofetch_everyday_vs_curl.sh [BUILD_DIR]    # BUILD_DIR holds tools/kofetch/kofetch
#                                                    # (Release)
#   ROUNDS=7 ROUNDS_RATE=3 ROUNDS_RESUME=5 bench/kofetch_everyday_vs_curl.sh build/release
#   USES="parallel resume" ...                       # only some of the three
#
# Needs nginx, curl, cmp and a C compiler, and about 3 GiB free in /tmp. Only 127.0.0.1 is
# used; the nginx started here is stopped by its process id.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/bench_nginx.sh"
kofetch=$(kofetch_in "${1:-$here/../build/release}")
curl=${CURL:-/usr/bin/curl}
rounds=${ROUNDS:-7}
rounds_rate=${ROUNDS_RATE:-3}
rounds_resume=${ROUNDS_RESUME:-5}
uses=${USES:-parallel rate resume}
count=${COUNT:-1000}
parallel_max=16
small_size=100
rate_size=$((100 * 1024 * 1024))
rate_limit=$((10 * 1024 * 1024))
resume_size=$((1024 * 1024 * 1024))
resume_half=$((resume_size / 2))
need_tools nginx "$curl" cmp cc

make_work_dir everyday

# --- The server and its files; every request is logged with what was sent. ---
mkdir -p "$work/www" "$work/out"
head -c "$small_size" /dev/urandom > "$work/www/small.bin"
head -c "$rate_size" /dev/urandom > "$work/www/100m.bin"
# Random bytes, so a resume from a wrong offset cannot match by chance.
[[ " $uses " != *" resume "* ]] || head -c "$resume_size" /dev/urandom > "$work/www/1g.bin"
port=$(free_port)
start_nginx "$work" 1024 "$port" << EOF
    keepalive_requests 100000;
    log_format sent '\$status \$body_bytes_sent "\$http_range" \$connection';
    server {
        listen 127.0.0.1:$port;
        root $work/www;
        access_log $work/access.log sent;
    }
EOF
base=http://127.0.0.1:$port

# The config file of the parallel runs of one client: a URL and an output of its own for each
# transfer, in curl's config syntax.
write_parallel_config() { # client
    local i
    {
        # shellcheck disable=SC2028  # the \n is for the client to read
        echo 'write-out = "%{http_code}:%{size_download}\n"'
        for i in $(seq "$count"); do
            echo "url = \"$base/small.bin\""
            echo "output = \"$work/out/$1/$i.bin\""
        done
    } > "$work/$1.config"
}
write_parallel_config kofetch
write_parallel_config curl
for _ in $(seq "$count"); do cat "$work/www/small.bin"; done > "$work/parallel.expected"

# Each case's command line, in the array args. curl 7.88.1 draws its parallel progress meter
# even with --silent, so both turn it off by name and still report errors.
case_args() { # name
    local client=${1%%_*} program
    [ "$client" = kofetch ] && program=$kofetch || program=$curl
    case ${1#*_} in
        parallel) args=("$program" --no-progress-meter -Z --parallel-max "$parallel_max"
            -K "$work/$client.config") ;;
        rate) args=("$program" --no-progress-meter --limit-rate 10M -o /dev/null
            -w '%{http_code}:%{size_download}\n' "$base/100m.bin") ;;
        resume) args=("$program" --no-progress-meter -C - -o "$work/out/$client.resumed"
            -w '%{http_code}:%{size_download}\n' "$base/1g.bin") ;;
    esac
}

make_measure

fail() { echo "$*" >&2; exit 1; }
log_lines() { [ -f "$work/access.log" ] && wc -l < "$work/access.log" || echo 0; }

# The access log lines of one run, after FIRST: they must number EXPECTED (nginx writes a line
# after its answer has gone out, so the last may lag the client's exit by a moment).
run_log() { # first expected name
    local _ lines
    for _ in $(seq 200); do
        lines=$(($(log_lines) - $1))
        ((lines >= $2)) && break
        sleep 0.01
    done
    ((lines == $2)) || fail "$3: nginx logged $lines requests, not $2"
    tail -n +"$(($1 + 1))" "$work/access.log"
}

# Each standard output line of the run must be ANSWER, COUNT of them.
check_answers() { # name answer count
    awk -v a="$2" -v c="$3" '$0 != a { bad = 1 } END { exit (bad || NR != c) }' "$work/stdout" ||
        fail "$1: not $3 lines '$2' but: $(sort "$work/stdout" | uniq -c | head -5)"
}

# What a case needs in place before its timing starts.
prepare_case() { # name
    local client=${1%%_*}
    case ${1#*_} in
        parallel) rm -rf "$work/out/$client" && mkdir "$work/out/$client" ;;
        resume) head -c "$resume_half" "$work/www/1g.bin" > "$work/out/$client.resumed" ;;
    esac
}

# The checks of a finished run beyond its exit code and standard error.
check_case() { # name first_log_line
    local client=${1%%_*}
    case ${1#*_} in
        parallel)
            check_answers "$1" "200:$small_size" "$count"
            [ "$(find "$work/out/$client" -type f | wc -l)" = "$count" ] ||
                fail "$1: $(find "$work/out/$client" -type f | wc -l) output files, not $count"
            # shellcheck disable=SC2046,SC2002  # one file name per transfer, in order
            cat $(seq -f "$work/out/$client/%g.bin" "$count") | cmp -s - "$work/parallel.expected" ||
                fail "$1: an output file does not hold the document"
            run_log "$2" "$count" "$1" | awk -v s="$small_size" '$1 != 200 || $2 != s { bad = 1 }
                END { exit bad }' || fail "$1: nginx did not answer every request with 200 and $small_size bytes"
            ;;
        rate)
            check_answers "$1" "200:$rate_size" 1
            run_log "$2" 1 "$1" | awk -v s="$rate_size" '$1 != 200 || $2 != s { exit 1 }' ||
                fail "$1: nginx did not send the whole body"
            ;;
        resume)
            check_answers "$1" "206:$resume_half" 1
            cmp "$work/out/$client.resumed" "$work/www/1g.bin" || fail "$1: the resumed file differs"
            run_log "$2" 1 "$1" | awk -v s="$resume_half" -v r="\"bytes=$resume_half-\"" \
                '$1 != 206 || $2 != s || $3 != r { exit 1 }' ||
                fail "$1: nginx's log of the resume is not '206 $resume_half \"bytes=$resume_half-\"':" \
                    "$(tail -n 1 "$work/access.log")"
            rm -f "$work/out/$client.resumed"
            ;;
    esac
}

# Each run appends "name wall user system" to the results.
results=$work/results
run_case() { # name
    local name=$1 first wall user system code args
    case_args "$name"
    prepare_case "$name"
    first=$(log_lines)
    read -r wall user system code < <("$work/measure" "$work/stdout" "$work/stderr" "${args[@]}")
    [ "$code" = 0 ] || fail "$name failed (exit $code): ${args[*]}"$'\n'"$(head -c 2000 "$work/stderr")"
    [ ! -s "$work/stderr" ] || fail "$name wrote to standard error: ${args[*]}"$'\n'"$(head -c 2000 "$work/stderr")"
    check_case "$name" "$first"
    echo "$name $wall $user $system" >> "$results"
}

: > "$results"
describe_machine
echo "nginx $("$nginx_bin" -v 2>&1 | sed 's/.*\///') on 127.0.0.1:$port," \
    "$("$curl" --version | head -1 | cut -d' ' -f1-2), kofetch $kofetch"
echo "uses: $uses; rounds: parallel $rounds, rate $rounds_rate, resume $rounds_resume"
for use in $uses; do
    cases=("kofetch_$use" "curl_$use")
    case $use in
        parallel) use_rounds=$rounds ;;
        rate) use_rounds=$rounds_rate ;;
        resume) use_rounds=$rounds_resume ;;
        *) fail "no use named $use (parallel, rate, resume)" ;;
    esac
    # One run of each outside the rounds warms the server, the page cache and the clients'
    # files up; a rate run has nothing of its own to warm and takes 10 s.
    if [ "$use" != rate ]; then
        for name in "${cases[@]}"; do run_case "$name"; done
        sed -i "/^[a-z]*_$use /d" "$results"
    fi
    echo "$use:"
    run_rounds "$use_rounds"
done

fraction_of_limit() { # name: the rate the median wall time gives, over the limit
    awk -v s="$(median "$1" 2)" -v b="$rate_size" -v l="$rate_limit" 'BEGIN { printf "%.3f", b / s / l }'
}
fractions_of_limit() { # name: the same for every run
    bench_values "$1" 2 | awk -v b="$rate_size" -v l="$rate_limit" '{ printf " %.3f", b / $1 / l }'
}
within() { # value low high: "yes" or "no"
    awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { print (v >= lo && v <= hi) ? "yes" : "no" }'
}

echo
echo "medians (range) of wall time and CPU time (user + system), whole processes"
for use in $uses; do
    for name in "kofetch_$use" "curl_$use"; do
        printf "%-17s %8.4f s (%s)  %8.4f s CPU" "$name" "$(median "$name" 2)" \
            "$(spread "$name" 2)" "$(median "$name" cpu)"
        case $use in
            parallel) awk -v s="$(median "$name" 2)" -v c="$count" \
                'BEGIN { printf "  %.0f transfers/s", c / s }' ;;
            rate) printf "  %s of the limit (runs:%s)" "$(fraction_of_limit "$name")" \
                "$(fractions_of_limit "$name")" ;;
            resume) awk -v s="$(median "$name" 2)" -v b="$resume_half" \
                'BEGIN { printf "  %.2f GB/s", b / s / 1e9 }' ;;
        esac
        echo
    done
done
echo
for use in $uses; do
    case $use in
        parallel)
            echo "parallel, kofetch / curl (wall, target <= 1.0): $(ratio kofetch_parallel curl_parallel)," \
                "met: $(within "$(ratio kofetch_parallel curl_parallel | cut -d' ' -f1)" 0 1)"
            echo "parallel, kofetch / curl (CPU):                 $(ratio kofetch_parallel curl_parallel cpu)"
            ;;
        rate)
            for name in kofetch_rate curl_rate; do
                echo "rate, $name achieved / 10 MiB/s (target 0.95-1.05): $(fraction_of_limit "$name")," \
                    "met: $(within "$(fraction_of_limit "$name")" 0.95 1.05)"
            done
            ;;
        resume)
            echo "resume, kofetch / curl (wall):                  $(ratio kofetch_resume curl_resume)"
            echo "resume, kofetch / curl (CPU):                   $(ratio kofetch_resume curl_resume cpu)"
            ;;
    esac
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
