#!/bin/sh
# deliver keeps the message but does not leave .has-messages.
"$REAL_ZIB" "$@" || exit
[ "$1" = deliver ] && rm -f "$QEL_HOME"/zibery/*/.has-messages
exit 0
