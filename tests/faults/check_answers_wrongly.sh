#!/bin/sh
# hook-check does its work, then prints text with control characters and bytes that are not
# UTF-8, warns on standard error and exits 2. The README's transcript example runs against it.
"$REAL_ZIB" "$@" || exit
[ "$1" = hook-check ] || exit 0
printf '\033[31mstray\033[0m\tline\n\377\376 not UTF-8'
echo "zib: warning: something odd" >&2
exit 2
