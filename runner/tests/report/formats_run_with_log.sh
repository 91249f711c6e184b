#!/bin/sh
# Runs a test program with a log file and prints, after what the program wrote, the log file's
# contents, so that one golden file pins both.
# usage: formats_run_with_log.sh LOG_PATH PROGRAM [ARG...]
log=$1
shift
rm -f "$log"
"$@" --logfile "$log"
echo
echo "--- log file ---"
cat "$log"
