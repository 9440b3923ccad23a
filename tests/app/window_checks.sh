# shellcheck shell=bash
# The steps that the window tests share (window_under_xvfb.sh for the Linux program,
# window_under_wine.sh for the Windows one): an X display of their own, the windows on it, what
# they show as a user reads it, and how the program ends. Sourced by a script that runs with
# `set -euo pipefail`, has made its temporary folder $work, and starts the program under test
# with its output in $work/program.log and its process id in $program_pid.

WINDOW_CHECKS_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly WINDOW_CHECKS_DIR
xvfb_pid=
program_pid=
message_box=
# The grey level below which a pixel counts as type when a screenshot is read; a caller whose
# type is smoothed with light edges raises it.
ocr_threshold=50%

fail() {
    echo "FAIL: $*" >&2
    [[ -s ${work:-}/program.log ]] && { echo "--- Project1 wrote:" >&2; cat "$work/program.log" >&2; }
    exit 1
}

require_tools() { # how to install them, tool...
    local hint=$1 tool
    shift
    for tool; do
        command -v "$tool" >/dev/null || fail "$tool is missing ($hint installs it)"
    done
}

# For the EXIT trap, which runs under `set -e` too: a process that has ended already is no
# failure that would cut the clean-up short.
stop_program() {
    if [[ -n $program_pid ]]; then kill "$program_pid" 2>/dev/null || true; fi
    program_pid=
}

stop_display() {
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    xvfb_pid=
}

# A display of our own, which DISPLAY then names; Xvfb picks a free number and writes it to file
# descriptor 3.
start_display() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s $work/display ]] && break
        sleep 0.1
    done
    [[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    DISPLAY=:$(head -n 1 "$work/display")
    export DISPLAY
}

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

# Waits up to 10 s until no window whose name matches PATTERN is shown; false when one still is.
await_no_window() { # pattern
    for _ in $(seq 100); do
        (($(count_windows "$1") == 0)) && return 0
        sleep 0.1
    done
    (($(count_windows "$1") == 0))
}

# The text tesseract reads off a part of a screenshot, enlarged so small type reads well.
text_in() { # image, geometry WxH+X+Y
    convert "$1" -crop "$2" +repage -resize 300% -colorspace Gray -threshold "$ocr_threshold" \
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

# The main window as it first appears, with no window manager to frame it (its X window is its
# client area): named "Form1", 426 by 293, "Memo1" in its text box (whose text lies in
# MEMO_GEOMETRY of the window) and "Button2" on its button. Leaves the screenshot Form1.png in
# OUTPUT_DIR.
check_main_window() { # window, text box's text geometry WxH+X+Y, output dir
    local window=$1 memo_geometry=$2 output=$3 geometry width height
    geometry=$(xwininfo -id "$window")
    width=$(awk '/^ *Width:/ { print $2 }' <<<"$geometry")
    height=$(awk '/^ *Height:/ { print $2 }' <<<"$geometry")
    [[ $width == 426 && $height == 293 ]] || fail "the client area is $width by $height, not 426 by 293"
    echo "window 'Form1', client area $width by $height"

    sleep 0.3 # the first drawing
    import -window "$window" "$output/Form1.png"
    echo "screenshot: $output/Form1.png"
    # tesseract reads this face's "1" as "l" at times; the clipboard below has the exact text.
    local memo_seen button_seen
    memo_seen=$(text_in "$output/Form1.png" "$memo_geometry")
    [[ $memo_seen =~ Memo[1lI] ]] || fail "the text box shows '$memo_seen', not 'Memo1'"
    button_seen=$(text_in "$output/Form1.png" 71x21+114+234)
    [[ $button_seen == *Button2* ]] || fail "the button shows '$button_seen', not 'Button2'"
    [[ $(memo_text "$window") == Memo1 ]] || fail "the text box holds '$(memo_text "$window")'"
    echo "the text box shows 'Memo1', the button 'Button2'"
}

# A click on the button, with the TLS library missing, brings up one message box "Couldn't load
# ssl library! " titled "Project1", whose id is left in $message_box. Leaves the screenshot
# message-box.png in OUTPUT_DIR.
check_press_shows_box() { # window, output dir
    local window=$1 output=$2 box_seen
    xdotool mousemove --window "$window" 149 244 click 1
    message_box=$(await_window '^Project1$')
    sleep 0.3
    import -window "$message_box" "$output/message-box.png"
    box_seen=$(text_in "$output/message-box.png" "$(xwininfo -id "$message_box" | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 } END { print w "x" h "+0+0" }')")
    [[ $box_seen == *"Couldn't load ssl library!"* ]] ||
        fail "the message box says '$box_seen', not \"Couldn't load ssl library! \""
    (($(count_windows '^Project1$') == 1)) || fail "more than one message box"
    echo "one message box: '$box_seen'"
}

# Return closes the message box; the fetch then fails where nobody sees it, and no other box
# follows.
check_box_closes_alone() { # window
    xdotool mousemove --window "$message_box" 10 10 key Return
    await_no_window '^Project1$' || fail "the message box did not close on Return"
    sleep 1
    (($(count_windows '^Project1$') == 0)) || fail "a second message box appeared after the first"
    [[ $(memo_text "$1") == Memo1 ]] || fail "after the press the text box holds something else"
    echo "after the press: no other message box, the text box still 'Memo1'"
}

# Closing the window, as a window manager's close button does, ends the program with exit code
# 0 within 10 s.
check_close_ends_program() { # window
    python3 "$WINDOW_CHECKS_DIR/close_window.py" "$1"
    for _ in $(seq 100); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$program_pid" 2>/dev/null && fail "Project1 still runs 10 s after its window was closed"
    local status=0
    wait "$program_pid" || status=$?
    program_pid=
    ((status == 0)) || fail "Project1 ended with exit code $status after its window was closed"
    echo "closing the window ended Project1 with exit code 0"
}
