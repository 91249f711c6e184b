#!/bin/sh
# Stands in for a tool whose deliver leaves a process behind that holds its agent's directory
# locked (orphaned, in a session of its own, with the test's home), so that the test's next call,
# hook-check, waits for that lock behind a sibling of its own test. deliver marks the perch as a
# real one would, and exits 0; hook-idle exits 0.
cat >/dev/null
case "$1" in
deliver)
    perch="$QEL_HOME/zibery/$2"
    : >"$perch/.has-messages"
    (setsid flock "$perch" sh -c ': >"$1/.held"; exec sleep 60' holder "$perch" \
        </dev/null >/dev/null 2>&1 &)
    rounds=0
    while [ ! -e "$perch/.held" ] && [ $rounds -lt 200 ]; do
        sleep 0.01
        rounds=$((rounds + 1))
    done
    ;;
hook-check)
    for perch in "$QEL_HOME"/zibery/*; do
        [ -d "$perch" ] && break
    done
    flock "$perch" true
    ;;
esac
exit 0
