// A value or the reason there is none, for host calls whose failure the
// sysop is told about: the reason travels with the result instead of a bool
// here and an errno read later.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace kestra {

// What kind of failure it is, so that callers choose by value and never by
// searching the text.
enum class FailureKind {
  kFailed,   // the system said no: a full disk, no permission, a read error
  kRefused,  // the door said no: a link, a file of another user, bad input
  kBusy,     // someone else holds it: a lock, a database being written
  kGone,     // it is not there (any more): removed meanwhile, no such id
};

struct Failure {
  std::string text;  // for the sysop: "is a named pipe", "No space left on device"
  int code = 0;      // the system's error number; 0 when the door refused on its own
  FailureKind kind = FailureKind::kFailed;  // Failure{.text = ..., .kind = ...} for the door's own
};

template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: a value is a result
  Result(Failure failure) : state_(std::move(failure)) {}  // NOLINT: so is a failure

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Failure& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, Failure> state_;
};

// The system's own words for an error number, with the number.
inline Failure SystemFailure(int error) {
  return {std::strerror(error), error};
}

// For calls that give nothing back but may fail.
struct Done {};

}  // namespace kestra
