// The state document as saved after reading "{}": every section written back as its empty
// skeleton, "issues" as null.
#pragma once

#include <string_view>

namespace ostravel::testing {

inline constexpr std::string_view kSkeleton = R"({
  "data": {
    "quarnel": {
      "reports": {
        "sarif": {
          "issues": null,
          "file": {}
        }
      }
    },
    "merrowick": {
      "reports": {
        "sarif": {
          "issues": null,
          "file": {}
        }
      }
    },
    "adapter": {}
  }
}
)";

}  // namespace ostravel::testing
