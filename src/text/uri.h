// A file path written as an RFC 3986 URI reference, the form that SARIF takes for an artifact's
// "uri" and that its consumers check. Decoding the reference (every %XX back to its byte) gives
// the path again, byte for byte.
//
// Must never: change a path that is its own URI reference; read outside the path.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "bytes/bytes.h"

namespace ostravel::text {

// Appends the path's bytes: those a URI path may hold as they are (letters, digits, "-._~",
// "!$&'()*+,;=", ":", "@" and "/") unchanged, every other byte as "%" and two upper-case hex
// digits ("%" itself as %25, a blank as %20, a backslash as %5C, each byte of a non-ASCII
// character on its own), and a ":" before the first "/" of a path that does not begin with "/"
// as %3A, so that no part of a relative path reads as a scheme. The result holds no byte that a
// JSON string has to escape.
void AppendURIReference(std::string& out, std::string_view path);
std::string URIReference(std::string_view path);

namespace internal {

// The bytes that a URI path may not hold as they are: control bytes, the blank, '"', '#', '%',
// '<', '>', '?', '[', '\\', ']', '^', '`', '{', '|', '}', 0x7F and every byte from 0x80 on. A table,
// since the bytes after the last whole block are tested one at a time.
inline constexpr std::array<bool, 256> kURIWritten = [] {
  std::array<bool, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) t[c] = c <= 0x20 || c >= 0x7f;
  for (const char c : std::string_view("\"#%<>?[\\]^`{|}")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
struct URIWritten {
  static constexpr bool Has(unsigned char c) { return kURIWritten[c]; }
  template <class B>
  static auto In(const B& v) {
    // Control bytes, the blank and the bytes from 0x80 on are below 0x21 as signed bytes; the
    // pairs differ in one bit each.
    return v.template SignedBelow<0x21>() | v.template EqEither<'"', '#'>() | v.Eq('%') |
           v.template EqEither<'<', '>'>() | v.Eq('?') | v.template EqEither<'[', '{'>() |
           v.template EqEither<'\\', '|'>() | v.template EqEither<']', '}'>() | v.Eq('^') | v.Eq('`') |
           v.Eq('\x7f');
  }
};

// What a scan stops at: what URIWritten holds, and ':', which is written only in the first segment
// of a relative path (a rare byte in a path, so looked at only where it stands).
struct URIStop {
  static constexpr bool Has(unsigned char c) { return URIWritten::Has(c) || c == ':'; }
  template <class B>
  static auto In(const B& v) {
    return URIWritten::In(v) | v.Eq(':');
  }
};

}  // namespace internal
}  // namespace ostravel::text
