/*
 * Builds the SARIF rules and results for the composition findings in grouped mode. Each non-null
 * component gets a rule id made from its artifact, version, direct dependency (when transitive)
 * and group. A RuleIndex decides whether that id still needs a rule. For a new id, the dependency
 * line, the vulnerability list and the tags are written into buffers reused across components. The
 * help comes from one shared HelpMarkdown that is rendered only when the sink asks for it. Results
 * repeat the same id once per location, with the level chosen by resultLevel.
 */
#include "issue/grouped.h"

#include "issue/markdown.h"
#include "issue/utils.h"
#include "log/log.h"
#include "text/fmt.h"

namespace ostravel::issue {
namespace {

// The same message is used for every grouped result; the details live in the rule's help.
constexpr std::string_view kResultMessage =
    "This dependency has vulnerabilities. For detailed information regarding the vulnerabilities, take a "
    "look "
    "at the MRVAs and/or CVEs below.";

// A direct "lib 1.2" with group "org" gives "lib 1.2: org". A transitive one reached from "app
// 3.0" without a group gives "lib 1.2: app 3.0". Results rebuild the id the same way, so both must
// stay in step.
void appendComponentRuleId(std::string& out, const state::SCAIssue& c) {
  if (c.IsDirect) {
    if (c.GroupId.empty()) return text::Appendf(out, "%s %s", c.ArtifactId, c.VersionId);
    return text::Appendf(out, "%s %s: %s", c.ArtifactId, c.VersionId, c.GroupId);
  }
  if (c.GroupId.empty()) {
    return text::Appendf(out, "%s %s: %s %s", c.ArtifactId, c.VersionId, c.DirectDependencyArtifactId,
                         c.DirectDependencyVersionId);
  }
  return text::Appendf(out, "%s %s: %s %s: %s", c.ArtifactId, c.VersionId, c.DirectDependencyArtifactId,
                       c.DirectDependencyVersionId, c.GroupId);
}

// For example, "Transitive Dependency: lib 1.2 from app 3.0". A direct component gives "Direct
// Dependency: lib 1.2".
void appendDependencyLine(std::string& out, const state::SCAIssue& c) {
  if (c.IsDirect) return text::Appendf(out, "%s Dependency: %s %s", "Direct", c.ArtifactId, c.VersionId);
  return text::Appendf(out, "%s Dependency: %s %s from %s %s", "Transitive", c.ArtifactId, c.VersionId,
                       c.DirectDependencyArtifactId, c.DirectDependencyVersionId);
}

// Entries are joined with ", ". The associated CVE is added in parentheses only when the name does
// not start with "CVE" and the associated id does, as in "[tag] X(CVE-Y)".
void appendVulnerabilityList(std::string& out, const state::SCAIssue& c) {
  text::Appendf(out, "%s %s has the following vulnerabilities: ", c.ArtifactId, c.VersionId);
  bool first = true;
  for (const state::Vulnerability& vuln : c.Vulnerabilities) {
    if (!first) out += ", ";
    first = false;
    const std::string_view tag = severityIdentifierTag(vuln.Severity);
    if (vuln.Name.starts_with("CVE") || !vuln.AssociatedCVE.starts_with("CVE")) {
      text::Appendf(out, "[%s] %s", tag, vuln.Name);
    } else {
      text::Appendf(out, "[%s] %s(%s)", tag, vuln.Name, vuln.AssociatedCVE);
    }
  }
}

void ruleTags(TagList& tags, const state::SCAIssue& c) {
  // The list is reused from component to component, so it is emptied first.
  tags.clear();
  tags.add("security");
  tags.add("open_source_analysis");
  tags.add(c.IsDirect ? "direct_dependency" : "transitive_dependency");
  // Only a transitive component without upgrade terms of its own falls back to its direct
  // dependency's terms (unlike the normal mode, which counts all four for every component).
  bool patch = !c.ShortTerm.empty() || !c.LongTerm.empty();
  if (!patch && !c.IsDirect)
    patch = !c.DirectDependencyShortTerm.empty() || !c.DirectDependencyLongTerm.empty();
  if (patch) tags.add("patch_available");
  for (const state::Vulnerability& vuln : c.Vulnerabilities) {
    for (const text::Str& cwe : vuln.CWEs) tags.addCWE(cwe);
  }
}

// The help of a component, rendered where the rule is written; a failure is logged and leaves the
// help empty.
class ComponentHelp final : public sarif::MarkdownSource {
 public:
  // Holds references only. It renders through help_ when Append is called, so the rendering
  // follows whatever component help_ was last set to.
  ComponentHelp(HelpMarkdown& help, const state::SCAIssue& component) : help_(help), component_(component) {}

