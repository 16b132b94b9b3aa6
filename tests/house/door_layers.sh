#!/bin/sh
# The local screen's files stand in layers, each including only those below
# it: the record (door/local_screen_state.h), the cells
# (door/screen_cells.h), the AVATAR rules (door/avatar.h), the interpreter
# (door/local_screen.h). Exits 1 and names each include that runs back up.
set -eu
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$top"
layers="local_screen_state screen_cells avatar local_screen"
status=0
below=""
for layer in $layers; do
  for file in door/$layer.h door/$layer.cpp; do
    [ -f "$file" ] || continue
    for include in $(grep -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"door/[a-z_]+\.h"' "$file" |
                     sed -E 's/.*"door\/([a-z_]+)\.h"/\1/'); do
      case " $layers " in *" $include "*) ;; *) continue ;; esac
      case " $below $layer " in
        *" $include "*) ;;
        *) echo "$file includes door/$include.h, a layer above it"; status=1 ;;
      esac
    done
  done
  below="$below $layer"
done
[ "$status" = 0 ] && echo "the local screen's layers include only those below them"
exit "$status"
