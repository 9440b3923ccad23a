#!/usr/bin/env bash
# The window program on a real X display (Xvfb), as a user meets it: the window "Form1" with a
# client area of 426 by 293 and "Memo1" in its text box; a click on its button, with the TLS
# library missing, brings up one message box "Couldn't load ssl library! "; closing the window
# ends the program with exit code 0. Screenshots of the window and of the message box are left
# in OUTPUT_DIR.
#
# Usage: window_under_xvfb.sh PROJECT1 OUTPUT_DIR
set -euo pipefail
readonly PROGRAM=$1 OUTPUT=$2
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
# shellcheck source=window_checks.sh
source "$HERE/window_checks.sh"

require_tools scripts/install-deps.sh Xvfb xdotool xwininfo import convert tesseract xclip cc python3

work=$(mktemp -d)
cleanup() {
    stop_program
    stop_display
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$OUTPUT"

start_display

# Stand-ins for OpenSSL's two libraries that hold none of its entries, found first by name: the
# program's TLS layer cannot be made ready.
mkdir "$work/tls"
echo 'int ko_holds_no_tls_entry;' | cc -shared -fPIC -x c - -o "$work/tls/libcrypto.so.3"
cp "$work/tls/libcrypto.so.3" "$work/tls/libssl.so.3"

# In a sanitizer build: fontconfig's cache, which lives until the process ends, is no leak of
# ours; and reports stay unsymbolized, because the symbolizer links the real libcrypto and the
# stand-in would be found in its place.
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$HERE/window-leaks.supp
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}symbolize=0
LD_LIBRARY_PATH="$work/tls${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$PROGRAM" >"$work/program.log" 2>&1 &
program_pid=$!

window=$(await_window '^Form1$')
check_main_window "$window" 180x20+50+10 "$OUTPUT"
check_press_shows_box "$window" "$OUTPUT"
check_box_closes_alone "$window"
check_close_ends_program "$window"
echo PASS