  bool Append(std::string& out) const override { return Done(help_.WriteGrouped(out)); }
  bool AppendEscaped(std::string& out) const override { return Done(help_.WriteGrouped(out, true)); }

 private:
  // Returns true on success. A failure is logged with the component's name and version.
  bool Done(MaybeError err) const {
    if (!err) return true;
    log::Warnf("Error when generating help markdown for %s%s: %v", component_.Name, component_.Version, *err);
    return false;
  }

  HelpMarkdown& help_;
  const state::SCAIssue& component_;
};

}  // namespace

void emitSCARulesGrouped(std::string_view workflow, const state::SarifIssue& sarifIssue,
                         RuleIndex& existingRules, RuleSink emit) {
  // Room kept from rule to rule.
  std::string ruleId;
  std::string dependency;
  std::string vulnerabilities;
  TagList tags;
  HelpMarkdown help;
  for (const auto& entry : sarifIssue.SCA) {
    if (!entry) continue;
    const state::SCAIssue& component = *entry;
    ruleId.clear();
    appendComponentRuleId(ruleId, component);
    const SeverityRank severity = severityRank(component.MaxSeverity);
    // When the id is already in the index, nothing else is built for this component. Otherwise the
    // id is recorded with its severity and whether it has a location.
    if (!existingRules.insert(ruleId, severity, hasLocation(component))) continue;
    // This must come before the ComponentHelp is used, because WriteGrouped reads the component
    // stored here.
    help.SetComponent(workflow, component);
    dependency.clear();
    appendDependencyLine(dependency, component);
    vulnerabilities.clear();
    appendVulnerabilityList(vulnerabilities, component);
    ruleTags(tags, component);
    // markdown and the buffers behind the rule view are overwritten or destroyed in the next
    // iteration. emit must therefore render or copy everything before it returns.
    const ComponentHelp markdown(help, component);
    sarif::RuleView rule = ruleView(ruleId, dependency, vulnerabilities, severity, tags.views());
    rule.MarkdownSource = &markdown;
    emit(rule);
  }
}

void emitSCAResultsGrouped(const state::SarifIssue& sarifIssue, ResultSink emit, const RuleIndex* rules) {
  std::string ruleId;
  for (const auto& entry : sarifIssue.SCA) {
    // Components without locations, and null entries, give no results.
    if (!entry || entry->Locations.empty()) continue;
    const state::SCAIssue& component = *entry;
    ruleId.clear();
    appendComponentRuleId(ruleId, component);
    // The level is looked up once per component and shared by all its results. rules may be null.
    const std::string_view level = resultLevel(rules, ruleId, component.MaxSeverity);
    for (const auto& location : component.Locations) {
      if (!location) continue;
      emitResult(emit, kResultMessage, *location, ruleId, level);
    }
  }
}

std::vector<sarif::Rule> populateSCARulesGrouped(std::string_view workflow,
                                                 const state::SarifIssue& sarifIssue,
                                                 RuleIndex& existingRules) {
  std::vector<sarif::Rule> rules;
  // At most one rule per component, so this is an upper bound.
  rules.reserve(sarifIssue.SCA.size());
  emitSCARulesGrouped(workflow, sarifIssue, existingRules,
                      [&](const sarif::RuleView& rule) { appendRule(rules, rule); });
  return rules;
}

std::vector<sarif::Rule> populateSCARulesGrouped(std::string_view workflow,
                                                 const state::SarifIssue& sarifIssue,
                                                 const std::vector<sarif::Rule>& existingRules) {
  // The index is local, so the ids added while building stay out of the caller's vector.
  RuleIndex index(existingRules);
  return populateSCARulesGrouped(workflow, sarifIssue, index);
}

std::vector<sarif::Result> populateSCAResultsGrouped(const state::SarifIssue& sarifIssue) {
  std::vector<sarif::Result> results;
  std::size_t count = 0;
  // Counts locations including null ones that are later skipped, so the reserve is an upper bound.
  for (const auto& c : sarifIssue.SCA) count += c ? c->Locations.size() : 0;
  results.reserve(count);
  emitSCAResultsGrouped(sarifIssue, [&](const sarif::ResultView& result) { appendResult(results, result); });
  return results;
}

}  // namespace ostravel::issue
