// Internal to the JSON library: byte classes, the syntax-error texts and a non-recursive scanner
// that checks one JSON value and reports its tokens to a sink. The writer uses it to re-lay out
// raw values, the decoder to skip values it has no member for. Nesting is kept on an explicit
// stack, so hostile input cannot exhaust the call stack.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostravel::json::internal {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline uint64_t Load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
// Non-zero when some byte of v is zero / equals b / is below n (n <= 128).
inline uint64_t HasZero(uint64_t v) {
  return (v - kOnes) & ~v & kHighs;
}
inline uint64_t HasByte(uint64_t v, unsigned char b) {
  return HasZero(v ^ (kOnes * b));
}
inline uint64_t HasLess(uint64_t v, unsigned char n) {
  return (v - kOnes * n) & ~v & kHighs;
}
// The offset of the first flagged byte of a non-zero mask from the tests above: the lowest flag
// is always exact (a borrow only ever spills into higher bytes). On a big-endian machine it is
// 0, and the caller's byte loop finds the byte.
inline size_t FirstFlagged(uint64_t hit) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(hit)) / 8;
  } else {
    return 0;
  }
}
// The offset of the first non-zero byte of a non-zero block (0 on a big-endian machine, as above).
inline size_t FirstNonZero(uint64_t v) {
  return FirstFlagged(v);
}

#if defined(__SSE2__)
// Sixteen bytes at a time where the machine has SSE2; the eight-byte tests above are the fallback
// and handle the tail. A set bit k of a mask stands for byte k.
inline __m128i Load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// Bytes that a string scan stops at: '"', '\' and control bytes; with high also bytes >= 0x80,
// with html also '<', '>' and '&'.
template <bool high, bool html>
inline unsigned StringStops16(const char* p) {
  const __m128i v = Load16(p);
  __m128i hit = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  if constexpr (high) {
    // Compared as signed bytes, the control bytes and the bytes >= 0x80 are below 0x20; flipping
    // bit 1 first turns '"' into 0x20 and leaves them below 0x20, so one comparison below 0x21
    // finds all three.
    hit = _mm_or_si128(hit, _mm_cmplt_epi8(_mm_xor_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x21)));
  } else {
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v));
  }
  if constexpr (html) {
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

inline bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
inline bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Advances pos over a run of spaces eight at a time, stopping at or before the first other byte.
inline size_t SkipSpaceRun(const char* p, size_t pos, size_t n) {
#if defined(__SSE2__)
  while (pos + 16 <= n) {
    const unsigned spaces =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(p + pos), _mm_set1_epi8(' '))));
    if (spaces != 0xffff) return pos + static_cast<size_t>(std::countr_zero(~spaces));
    pos += 16;
  }
#endif
  while (pos + 8 <= n) {
    const uint64_t other = Load8(p + pos) ^ (kOnes * ' ');
    if (other != 0) return pos + FirstNonZero(other);
    pos += 8;
  }
  return pos;
}

inline size_t SkipSpace(std::string_view s, size_t pos) {
  const char* p = s.data();
  const size_t n = s.size();
  while (pos < n && IsSpace(static_cast<unsigned char>(p[pos]))) {
    ++pos;
    // Indentation comes in long runs of spaces.
    pos = SkipSpaceRun(p, pos, n);
  }
  return pos;
}

// "unexpected end of JSON input" when pos is past the end, else
// "invalid character 'x' <context> at offset N".
std::string SyntaxErrorText(std::string_view s, size_t pos, std::string_view context);
std::string DepthErrorText(size_t pos);

// Advances pos over string bytes that need no attention: anything but '"', '\\' and control
// bytes. With stop_high, bytes >= 0x80 stop the scan too.
template <bool stop_high>
inline size_t SkipPlainStringBytes(std::string_view s, size_t pos) {
  const char* p = s.data();
  const size_t n = s.size();
#if defined(__SSE2__)
  while (pos + 16 <= n) {
    const unsigned stops = StringStops16<stop_high, false>(p + pos);
    if (stops != 0) return pos + static_cast<size_t>(std::countr_zero(stops));
    pos += 16;
  }
#endif
  while (pos + 8 <= n) {
    const uint64_t v = Load8(p + pos);
    uint64_t hit = HasByte(v, '"') | HasByte(v, '\\') | HasLess(v, 0x20);
    if constexpr (stop_high) hit |= v & kHighs;
    if (hit) {
      pos += FirstFlagged(hit);
      break;
    }
    pos += 8;
  }
  while (pos < n) {
    const unsigned char c = static_cast<unsigned char>(p[pos]);
    if (c == '"' || c == '\\' || c < 0x20 || (stop_high && c >= 0x80)) break;
    ++pos;
  }
  return pos;
}

// Checks the string literal that starts with the quote at s[pos]; on success pos is just past
// its closing quote. Bytes that are not valid UTF-8 are accepted (decoding replaces them).
inline bool ScanString(std::string_view s, size_t& pos, std::string& err) {
  size_t i = pos + 1;
  for (;;) {
    i = SkipPlainStringBytes<false>(s, i);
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
        err = DepthErrorText(i);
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
