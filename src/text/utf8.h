// Minimal UTF-8 decoding shared by the text helpers and the JSON library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes/bytes.h"

namespace ostravel::text {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the rune at s[i]. Returns its width in bytes; where no valid sequence starts
// (bytes::Utf8Width), the rune is kRuneError with width 1.
inline size_t DecodeRune(std::string_view s, size_t i, char32_t& r) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  switch (bytes::Utf8Width(s.data() + i, s.size() - i)) {
    case 1:
      r = p[0];
      return 1;
    case 2:
      r = (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
      return 2;
    case 3:
      r = (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      return 3;
    case 4:
      r = (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
          (p[3] & 0x3F);
      return 4;
    default:
      r = kRuneError;
      return 1;
  }
}

// Appends the UTF-8 encoding of r (which must be a valid scalar value).
inline void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(char(r));
  } else if (r < 0x800) {
    out.push_back(char(0xC0 | (r >> 6)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(char(0xE0 | (r >> 12)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (r >> 18)));
    out.push_back(char(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  }
}

}  // namespace ostravel::text
