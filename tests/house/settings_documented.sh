#!/bin/sh
# Every setting the door reads is in the guide and the manual page: each
# KESTRA_* name that the program's code holds as a string of its own (as
# getenv and the settings readers take it) must be named in docs/settings.md
# and in docs/kestra.1, and, given the built program as the second argument,
# in what `kestra --help` prints (where "KESTRA_MAIL_TOOL_*" stands for the
# mail tool's). Exits 1 and names each setting missing, with the file that
# reads it.
set -eu
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
program=${2:-}
cd "$top"
status=0
help=
if [ -n "$program" ]; then
  help=$(mktemp)
  trap 'rm -f "$help"' EXIT
  "$program" --help >"$help" 2>&1 || true
  sed -i 's/KESTRA_MAIL_TOOL_\*/KESTRA_MAIL_TOOL_COMMAND KESTRA_MAIL_TOOL_COMMAND_TAIL KESTRA_MAIL_TOOL_DIRECTORY KESTRA_MAIL_TOOL_TIMEOUT/' "$help"
fi
# "KESTRA_LINE" but not "KESTRA_NODE=3": a name given to a tool's environment
# is the door's output, not a setting.
found=$(find app door platform tools -path platform/testing -prune -o \
          \( -name '*.cpp' -o -name '*.h' -o -name '*.in' \) -print 2>/dev/null |
        xargs grep -H -o -E '"KESTRA_[A-Z0-9_]+"' 2>/dev/null | tr -d '"' | sort -u || true)
for hit in $found; do
  file=${hit%%:*} setting=${hit#*:}
  for page in docs/settings.md docs/kestra.1 $help; do
    if ! grep -q -w -e "$setting" "$page" 2>/dev/null; then
      [ "$page" = "$help" ] && page="kestra --help"
      echo "$file reads $setting, which $page does not name"
      status=1
    fi
  done
done
[ "$status" = 0 ] && echo "every setting the door reads is in docs/settings.md, docs/kestra.1${help:+ and kestra --help}"
exit "$status"
