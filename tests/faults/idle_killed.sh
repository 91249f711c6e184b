#!/bin/sh
# hook-idle does all its work, then dies by a signal.
"$REAL_ZIB" "$@" || exit
[ "$1" = hook-idle ] && kill -KILL $$
exit 0
