#!/bin/sh
# hook-check never answers: it starts a helper that holds its output open and waits for it
# forever, so only a kill of everything it started ends the call. The other commands work.
if [ "$1" = hook-check ]; then
    sleep 3600 &
    wait
fi
exec "$REAL_ZIB" "$@"
