# shellcheck shell=bash
# What the end-to-end scripts of the Windows build share (tests/tools/kofetch_under_wine.sh,
# tests/app/press_under_wine.sh, tests/packaging/windows_zip_under_wine.sh): a wine prefix of
# their own that no setting of this machine leaks into, the Windows programs run in it with a
# time-out, the test authority, nginx from tests/peers/nginx.conf.in and Dante's sockd on
# loopback ports, and one PASS or FAIL line per check. Sourced by a script that runs with
# `set -euo pipefail`; it stops what it started with stop_started.

WINE_PEERS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly WINE_PEERS_DIR
readonly WINE_RUN=$WINE_PEERS_DIR/../../scripts/wine-run.sh
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
started_pids=()
failed_checks=0
nginx_pid=
dante_pid=

# A failure before any check could run: nothing would be measured, so the script stops.
die() {
    echo "FAIL: $*" >&2
    exit 1
}

pass() { echo "PASS: $*"; }

fail_check() { # name, why...
    echo "FAIL: $1: ${*:2}"
    failed_checks=$((failed_checks + 1))
}

# Ends the script: non-zero when any check failed.
finish() {
    ((failed_checks == 0)) || die "$failed_checks check(s) failed"
    echo "all checks passed"
}

require_tools() { # tool...
    local tool
    for tool; do
        command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] ||
            die "$tool is missing (scripts/install-deps.sh and scripts/windows-deps.sh install it)"
    done
}

# Where the file GOT first departs from the file WANTED, as cmp tells it.
first_difference() { # got, wanted
    cmp "$1" "$2" 2>&1 | sed 's/^.* differ: //; s/^cmp: //' || true
}

require_file() { # file
    [[ -f $1 ]] || die "no file $1"
}

# Uses the prefix DIR, made on first use and kept, so a later run skips wine's ten-second set-up.
# The Windows OpenSSL reads SSL_CERT_FILE and SSL_CERT_DIR as Windows does, and wine hands it
# this machine's: a Unix path such as /etc/ssl/certs/ca-certificates.crt opens as a path of the
# drive Z:, so the program would trust this machine's roots instead of what a Windows user has.
# WINEPATH would let it find DLLs from elsewhere.
use_wine_prefix() { # dir
    export WINEPREFIX=$1 WINEDEBUG=-all
    unset SSL_CERT_FILE SSL_CERT_DIR OPENSSL_CONF OPENSSL_MODULES OPENSSL_ENGINES WINEPATH
    run_windows 300 cmd.exe /c exit >/dev/null 2>&1 || die "could not make the wine prefix $1"
    # Paths are handed to the programs on the drive that wine maps to /.
    [[ $(readlink "$WINEPREFIX/dosdevices/z:") == / ]] || die "$WINEPREFIX maps no drive Z: to /"
}

# Runs a Windows program in the prefix; gives up after SECONDS (exit code 124).
run_windows() { # seconds, program, argument...
    timeout --kill-after=10 "$1" "$WINE_RUN" "${@:2}"
}

# The name by which a Windows program finds the file at the absolute Unix PATH.
windows_path() { # path
    local path=$1
    printf 'Z:%s' "${path//\//\\}"
}

# A place for the programs under test that holds nothing else: a Windows program finds DLLs
# beside its exe first.
copy_program() { # exe, folder, dll...
    mkdir -p "$2"
    cp "$1" "${@:3}" "$2/"
}

# The test authority and its leaves in DIR (an absolute path, which make_test_pki.sh needs), kept
# between runs. Two scripts that start together on a new folder take turns, so that no folder
# mixes the root of one run with the leaves of the other.
make_pki() { # dir
    mkdir -p "$1"
    flock "$1.lock" "$WINE_PEERS_DIR/make_test_pki.sh" "$1" >/dev/null 2>&1 ||
        die "make_test_pki.sh $1 failed"
}

# The arguments every script takes, PROGRAM_EXE DEPS_BIN_DIR WORK_DIR, as absolute paths in
# PROGRAM, DLLS (which must hold OpenSSL's two DLLs) and WORK (made when missing); stops unless
# each TOOL is installed.
take_arguments() { # program, dlls, work, tool...
    PROGRAM=$(realpath "$1")
    DLLS=$(realpath "$2")
    mkdir -p "$3"
    WORK=$(realpath "$3")
    # shellcheck disable=SC2034 # WORK is read by the scripts that source this file
    readonly PROGRAM DLLS WORK
    require_tools "${@:4}"
    require_file "$PROGRAM"
    require_file "$DLLS/libcrypto-3.dll"
    require_file "$DLLS/libssl-3.dll"
}

