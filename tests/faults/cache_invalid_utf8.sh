#!/bin/sh
# hook-check leaves a session cache with bytes that are not UTF-8 after the names.
"$REAL_ZIB" "$@" || exit
cache="$QEL_HOME/zibery/.session-cache"
[ "$1" = hook-check ] && [ -e "$cache" ] && printf "\377\n" >>"$cache"
exit 0
