#!/bin/sh
# hook-check leaves a session cache that names the session but not the agent.
"$REAL_ZIB" "$@" || exit
[ "$1" = hook-check ] && printf "%s\n" "$ZIB_SESSION_ID" >"$QEL_HOME/zibery/.session-cache"
exit 0
