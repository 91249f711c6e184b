#!/bin/sh
# hook-check does all its work, then exits with 3.
"$REAL_ZIB" "$@" || exit
[ "$1" = hook-check ] && exit 3
exit 0
