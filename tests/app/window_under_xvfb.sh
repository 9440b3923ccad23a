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
readonly HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() {
    echo "FAIL: $*" >&2
    [[ -s ${work:-}/program.log ]] && { echo "--- Project1 wrote:" >&2; cat "$work/program.log" >&2; }
    exit 1
}

for tool in Xvfb xdotool xwininfo import convert tesseract xclip cc python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done

work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$OUTPUT"

# Waits up to 20 s for a window whose name matches PATTERN; prints its id.
await_window() { # pattern
    local id
    for _ in $(seq 200); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
        [[ -n $id ]] && echo "$id" && return 0
        kill -0 "$program_pid" 2>/dev/null || fail "Project1 ended while a window '$1' was awaited"
        sleep 0.1
    done
    fail "no window named '$1' appeared within 20 s"
}

count_windows() { # pattern
    xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l
}

# The text tesseract reads off a part of a screenshot, enlarged so small type reads well.
text_in() { # image, geometry WxH+X+Y
    convert "$1" -crop "$2" +repage -resize 300% -colorspace Gray -threshold 50% \
        -bordercolor white -border 20 \
        "$work/ocr.png"
    # Typographic quotes read for plain ones, as the window shows them.
    tesseract "$work/ocr.png" - --psm 6 2>/dev/null | sed "s/[’‘]/'/g" | tr -s '[:space:]' ' '
}

# What the text box holds, copied out through the clipboard as a user would.
memo_text() { # window
    xdotool mousemove --window "$1" 100 50 click 1 key ctrl+a key ctrl+c
    sleep 0.2
    timeout 5 xclip -o -selection clipboard 2>/dev/null || true
}

# A display of our own; Xvfb picks a free number and writes it to file descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
[[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(head -n 1 "$work/display")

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
geometry=$(xwininfo -id "$window")
width=$(awk '/^ *Width:/ { print $2 }' <<<"$geometry")
height=$(awk '/^ *Height:/ { print $2 }' <<<"$geometry")
[[ $width == 426 && $height == 293 ]] || fail "the client area is $width by $height, not 426 by 293"
echo "window 'Form1', client area $width by $height"

sleep 0.3 # the first drawing
import -window "$window" "$OUTPUT/Form1.png"
echo "screenshot: $OUTPUT/Form1.png"
# tesseract reads this face's "1" as "l" at times; the clipboard below has the exact text.
memo_seen=$(text_in "$OUTPUT/Form1.png" 180x20+50+10)
[[ $memo_seen =~ Memo[1lI] ]] || fail "the text box shows '$memo_seen', not 'Memo1'"
button_seen=$(text_in "$OUTPUT/Form1.png" 71x21+114+234)
[[ $button_seen == *Button2* ]] || fail "the button shows '$button_seen', not 'Button2'"
[[ $(memo_text "$window") == Memo1 ]] || fail "the text box holds '$(memo_text "$window")'"
echo "the text box shows 'Memo1', the button 'Button2'"

xdotool mousemove --window "$window" 149 244 click 1
box=$(await_window '^Project1$')
sleep 0.3
import -window "$box" "$OUTPUT/message-box.png"
box_seen=$(text_in "$OUTPUT/message-box.png" "$(xwininfo -id "$box" | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w "x" h "+0+0" }')")
[[ $box_seen == *"Couldn't load ssl library!"* ]] ||
    fail "the message box says '$box_seen', not \"Couldn't load ssl library! \""
(($(count_windows '^Project1$') == 1)) || fail "more than one message box"
echo "one message box: '$box_seen'"

# OK closes it; the fetch then fails where nobody sees it, and no other box follows.
xdotool mousemove --window "$box" 10 10 key Return
for _ in $(seq 100); do
    (($(count_windows '^Project1$') == 0)) && break
    sleep 0.1
done
(($(count_windows '^Project1$') == 0)) || fail "the message box did not close on Return"
sleep 1
(($(count_windows '^Project1$') == 0)) || fail "a second message box appeared after the first"
[[ $(memo_text "$window") == Memo1 ]] || fail "after the press the text box holds something else"
echo "after the press: no other message box, the text box still 'Memo1'"

python3 "$HERE/close_window.py" "$window"
for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$program_pid" 2>/dev/null && fail "Project1 still runs 10 s after its window was closed"
status=0
wait "$program_pid" || status=$?
program_pid=
((status == 0)) || fail "Project1 ended with exit code $status after its window was closed"
echo "closing the window ended Project1 with exit code 0"
echo PASS
