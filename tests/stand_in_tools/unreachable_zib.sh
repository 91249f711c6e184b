#!/bin/sh
# Stands in for a tool whose hook-check leaves behind a descendant that no signal to the test can
# find: orphaned at once, in a session of its own, started with an environment of its own, and
# holding the tool's output open, so that the call never sees its end. The tool ignores SIGTERM
# and sleeps; killing it does not end the call, and the test is given up on in the middle of it.
# Only the suite's kill of everything it adopted, on its way out, ends the descendant. Each
# process appends its pid to $HANGING_ZIB_PIDS/pids when that is set, so a checker can clean up.
cat >/dev/null
[ "$1" = hook-check ] || exit 0
note_pid() {
    [ -n "$HANGING_ZIB_PIDS" ] && echo "$1" >>"$HANGING_ZIB_PIDS/pids"
}
note_pid $$
(env -i PATH="$PATH" PIDS="$HANGING_ZIB_PIDS" setsid sh -c \
    '[ -n "$PIDS" ] && echo $$ >>"$PIDS/pids"; exec sleep 300' &)
trap '' TERM
exec sleep 300
