#include "text/uri.h"

#include <algorithm>

namespace ostravel::text {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Appends path[copied, at) as it is and the byte at `at` as %XX.
void AppendUpToWritten(std::string& out, std::string_view path, std::size_t& copied, std::size_t at) {
  const auto c = static_cast<unsigned char>(path[at]);
  const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
  out.append(path.data() + copied, at - copied);
  out.append(escaped, 3);
  copied = at + 1;
}

}  // namespace

void AppendURIReference(std::string& out, std::string_view path) {
  if (path.empty()) return;
  const char* p = path.data();
  const std::size_t n = path.size();
  // Most paths hold nothing to write: they go in whole, in one append after one scan.
  std::size_t copied = 0;
  std::size_t firstSlash = path[0] == '/' ? 0 : std::string_view::npos;  // npos: not looked for yet
  for (std::size_t pos = 0; (pos = bytes::FindFirst<internal::URIStop>(p, pos, n)) < n; ++pos) {
    if (p[pos] == ':') {
      if (firstSlash == std::string_view::npos) firstSlash = std::min(path.find('/'), n);
      if (firstSlash < pos) continue;
    }
    AppendUpToWritten(out, path, copied, pos);
  }
  out.append(p + copied, n - copied);
}

std::string URIReference(std::string_view path) {
  std::string out;
  AppendURIReference(out, path);
  return out;
}

}  // namespace ostravel::text
