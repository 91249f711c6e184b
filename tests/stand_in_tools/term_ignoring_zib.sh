#!/bin/sh
# Stands in for a tool that ignores SIGTERM and never ends by itself: its hook-check holds a file
# of its sandbox home open and sleeps, so only the kill ends it.
cat >/dev/null
[ "$1" = hook-check ] || exit 0
trap '' TERM
exec 3>>"$HOME/.qel/zib.log"
sleep 60
