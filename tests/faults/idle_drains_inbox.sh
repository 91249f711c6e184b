#!/bin/sh
# hook-idle takes the inbox messages away.
"$REAL_ZIB" "$@" || exit
[ "$1" = hook-idle ] && rm -f "$QEL_HOME"/zibery/*/inbox/*.msg
exit 0
