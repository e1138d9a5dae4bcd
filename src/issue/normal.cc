#include "issue/normal.h"

#include "issue/markdown.h"
#include "issue/utils.h"
#include "log/log.h"
#include "text/fmt.h"

namespace ostravel::issue {
namespace {

// The associated CVE when there is one, otherwise the name.
const std::string& vulnerabilityIdentifier(const state::Vulnerability& vuln) {
  return vuln.AssociatedCVE.empty() ? vuln.Name : vuln.AssociatedCVE;
}

std::string scaRuleId(const state::SCAIssue& c, const state::Vulnerability& vuln) {
  const std::string& v = vulnerabilityIdentifier(vuln);
  if (c.IsDirect) {
    if (c.GroupId.empty()) return text::Sprintf("%s %s %s", v, c.ArtifactId, c.VersionId);
    return text::Sprintf("%s %s %s: %s", v, c.ArtifactId, c.VersionId, c.GroupId);
  }
  if (c.GroupId.empty()) {
    return text::Sprintf("%s %s %s: %s %s", v, c.ArtifactId, c.VersionId, c.DirectDependencyArtifactId,
                         c.DirectDependencyVersionId);
  }
  return text::Sprintf("%s %s %s: %s %s: %s", v, c.ArtifactId, c.VersionId, c.DirectDependencyArtifactId,
                       c.DirectDependencyVersionId, c.GroupId);
}

std::string shortDescription(const state::SCAIssue& c, const state::Vulnerability& vuln) {
  std::string label = vuln.AssociatedCVE.empty() ? vuln.Name : vuln.AssociatedCVE + " " + vuln.Name;
  if (c.IsDirect)
    return text::Sprintf("%s Dependency: %s %s (%s)", "Direct", c.ArtifactId, c.VersionId, label);
  return text::Sprintf("%s Dependency: %s %s from %s %s (%s)", "Transitive", c.ArtifactId, c.VersionId,
                       c.DirectDependencyArtifactId, c.DirectDependencyVersionId, label);
}

std::vector<std::string> ruleTags(const state::SCAIssue& c, const state::Vulnerability& vuln) {
  std::vector<std::string> tags;
  tags.reserve(4 + vuln.CWEs.size());
  tags.emplace_back("security");
  tags.emplace_back("open_source_analysis");
  tags.emplace_back(c.IsDirect ? "direct_dependency" : "transitive_dependency");
  // In this mode every upgrade term counts, for direct and transitive components alike.
  if (!c.ShortTerm.empty() || !c.LongTerm.empty() || !c.DirectDependencyShortTerm.empty() ||
      !c.DirectDependencyLongTerm.empty()) {
    tags.emplace_back("patch_available");
  }
  for (const std::string& cwe : vuln.CWEs) {
    if (tags.size() >= 10) break;
    tags = appendWithoutDuplicates(std::move(tags), {CWETag(cwe)});
  }
  return tags;
}

}  // namespace

void emitSCARules(std::string_view workflow, const state::SarifIssue& sarifIssue, RuleIndex& existingRules,
                  RuleSink emit) {
  for (const auto& entry : sarifIssue.SCA) {
    if (!entry) continue;
    const state::SCAIssue& component = *entry;
    for (const state::Vulnerability& vuln : component.Vulnerabilities) {
      std::string ruleId = scaRuleId(component, vuln);
      if (!existingRules.insert(ruleId)) continue;
      Result<std::string> markdown = getHelpMarkdown(workflow, component, vuln);
      if (markdown.err) {
        log::Warnf("Error when generating help markdown for %s%s(%s): %v", component.Name, component.Version,
                   vuln.Name, *markdown.err);
        markdown.value.clear();
      }
      emit(makeRule(std::move(ruleId), shortDescription(component, vuln), vuln.Description,
                    std::move(markdown.value), vuln.Severity, ruleTags(component, vuln)));
    }
  }
}

void emitSCAResults(const state::SarifIssue& sarifIssue, ResultSink emit) {
  for (const auto& entry : sarifIssue.SCA) {
    if (!entry) continue;
    const state::SCAIssue& component = *entry;
    for (const state::Vulnerability& vuln : component.Vulnerabilities) {
      if (component.Locations.empty()) break;
      const std::string ruleId = scaRuleId(component, vuln);
      for (const auto& location : component.Locations) {
        if (!location) continue;
        emitResult(emit, vuln.Description, *location, ruleId);
      }
    }
  }
}

std::vector<sarif::Rule> populateSCARules(std::string_view workflow, const state::SarifIssue& sarifIssue,
                                          RuleIndex& existingRules) {
  std::vector<sarif::Rule> rules;
  std::size_t most = 0;
  for (const auto& c : sarifIssue.SCA) most += c ? c->Vulnerabilities.size() : 0;
  rules.reserve(most);
  emitSCARules(workflow, sarifIssue, existingRules,
               [&](sarif::Rule&& rule) { rules.push_back(std::move(rule)); });
  return rules;
}

std::vector<sarif::Rule> populateSCARules(std::string_view workflow, const state::SarifIssue& sarifIssue,
                                          const std::vector<sarif::Rule>& existingRules) {
  RuleIndex index(existingRules);
  return populateSCARules(workflow, sarifIssue, index);
}

std::vector<sarif::Result> populateSCAResults(const state::SarifIssue& sarifIssue) {
  std::vector<sarif::Result> results;
  std::size_t count = 0;
  for (const auto& c : sarifIssue.SCA) count += c ? c->Vulnerabilities.size() * c->Locations.size() : 0;
  results.reserve(count);
  emitSCAResults(sarifIssue, [&](const sarif::ResultView& result) { appendResult(results, result); });
  return results;
}

}  // namespace ostravel::issue
