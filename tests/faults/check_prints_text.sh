#!/bin/sh
# hook-check prints text of its own after its real output, with nothing to deliver.
"$REAL_ZIB" "$@" || exit
[ "$1" = hook-check ] && printf "  stray text\n"
exit 0
