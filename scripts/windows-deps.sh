#!/usr/bin/env bash
# Builds what the 32-bit Windows leg needs for its target and no Debian package ships: libpsl and
# GoogleTest as static libraries, and OpenSSL's two DLLs, which the library loads at run time.
# They are built once from Debian's own sources into a cache folder outside the checkout, named
# after the versions they come from, so a later run (and a new checkout) finds them in seconds.
#
#   deps=$(scripts/windows-deps.sh | tail -n 1)
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DKO_WINDOWS_DEPS="$deps" ...
#
# The last line of standard output is the prefix; progress goes to standard error.
# KO_WINDOWS_DEPS_CACHE moves the cache, KO_JOBS caps the compile jobs.
set -euo pipefail

# Bump when a change below alters what lands in the prefix, so old caches are not reused.
RECIPE=3

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/missing-packages.sh
source "$SCRIPT_DIR/missing-packages.sh"
TOOLCHAIN_FILE="$SCRIPT_DIR/../cmake/i686-w64-mingw32.cmake"
HOST=i686-w64-mingw32
JOBS=${KO_JOBS:-$(nproc)}
PSL_FILE=/usr/share/publicsuffix/public_suffix_list.dat
GTEST_SOURCE=/usr/src/googletest
DEB_SRC_FILE=/etc/apt/sources.list.d/ko-deb-src.sources

PACKAGES=(
    g++-mingw-w64-i686-posix
    gcc-mingw-w64-i686-posix
    binutils-mingw-w64-i686
    libz-mingw-w64-dev # the project's own zlib use on the target
    meson              # libpsl's build
    ninja-build
    cmake # GoogleTest's build
    make  # OpenSSL's build
    perl  # OpenSSL's Configure
    dpkg-dev # apt-get source unpacks with dpkg-source
    pkg-config
    wine # runs the target's tests on this machine
    wine32:i386
    xvfb # the window program's test under wine
    xauth # xvfb-run needs it
    iproute2 # ss: whether a server the end-to-end tests started listens on its port
    publicsuffix # the list compiled into libpsl
    googletest   # its sources, under /usr/src/googletest
)

say() { echo "windows-deps: $*" >&2; }
die() {
    say "$*"
    exit 1
}


need_root() {
    ((EUID == 0)) || die "must run as root to $1"
}

has_i386() { dpkg --print-foreign-architectures | grep -qx i386; }

has_deb_src_entry() {
    [[ -f $DEB_SRC_FILE ]] && return 0
    grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list &&
        return 0
    grep -qsE '^Types:.*\bdeb-src\b' /etc/apt/sources.list.d/*.sources
}

# Mirrors every binary entry of the Debian archive as a source entry, so `apt-get source` takes
# the same suites (security updates included) as the installed packages.
write_deb_src_entry() {
    local debian_sources=/etc/apt/sources.list.d/debian.sources
    local entries
    if [[ -f $debian_sources ]]; then
        entries=$(awk 'BEGIN { RS = ""; ORS = "" }
            /(^|\n)Types:[ \t]*deb[ \t]*(\n|$)/ {
                n = split($0, lines, "\n")
                for (i = 1; i <= n; i++) {
                    if (lines[i] ~ /^#/) continue
                    if (lines[i] ~ /^Types:/) lines[i] = "Types: deb-src"
                    print lines[i] "\n"
                }
                print "\n"
            }' "$debian_sources")
        [[ -n $entries ]] || die "no 'Types: deb' entry in $debian_sources"
        printf '# Written by scripts/windows-deps.sh, which builds from Debian sources.\n%s\n' \
            "$entries" >"$DEB_SRC_FILE"
    elif grep -qsE '^deb[[:space:]]' /etc/apt/sources.list; then
        DEB_SRC_FILE=/etc/apt/sources.list.d/ko-deb-src.list
        sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$DEB_SRC_FILE"
    else
        die "found no Debian entry in /etc/apt to derive a deb-src entry from"
    fi
    say "wrote $DEB_SRC_FILE"
}

# Keeps apt's answer: the versions are read off it.
finds_sources() {
    SOURCE_URIS=$(apt-get source --print-uris -qq openssl libpsl 2>/dev/null)
}

prepare_apt_and_packages() {
    local needs_update=false missing=()
    if ! has_i386; then
        need_root "enable the i386 architecture for wine32"
        dpkg --add-architecture i386
        needs_update=true
    fi
    if ! has_deb_src_entry; then
        need_root "add a deb-src entry"
        write_deb_src_entry
        needs_update=true
    fi
    find_missing "${PACKAGES[@]}"
    missing=("${MISSING[@]}")
    ((${#missing[@]} == 0)) || needs_update=true
    $needs_update || finds_sources || needs_update=true
    $needs_update || return 0

    need_root "update apt's lists and install packages"
    export DEBIAN_FRONTEND=noninteractive
    say "apt-get update"
    apt-get update -qq >/dev/null
    if ((${#missing[@]} > 0)); then
        say "installing ${missing[*]}"
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
    finds_sources || die "apt finds no sources of openssl and libpsl even after apt-get update"
}

# The version `apt-get source` would fetch, read off the name of its .dsc file.
source_version() {
    sed -n "s/^'[^']*' $1_\(.*\)\.dsc .*/\1/p" <<<"$SOURCE_URIS" | head -n 1
}

