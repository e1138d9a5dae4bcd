// Internal to the JSON library: byte classes, the syntax-error texts and a non-recursive scanner
// that checks one JSON value and reports its tokens to a sink. The writer uses it to re-lay out
// raw values, the decoder to skip values it has no member for. Nesting is kept on an explicit
// stack, so hostile input cannot exhaust the call stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "bytes/bytes.h"

namespace ostravel::json::internal {

inline bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
inline bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline size_t SkipSpace(std::string_view s, size_t pos) {
  return bytes::SkipSpace(s.data(), pos, s.size());
}

// The bytes inside a string literal that a scan stops at: '"', '\\' and control bytes.
struct StringStop {
  static constexpr bool Has(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }
  template <class B>
  static auto In(const B& v) {
    return v.Eq('"') | v.Eq('\\') | v.template Below<0x20>();
  }
};
// The same and the bytes from 0x80 on: what may not decode to itself byte for byte.
struct StringStopHigh {
  static constexpr bool Has(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }
  template <class B>
  static auto In(const B& v) {
    // Flipping bit 1 turns '"' (0x22) into 0x20 and keeps the control bytes below 0x20 and the
    // bytes from 0x80 on where they are: one signed comparison with 0x21 finds all three.
    return v.Eq('\\') | v.Xor(0x02).template SignedBelow<0x21>();
  }
};

// "unexpected end of JSON input" when pos is past the end, else
// "invalid character 'x' <context> at offset N".
std::string SyntaxErrorText(std::string_view s, size_t pos, std::string_view context);
// "exceeded max depth of <max_depth> at offset N".
std::string DepthErrorText(size_t pos, int max_depth);

// Checks the string literal that starts with the quote at s[pos]; on success pos is just past
// its closing quote. Bytes that are not valid UTF-8 are accepted (decoding replaces them).
inline bool ScanString(std::string_view s, size_t& pos, std::string& err) {
  size_t i = pos + 1;
  for (;;) {
    i = bytes::FindFirst<StringStop>(s.data(), i, s.size());
    if (i >= s.size()) {
      err = SyntaxErrorText(s, i, "");
      return false;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      pos = i + 1;
      return true;
    }
    if (c < 0x20) {
      err = SyntaxErrorText(s, i, "in string literal");
      return false;
    }
    // A backslash.
    ++i;
    if (i >= s.size()) {
      err = SyntaxErrorText(s, i, "");
      return false;
    }
    switch (s[i]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++i;
        break;
      case 'u':
        ++i;
        for (int k = 0; k < 4; ++k, ++i) {
          if (i >= s.size() || !IsHex(static_cast<unsigned char>(s[i]))) {
            err = SyntaxErrorText(s, i, "in \\u hexadecimal character escape");
            return false;
          }
        }
        break;
      default:
        err = SyntaxErrorText(s, i, "in string escape code");
        return false;
    }
  }
}

// Checks the number that starts at s[pos] (a '-' or a digit); on success pos is just past it.
// Sets *is_integer to whether it has neither fraction nor exponent.
inline bool ScanNumber(std::string_view s, size_t& pos, bool* is_integer, std::string& err) {
  size_t i = pos;
  const size_t n = s.size();
  auto digit_at = [&](size_t k) { return k < n && IsDigit(static_cast<unsigned char>(s[k])); };
  if (s[i] == '-') ++i;
  if (!digit_at(i)) {
    err = SyntaxErrorText(s, i, "in numeric literal");
    return false;
  }
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit_at(i)) ++i;
  }
  bool integer = true;
  if (i < n && s[i] == '.') {
    integer = false;
    ++i;
    if (!digit_at(i)) {
      err = SyntaxErrorText(s, i, "after decimal point in numeric literal");
      return false;
    }
    while (digit_at(i)) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    integer = false;
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit_at(i)) {
      err = SyntaxErrorText(s, i, "in exponent of numeric literal");
      return false;
    }
    while (digit_at(i)) ++i;
  }
  if (is_integer != nullptr) *is_integer = integer;
  pos = i;
  return true;
}