# The folder the DLLs in DIR were built to take as OpenSSL's own ("C:/Program Files (x86)/..."):
# their default roots are its cert.pem.
openssl_dir_of() { # dir
    local dir
    dir=$(grep -ao -m 1 'OPENSSLDIR: "C:/[^"]*"' "$1/libcrypto-3.dll" || true)
    dir=${dir#*\"}
    dir=${dir%\"}
    [[ -n $dir ]] || die "$1/libcrypto-3.dll names no OPENSSLDIR on the drive C:"
    echo "$dir"
}

# A port on 127.0.0.1 that was free a moment ago.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Whether 127.0.0.1:PORT can be listened on; connections of a past run may linger in TIME_WAIT,
# which a server does not mind.
port_is_free() { # port
    python3 - "$1" <<'EOF'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
EOF
}

# Waits up to 10 s until the process PID itself listens on 127.0.0.1:PORT: nginx tries a port
# that is taken for seconds before it gives up, and meanwhile another program would answer.
await_listener() { # pid, port
    local _
    for _ in $(seq 100); do
        ss -Hltnp "sport = :$2" 2>/dev/null | grep -q "pid=$1," && return 0
        kill -0 "$1" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# nginx in FOLDER (its documents in FOLDER/www) from tests/peers/nginx.conf.in, speaking TLS with
# CERT and KEY on 127.0.0.1:TLS_PORT; HTTP_DIRECTIVES go into its http block, which may add
# servers of its own. Sets nginx_pid once it listens on every port given.
start_nginx() { # folder, tls port, cert, key, http directives, further port...
    local folder=$1 port=$2 tls listen_port
    mkdir -p "$folder/www" "$folder/temp"
    tls="        ssl_certificate $3;
        ssl_certificate_key $4;
        ssl_protocols TLSv1.2 TLSv1.3;"
    # The markers that stand on lines of their own first, then the ones inside lines, so that
    # inserted text may name the folder and the port too.
    awk -v tls="$tls" -v http="$5" -v folder="$folder" -v port="$port" '
        /^[ \t]*@TLS_SERVER@[ \t]*$/ { $0 = tls }
        /^[ \t]*@HTTP@[ \t]*$/ { $0 = http }
        /^[ \t]*@(TLS_HTTP|SERVER)@[ \t]*$/ { next }
        { gsub(/@LISTEN@/, " ssl"); gsub(/@FOLDER@/, folder); gsub(/@PORT@/, port); print }
    ' "$WINE_PEERS_DIR/nginx.conf.in" >"$folder/nginx.conf"
    "$nginx_bin" -p "$folder" -c "$folder/nginx.conf" -e "$folder/error.log" \
        </dev/null >"$folder/nginx.out" 2>&1 &
    nginx_pid=$!
    started_pids+=("$nginx_pid")
    for listen_port in "$port" "${@:6}"; do
        await_listener "$nginx_pid" "$listen_port" || die "nginx does not listen on" \
            "127.0.0.1:$listen_port: $(cat "$folder/error.log" "$folder/nginx.out" 2>/dev/null)"
    done
}

# Dante's sockd in FOLDER from tests/peers/sockd.conf.in on 127.0.0.1:PORT: SOCKS 4 and 5
# without authentication for clients and targets on loopback, each granted request a
# "pass(1): tcp/connect" line in FOLDER/sockd.log. Sets dante_pid once it listens.
start_dante() { # folder, port
    local folder=$1 port=$2 program
    program=$(command -v sockd || command -v danted || echo /usr/sbin/danted)
    [[ -x $program ]] || die "Dante's sockd is missing (scripts/install-deps.sh installs dante-server)"
    mkdir -p "$folder"
    chmod 700 "$folder"
    sed -e "s|@USER@|$(id -un)|g" -e "s|@FOLDER@|$folder|g" -e "s|@PORT@|$port|g" \
        "$WINE_PEERS_DIR/sockd.conf.in" >"$folder/sockd.conf"
    "$program" -f "$folder/sockd.conf" -p "$folder/sockd.pid" </dev/null \
        >"$folder/sockd.out" 2>&1 &
    dante_pid=$!
    started_pids+=("$dante_pid")
    await_listener "$dante_pid" "$port" ||
        die "sockd does not listen on 127.0.0.1:$port: $(cat "$folder/sockd.out" 2>/dev/null)"
}

# A folder of the script's own under $WORK ($run), removed at exit with what the script started
# and with the test root it may have put where OpenSSL looks in the prefix.
make_run_dir() { # name
    run=$(mktemp -d "$WORK/$1-run.XXXXXX")
    default_roots=
    trap 'stop_started; if [[ -n $default_roots ]]; then rm -f "$default_roots"; fi; rm -rf "$run"' EXIT
}

# Where the Windows OpenSSL of OPENSSL_DIR reads its roots in the prefix when SSL_CERT_FILE is
# not set ($default_roots); a file left there by a run killed before its clean-up goes.
find_default_roots() {
    default_roots=$WINEPREFIX/drive_c/${OPENSSL_DIR#C:/}/cert.pem
    rm -f "$default_roots"
}

# Runs the command with the test root ($run/ca.pem) as the prefix's default roots, then takes
# them away again.
with_default_roots() { # command, argument...
    mkdir -p "$(dirname "$default_roots")"
    cp "$run/ca.pem" "$default_roots"
    "$@"
    rm "$default_roots"
}

# For the EXIT trap: each process this script started, by its id; SIGKILL for one that outlives
# SIGTERM by 5 s.
stop_started() {
    local pid _
    for pid in "${started_pids[@]}"; do
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
        wait "$pid" 2>/dev/null || true
    done
    started_pids=()
}
