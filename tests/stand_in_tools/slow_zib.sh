#!/bin/sh
# Stands in for the tool when the suite's clean-up on exit is tested: it keeps the tests that
# call it running, so that the run can be ended while their sandbox homes exist.
# - It reads its input, then marks the sandbox home with `tool-started`.
# - hook-idle waits until the file named by SLOW_ZIB_GATE exists (at once when that is unset),
#   then fails with status 1, so the two hook-idle tests fail at a moment the checker chooses.
# - Every other command stays, adding a file to the sandbox home now and then, for as long as the
#   suite that started it lives (60 s at most), so the clean-up races a tool that still writes.
cat >/dev/null
: >"$HOME/tool-started"
suite=$PPID
rounds=0
case "$1" in
hook-idle)
    while [ -n "$SLOW_ZIB_GATE" ] && [ ! -e "$SLOW_ZIB_GATE" ] && [ $rounds -lt 1200 ]; do
        sleep 0.05
        rounds=$((rounds + 1))
    done
    echo "zib: slow tool: hook-idle gives up" >&2
    exit 1
    ;;
*)
    while kill -0 "$suite" 2>/dev/null && [ $rounds -lt 1200 ]; do
        touch "$HOME/.qel/busy-$rounds" 2>/dev/null
        sleep 0.05
        rounds=$((rounds + 1))
    done
    exit 0
    ;;
esac