// Checks the literal true, false or null that starts at s[pos].
inline bool ScanLiteral(std::string_view s, size_t& pos, std::string& err) {
  std::string_view word;
  switch (s[pos]) {
    case 't':
      word = "true";
      break;
    case 'f':
      word = "false";
      break;
    default:
      word = "null";
      break;
  }
  for (size_t k = 1; k < word.size(); ++k) {
    if (pos + k >= s.size() || s[pos + k] != word[k]) {
      err = SyntaxErrorText(s, pos + k,
                            word == "true"    ? "in literal true"
                            : word == "false" ? "in literal false"
                                              : "in literal null");
      return false;
    }
  }
  pos += word.size();
  return true;
}

// A sink that ignores every token.
struct NullSink {
  void BeginObject() {}
  void EndObject() {}
  void BeginArray() {}
  void EndArray() {}
  void Key(std::string_view) {}
  void String(std::string_view) {}
  void Scalar(std::string_view) {}
};

// Scans one value starting at s[pos] (no whitespace before it), reporting its tokens to sink:
// keys and strings with their quotes, numbers and literals as written. On success pos is just
// past the value. depth is the nesting already open around the value; more than max_depth open
// containers in all is an error.
template <class Sink>
bool ScanValue(std::string_view s, size_t& pos, int depth, int max_depth, Sink& sink, std::string& err) {
  // One byte per open container: '{' or '['. Short enough for the small-string buffer in the
  // common case, so skipping small values does not allocate.
  std::string stack;
  const int base_depth = depth;
  size_t i = pos;
  const size_t n = s.size();
  for (;;) {
    // A value is expected at i.
    if (i >= n) {
      err = SyntaxErrorText(s, i, "");
      return false;
    }
    const char c = s[i];
    if (c == '{' || c == '[') {
      if (base_depth + static_cast<int>(stack.size()) + 1 > max_depth) {
        err = DepthErrorText(i, max_depth);
        return false;
      }
      stack.push_back(c);
      ++i;
      i = SkipSpace(s, i);
      if (c == '{') {
        sink.BeginObject();
        if (i < n && s[i] == '}') {
          ++i;
          stack.pop_back();
          sink.EndObject();
        } else {
          goto key;
        }
      } else {
        sink.BeginArray();
        if (i < n && s[i] == ']') {
          ++i;
          stack.pop_back();
          sink.EndArray();
        } else {
          continue;
        }
      }
    } else if (c == '"') {
      const size_t start = i;
      if (!ScanString(s, i, err)) return false;
      sink.String(s.substr(start, i - start));
    } else if (c == '-' || IsDigit(static_cast<unsigned char>(c))) {
      const size_t start = i;
      if (!ScanNumber(s, i, nullptr, err)) return false;
      sink.Scalar(s.substr(start, i - start));
    } else if (c == 't' || c == 'f' || c == 'n') {
      const size_t start = i;
      if (!ScanLiteral(s, i, err)) return false;
      sink.Scalar(s.substr(start, i - start));
    } else {
      err = SyntaxErrorText(s, i, "looking for beginning of value");
      return false;
    }

    // After a value: close containers or move to the next member or element.
    for (;;) {
      if (stack.empty()) {
        pos = i;
        return true;
      }
      i = SkipSpace(s, i);
      if (i >= n) {
        err = SyntaxErrorText(s, i, "");
        return false;
      }
      if (stack.back() == '{') {
        if (s[i] == ',') {
          i = SkipSpace(s, i + 1);
          goto key;
        }
        if (s[i] == '}') {
          ++i;
          stack.pop_back();
          sink.EndObject();
          continue;
        }
        err = SyntaxErrorText(s, i, "after object key:value pair");
        return false;
      }
      if (s[i] == ',') {
        i = SkipSpace(s, i + 1);
        break;  // next element
      }
      if (s[i] == ']') {
        ++i;
        stack.pop_back();
        sink.EndArray();
        continue;
      }
      err = SyntaxErrorText(s, i, "after array element");
      return false;
    }
    continue;

  key:
    if (i >= n || s[i] != '"') {
      err = SyntaxErrorText(s, i, "looking for beginning of object key string");
      return false;
    }
    {
      const size_t start = i;
      if (!ScanString(s, i, err)) return false;
      sink.Key(s.substr(start, i - start));
    }
    i = SkipSpace(s, i);
    if (i >= n || s[i] != ':') {
      err = SyntaxErrorText(s, i, "after object key");
      return false;
    }
    i = SkipSpace(s, i + 1);
  }
}

}  // namespace ostravel::json::internal
