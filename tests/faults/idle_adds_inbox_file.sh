#!/bin/sh
# hook-idle adds a message file to the inbox.
"$REAL_ZIB" "$@" || exit
[ "$1" = hook-idle ] && for inbox in "$QEL_HOME"/zibery/*/inbox; do : >"$inbox/1-1.msg"; done
exit 0
