// printf-style formatting of the system's own message formats. Formats stay verbatim in the code
// and are rendered here, so a message can be found by grepping its text.
//
// Verbs: %s and %v (the operand in its default form), %d (integers), %q (a double-quoted,
// escaped text), %w (an error's message, for wrapping) and %% (a percent sign). Anything else, a
// missing or an extra operand, is shown inline in the output ("%!d(string=x)", "%!s(MISSING)",
// "%!(EXTRA ...)"), never thrown, so that a wrong format still leaves a readable message.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "text/error.h"

namespace ostravel::text {

class Arg {
 public:
  enum class Kind { String, Int, Uint, Bool, Float, Error };

  Arg(std::string_view s) : kind_(Kind::String), str_(s) {}
  Arg(const std::string& s) : kind_(Kind::String), str_(s) {}
  Arg(const char* s) : kind_(Kind::String), str_(s) {}
  Arg(bool b) : kind_(Kind::Bool), int_(b ? 1 : 0) {}
  Arg(double d) : kind_(Kind::Float), float_(d) {}
  Arg(const Error& e) : kind_(Kind::Error), str_(e.Message()) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Arg(I i) {
    if constexpr (std::is_signed_v<I>) {
      kind_ = Kind::Int;
      int_ = static_cast<int64_t>(i);
    } else {
      kind_ = Kind::Uint;
      uint_ = static_cast<uint64_t>(i);
    }
  }

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }  // String and Error
  int64_t int_value() const { return int_; }     // Int and Bool
  uint64_t uint_value() const { return uint_; }
  double float_value() const { return float_; }

 private:
  Kind kind_ = Kind::String;
  std::string_view str_;
  union {
    int64_t int_ = 0;
    uint64_t uint_;
    double float_;
  };
};

using Args = std::span<const Arg>;

// Appends the formatting of format with args to out.
void AppendSprintf(std::string& out, std::string_view format, Args args);
// Appends the operands in their default form, one space between two operands when neither is a text.
void AppendSprint(std::string& out, Args args);

std::string Sprintf(std::string_view format, Args args);
std::string Sprint(Args args);

// Appends the formatting of format with the operands to out.
template <class... A>
void Appendf(std::string& out, std::string_view format, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    AppendSprintf(out, format, Args{});
  } else {
    const Arg args[] = {Arg(a)...};
    AppendSprintf(out, format, Args(args));
  }
}

template <class... A>
std::string Sprintf(std::string_view format, const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return Sprintf(format, Args{});
  } else {
    const Arg args[] = {Arg(a)...};
    return Sprintf(format, Args(args));
  }
}

template <class... A>
std::string Sprint(const A&... a) {
  if constexpr (sizeof...(A) == 0) {
    return std::string();
  } else {
    const Arg args[] = {Arg(a)...};
    return Sprint(Args(args));
  }
}

// An error whose message is the formatting; %w puts a cause's message in place.
template <class... A>
Error Errorf(std::string_view format, const A&... a) {
  return Error(Sprintf(format, a...));
}

}  // namespace ostravel::text
