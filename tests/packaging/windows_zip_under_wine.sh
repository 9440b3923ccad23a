#!/usr/bin/env bash
# The Windows folder as a user gets it. The build tree's program folders hold OpenSSL's two DLLs,
# the ones of the target's libraries, and kofetch.exe fetches over HTTPS from where it was built.
# The package (cpack with the tree's CPackConfig.cmake, as `--target package` runs it) makes one
# zip that holds exactly one folder with Project1.exe, kofetch.exe, both DLLs and README.txt: the
# programs as built, the DLLs as the target's libraries have them, a README.txt in Windows line
# ends that names the roots' file the DLLs really read. Unpacked into a fresh folder of a wine
# prefix that holds no OpenSSL, its kofetch.exe fetches from nginx over HTTPS, byte for byte,
# with the test root given by --cacert, by SSL_CERT_FILE and in that default file, and refuses
# the server (exit code 60) with no root at all. One PASS or FAIL line per check; exits non-zero
# when any failed. The wine prefix and the test authority stay in WORK_DIR for the next run.
#
# Usage: windows_zip_under_wine.sh CMAKE CPACK CPACK_CONFIG ZIP_NAME KOFETCH_EXE PROJECT1_EXE
#            DEPS_BIN_DIR WORK_DIR
set -euo pipefail
(($# == 8)) || {
    echo "usage: $0 CMAKE CPACK CPACK_CONFIG ZIP_NAME KOFETCH_EXE PROJECT1_EXE DEPS_BIN_DIR" \
        "WORK_DIR" >&2
    exit 2
}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
# shellcheck source=SCRIPTDIR/../peers/wine_peers.sh
source "$HERE/../peers/wine_peers.sh"

readonly CMAKE=$1 CPACK=$2 CPACK_CONFIG=$3 ZIP_NAME=$4
take_arguments "$5" "$7" "$8" wine timeout nginx openssl python3 ss flock cmp
BUILT_PROJECT1=$(realpath "$6")
readonly BUILT_PROJECT1
require_file "$BUILT_PROJECT1"
require_file "$CPACK_CONFIG"
readonly DLL_NAMES=(libcrypto-3.dll libssl-3.dll)
OPENSSL_DIR=$(openssl_dir_of "$DLLS")
readonly OPENSSL_DIR

make_run_dir zip

# kofetch.exe at PROGRAM with its output, standard error and exit code in $run/out, $run/err and
# $status. It runs in the run's folder, which holds the roots and no DLL: Windows looks in the
# current folder too, and would find DLLs there that the program's own folder lacks.
kofetch() { # program, argument...
    status=0
    (cd "$run" && run_windows 60 "$1" "${@:2}") >"$run/out" 2>"$run/err" || status=$?
}

check_fetch() { # what, program, argument...
    local what=$1
    kofetch "${@:2}"
    if ((status != 0)); then
        fail_check "$what" "exit code $status, not 0; kofetch said: $(head -c 300 "$run/err")"
    elif ! cmp -s "$run/out" "$www/page.bin"; then
        fail_check "$what" "the body differs: $(first_difference "$run/out" "$www/page.bin")"
    else
        pass "$what: exit 0, body byte-identical ($(stat -c %s "$run/out") bytes)"
    fi
}

# Beside each program of the build tree, the DLLs of the target's libraries.
check_build_tree() {
    local program folder dll missing=()
    for program in "$PROGRAM" "$BUILT_PROJECT1"; do
        folder=$(dirname "$program")
        for dll in "${DLL_NAMES[@]}"; do
            cmp -s "$folder/$dll" "$DLLS/$dll" || missing+=("$folder/$dll")
        done
    done
    if ((${#missing[@]} == 0)); then
        pass "the build tree: both DLLs beside kofetch.exe and Project1.exe, as in $DLLS"
    else
        fail_check "the build tree" "missing or not the target's: ${missing[*]}"
    fi
}

# The zip that cpack makes from the tree's configuration, in a folder of this run's own.
make_zip() {
    if ! "$CPACK" --config "$CPACK_CONFIG" -B "$run/package" >"$run/cpack.log" 2>&1; then
        die "cpack --config $CPACK_CONFIG failed: $(tail -n 20 "$run/cpack.log")"
    fi
    zip=$run/package/$ZIP_NAME
    [[ -f $zip ]] || die "cpack made no $ZIP_NAME: $(ls "$run/package")"
}

check_zip_entries() {
    local top=${ZIP_NAME%.zip} listed wanted
    listed=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' \
        "$zip")
    wanted=$(printf '%s\n' "$top/Project1.exe" "$top/README.txt" "$top/kofetch.exe" \
        "$top/libcrypto-3.dll" "$top/libssl-3.dll" | LC_ALL=C sort)
    listed=$(LC_ALL=C sort <<<"$listed")
    if [[ $listed == "$wanted" ]]; then
        pass "$ZIP_NAME holds exactly: $(paste -sd ' ' <<<"$listed")"
    else
        fail_check "$ZIP_NAME's entries" "[$(paste -sd ' ' <<<"$listed")]," \
            "not [$(paste -sd ' ' <<<"$wanted")]"
    fi
}

# Unpacked with the modes the zip keeps, as unzip does.
unpack() {
    mkdir "$run/unpacked"
    (cd "$run/unpacked" && "$CMAKE" -E tar xf "$zip") || die "could not unpack $zip"
    folder=$run/unpacked/${ZIP_NAME%.zip}
    [[ -d $folder ]] || die "$ZIP_NAME unpacks to no folder ${ZIP_NAME%.zip}: $(ls "$run/unpacked")"
}

check_unpacked_files() {
    local file wrong=()
    cmp -s "$folder/kofetch.exe" "$PROGRAM" || wrong+=(kofetch.exe)
    cmp -s "$folder/Project1.exe" "$BUILT_PROJECT1" || wrong+=(Project1.exe)
    for file in "${DLL_NAMES[@]}"; do
        cmp -s "$folder/$file" "$DLLS/$file" || wrong+=("$file")
    done
    if ((${#wrong[@]} == 0)); then
        pass "unpacked: the programs as built, the DLLs as in $DLLS"
    else
        fail_check "the unpacked files" "missing or different from the built ones: ${wrong[*]}"
    fi
}

# Whether every line of FILE, the last one too, ends in CR LF.
has_windows_line_ends() { # file
    python3 - "$1" <<'EOF2'
import sys
data = open(sys.argv[1], "rb").read()
lines = data.count(b"\r\n")
sys.exit(0 if data.endswith(b"\r\n") and data.count(b"\n") == lines and data.count(b"\r") == lines else 1)
EOF2
}

# Read with Notepad on Windows: every line ends in CR LF. It tells where the roots go, in the
# folder the DLLs really read, and the two other ways.
check_readme() {
    local readme=$folder/README.txt roots_file text word missing=()
    roots_file="${OPENSSL_DIR//\//\\}\\cert.pem"
    if [[ ! -s $readme ]]; then
        fail_check "README.txt" "missing or empty"
        return
    fi
    if ! has_windows_line_ends "$readme"; then
        fail_check "README.txt" "not every line ends in CR LF: $(od -c "$readme" | head -n 3)"
        return
    fi
    text=$(tr -d '\r' <"$readme")
    for word in "$roots_file" SSL_CERT_FILE --cacert; do
        [[ $text == *"$word"* ]] || missing+=("$word")
    done
    if ((${#missing[@]} == 0)); then
        pass "README.txt: Windows line ends, names $roots_file, SSL_CERT_FILE and --cacert"
    else
        fail_check "README.txt" "does not name: ${missing[*]}"
    fi
}

# The DLLs must come from the unpacked folder: none in the prefix, none in the run's folder, in
# which the programs start.
check_prefix_is_bare() {
    local found patterns=(-iname 'libcrypto*.dll' -o -iname 'libssl*.dll' -o -iname 'libeay32.dll'
        -o -iname 'ssleay32.dll')
    found=$(find "$WINEPREFIX/drive_c" "${patterns[@]}")$(find "$run" -maxdepth 1 "${patterns[@]}")
    [[ -z $found ]] || die "the prefix or the run's folder holds files of OpenSSL: $found"
}

check_unpacked_fetches() {
    local url=https://localhost:$tls_port/page.bin exe=$folder/kofetch.exe
    check_fetch "unpacked kofetch.exe, --cacert of the test root" "$exe" --cacert ca.pem "$url"
    SSL_CERT_FILE=$(windows_path "$run/ca.pem") \
        check_fetch "unpacked kofetch.exe, the test root in SSL_CERT_FILE" "$exe" "$url"

    with_default_roots \
        check_fetch "unpacked kofetch.exe, the test root in $OPENSSL_DIR/cert.pem" "$exe" "$url"

    kofetch "$exe" "$url"
    if ((status == 60)); then
        pass "unpacked kofetch.exe, no root trusts the server: exit code 60"
    else
        fail_check "unpacked kofetch.exe, no root trusts the server" \
            "exit code $status, not 60; kofetch said: $(head -c 300 "$run/err")"
    fi
}

main() {
    check_build_tree
    make_zip
    check_zip_entries
    unpack
    check_unpacked_files
    check_readme

    make_pki "$WORK/pki"
    use_wine_prefix "$WORK/wineprefix-zip"
    # The last fetch needs no root there.
    find_default_roots
    cp "$WORK/pki/ca.pem" "$run/"
    check_prefix_is_bare

    www=$run/nginx/www
    mkdir -p "$www"
    # More than one TLS record, with bytes a text-mode stream would change.
    { printf 'page\r\n\x1a\x00\n'; openssl rand 40000; } >"$www/page.bin"
    tls_port=$(free_port)
    start_nginx "$run/nginx" "$tls_port" "$WORK/pki/server.pem" "$WORK/pki/server.key" ""

    check_fetch "kofetch.exe in its build folder, --cacert of the test root" "$PROGRAM" \
        --cacert ca.pem "https://localhost:$tls_port/page.bin"
    check_unpacked_fetches
    finish
}

main
