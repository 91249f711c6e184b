#!/bin/bash
# Runs a program under another name (its first argument), so that the usage line of its help reads
# the same in every build directory.
# usage: command_line_run_as.sh NAME PROGRAM [ARG...]
set -eu
name=$1
program=$2
shift 2
exec -a "$name" "$program" "$@"
