#!/bin/sh
# Stands in for the tool in the driver's own tests: it runs whatever script the test put into the
# sandbox home as child.sh, with the tool's arguments, so each test chooses what "the tool" does.
exec /bin/sh "$HOME/child.sh" "$@"
