// Splitting a text at every separator, keeping empty parts: "a,,b" gives a, "" and b, and the
// empty text gives one empty part. The parts view the input.
#pragma once

#include <string_view>
#include <vector>

namespace ostravel::text {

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

}  // namespace ostravel::text
