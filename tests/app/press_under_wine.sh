#!/usr/bin/env bash
# The Windows window program's press (Project1.exe --press) under wine against nginx on the fixed
# port 8888 of 127.0.0.1, which the program's URL names. The press checks the server against
# OpenSSL's default roots, which on Windows are the file that SSL_CERT_FILE names (as the Linux
# press test sets it) or else cert.pem in the DLLs' own folder, C:\Program Files (x86)\Common
# Files\SSL. So: without the DLLs it shows "Couldn't load ssl library! " and fails; with them
# and the test root trusted either way its result text is the served page, byte for byte; with
# no root trusting the server it fails on the certificate. One PASS or FAIL line per check;
# exits non-zero when any failed. The wine prefix and the test authority stay in WORK_DIR.
#
# Usage: press_under_wine.sh PROJECT1_EXE DEPS_BIN_DIR WORK_DIR
set -euo pipefail
(($# == 3)) || { echo "usage: $0 PROJECT1_EXE DEPS_BIN_DIR WORK_DIR" >&2; exit 2; }
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
# shellcheck source=SCRIPTDIR/../peers/wine_peers.sh
source "$HERE/../peers/wine_peers.sh"

readonly SERVICE_PORT=8888 SERVICE_PATH=/pls/wzam/htm_db.callhpage
readonly SERVICE_URL=https://localhost:$SERVICE_PORT$SERVICE_PATH
readonly COULD_NOT_LOAD="Couldn't load ssl library! "

take_arguments "$1" "$2" "$3" wine timeout nginx python3 ss flock cmp sed
OPENSSL_DIR=$(openssl_dir_of "$DLLS")
readonly OPENSSL_DIR

make_run_dir press

# A page longer than a TLS record, with both kinds of line end and bytes beyond ASCII, so that a
# page cut short, or bytes changed on their way into the result text, show.
make_page() {
    local line
    {
        printf '<html>\r\n<body>caf\xc3\xa9 \xe2\x82\xac\n'
        for line in $(seq 2000); do printf 'line %d of the page\r\n' "$line"; done
        printf '</body></html>\n'
    } >"$1"
}

# One press of the program in FOLDER: its exit code in $status, its message boxes (one per line)
# in $run/boxes and its result text, byte for byte, in $run/result.
press() { # folder
    local output
    status=0
    # Run from its own folder: Windows looks for a DLL in the current folder too, so a press
    # started from a folder that holds OpenSSL's (a build's tests folder does) would find them.
    (cd "$1" && run_windows 60 "$1/Project1.exe" --press) >"$run/press.raw" 2>"$run/press.err" ||
        status=$?
    # Standard output is in text mode, which writes each "\n" as "\r\n": undone, so the result
    # text comes out as the program holds it.
    output=$(sed 's/\r$//' "$run/press.raw")
    ((status != 124)) || die "Project1 --press did not end within 60 s"
    [[ $output == "pressing Button2: GET $SERVICE_URL"$'\n'* ]] || die "Project1 does not fetch" \
        "$SERVICE_URL, which this script serves (exit code $status): $(head -c 300 "$run/press.raw")"
    sed -n 's/^message box: "\(.*\)"$/\1/p' <<<"$output" >"$run/boxes"
    if [[ $output == *$'\nresult text: "'* ]]; then
        output=${output#*$'\n'result text: \"}
        printf '%s' "${output%\"}" >"$run/result"
    else
        printf 'no result text' >"$run/result"
    fi
}

# What the press showed, on one line, for a failure's message.
press_said() {
    echo "exit code $status, message boxes: [$(paste -sd '|' "$run/boxes")]," \
        "result text: \"$(head -c 200 "$run/result" | tr '\r\n' '  ')\"," \
        "stderr: $(head -c 200 "$run/press.err")"
}

boxes_are() { # expected box text, or none
    [[ $(<"$run/boxes") == "$1" ]]
}

check_without_dlls() {
    local what="without the OpenSSL DLLs"
    SSL_CERT_FILE=$(windows_path "$run/ca.pem") press "$run/bare"
    if ((status == 0)) && boxes_are "$COULD_NOT_LOAD" &&
        [[ $(<"$run/result") == "\$E Could not load SSL library." ]]; then
        pass "$what: message box \"$COULD_NOT_LOAD\", result text \"$(<"$run/result")\""
    else
        fail_check "$what" "$(press_said)"
    fi
}

check_page() { # what
    if ((status != 0)) || ! boxes_are "" || [[ $(<"$run/result") == "\$E "* ]]; then
        fail_check "$1" "$(press_said)"
    elif ! cmp -s "$run/result" "$run/page"; then
        fail_check "$1" "the result text ($(stat -c %s "$run/result") bytes) is not the page" \
            "($(stat -c %s "$run/page") bytes): $(first_difference "$run/result" "$run/page")"
    else
        pass "$1: no message box, result text is the page ($(stat -c %s "$run/result") bytes)"
    fi
}

check_root_from_environment() {
    SSL_CERT_FILE=$(windows_path "$run/ca.pem") press "$run/full"
    check_page "DLLs beside it, the test root in SSL_CERT_FILE"
}

# Where a Windows user puts the roots when no SSL_CERT_FILE is set.
check_root_from_default_file() {
    with_default_roots press "$run/full"
    check_page "DLLs beside it, the test root in $OPENSSL_DIR/cert.pem"
}

check_untrusted_server() {
    local what="DLLs beside it, no root trusts the server"
    press "$run/full"
    if ((status == 0)) && boxes_are "" &&
        [[ $(<"$run/result") == "\$E "*"certificate verify failed"* ]]; then
        pass "$what: result text \"$(tr '\n' ' ' <"$run/result")\""
    else
        fail_check "$what" "$(press_said)"
    fi
}

# The DLLs must be missing for the first press: a prefix or folder that holds them would change
# what it meets.
check_prefix_is_bare() {
    local found
    found=$(find "$WINEPREFIX/drive_c" "$run/bare" -iname 'libcrypto*.dll' -o -iname 'libssl*.dll' \
        -o -iname 'libeay32.dll' -o -iname 'ssleay32.dll')
    [[ -z $found ]] || die "the prefix or the program's folder holds files of OpenSSL: $found"
}

main() {
    port_is_free "$SERVICE_PORT" || die "port $SERVICE_PORT of 127.0.0.1 is taken by another" \
        "program: Project1 fetches from that fixed port, so this test needs it free;" \
        "\`ss -ltnp 'sport = :$SERVICE_PORT'\` shows who holds it"
    make_pki "$WORK/pki"
    use_wine_prefix "$WORK/wineprefix-press"
    # The last press needs no root there.
    find_default_roots
    copy_program "$PROGRAM" "$run/bare"
    copy_program "$PROGRAM" "$run/full" "$DLLS/libcrypto-3.dll" "$DLLS/libssl-3.dll"
    cp "$WORK/pki/ca.pem" "$run/"
    check_prefix_is_bare

    mkdir -p "$run/nginx/www${SERVICE_PATH%/*}"
    make_page "$run/page"
    cp "$run/page" "$run/nginx/www$SERVICE_PATH"
    start_nginx "$run/nginx" "$SERVICE_PORT" "$WORK/pki/server.pem" "$WORK/pki/server.key" ""

    check_without_dlls
    check_root_from_environment
    check_root_from_default_file
    check_untrusted_server
    finish
}

main
