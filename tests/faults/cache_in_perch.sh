#!/bin/sh
# hook-check keeps the session cache inside the perch instead of beside it.
"$REAL_ZIB" "$@" || exit
if [ "$1" = hook-check ] && [ -e "$QEL_HOME/zibery/.session-cache" ]; then
    for perch in "$QEL_HOME"/zibery/*/; do cp "$QEL_HOME/zibery/.session-cache" "$perch"; done
    rm -f "$QEL_HOME/zibery/.session-cache"
fi
exit 0
