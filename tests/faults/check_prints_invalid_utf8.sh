#!/bin/sh
# hook-check prints bytes that are not UTF-8.
"$REAL_ZIB" "$@" || exit
[ "$1" = hook-check ] && printf "\377\376 bad\n"
exit 0
