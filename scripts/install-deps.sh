#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and their real test servers need.
# Quiet and quick when everything is already there; one `apt-get update` otherwise.
set -euo pipefail

# One package a line; add test servers (nginx, tinyproxy, ...) here when their tests arrive.
PACKAGES=(
    build-essential
    cmake
    ninja-build
    clang
    libclang-rt-14-dev # sanitizer and libFuzzer runtimes for clang
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    libcurl4-openssl-dev # the benchmarks compare against libcurl
    zlib1g-dev # the decompressor of "deflate" and "gzip" bodies
    libpsl-dev # public-suffix checks of cookie domains
    publicsuffix
    pkg-config
    curl # the benchmarks compare kofetch with curl
    nginx-light # a real HTTP and HTTPS server for the client's tests (its nginx has the ssl module)
    apache2-utils # htpasswd, for nginx's password files
    python3 # its http.server answers HTTP/1.0 close-delimited bodies; its ssl module scripts TLS peers
    openssl # the command makes the tests' certificates
    libssl-dev # headers only: a test compares the binding's constants with OpenSSL's; never linked
    tinyproxy-bin # a real HTTP proxy, the program alone: the tests start their own, no system service
    dante-server # sockd, a real SOCKS 4 and 5 server; the tests start their own on a loopback port
    microsocks # a small SOCKS 5 server, optionally asking for a user name and password
    libio-socket-socks-perl # IO::Socket::Socks, whose server mode runs the SOCKS 4, 4A and 5 test peer
    libfltk1.3-dev # the window program's toolkit
    fonts-dejavu-core # a face for the window's text where the named one is missing
    xvfb # a display without a screen, for the window's test
    xdotool # finds the window and clicks its button
    x11-utils # xwininfo, for the window's size
    imagemagick # screenshots of the window
    xclip # reads what the window's text box holds off the clipboard
    tesseract-ocr # reads the window's texts off its screenshots
    tesseract-ocr-eng
)

# shellcheck source=scripts/missing-packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/missing-packages.sh"
find_missing "${PACKAGES[@]}"
missing=("${MISSING[@]}")
((${#missing[@]} == 0)) && exit 0

echo "install-deps: installing ${missing[*]}"
if ((EUID != 0)); then
    echo "install-deps: must run as root to install packages" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
