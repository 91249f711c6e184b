#!/bin/sh
# hook-check deletes the rows it delivered instead of marking them.
"$REAL_ZIB" "$@" || exit
[ "$1" = hook-check ] || exit 0
for db in "$QEL_HOME"/zibery/*/spool.db; do
    [ -e "$db" ] && python3 -c "import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute(\"DELETE FROM messages WHERE delivered = 1\")
db.commit()" "$db"
done
exit 0
