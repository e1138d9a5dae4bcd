// A JSON value kept as the exact text it was read from (or will be written as).
#pragma once

#include <string>

namespace ostravel::json {

struct RawValue {
  std::string text;
  bool operator==(const RawValue&) const = default;
};

}  // namespace ostravel::json
