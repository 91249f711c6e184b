#!/bin/sh
# Stands in for a tool that hangs and leaves descendants the suite did not start directly: one in
# a session of its own (setsid), still its child, and one orphaned at once (its parent exits), so
# that it is re-parented away from the tool. Each process appends its pid to
# $HANGING_ZIB_PIDS/pids when that is set, so a checker can tell whether any outlived the suite.
note_pid() {
    [ -n "$HANGING_ZIB_PIDS" ] && echo "$1" >>"$HANGING_ZIB_PIDS/pids"
}
note_pid $$
setsid sh -c 'echo $$ >>"$HANGING_ZIB_PIDS/pids"; exec sleep 300' &
(setsid sh -c 'echo $$ >>"$HANGING_ZIB_PIDS/pids"; exec sleep 300' &)
exec sleep 300
