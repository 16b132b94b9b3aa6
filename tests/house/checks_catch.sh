#!/bin/sh
# The house's checks fail where they must: each is run on a small tree with
# one planted fault (and on the same tree without it), and must name the
# offending file.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
status=0

# check: the script; file: the planted file (the line is added to it when it
# is there); line: what it holds.
expect() {
  check=$1 file=$2 line=$3 want=$4
  rm -rf "$tree"/*
  mkdir -p "$tree/app" "$tree/door" "$tree/platform/linux" "$tree/tests" "$tree/tools"
  echo '#include "platform/result.h"' >"$tree/door/clean.cpp"
  mkdir -p "$tree/docs"
  printf '| `%s` | a room |\n' app/ door/ platform/ platform/linux/ >"$tree/docs/rooms.md"
  echo '| `KESTRA_KNOWN` | a setting |' >"$tree/docs/settings.md"
  printf '.TP\n.B KESTRA_KNOWN\nA setting.\n' >"$tree/docs/kestra.1"
  mkdir -p "$(dirname "$tree/$file")"
  printf '%s\n' "$line" >>"$tree/$file"
  if output=$(sh "$here/$check" "$tree" 2>&1); then got=pass; else got=fail; fi
  if [ "$got" != "$want" ]; then
    echo "$check on $file holding '$line': $got, expected $want"
    echo "$output"
    status=1
  elif [ "$want" = fail ] && ! printf '%s\n' "$output" | grep -q -e "$file" -e "$(dirname "$file")/$"; then
    echo "$check on $file: failed without naming the file or its folder"
    echo "$output"
    status=1
  fi
}

expect posix_headers.sh door/screen.cpp '#include <unistd.h>' fail
expect posix_headers.sh platform/record_file.h '  #  include <sys/stat.h>' fail
expect posix_headers.sh app/forms/form.cpp '#include <termios.h>' fail
expect posix_headers.sh platform/linux/host.cpp '#include <unistd.h>' pass
expect posix_headers.sh door/screen.cpp '#include <string>' pass

expect linux_includes.sh platform/record_file.h '#include "platform/linux/posix/unique_fd.h"' fail
expect linux_includes.sh app/forms/form.cpp '#include "platform/linux/files/data_file.h"' fail
expect linux_includes.sh door/screen.cpp '#include <platform/linux/host.h>' fail
expect linux_includes.sh app/door_check.cpp ' # include "platform/linux/host_check.h"' fail
expect linux_includes.sh examples/tool.cpp '#include "platform/linux/host.h"' fail
expect linux_includes.sh app/main.cpp '#include "platform/linux/host.h"' pass
expect linux_includes.sh platform/linux/console/console.cpp '#include "platform/linux/host.h"' pass
expect linux_includes.sh tests/console_test.cpp '#include "platform/linux/host.h"' pass
expect linux_includes.sh bench/screen_bench.cpp '#include "platform/linux/host.h"' pass
expect linux_includes.sh tools/kestra-show.cpp '#include "platform/linux/host.h"' pass
expect linux_includes.sh door/screen.cpp '#include "platform/record_file.h"' pass

expect room_map.sh door/clean.cpp '' pass
expect room_map.sh door/extra/keys.cpp '// a room nobody put on the map' fail
expect room_map.sh docs/rooms.md '| the keys | `door/keys.cpp` |' fail
expect room_map.sh docs/rooms.md '| the start | `door/clean.cpp` |' pass

expect settings_documented.sh door/clean.cpp '' pass
expect settings_documented.sh app/forms/form.cpp 'const char* v = std::getenv("KESTRA_KNOWN");' pass
expect settings_documented.sh app/forms/form.cpp 'const char* v = std::getenv("KESTRA_NEW");' fail
expect settings_documented.sh platform/linux/line/line.cpp 'Variable("KESTRA_NEW_LINE")' fail
expect settings_documented.sh app/forms/posting.cpp 'env.push_back("KESTRA_NEW=" + value);' pass
expect settings_documented.sh docs/settings.md '| `KESTRA_KNOWN_TOO` | only here |' pass

expect descriptor_owner.sh platform/linux/line/line.cpp '  close(fd);' fail
expect descriptor_owner.sh door/output.cpp 'if (x) ::close(fd);' fail
expect descriptor_owner.sh platform/linux/posix/unique_fd.cpp '  close(fd_);' pass
expect descriptor_owner.sh platform/linux/files/log.cpp '  file.close(); log->close(); Close(fd); fclose(f); closedir(d);' pass

expect door_layers.sh door/screen_cells.h '#include "door/local_screen.h"' fail
expect door_layers.sh door/avatar.h '#include "door/local_screen.h"' fail
expect door_layers.sh door/local_screen_state.h '#include "door/screen_cells.h"' fail
expect door_layers.sh door/avatar.cpp '#include "door/screen_cells.h"' pass
expect door_layers.sh door/local_screen.cpp '#include "door/avatar.h"' pass
expect door_layers.sh door/screen_cells.h '#include "door/local_screen_state.h"' pass

expect docs_job_counts.sh docs/install.md '    cmake --build build-install -j 4' pass
expect docs_job_counts.sh docs/install.md '`./dev -j N test` or `-j4`' pass
expect docs_job_counts.sh docs/install.md '    cmake --build build-install -j' fail
expect docs_job_counts.sh docs/bbs/wwiv.md 'make -j all' fail

[ "$status" = 0 ] && echo "each house check fails on its planted fault"
exit "$status"
