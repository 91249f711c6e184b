#!/bin/sh
# No fault at all: the wrapper alone must not change any result.
exec "$REAL_ZIB" "$@"
