// One owner for a descriptor: it is closed exactly once, when its owner goes,
// on every way out.
#pragma once

#include <sys/types.h>

#include <string_view>
#include <utility>

namespace kestra {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor on; this owner no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes what is held (if anything) and takes fd.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// open(2) and openat(2) again when a signal interrupts them; -1 with errno
// as the call left it.
int RetryOpen(const char* path, int flags, mode_t mode = 0);
int RetryOpenAt(int folder, const char* name, int flags, mode_t mode = 0);

// A descriptor's number as text names it (the N of "fd:N" or
// "/proc/self/fd/N"): decimal digits only; -1 for any other text.
int DescriptorNumber(std::string_view text);

}  // namespace kestra
