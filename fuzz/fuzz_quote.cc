// Quoting on arbitrary bytes: the result is one printable, valid UTF-8 line between double
// quotes, and undoing the escapes gives the input back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/fmt.h"
#include "text/quote.h"
#include "text/utf8.h"

using namespace ostravel;

namespace {

// The value of one lower-case hex digit of an escape: 'c' gives 12.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  abort();  // escapes use lower-case hex only
}

// Reads n digits from q[i] on and moves i past them, aborting when fewer than n are left: "1f"
// with n = 2 gives 31.
uint32_t HexN(std::string_view q, size_t& i, int n) {
  if (i + n > q.size()) abort();
  uint32_t v = 0;
  for (int k = 0; k < n; ++k) v = v * 16 + Hex(q[i++]);
  return v;
}

// Strips the outer quotes, copies plain bytes as they are and decodes each backslash escape; any
// form outside this set aborts.
std::string Unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') abort();
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size();) {
    const char c = q[i++];
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"') abort();  // left raw
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash as the last byte inside the quotes has nothing to escape.
    if (i >= q.size()) abort();
    switch (const char e = q[i++]) {
      case '"':
      case '\\':
        out.push_back(e);
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case 'x':
        // \x gives one byte as it stands, not a rune.
        out.push_back(static_cast<char>(HexN(q, i, 2)));
        break;
      case 'u':
        text::AppendRune(out, HexN(q, i, 4));
        break;
      case 'U':
        text::AppendRune(out, HexN(q, i, 8));
        break;
      default:
        abort();
    }
  }
  return out;
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    const size_t w = text::DecodeRune(s, i, r);
    // A byte that starts no valid sequence decodes as kRuneError with width 1; a literal U+FFFD in
    // the text has width 3 and passes.
    if (r == text::kRuneError && w == 1) return false;
    i += w;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string q = text::Quote(input);
  if (!ValidUTF8(q)) abort();
  if (Unquote(q) != input) abort();
  // The %q verb must give exactly what Quote gives.
  if (text::Sprintf("%q", input) != q) abort();
  return 0;
}
