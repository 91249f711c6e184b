#!/bin/sh
# hook-idle renames the inbox message files, keeping their extension.
"$REAL_ZIB" "$@" || exit
if [ "$1" = hook-idle ]; then
    for message in "$QEL_HOME"/zibery/*/inbox/*.msg; do
        [ -e "$message" ] && mv "$message" "${message%.msg}-renamed.msg"
    done
fi
exit 0
