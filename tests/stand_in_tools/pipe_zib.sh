#!/bin/sh
# Stands in for a tool whose hook-check writes into a pipe that nobody reads: its writer fills the
# pipe and blocks, while the reader at the other end sleeps.
cat >/dev/null
[ "$1" = hook-check ] || exit 0
yes | sleep 60
