#!/bin/sh
# hook-idle does not leave .idle-ready behind.
"$REAL_ZIB" "$@" || exit
[ "$1" = hook-idle ] && rm -f "$QEL_HOME"/zibery/*/.idle-ready
exit 0
