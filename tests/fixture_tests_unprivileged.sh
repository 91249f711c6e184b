#!/bin/sh
# Runs a test executable once more as the unprivileged user nobody. Root passes every permission
# check, so a fixture that only works as root (removing a directory without write permission, for
# one) passes in CI unless its tests also run as an ordinary user.
#
# The executable is copied into a fresh directory that nobody may enter, since the build tree may
# lie where nobody cannot reach it, and runs there with a temporary directory of its own, which
# must be empty afterwards. Where this cannot be done (not root, no setpriv, no user nobody, or
# switching users is not allowed here), the run is skipped with a message: status 77.
#
# usage: fixture_tests_unprivileged.sh EXECUTABLE [ARGUMENT...]
set -u

skip() {
    echo "skipped: $*"
    exit 77
}

[ $# -ge 1 ] || { echo "usage: $0 EXECUTABLE [ARGUMENT...]" >&2; exit 2; }
executable=$1
shift

[ "$(id -u)" = 0 ] || skip "not running as root, so the plain run is already unprivileged"
command -v setpriv >/dev/null 2>&1 || skip "setpriv is not installed"
user_id=$(id -u nobody 2>/dev/null) || skip "there is no user nobody"
group_id=$(id -g nobody) || skip "the user nobody has no group"

as_nobody() {
    setpriv --reuid="$user_id" --regid="$group_id" --clear-groups -- "$@"
}
as_nobody true 2>/dev/null || skip "setpriv cannot switch to nobody here"

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
chmod 755 "$work" &&
    cp "$executable" "$work/tests" &&
    chmod 755 "$work/tests" &&
    mkdir "$work/tmp" &&
    chown "$user_id:$group_id" "$work/tmp" || exit 1
as_nobody test -x "$work/tests" || skip "nobody cannot reach $work (its parents are closed)"

cd "$work" || exit 1
unset TEST_TMPDIR
echo "running $(basename "$executable") as nobody ($user_id:$group_id)"
TMPDIR=$work/tmp as_nobody ./tests "$@"
status=$?
left=$(ls -A "$work/tmp")
if [ -n "$left" ]; then
    echo "left in the temporary directory:" $left
    [ $status -ne 0 ] || status=1
fi
exit $status
