#!/bin/sh
# deliver refuses the message.
[ "$1" = deliver ] || exec "$REAL_ZIB" "$@"
cat >/dev/null
echo "zib: disk full" >&2
exit 1
