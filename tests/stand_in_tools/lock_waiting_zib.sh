#!/bin/sh
# Stands in for a tool whose hook-check reads its input and then waits for the lock on its agent's
# directory, which another process holds: one started outside the test (detached, with an
# environment and a home of its own, so that nothing marks it as the test's), as another user of
# the same perch would be. The tool ignores SIGTERM, so only the
# kill ends it. Other commands read their input and exit 0.
cat >/dev/null
[ "$1" = hook-check ] || exit 0
for perch in "$QEL_HOME"/zibery/*; do
    [ -d "$perch" ] && break
done
# The holder takes the lock and marks that it has; it is orphaned at once, and gone after 60 s
# (or with the suite, which kills what it adopted on its way out).
(env -i HOME=/ PATH="$PATH" setsid flock "$perch" sh -c ': >"$1/.held"; exec sleep 60' holder "$perch" \
    </dev/null >/dev/null 2>&1 &)
rounds=0
while [ ! -e "$perch/.held" ] && [ $rounds -lt 200 ]; do
    sleep 0.01
    rounds=$((rounds + 1))
done
trap '' TERM
flock "$perch" true
