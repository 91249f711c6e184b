#!/bin/sh
# hook-idle prints again what the last hook-check printed.
case "$1" in
hook-check)
    "$REAL_ZIB" "$@" | tee "$QEL_HOME/.last-hook-check"
    exit 0 ;;
hook-idle)
    "$REAL_ZIB" "$@" || exit
    [ -e "$QEL_HOME/.last-hook-check" ] && cat "$QEL_HOME/.last-hook-check"
    exit 0 ;;
esac
exec "$REAL_ZIB" "$@"
