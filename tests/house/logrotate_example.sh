#!/bin/sh
# examples/logrotate fits how the door writes its log: the door opens
# kestra.log for each line, so the file is renamed away (not copied and
# emptied), no new one is made for it, and the next call's line starts a new
# log of the door's own, readable by its owner only; the rotation before is
# compressed one round later. The file is used as shipped, with the door
# directory's path put in and without its `su` line (the test's user is not
# the BBS's). Exits 1 and says what went wrong.
set -eu
source=$1 kestra=$2
# Debian puts it in /usr/sbin, which a plain user's PATH lacks.
PATH=$PATH:/usr/sbin:/sbin
command -v logrotate >/dev/null || { echo "logrotate is not installed"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
door=$work/door
mkdir "$door"
cp -R "$source/examples/." "$door/"
sed -e "s|^/srv/bbs/kestra/kestra.log |$door/kestra.log |" -e '/^ *su /d' \
  "$source/examples/logrotate" >"$work/logrotate.conf"
chmod 644 "$work/logrotate.conf"
grep -q "^$door/kestra.log {" "$work/logrotate.conf" ||
  { echo "examples/logrotate does not start with the door directory's kestra.log"; exit 1; }
status=0

# A call the door ends at once, with one line in the log.
call() {
  (cd "$door" && env -u KESTRA_LOG "$kestra" "/nowhere/$1/DORINFO1.DEF" </dev/null >/dev/null 2>&1)
}
rotate() {
  logrotate --state "$work/state" --force "$work/logrotate.conf"
}
fail() {
  echo "$*"
  status=1
}

call first
rotate
[ ! -e "$door/kestra.log" ] || fail "after the rotation kestra.log is still there (copied, or made anew)"
grep -q '/nowhere/first/' "$door/kestra.log.1" 2>/dev/null || fail "kestra.log.1 does not hold the first call"

call second
[ "$(grep -c . "$door/kestra.log")" = 1 ] && grep -q '/nowhere/second/' "$door/kestra.log" ||
  fail "the call after the rotation did not start a new kestra.log"
[ "$(stat -c %a "$door/kestra.log")" = 600 ] || fail "the new kestra.log is not the owner's only"

rotate
grep -q '/nowhere/second/' "$door/kestra.log.1" 2>/dev/null || fail "kestra.log.1 does not hold the second call"
gzip -dc "$door/kestra.log.2.gz" 2>/dev/null | grep -q '/nowhere/first/' ||
  fail "the first call's log is not compressed as kestra.log.2.gz"

[ "$status" = 0 ] && echo "examples/logrotate rotates the door's log as the door writes it"
exit "$status"
