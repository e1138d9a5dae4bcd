/*
 * Case mapping of UTF-8 text: ASCII bytes are mapped directly, and every other rune is decoded and
 * passed to ICU. ToLower, ToUpper and Fold share one mapping loop, Title tracks whether the
 * previous rune was a separator, and EqualFold compares rune by rune without building either
 * folded text.
 */
#include "text/unicode.h"

#include <unicode/uchar.h>

#include "bytes/bytes.h"
#include "text/utf8.h"

namespace ostravel::text {
namespace {

inline bool IsAsciiUpper(unsigned char c) {
  return c >= 'A' && c <= 'Z';
}
inline bool IsAsciiLower(unsigned char c) {
  return c >= 'a' && c <= 'z';
}
inline char AsciiLower(unsigned char c) {
  return bytes::LowerASCII(static_cast<char>(c));
}
inline char AsciiUpper(unsigned char c) {
  return char(IsAsciiLower(c) ? c - ('a' - 'A') : c);
}

inline char32_t FoldRune(char32_t r) {
  if (r < 0x80) return char32_t(AsciiLower(static_cast<unsigned char>(r)));
  return char32_t(u_foldCase(static_cast<UChar32>(r), U_FOLD_CASE_DEFAULT));
}

// Applies map to every code point; ASCII bytes go through ascii without touching ICU.
template <class AsciiMap, class RuneMap>
std::string MapRunes(std::string_view s, AsciiMap ascii, RuneMap rune) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(ascii(c));
      ++i;
      continue;
    }
    char32_t r;
    // A byte that starts no valid sequence advances by one and is written as U+FFFD, which takes
    // three bytes, so the output can be longer than the input.
    i += DecodeRune(s, i, r);
    AppendRune(out, rune(r));
  }
  return out;
}

// White space as the Unicode White_Space property has it (which covers U+0085 and U+00A0).
bool IsSeparator(char32_t r) {
  if (r < 0x80) {
    const auto c = static_cast<unsigned char>(r);
    // Every ASCII character except letters, digits and "_" counts as a separator, so
    // Title("rule-id x_y") gives "Rule-Id X_y".
    return !(IsAsciiUpper(c) || IsAsciiLower(c) || (c >= '0' && c <= '9') || c == '_');
  }
  return u_isUWhiteSpace(static_cast<UChar32>(r));
}

}  // namespace

std::string ToLower(std::string_view s) {
  return MapRunes(s, AsciiLower, [](char32_t r) { return char32_t(u_tolower(static_cast<UChar32>(r))); });
}

std::string ToUpper(std::string_view s) {
  return MapRunes(s, AsciiUpper, [](char32_t r) { return char32_t(u_toupper(static_cast<UChar32>(r))); });
}

std::string Title(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool after_separator = true;
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    i += DecodeRune(s, i, r);
    const char32_t mapped = after_separator ? char32_t(u_totitle(static_cast<UChar32>(r))) : r;
    AppendRune(out, mapped);
    // Decided on the input rune, not on the mapped one.
    after_separator = IsSeparator(r);
  }
  return out;
}

std::string Fold(std::string_view s) {
  return MapRunes(s, AsciiLower, FoldRune);
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    // When both bytes are ASCII they are compared lower-cased without decoding. Otherwise both
    // runes are decoded, so "k" against KELVIN SIGN U+212A still matches through their common
    // fold.
    if ((ca | cb) < 0x80) {
      if (ca != cb && AsciiLower(ca) != AsciiLower(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    char32_t ra, rb;
    i += DecodeRune(a, i, ra);
    j += DecodeRune(b, j, rb);
    if (ra != rb && FoldRune(ra) != FoldRune(rb)) return false;
  }
  // Both texts must run out together, so "ab" against "a" is false. Two invalid bytes both decode
  // to U+FFFD and therefore match.
  return i == a.size() && j == b.size();
}

}  // namespace ostravel::text
