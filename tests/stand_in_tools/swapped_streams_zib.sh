#!/bin/sh
# The stand-in tool of the driver's tests with its standard output and error swapped, as a broken
# driver would deliver them: the driver's tests must then fail, never crash.
exec /bin/sh "$HOME/child.sh" "$@" 3>&1 1>&2 2>&3 3>&-
