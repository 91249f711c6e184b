#!/bin/sh
# Stands in for a tool whose hook-check starts a descendant in a session of its own and waits for
# it, as a tool that daemonises a helper and then waits on it would.
cat >/dev/null
[ "$1" = hook-check ] || exit 0
setsid sleep 60 &
wait
