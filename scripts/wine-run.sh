#!/usr/bin/env bash
# Runs a Windows program under wine in the build's own wine prefix, quietly: the emulator the
# Windows build's tests run through. The prefix is made on first use (a few seconds); a
# wineserver kept running between programs saves its start-up on every later one.
#
# Usage: wine-run.sh PROGRAM.exe [ARGUMENTS...]   (WINEPREFIX names the prefix)
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the prefix of the build}"
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
# No window of wine's own (no "install Mono/Gecko" prompts), no desktop integration.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,winemenubuilder.exe=}

if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    # Programs of one ctest run start together: one of them makes the prefix.
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        wineboot -i >/dev/null 2>&1
        wineserver -w
    fi
    flock -u 9
fi
# A server kept up for a minute after the last program saves its start-up on the next one. The
# server, and the services wine starts with it, inherit the output of the program that started
# them and hold it open until they end, so whoever reads that output would wait for them: they
# are started here by a program whose output goes nowhere.
wineserver -p60 </dev/null >/dev/null 2>&1 || true
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
exec wine "$@"
