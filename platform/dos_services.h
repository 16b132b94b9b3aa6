// DOS file services on this host, shared by the host and test machines.
#pragma once

#include <string>
#include <string_view>

#include "platform/machine_services.h"

namespace kestra {

// The host path for a DOS-style or POSIX-style name: "\" is a separator like
// "/"; when the name does not exist exactly, each component that does not
// exist is matched ignoring case. Components that match nothing stay as
// written, so new files are created with the name as given.
std::string HostPath(std::string_view dosPath);

// The directory a host path's file is in: "." for a bare name, "/" for one
// in the root.
std::string HostDirectoryOf(const std::string& hostPath);
// The name in the directory, with one "/" between them; the name alone when
// there is no directory.
std::string HostJoinPath(const std::string& directory, std::string_view name);

// Find-first with mask 27h: regular files only, DOS wildcards ? and * in the
// last component, case ignored where the exact name does not exist.
bool HostFileExists(const std::string& pattern);
bool HostChangeDirectory(const std::string& path);
// The current directory as a host path; empty when it cannot be told.
std::string HostCurrentDirectory();
// A host path made absolute against the current directory, dot segments
// dropped ("." is the current directory with a "/" after it); only those
// dropped when the current directory cannot be told.
std::string HostAbsolutePath(const std::string& hostPath);
// The program's own file as the system knows it (/proc/self/exe), also when
// it was replaced while running; empty when that cannot be told.
std::string HostProgramPath();
// Who runs the door, as the sysop logged in (a reviewer's default name):
// SUDO_USER (the sysop who ran it as the BBS's user through sudo), LOGNAME
// or USER, else the user database's name of the real user id; "sysop" when
// it has none.
std::string HostLoginName();
// Removes the file (or empty directory) at the host path; false when there
// was none or it cannot be removed.
bool HostRemoveFile(const std::string& hostPath);

}  // namespace kestra
