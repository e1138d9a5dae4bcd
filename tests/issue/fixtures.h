// Small builders shared by the rule and result tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sarif/sarif.h"
#include "state/state.h"

namespace ostravel::issue::fixtures {

// A component-version "widget" 1.2.3 with its derived fields as the origin-id pass would fill them.
inline state::SCAIssue Component(bool direct, std::string group, std::string artifact, std::string version,
                                 std::string directArtifact = "", std::string directVersion = "") {
  state::SCAIssue c;
  c.Name = "widget";
  c.Version = "1.2.3";
  c.IsDirect = direct;
  c.GroupId = std::move(group);
  c.ArtifactId = std::move(artifact);
  c.VersionId = std::move(version);
  c.DirectDependencyArtifactId = std::move(directArtifact);
  c.DirectDependencyVersionId = std::move(directVersion);
  return c;
}

// A vulnerability whose description names it ("about NAME").
inline state::Vulnerability Vuln(std::string name, std::string cve, std::string severity = "High",
                                 std::vector<std::string> cwes = {}) {
  state::Vulnerability v;
  v.Name = std::move(name);
  v.AssociatedCVE = std::move(cve);
  v.Severity = std::move(severity);
  v.CWEs.assign(cwes.begin(), cwes.end());
  v.Description = "about " + v.Name;
  v.Title = "t";
  return v;
}

// An issue set holding only these components.
inline state::SarifIssue Set(std::vector<std::optional<state::SCAIssue>> components) {
  state::SarifIssue set;
  set.SCA = std::move(components);
  return set;
}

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
