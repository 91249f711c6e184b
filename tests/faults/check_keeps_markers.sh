#!/bin/sh
# hook-check leaves the markers that were there before it ran.
[ "$1" = hook-check ] || exec "$REAL_ZIB" "$@"
kept=$(for marker in "$QEL_HOME"/zibery/*/.idle-ready "$QEL_HOME"/zibery/*/.has-messages; do
    [ -e "$marker" ] && printf "%s\n" "$marker"
done)
"$REAL_ZIB" "$@"
status=$?
printf "%s\n" "$kept" | while IFS= read -r marker; do [ -n "$marker" ] && : >"$marker"; done
exit $status
