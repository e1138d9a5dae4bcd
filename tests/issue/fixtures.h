// Small builders shared by the rule and result tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sarif/sarif.h"

namespace ostravel::issue::fixtures {

// A rule that only has an id, as an earlier rule of the run.
inline sarif::Rule Named(std::string id) {
  sarif::Rule rule;
  rule.Id = std::move(id);
  return rule;
}

// The rule's tags; empty when it has none.
inline std::vector<std::string> Tags(const sarif::Rule& rule) {
  const sarif::PropertyValue* v = rule.Properties.Find("tags");
  return v ? std::get<std::optional<std::vector<std::string>>>(*v).value_or(std::vector<std::string>{})
           : std::vector<std::string>{};
}

}  // namespace ostravel::issue::fixtures
