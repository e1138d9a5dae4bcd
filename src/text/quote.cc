/*
 * Renders a text as a double-quoted literal. Each UTF-8 rune is decoded, then copied as its
 * original bytes when printable or written as a backslash escape otherwise; a byte that starts no
 * valid sequence is escaped on its own.
 */
#include "text/quote.h"

#include <unicode/uchar.h>

#include "bytes/bytes.h"
#include "text/utf8.h"

namespace ostravel::text {
namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const uint32_t mask = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_MASK(u_charType(static_cast<UChar32>(r))) & mask) != 0;
}

}  // namespace

void AppendQuote(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    const size_t width = DecodeRune(s, i, r);
    // Width 1 together with U+FFFD marks a byte that starts no valid sequence. A real U+FFFD in
    // the input decodes with width 3 and is copied as a printable character.
    if (width == 1 && r == kRuneError) {
      out += "\\x";
      bytes::AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(char(r));
    } else if (IsPrint(r)) {
      out.append(s.substr(i, width));
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (r < 0x20 || r == 0x7F) {
            out += "\\x";
            bytes::AppendHex(out, r, 2);
          } else if (r < 0x10000) {
            out += "\\u";
            bytes::AppendHex(out, r, 4);
          } else {
            out += "\\U";
            bytes::AppendHex(out, r, 8);
          }
      }
    }
    i += width;
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  // Two bytes for the quotes; escapes can only make the result longer.
  out.reserve(s.size() + 2);
  AppendQuote(out, s);
  return out;
}

}  // namespace ostravel::text
