// Error values returned beside results. The system never throws across component boundaries:
// a failure is an Error carrying its message, and a wrapped error reads "step: cause".
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace ostravel {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}

  const std::string& Message() const { return message_; }
  // The system's error number (errno) for a failed system call, else 0.
  int Code() const { return code_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  int code_ = 0;
};

// No error is an empty optional: `if (MaybeError err = Step()) return err;` passes an error on.
// A type of its own rather than an alias, so that it can be marked: a call whose error is
// dropped does not compile quietly. Where a failure truly changes nothing, the caller says so
// with a (void) cast and a comment.
class [[nodiscard]] MaybeError : public std::optional<Error> {
 public:
  using std::optional<Error>::optional;
};

// A value beside an error. When err is set, value is whatever the operation chose to leave.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  MaybeError err;

  bool ok() const { return !err.has_value(); }
};

}  // namespace ostravel