package_version() { dpkg-query -W -f='${Version}' "$1"; }

read_versions() {
    OPENSSL_VERSION=$(source_version openssl)
    LIBPSL_VERSION=$(source_version libpsl)
    GOOGLETEST_VERSION=$(package_version googletest)
    GCC_VERSION=$(package_version g++-mingw-w64-i686-posix)
    [[ -n $OPENSSL_VERSION && -n $LIBPSL_VERSION && -n $GOOGLETEST_VERSION && -n $GCC_VERSION ]] ||
        die "could not read the versions of openssl, libpsl, googletest or $HOST-g++"
}

cache_key() {
    local key="openssl-${OPENSSL_VERSION}_libpsl-${LIBPSL_VERSION}"
    key+="_googletest-${GOOGLETEST_VERSION}_gcc-${GCC_VERSION}_r${RECIPE}"
    # An epoch's colon and the like have no place in a folder name.
    echo "${key//[^A-Za-z0-9.+~_-]/_}"
}

cache_root() {
    local home=${HOME:-$(getent passwd "$(id -un)" | cut -d: -f6)}
    echo "${KO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$home/.cache}/ko-windows-deps}"
}

log() { "$@" >>"$LOG" 2>&1; }

stage() {
    local name=$1 started=$SECONDS
    shift
    echo "== $name" >>"$LOG"
    "$@"
    say "$name: $((SECONDS - started)) s"
}

fetch_sources() {
    mkdir -p "$WORK/src"
    # apt warns when root downloads outside its sandbox; the log keeps that.
    (cd "$WORK/src" && log apt-get source -q "openssl=$OPENSSL_VERSION" "libpsl=$LIBPSL_VERSION")
    OPENSSL_SRC=$(find "$WORK/src" -maxdepth 1 -type d -name 'openssl-*' | head -n 1)
    LIBPSL_SRC=$(find "$WORK/src" -maxdepth 1 -type d -name 'libpsl-*' | head -n 1)
    [[ -d $OPENSSL_SRC && -d $LIBPSL_SRC ]] || die "apt-get source left no openssl or libpsl tree"
}

build_libpsl() {
    local cross="$WORK/mingw-cross.ini" build="$WORK/libpsl-build"
    cat >"$cross" <<EOF
[binaries]
c = '$HOST-gcc-posix'
cpp = '$HOST-g++-posix'
ar = '$HOST-ar'
strip = '$HOST-strip'
windres = '$HOST-windres'
pkg-config = 'pkg-config'

[properties]
pkg_config_libdir = '$STAGE/lib/pkgconfig'

[host_machine]
system = 'windows'
cpu_family = 'x86'
cpu = 'i686'
endian = 'little'
EOF
    # No IDNA library is built for the target, so libpsl takes names as it is given them.
    log meson setup "$build" "$LIBPSL_SRC" --cross-file "$cross" --prefix "$PREFIX" \
        --buildtype release --wrap-mode nodownload -Ddefault_library=static \
        -Druntime=no -Dbuiltin=true -Dpsl_file="$PSL_FILE" -Ddocs=false
    # Only the library: the psl tool calls localtime_r, which mingw's C library lacks.
    log ninja -C "$build" -j "$JOBS" src/libpsl.a
    log meson install -C "$build" --no-rebuild --tags devel --destdir "$DESTDIR_ROOT"
    # libpsl imports one socket function, for a check Ko never calls; Ko fills that import
    # through its run-time socket binding, so its programs never import the socket library.
    sed -i 's/ -lws2_32//' "$DESTDIR_ROOT$PREFIX/lib/pkgconfig/libpsl.pc"
}

build_googletest() {
    local build="$WORK/googletest-build"
    log cmake -S "$GTEST_SOURCE" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DKO_WINDOWS_DEPS="$PREFIX" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
    log cmake --build "$build" -j "$JOBS"
    log env DESTDIR="$DESTDIR_ROOT" cmake --install "$build"
}

# Windows' own DLLs, and libssl's sibling: anything else (libgcc_s_dw2-1.dll,
# libwinpthread-1.dll) would have to ship beside the program.
check_dll_imports() {
    local dll=$1 name
    while read -r name; do
        case ${name,,} in
            kernel32.dll | advapi32.dll | user32.dll | ws2_32.dll | crypt32.dll | msvcrt.dll | \
                libcrypto-3.dll) ;;
            *) die "$(basename "$dll") imports $name, which a Windows system lacks" ;;
        esac
    done < <("$HOST-objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
}

