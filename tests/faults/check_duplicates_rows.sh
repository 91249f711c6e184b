#!/bin/sh
# hook-check marks the rows it delivered and puts a pending copy of each back.
"$REAL_ZIB" "$@" || exit
[ "$1" = hook-check ] || exit 0
for db in "$QEL_HOME"/zibery/*/spool.db; do
    [ -e "$db" ] && python3 -c "import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute(\"INSERT INTO messages (from_id, body, created_at, ttl_seconds) SELECT from_id, body, created_at, ttl_seconds FROM messages WHERE delivered = 1\")
db.commit()" "$db"
done
exit 0
