#!/bin/sh
# Every command also writes a warning to standard error, which no hook test looks at.
echo "zib: warning: chatter on standard error" >&2
exec "$REAL_ZIB" "$@"
