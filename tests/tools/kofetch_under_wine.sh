#!/usr/bin/env bash
# The Windows kofetch under wine against nginx on loopback ports, as a Windows user runs it with
# OpenSSL's two DLLs beside it: an HTTPS download checked against a given root arrives byte for
# byte; a server that no trusted root vouches for ends in curl's exit code 60 and a refused port
# in 7; 1 GiB over HTTP into a file (-o) and to standard output arrives whole, byte for byte, and
# -w '%{size_download}' counts every byte; the everyday options whose system calls differ on
# Windows (-C -, --create-dirs, --stderr, -K -, -Z) do what they do on Linux. One PASS or FAIL
# line per check; exits non-zero when
# any failed. The wine prefix and the test authority stay in WORK_DIR for the next run; the
# downloads are deleted at the end.
#
# Usage: kofetch_under_wine.sh KOFETCH_EXE DEPS_BIN_DIR WORK_DIR
set -euo pipefail
(($# == 3)) || { echo "usage: $0 KOFETCH_EXE DEPS_BIN_DIR WORK_DIR" >&2; exit 2; }
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
# shellcheck source=SCRIPTDIR/../peers/wine_peers.sh
source "$HERE/../peers/wine_peers.sh"

readonly GIB=1073741824

take_arguments "$1" "$2" "$3" wine timeout nginx openssl python3 ss flock cmp

make_run_dir kofetch

# kofetch.exe with its output, standard error and exit code in $run/out, $run/err and $status.
# It runs in the run's folder, which names the roots and the output file for it, and holds no
# DLL that Windows, which also looks in the current folder, could load in place of those beside
# the program.
kofetch() { # seconds, argument...
    status=0
    (cd "$run" && run_windows "$1" app/kofetch.exe "${@:2}") >"$run/out" 2>"$run/err" || status=$?
}

why_not() { # what was expected
    echo "$1; exit code $status, kofetch said: $(head -c 300 "$run/err")"
}

seconds_since() { # a time of date +%s.%N
    python3 -c 'import sys, time; print(f"{time.time() - float(sys.argv[1]):.1f}")' "$1"
}

# Bytes that a text-mode stream would change on Windows (line ends, Ctrl-Z, NUL), followed by
# more than one TLS record of random bytes.
make_small_file() {
    {
        printf 'line\nline\r\nCtrl-Z \x1a NUL \x00 \xff\r\r\n'
        openssl rand 50000
        printf '\n'
    } >"$1"
}

# 1 GiB that repeats nowhere (AES in counter mode), so a block lost, doubled or out of place
# shows in the comparison, as it would not in a file of zeros.
make_gib_file() {
    head -c "$GIB" /dev/zero | openssl enc -aes-128-ctr -K 000102030405060708090a0b0c0d0e0f \
        -iv 00000000000000000000000000000000 -out "$1"
}

check_verified_download() {
    kofetch 60 --cacert ca.pem "https://localhost:$tls_port/small.bin"
    if ((status != 0)); then
        fail_check "HTTPS with --cacert" "$(why_not "exit code 0 expected")"
    elif ! cmp -s "$run/out" "$www/small.bin"; then
        fail_check "HTTPS with --cacert" "the body differs: $(first_difference "$run/out" "$www/small.bin")"
    else
        pass "HTTPS with --cacert of the test root: exit 0," \
            "body byte-identical ($(stat -c %s "$run/out") bytes)"
    fi
}

# Each failure as curl reports it: what was tried, the exit code curl gives it, kofetch's
# arguments.
check_failures() {
    local refused_port cases case what code arguments
    refused_port=$(free_port)
    local served=https://localhost:$tls_port/small.bin
    cases=(
        "HTTPS without --cacert (no root trusts the test authority)|60|$served"
        "HTTPS with --cacert of another root|60|--cacert untrusted-ca.pem $served"
        "a refused port|7|http://127.0.0.1:$refused_port/small.bin"
    )
    for case in "${cases[@]}"; do
        IFS='|' read -r what code arguments <<<"$case"
        # shellcheck disable=SC2086 # the arguments are words
        kofetch 60 $arguments
        if ((status == code)); then
            pass "$what: exit code $code"
        else
            fail_check "$what" "$(why_not "exit code $code expected")"
        fi
    done
}

check_gib_to_file() {
    local started took size
    started=$(date +%s.%N)
    kofetch 300 -o big.out -w '%{size_download}' "http://127.0.0.1:$http_port/big.bin"
    took=$(seconds_since "$started")
    size=$(stat -c %s "$run/big.out" 2>/dev/null || echo none)
    if ((status != 0)); then
        fail_check "1 GiB with -o" "$(why_not "exit code 0 expected")"
    elif [[ $size != "$GIB" ]]; then
        fail_check "1 GiB with -o" "the file holds $size bytes, not $GIB"
    elif ! cmp -s "$run/big.out" "$www/big.bin"; then
        fail_check "1 GiB with -o" "the file differs: $(first_difference "$run/big.out" "$www/big.bin")"
    else
        pass "1 GiB over HTTP with -o: exit 0, $size bytes, byte-identical, in $took s"
    fi
    if [[ $(<"$run/out") == "$GIB" ]]; then
        pass "-w '%{size_download}' printed $GIB"
    else
        fail_check "-w '%{size_download}'" "printed '$(head -c 100 "$run/out")', not $GIB"
    fi
    rm -f "$run/big.out"
}

check_gib_to_stdout() {
    local started took
    started=$(date +%s.%N)
    kofetch 300 "http://127.0.0.1:$http_port/big.bin"
    took=$(seconds_since "$started")
    if ((status != 0)); then
        fail_check "1 GiB to standard output" "$(why_not "exit code 0 expected")"
    elif ! cmp -s "$run/out" "$www/big.bin"; then
        fail_check "1 GiB to standard output" \
            "the output differs: $(first_difference "$run/out" "$www/big.bin")"
    else
        pass "1 GiB over HTTP to standard output: exit 0, byte-identical, in $took s"
    fi
    rm -f "$run/out"
}

# Through Dante on this machine: SOCKS 5 with the target's address, and with its name for the
# proxy to resolve, under TLS; each must arrive whole and show in sockd's log as a connect it
# granted.
check_socks() {
    local socks_port=$1 cases case what arguments connects
    cases=(
        "HTTP through SOCKS 5 (dante)|--socks5 127.0.0.1:$socks_port http://127.0.0.1:$http_port/small.bin"
        "HTTPS through SOCKS 5, the name resolved by dante|--socks5-hostname 127.0.0.1:$socks_port --cacert ca.pem https://localhost:$tls_port/small.bin"
    )
    for case in "${cases[@]}"; do
        IFS='|' read -r what arguments <<<"$case"
        connects=$(grep -c 'pass(1): tcp/connect \[' "$run/dante/sockd.log" 2>/dev/null || true)
        # shellcheck disable=SC2086 # the arguments are words
        kofetch 60 $arguments
        if ((status != 0)); then
            fail_check "$what" "$(why_not "exit code 0 expected")"
        elif ! cmp -s "$run/out" "$www/small.bin"; then
            fail_check "$what" "the body differs: $(first_difference "$run/out" "$www/small.bin")"
        elif (($(grep -c 'pass(1): tcp/connect \[' "$run/dante/sockd.log") <= connects)); then
            fail_check "$what" "sockd's log shows no connect it granted"
        else
            pass "$what: exit 0, body byte-identical, the connect in sockd's log"
        fi
    done
}

# The everyday options whose calls differ on Windows: appending to a file (-C -), making
# folders (--output-dir --create-dirs with -O), standard error sent to a file (--stderr),
# standard input read in binary (-K -), and workers on threads (-Z).
check_everyday() {
    local url=http://127.0.0.1:$http_port/small.bin half
    half=$(($(stat -c %s "$www/small.bin") / 2))
    head -c "$half" "$www/small.bin" >"$run/part.bin"
    kofetch 60 -C - -o part.bin "$url"
    if ((status != 0)) || ! cmp -s "$run/part.bin" "$www/small.bin"; then
        fail_check "-C - of a half file" "$(why_not "exit 0 and the whole file expected")"
    else
        pass "-C - of a half file: exit 0, the file byte-identical"
    fi
    kofetch 60 -O --output-dir got/here --create-dirs "$url"
    if ((status != 0)) || ! cmp -s "$run/got/here/small.bin" "$www/small.bin"; then
        fail_check "-O --output-dir --create-dirs" "$(why_not "got/here/small.bin expected")"
    else
        pass "-O --output-dir --create-dirs: got/here/small.bin byte-identical"
    fi
    kofetch 60 --stderr messages.txt "http://127.0.0.1:$(free_port)/"
    if ((status != 7)) || [[ -s $run/err ]] || ! grep -q "Failed to connect" "$run/messages.txt"; then
        fail_check "--stderr" "$(why_not "exit 7 and the message in messages.txt only expected")"
    else
        pass "--stderr: the message in its file, standard error empty"
    fi
    printf 'url = "%s"\r\n' "$url" >"$run/options.txt"
    kofetch 60 -K - <"$run/options.txt"
    if ((status != 0)) || ! cmp -s "$run/out" "$www/small.bin"; then
        fail_check "-K -" "$(why_not "the body of the URL read from standard input expected")"
    else
        pass "-K - read from standard input: exit 0, body byte-identical"
    fi
    kofetch 60 -Z -o a.out -o b.out "$url" "$url"
    if ((status != 0)) || ! cmp -s "$run/a.out" "$www/small.bin" ||
        ! cmp -s "$run/b.out" "$www/small.bin"; then
        fail_check "-Z with two -o" "$(why_not "both files byte-identical expected")"
    else
        pass "-Z with two -o: both files byte-identical"
    fi
    rm -rf "$run/part.bin" "$run/got" "$run/messages.txt" "$run/options.txt" "$run/a.out" \
        "$run/b.out"
}

main() {
    make_pki "$WORK/pki"
    use_wine_prefix "$WORK/wineprefix-kofetch"
    copy_program "$PROGRAM" "$run/app" "$DLLS/libcrypto-3.dll" "$DLLS/libssl-3.dll"
    cp "$WORK/pki/ca.pem" "$WORK/pki/untrusted-ca.pem" "$run/"

    www=$run/nginx/www
    mkdir -p "$www"
    make_small_file "$www/small.bin"
    make_gib_file "$www/big.bin"
    tls_port=$(free_port)
    http_port=$(free_port)
    while [[ $http_port == "$tls_port" ]]; do http_port=$(free_port); done
    start_nginx "$run/nginx" "$tls_port" "$WORK/pki/server.pem" "$WORK/pki/server.key" \
        "    server { listen 127.0.0.1:$http_port; root @FOLDER@/www; }" "$http_port"

    local socks_port
    socks_port=$(free_port)
    start_dante "$run/dante" "$socks_port"

    check_verified_download
    check_failures
    check_socks "$socks_port"
    check_everyday
    check_gib_to_file
    check_gib_to_stdout
    finish
}

main