build_openssl() {
    local build="$WORK/openssl-build" dll
    mkdir -p "$build"
    # The configuration folder is compiled into libcrypto: a folder only administrators may
    # write to, as for Windows builds of OpenSSL, and never a Unix path such as /usr/local/ssl,
    # which any user could create on the program's drive.
    local openssldir='C:/Program Files (x86)/Common Files/SSL'
    # Without -static-libgcc both DLLs would import libgcc_s_dw2-1.dll.
    (cd "$build" && log perl "$OPENSSL_SRC/Configure" mingw shared no-asm no-tests \
        --cross-compile-prefix="$HOST-" CC=gcc-posix CXX=g++-posix --release \
        --prefix='C:/Program Files (x86)/OpenSSL' -static-libgcc)
    # Only the two DLLs: not the static archives, programs, engines or manuals.
    log make -C "$build" -j "$JOBS" build_generated OPENSSLDIR="$openssldir"
    log make -C "$build" -j "$JOBS" libcrypto-3.dll libssl-3.dll OPENSSLDIR="$openssldir"
    # The headers too: the library never includes them, but a test compares the numbers it
    # copied with the ones of this very build.
    mkdir -p "$STAGE/include/openssl"
    cp "$OPENSSL_SRC"/include/openssl/*.h "$build"/include/openssl/*.h "$STAGE/include/openssl/"
    mkdir -p "$STAGE/bin"
    for dll in libcrypto-3.dll libssl-3.dll; do
        "$HOST-strip" --strip-unneeded -o "$STAGE/bin/$dll" "$build/$dll"
        check_dll_imports "$STAGE/bin/$dll"
    done
}

check_layout() {
    local file
    for file in lib/libpsl.a include/libpsl.h lib/pkgconfig/libpsl.pc lib/libgtest.a \
        lib/libgtest_main.a lib/libgmock.a lib/libgmock_main.a include/gtest/gtest.h \
        lib/cmake/GTest/GTestConfig.cmake bin/libcrypto-3.dll bin/libssl-3.dll \
        include/openssl/ssl.h include/openssl/opensslconf.h; do
        [[ -f $STAGE/$file ]] || die "the build left no $file"
    done
}

on_exit() {
    local status=$?
    if ((status != 0)) && [[ -n ${LOG:-} && -s $LOG ]]; then
        cp "$LOG" "$CACHE_ROOT/$KEY.failed.log" 2>/dev/null || true
        say "failed; the end of the build log ($CACHE_ROOT/$KEY.failed.log):"
        tail -n 40 "$LOG" >&2
    fi
    [[ -n ${WORK:-} ]] && rm -rf "$WORK"
    return "$status"
}

build_all() {
    local started=$SECONDS
    # Left behind by a run that was killed: the lock says no other run is using it.
    rm -rf "$CACHE_ROOT"/.build-*
    WORK=$(mktemp -d "$CACHE_ROOT/.build-XXXXXX")
    LOG="$WORK/build.log"
    # Everything is configured for its final place and staged here, so the .pc and CMake files
    # name the real prefix, and the prefix appears only once it is whole.
    DESTDIR_ROOT="$WORK/root"
    STAGE="$DESTDIR_ROOT$PREFIX"
    mkdir -p "$STAGE"
    say "building into $PREFIX (log: $LOG)"
    stage "sources" fetch_sources
    stage "libpsl" build_libpsl
    stage "googletest" build_googletest
    stage "openssl" build_openssl
    check_layout
    printf '%s\n' "$KEY" >"$STAGE/.complete"
    rm -rf "$PREFIX"
    mv "$STAGE" "$PREFIX"
    rm -f "$CACHE_ROOT/$KEY.failed.log"
    say "done in $((SECONDS - started)) s"
}

main() {
    [[ -f $TOOLCHAIN_FILE ]] || die "no toolchain file at $TOOLCHAIN_FILE"
    [[ $JOBS =~ ^[1-9][0-9]*$ ]] || die "KO_JOBS must be a positive number, not '$JOBS'"
    prepare_apt_and_packages
    read_versions
    KEY=$(cache_key)
    CACHE_ROOT=$(cache_root)
    PREFIX="$CACHE_ROOT/$KEY"
    if [[ ! -f $PREFIX/.complete ]]; then
        mkdir -p "$CACHE_ROOT"
        trap on_exit EXIT
        # So the exit trap sees the failure and shows the log.
        trap 'exit 130' INT
        trap 'exit 143' TERM
        exec 9>"$CACHE_ROOT/.lock"
        flock 9
        # Another run may have finished it while this one waited.
        if [[ ! -f $PREFIX/.complete ]]; then
            build_all
        fi
    fi
    echo "$PREFIX"
}

main "$@"
