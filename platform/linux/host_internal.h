// Host details shared inside platform/: starting programs (the command shell
// for "run command", the sysop's interactive shell).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/posix/spawn.h"

namespace kestra {

// Runs argv (the program looked up in PATH when it has no "/") and waits for it
// to end, with the signal dispositions a shell expects. The door itself
// ignores the keyboard's interrupt and quit signals meanwhile, as a DOS program
// did not see Ctrl+C typed into its child. Returns the exit status, 128 + the
// signal when it was killed, -1 when it could not be started.
int RunChildProgram(const std::vector<std::string>& argv, const ChildStdio& stdio);

// The shell for a command line: $COMSPEC when set, else /bin/sh.
std::string CommandShell();
// The shell for the sysop to work in: $COMSPEC, else $SHELL, else /bin/sh.
std::string InteractiveShell();

}  // namespace kestra
