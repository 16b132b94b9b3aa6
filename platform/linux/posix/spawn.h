// Starting a program the door runs (the command shell, the sysop's shell)
// with its descriptors, signals and session set in one place.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestra {

// Descriptors a child gets as its standard input, output and error; -1 keeps
// the door's own.
struct ChildStdio {
  int in = -1;
  int out = -1;
  int err = -1;
};

struct ChildSetup {
  ChildStdio stdio;
  // A session and process group of its own, with this terminal (-1: none) as
  // its controlling terminal and as all three standard descriptors.
  bool newSession = false;
  int controllingTerminal = -1;
  // A process group of its own (without a new session), so that the door can
  // end the child with everything it started.
  bool newProcessGroup = false;
  // Every descriptor above the standard three closed on exec, so the child
  // keeps neither the caller's line nor the console socket; all but
  // keepDescriptor (-1: none), which the program inherits as it is.
  bool closeOtherDescriptors = false;
  int keepDescriptor = -1;
  // Made current in the child before the program starts; empty: the door's.
  std::string workingDirectory{};
  // The environment (nullptr-terminated); nullptr: the door's own.
  char* const* environment = nullptr;
  // The file executed when it is not argv[0], which is then only the name
  // the program is shown under (in ps); empty: argv[0].
  std::string program{};
};

// Which step of starting a child failed.
enum class SpawnFailure { kNone, kStart, kWorkingDirectory };

// Starts argv (the program looked up in PATH when it has no "/") with the
// signal dispositions and mask a shell expects: every signal held from before
// the fork until the child has set every disposition back to the default,
// then none blocked. Returns the child's process
// id once it runs the program, -1 with errno set when it could not be started
// (a child whose exec or change of directory failed has been waited for);
// failure, when given, then says which.
pid_t SpawnChild(const std::vector<std::string>& argv, const ChildSetup& setup,
                 SpawnFailure* failure = nullptr);

// Marks every descriptor from 3 on close-on-exec: close_range where the
// kernel has it with that flag (Linux 5.11), else each one /proc/self/fd
// lists, else every number below the descriptor limit. Safe between fork and
// exec; SpawnChild calls it for closeOtherDescriptors.
void CloseOnExecFromThree();

}  // namespace kestra
