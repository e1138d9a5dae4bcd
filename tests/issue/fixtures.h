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

// The rule's default level and its security-severity; nullopt where the rule leaves the member out.
inline std::optional<std::string> Level(const sarif::Rule& rule) {
  const std::string* v = rule.DefaultConfiguration.Find("level");
  return v ? std::optional<std::string>(*v) : std::nullopt;
}
inline std::optional<std::string> Score(const sarif::Rule& rule) {
  const sarif::PropertyValue* v = rule.Properties.Find("security-severity");
  return v ? std::optional<std::string>(std::get<std::string>(*v)) : std::nullopt;
}

}  // namespace ostravel::issue::fixtures
