#include "issue/grouped.h"

#include "issue/markdown.h"
#include "issue/utils.h"
#include "log/log.h"
#include "text/fmt.h"

namespace ostravel::issue {
namespace {

constexpr std::string_view kResultMessage =
    "This dependency has vulnerabilities. For detailed information regarding the vulnerabilities, take a "
    "look "
    "at the MRVAs and/or CVEs below.";

std::string componentRuleId(const state::SCAIssue& c) {
  if (c.IsDirect) {
    if (c.GroupId.empty()) return text::Sprintf("%s %s", c.ArtifactId, c.VersionId);
    return text::Sprintf("%s %s: %s", c.ArtifactId, c.VersionId, c.GroupId);
  }
  if (c.GroupId.empty()) {
    return text::Sprintf("%s %s: %s %s", c.ArtifactId, c.VersionId, c.DirectDependencyArtifactId,
                         c.DirectDependencyVersionId);
  }
  return text::Sprintf("%s %s: %s %s: %s", c.ArtifactId, c.VersionId, c.DirectDependencyArtifactId,
                       c.DirectDependencyVersionId, c.GroupId);
}

std::string dependencyLine(const state::SCAIssue& c) {
  if (c.IsDirect) return text::Sprintf("%s Dependency: %s %s", "Direct", c.ArtifactId, c.VersionId);
  return text::Sprintf("%s Dependency: %s %s from %s %s", "Transitive", c.ArtifactId, c.VersionId,
                       c.DirectDependencyArtifactId, c.DirectDependencyVersionId);
}

std::string vulnerabilityList(const state::SCAIssue& c) {
  std::string out = text::Sprintf("%s %s has the following vulnerabilities: ", c.ArtifactId, c.VersionId);
  bool first = true;
  for (const state::Vulnerability& vuln : c.Vulnerabilities) {
    if (!first) out += ", ";
    first = false;
    const std::string tag = getDefaultSeverityIdentifierTag(vuln.Severity);
    if (vuln.Name.starts_with("CVE") || !vuln.AssociatedCVE.starts_with("CVE")) {
      const text::Arg args[] = {tag, vuln.Name};
      text::AppendSprintf(out, "[%s] %s", args);
    } else {
      const text::Arg args[] = {tag, vuln.Name, vuln.AssociatedCVE};
      text::AppendSprintf(out, "[%s] %s(%s)", args);
    }
  }
  return out;
}

std::vector<std::string> ruleTags(const state::SCAIssue& c) {
  std::vector<std::string> tags;
  tags.reserve(10);
  tags.emplace_back("security");
  tags.emplace_back("open_source_analysis");
  tags.emplace_back(c.IsDirect ? "direct_dependency" : "transitive_dependency");
  // Only a transitive component without upgrade terms of its own falls back to its direct
  // dependency's terms (unlike the normal mode, which counts all four for every component).
  bool patch = !c.ShortTerm.empty() || !c.LongTerm.empty();
  if (!patch && !c.IsDirect)
    patch = !c.DirectDependencyShortTerm.empty() || !c.DirectDependencyLongTerm.empty();
  if (patch) tags.emplace_back("patch_available");
  for (const state::Vulnerability& vuln : c.Vulnerabilities) {
    for (const std::string& cwe : vuln.CWEs) {
      if (tags.size() >= 10) return tags;
      tags = appendWithoutDuplicates(std::move(tags), {CWETag(cwe)});
    }
  }
  return tags;
}

}  // namespace

void emitSCARulesGrouped(std::string_view workflow, const state::SarifIssue& sarifIssue,
                         RuleIndex& existingRules, RuleSink emit) {
  for (const auto& entry : sarifIssue.SCA) {
    if (!entry) continue;
    const state::SCAIssue& component = *entry;
    std::string ruleId = componentRuleId(component);
    if (!existingRules.insert(ruleId)) continue;
    Result<std::string> markdown = getHelpMarkdownGrouped(workflow, component);
    if (markdown.err) {
      log::Warnf("Error when generating help markdown for %s%s: %v", component.Name, component.Version,
                 *markdown.err);
      markdown.value.clear();
    }
    emit(makeRule(std::move(ruleId), dependencyLine(component), vulnerabilityList(component),
                  std::move(markdown.value), component.MaxSeverity, ruleTags(component)));
  }
}

void emitSCAResultsGrouped(const state::SarifIssue& sarifIssue, ResultSink emit) {
  for (const auto& entry : sarifIssue.SCA) {
    if (!entry || entry->Locations.empty()) continue;
    const state::SCAIssue& component = *entry;
    const std::string ruleId = componentRuleId(component);
    for (const auto& location : component.Locations) {
      if (!location) continue;
      emitResult(emit, kResultMessage, *location, ruleId);
    }
  }
}

std::vector<sarif::Rule> populateSCARulesGrouped(std::string_view workflow,
                                                 const state::SarifIssue& sarifIssue,
                                                 RuleIndex& existingRules) {
  std::vector<sarif::Rule> rules;
  rules.reserve(sarifIssue.SCA.size());
  emitSCARulesGrouped(workflow, sarifIssue, existingRules,
                      [&](sarif::Rule&& rule) { rules.push_back(std::move(rule)); });
  return rules;
}

std::vector<sarif::Rule> populateSCARulesGrouped(std::string_view workflow,
                                                 const state::SarifIssue& sarifIssue,
                                                 const std::vector<sarif::Rule>& existingRules) {
  RuleIndex index(existingRules);
  return populateSCARulesGrouped(workflow, sarifIssue, index);
}

std::vector<sarif::Result> populateSCAResultsGrouped(const state::SarifIssue& sarifIssue) {
  std::vector<sarif::Result> results;
  std::size_t count = 0;
  for (const auto& c : sarifIssue.SCA) count += c ? c->Locations.size() : 0;
  results.reserve(count);
  emitSCAResultsGrouped(sarifIssue, [&](const sarif::ResultView& result) { appendResult(results, result); });
  return results;
}

}  // namespace ostravel::issue
