#!/usr/bin/env bash
# The Windows build of the window program under wine, on an X display of its own (Xvfb), as a
# user meets it: the window "Form1" with a client area of 426 by 293 and "Memo1" in its text box,
# standing on the taskbar itself; a click on its button, with no OpenSSL DLLs to be found, brings
# up one message box "Couldn't load ssl library! " modal to the window; closing the window ends
# the program with exit code 0. Before it runs: the program imports only DLLs that every Windows
# has, and carries its manifest. Screenshots of the window and of the message box are left in
# OUTPUT_DIR.
#
# Usage: window_under_wine.sh PROJECT1_EXE OUTPUT_DIR
set -euo pipefail
readonly PROGRAM=$1 OUTPUT=$2
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
# shellcheck source=window_checks.sh
source "$HERE/window_checks.sh"
# wine smooths the type with grey edges, which the default threshold would cut away.
ocr_threshold=70%

require_tools "apt-get install wine wine32 binutils-mingw-w64-i686 x11-utils xdotool xvfb xclip tesseract-ocr imagemagick" \
    Xvfb xdotool xwininfo xprop import convert tesseract xclip python3 wine wineboot wineserver \
    i686-w64-mingw32-objdump

[[ -f $PROGRAM ]] || fail "no program $PROGRAM"
work=$(mktemp -d)
# A prefix of our own, made for this run: no DLL that another run or a user put into one is
# found.
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# Without Mono and Gecko, which a new prefix would offer to download in a dialog nobody answers.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    stop_program
    # The prefix's server and the programs it started (its desktop) end with it.
    if [[ -d $WINEPREFIX ]]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    stop_display
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$OUTPUT"

# What Windows loads with the program: only its own DLLs. OpenSSL's are loaded at run time, when
# there; a program that imported them, or a DLL of the compiler's run time, would not start on
# a Windows without them.
readonly SYSTEM_DLLS=" advapi32.dll bcrypt.dll comctl32.dll crypt32.dll dnsapi.dll gdi32.dll
    iphlpapi.dll kernel32.dll msvcrt.dll mswsock.dll ntdll.dll ole32.dll oleaut32.dll
    secur32.dll shell32.dll shlwapi.dll user32.dll userenv.dll version.dll winmm.dll ws2_32.dll
    wsock32.dll "
headers=$(i686-w64-mingw32-objdump -p "$PROGRAM")
imports=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$headers")
[[ -n $imports ]] || fail "$PROGRAM imports no DLL: no Windows program"
for dll in $imports; do
    [[ $SYSTEM_DLLS == *" $dll"[[:space:]]* ]] || fail "Project1 imports $dll, which Windows does not have"
done
echo "imports only system DLLs: ${imports//$'\n'/ }"

# The manifest is the resource of type RT_MANIFEST (24) with id 1, and asks for the common
# controls of version 6.
grep -A 2 'Entry: ID: 0x000018,' <<<"$headers" | grep -q 'Entry: ID: 0x000001,' ||
    fail "Project1 has no manifest resource (type 24, id 1)"
grep -aq 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$PROGRAM" ||
    fail "Project1's manifest does not ask for the common controls 6.0"
echo "manifest: resource 24/1, common controls 6.0"

# The program alone in a folder: no OpenSSL DLL is beside it.
mkdir "$work/app"
cp "$PROGRAM" "$work/app/Project1.exe"

start_display
wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot failed: $(cat "$work/wineboot.log")"
wineserver -w
found=$(find "$WINEPREFIX" -iname 'libcrypto*.dll' -o -iname 'libssl*.dll' -o -iname 'libeay32.dll' \
    -o -iname 'ssleay32.dll')
[[ -z $found ]] || fail "the new prefix holds OpenSSL DLLs: $found"

# Windows looks for a DLL in the current folder too, and ctest runs this script in the folder
# of the test programs, where OpenSSL's DLLs lie: the program starts in its own folder.
(cd "$work/app" && exec wine ./Project1.exe) >"$work/program.log" 2>&1 &
program_pid=$!

# Without a window manager, wine frames no window: its X window is its client area.
window=$(await_window '^Form1$')
# The text box has the keyboard, so its text is read from past the blinking caret before it,
# and short of its scroll bar.
check_main_window "$window" 155x20+55+10 "$OUTPUT"
# wine marks a window without a taskbar button of its own as skipped, and an owned one as
# transient for its owner.
properties=$(xprop -id "$window" _NET_WM_STATE WM_TRANSIENT_FOR)
[[ $properties != *_NET_WM_STATE_SKIP_TASKBAR* && $properties != *"WM_TRANSIENT_FOR(WINDOW)"* ]] ||
    fail "the main window does not stand on the taskbar itself: $properties"
echo "the main window stands on the taskbar itself"

check_press_shows_box "$window" "$OUTPUT"
[[ $(xprop -id "$message_box" WM_TRANSIENT_FOR) == *"$(printf '0x%x' "$window")" ]] ||
    fail "the message box is not modal to the main window: $(xprop -id "$message_box" WM_TRANSIENT_FOR)"
# The one button sits centred under the text, the caption inside its focus frame.
ok_seen=$(text_in "$OUTPUT/message-box.png" "$(xwininfo -id "$message_box" | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print "36x14+" int(w / 2) - 17 "+" h - 27 }')")
[[ $ok_seen == *OK* ]] || fail "the message box's button reads '$ok_seen', not 'OK'"
echo "the message box belongs to the main window and has an OK button"
check_box_closes_alone "$window"

check_close_ends_program "$window"
echo PASS
