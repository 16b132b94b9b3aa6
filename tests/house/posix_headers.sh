#!/bin/sh
# Only the Linux rooms of the platform (platform/linux/) may include a POSIX or
# Linux system header; the door library, the program, the forms, the
# interfaces and the host-neutral rooms reach the host through the platform's
# interfaces.
# Exits 1 and names each offending line. Tests, benchmarks and the test
# machine are free to use the host directly.
set -eu
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$top"
headers='unistd|fcntl|poll|termios|signal|dirent|pty|netdb|errno|time|pthread|spawn|sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+|linux/[a-z_]+'
found=$(find app door tools platform -path platform/linux -prune -o -path platform/testing -prune -o \
          \( -name '*.cpp' -o -name '*.h' -o -name '*.in' \) -print |
        xargs grep -n -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($headers)\.h>" || true)
# The program's entry point builds the host objects and may name host.h, but
# no system header of its own.
if [ -n "$found" ]; then
  echo "POSIX headers outside platform/linux/:"
  echo "$found"
  exit 1
fi
echo "POSIX headers only in platform/linux/"
