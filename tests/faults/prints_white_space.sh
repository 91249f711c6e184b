#!/bin/sh
# Both hooks print white space only.
"$REAL_ZIB" "$@" || exit
case "$1" in
hook-check) printf " \t\n\n" ;;
hook-idle) printf "\n" ;;
esac
exit 0
