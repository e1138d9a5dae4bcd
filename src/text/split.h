// Splitting a text at every separator, and taking a prefix or suffix off. The results view the
// input.
#pragma once

#include <string_view>
#include <vector>

namespace ostravel::text {

// The parts between the separators, empty ones kept: "a,,b" gives a, "" and b, and the empty text
// gives one empty part.
inline std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// s without prefix p, or s when it does not start with p.
inline std::string_view TrimPrefix(std::string_view s, std::string_view p) {
  return s.starts_with(p) ? s.substr(p.size()) : s;
}

// s without suffix p, or s when it does not end with p.
inline std::string_view TrimSuffix(std::string_view s, std::string_view p) {
  return s.ends_with(p) ? s.substr(0, s.size() - p.size()) : s;
}

}  // namespace ostravel::text
