# What the whole-process benchmarks share, sourced by bench/kofetch_vs_curl*.sh: the kofetch to
# measure, a check for the tools they need, the machine's description, a folder of their own, a
# free loopback port, a wait for a listener, an nginx of their own (one process in the
# foreground, its config, temporary files and logs in the benchmark's folder, stopped by its
# process id at exit), the interleaved rounds of the cases, and the medians and ratios of what
# they measured.

nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
nginx_pid=

# The kofetch of the build folder BUILD, or a message and exit 2 when it has none.
kofetch_in() { # build
    local kofetch=$1/tools/kofetch/kofetch
    [ -x "$kofetch" ] || { echo "no kofetch at $kofetch (build a Release tree first)" >&2; exit 2; }
    echo "$kofetch"
}

# Exits 2 naming the first of the given programs that is missing (nginx lives in /usr/sbin).
need_tools() { # program...
    local tool
    for tool in "$@"; do
        command -v "$tool" > /dev/null || [ -x "$tool" ] || [ -x "/usr/sbin/$tool" ] ||
            { echo "$tool is missing" >&2; exit 2; }
    done
}

# The machine the figures are taken on: the CPU model, the online cores and the load.
describe_machine() {
    echo "CPU: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')" \
        "($(nproc) online, $(uname -m)), load: $(cut -d' ' -f1-3 /proc/loadavg)"
}

# Makes the benchmark's folder (work) and, at exit, stops the nginx started in it and removes it.
make_work_dir() { # name
    work=$(mktemp -d "/tmp/ko-bench-$1-XXXXXX")
    trap 'stop_nginx; rm -rf "$work"' EXIT
}

stop_nginx() {
    [ -n "$nginx_pid" ] || return 0
    kill "$nginx_pid" 2> /dev/null || true
    wait "$nginx_pid" 2> /dev/null || true
}

# A port on 127.0.0.1 that was free a moment ago.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to 5 s until something accepts on 127.0.0.1:PORT.
await_port() { # port
    local _
    for _ in $(seq 100); do
        (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null && return 0
        sleep 0.05
    done
}

# Writes WORK/nginx.conf with the directives of its http block read from standard input (its
# servers among them, listening on PORT), starts nginx on it in the background (nginx_pid) and
# waits until PORT accepts.
start_nginx() { # work worker_connections port
    local work=$1
    mkdir -p "$work/temp"
    {
        cat << EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections $2; }
http {
    access_log off;
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    default_type application/octet-stream;
    sendfile on;
EOF
        cat
        echo "}"
    } > "$work/nginx.conf"
    "$nginx_bin" -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
    nginx_pid=$!
    await_port "$3"
}

# A CA of our own in DIR (ca.pem) and a leaf it signed for localhost and 127.0.0.1 (server.pem,
# server.key; RSA 2048, as a common server). The openssl command's output goes to LOG, and is
# shown when it fails.
make_bench_pki() { # dir, log
    mkdir -p "$1"
    (
        cd "$1"
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -sha256 \
            -subj "/O=Ko Bench/CN=Ko Bench Root" \
            -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign"
        openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
            -subj "/O=Ko Bench/CN=localhost"
        printf '%s\n' "basicConstraints=CA:FALSE" \
            "keyUsage=critical,digitalSignature,keyEncipherment" \
            "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" > server.ext
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
            -sha256 -extfile server.ext -out server.pem
    ) > "$2" 2>&1 || { cat "$2" >&2; exit 1; }
}

# Runs every case of the array cases ROUNDS times through the caller's run_case NAME, every
# other round in reverse order: a case that runs right after another large fetch is not always
# the same one.
run_rounds() { # rounds
    local round i name order
    for round in $(seq "$1"); do
        order=("${cases[@]}")
        if ((round % 2 == 0)); then
            order=()
            for ((i = ${#cases[@]} - 1; i >= 0; i--)); do order+=("${cases[i]}"); done
        fi
        for name in "${order[@]}"; do run_case "$name"; done
        echo "round $round done, load: $(cut -d' ' -f1-3 /proc/loadavg)"
    done
}

# The figures of the runs in $results, one line a run: the case's name, then its fields (wall,
# user and system seconds, ...). COLUMN is a field's number, or "cpu" for user + system.
bench_values() { # name column
    awk -v n="$1" -v c="$2" '$1 == n { print (c == "cpu") ? $3 + $4 : $c + 0 }' "$results" | sort -g
}
median() { # name column
    bench_values "$1" "$2" |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
spread() { # name column: min and max
    bench_values "$1" "$2" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'
}
ratio() { # a b [column, 2]: the ratio of the medians, then the median of the per-round ratios
    local column=${3:-2}
    awk -v a="$(median "$1" "$column")" -v b="$(median "$2" "$column")" 'BEGIN { printf "%.3f", a / b }'
    awk -v a="$1" -v b="$2" -v c="$column" '
        function value() { return (c == "cpu") ? $3 + $4 : $c }
        $1 == a { x[++i] = value() } $1 == b { y[++j] = value() }
        END { for (k = 1; k <= i; k++) print x[k] / y[k] }' "$results" | sort -g |
        awk '{ v[NR] = $1 } END { printf " (per round %.3f)", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Builds $work/measure, which runs a command with its standard output in the file named first and
# its standard error in the second, and prints "wall user system exit" (seconds): the wall time
# around fork and wait4 and the child's CPU time from wait4, finer than the 10 ms of
# /usr/bin/time, which runs of a few tens of milliseconds need.
make_measure() {
cat > "$work/measure.c" << 'EOF'
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
static double Seconds(struct timeval t) { return t.tv_sec + t.tv_usec / 1e6; }
static int Redirect(const char* path, int fd) {
    int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0 || dup2(file, fd) < 0) return -1;
    return close(file);
}
int main(int argc, char** argv) {
    if (argc < 4) return 2;
    struct timeval start, end;
    gettimeofday(&start, NULL);
    pid_t child = fork();
    if (child == 0) {
        if (Redirect(argv[1], 1) < 0 || Redirect(argv[2], 2) < 0) _exit(126);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return 2;
    gettimeofday(&end, NULL);
    printf("%.6f %.6f %.6f %d\n", Seconds(end) - Seconds(start),
           Seconds(usage.ru_utime), Seconds(usage.ru_stime),
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return 0;
}
EOF
cc -O2 -o "$work/measure" "$work/measure.c"
}
