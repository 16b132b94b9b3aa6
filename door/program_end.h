// The one way out of the program: thrown by ReturnToBbs (and by the drop-file
// error before the door library starts) and caught only by main, so that files
// are closed and terminals restored on the way, and tests can run a whole call
// in-process and see how it ended.
#pragma once

namespace kestra {

struct ProgramEnd {
  int exitCode = 0;
};

}  // namespace kestra
