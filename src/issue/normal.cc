/*
 * Turns each component's vulnerabilities into SARIF rules and results in the normal mode.
 * emitSCARules builds a rule id per vulnerability, offers it to the run's RuleIndex and emits a
 * rule only for a new id; emitSCAResults rebuilds the same ids and emits one result per location.
 * One HelpMarkdown serves every component in turn, and a rule's help is rendered through a
 * VulnerabilityHelp only when the sink asks for it.
 */
#include "issue/normal.h"

#include "issue/markdown.h"
#include "issue/utils.h"
#include "log/log.h"
#include "text/fmt.h"

namespace ostravel::issue {
namespace {

// The associated CVE when there is one, otherwise the name.
const text::Str& vulnerabilityIdentifier(const state::Vulnerability& vuln) {
  return vuln.AssociatedCVE.empty() ? vuln.Name : vuln.AssociatedCVE;
}

// Rules and results both take their ids from here, so the two stay matched. A direct component
// gives "V a 1" for identifier V, artifact a and version 1; a group adds ": g"; a transitive one
// puts ": da dv" of its direct dependency before the group.
void appendScaRuleId(std::string& out, const state::SCAIssue& c, const state::Vulnerability& vuln) {
  const text::Str& v = vulnerabilityIdentifier(vuln);
  if (c.IsDirect) {
    if (c.GroupId.empty()) return text::Appendf(out, "%s %s %s", v, c.ArtifactId, c.VersionId);
    return text::Appendf(out, "%s %s %s: %s", v, c.ArtifactId, c.VersionId, c.GroupId);
  }
  if (c.GroupId.empty()) {
    return text::Appendf(out, "%s %s %s: %s %s", v, c.ArtifactId, c.VersionId, c.DirectDependencyArtifactId,
                         c.DirectDependencyVersionId);
  }
  return text::Appendf(out, "%s %s %s: %s %s: %s", v, c.ArtifactId, c.VersionId, c.DirectDependencyArtifactId,
                       c.DirectDependencyVersionId, c.GroupId);
}

void appendShortDescription(std::string& out, const state::SCAIssue& c, const state::Vulnerability& vuln) {
  std::string label = vuln.AssociatedCVE.empty() ? vuln.Name.str() : vuln.AssociatedCVE + " " + vuln.Name;
  if (c.IsDirect) {
    return text::Appendf(out, "%s Dependency: %s %s (%s)", "Direct", c.ArtifactId, c.VersionId, label);
  }
  return text::Appendf(out, "%s Dependency: %s %s from %s %s (%s)", "Transitive", c.ArtifactId, c.VersionId,
                       c.DirectDependencyArtifactId, c.DirectDependencyVersionId, label);
}

void ruleTags(TagList& tags, const state::SCAIssue& c, const state::Vulnerability& vuln) {
  // Emptied first because the list is reused from rule to rule; the fixed tags take at most four
  // of its ten places, leaving the rest for CWE tags.
  tags.clear();
  tags.add("security");
  tags.add("open_source_analysis");
  tags.add(c.IsDirect ? "direct_dependency" : "transitive_dependency");
  // In this mode every upgrade term counts, for direct and transitive components alike.
  if (!c.ShortTerm.empty() || !c.LongTerm.empty() || !c.DirectDependencyShortTerm.empty() ||
      !c.DirectDependencyLongTerm.empty()) {
    tags.add("patch_available");
  }
  for (const text::Str& cwe : vuln.CWEs) tags.addCWE(cwe);
}

// The help of one vulnerability, rendered where the rule is written; a failure is logged and
// leaves the help empty. Its advisory line opens with the mark of the vulnerability's severity,
// which is the rule's until a later finding with the rule's id changes that.
class VulnerabilityHelp final : public sarif::MarkdownSource {
 public:
  // Holds references only and lives for one loop step of emitSCARules, so the rule's
  // MarkdownSource pointer is valid only while emit runs.
  VulnerabilityHelp(HelpMarkdown& help, const state::SCAIssue& component, const state::Vulnerability& vuln)
      : help_(help), component_(component), vuln_(vuln) {}

  // mark_ is mutable because these overrides are const; each call records where the severity mark
  // went in out, and SeverityMark returns the span from the latest call.
  bool Append(std::string& out) const override { return Done(help_.Write(out, vuln_, false, &mark_)); }
  bool AppendEscaped(std::string& out) const override { return Done(help_.Write(out, vuln_, true, &mark_)); }
  sarif::MarkSpan SeverityMark() const override { return mark_; }

 private:
  bool Done(MaybeError err) const {
    if (!err) return true;
    log::Warnf("Error when generating help markdown for %s%s(%s): %v", component_.Name, component_.Version,
               vuln_.Name, *err);
    return false;
  }

  HelpMarkdown& help_;
  const state::SCAIssue& component_;
  const state::Vulnerability& vuln_;
  mutable sarif::MarkSpan mark_;
};

}  // namespace

void emitSCARules(std::string_view workflow, const state::SarifIssue& sarifIssue, RuleIndex& existingRules,
                  RuleSink emit) {
  // Room kept from rule to rule.
  std::string ruleId;
  std::string shortDescription;
  TagList tags;
  HelpMarkdown help;
  for (const auto& entry : sarifIssue.SCA) {
    if (!entry) continue;
    const state::SCAIssue& component = *entry;
    // A component without a non-null location gives no results, so its findings never change a
    // rule's severity.
    const bool givesResults = hasLocation(component);
    bool componentSet = false;
    for (const state::Vulnerability& vuln : component.Vulnerabilities) {
      ruleId.clear();
      appendScaRuleId(ruleId, component, vuln);
      const SeverityRank severity = severityRank(vuln.Severity);
      // A taken id emits nothing here, though insert still counts this finding's severity toward
      // the existing rule when the component gives results.
      if (!existingRules.insert(ruleId, severity, givesResults)) continue;
      // Set once, lazily, and only when the component has a new id; Write needs it set first.
      if (!componentSet) {
        help.SetComponent(workflow, component);
        componentSet = true;
      }
      shortDescription.clear();
      appendShortDescription(shortDescription, component, vuln);
      ruleTags(tags, component, vuln);
      const VulnerabilityHelp markdown(help, component, vuln);
      sarif::RuleView rule = ruleView(ruleId, shortDescription, vuln.Description, severity, tags.views());
      rule.MarkdownSource = &markdown;
      emit(rule);
    }
  }
}

void emitSCAResults(const state::SarifIssue& sarifIssue, ResultSink emit, const RuleIndex* rules) {
  std::string ruleId;
  for (const auto& entry : sarifIssue.SCA) {
    if (!entry) continue;
    const state::SCAIssue& component = *entry;
    for (const state::Vulnerability& vuln : component.Vulnerabilities) {
      // With no locations no vulnerability of the component gives a result, so the whole loop
      // ends.
      if (component.Locations.empty()) break;
      ruleId.clear();
      appendScaRuleId(ruleId, component, vuln);
      // Empty unless rules is given and the run mixes severities; an empty level leaves the rule's
      // in force.
      const std::string_view level = resultLevel(rules, ruleId, vuln.Severity);
      for (const auto& location : component.Locations) {
        if (!location) continue;
        emitResult(emit, vuln.Description, *location, ruleId, level);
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
               [&](const sarif::RuleView& rule) { appendRule(rules, rule); });
  return rules;
}

std::vector<sarif::Rule> populateSCARules(std::string_view workflow, const state::SarifIssue& sarifIssue,
                                          const std::vector<sarif::Rule>& existingRules) {
  // The new ids go into this temporary index and are dropped with it, so existingRules is left as
  // it was.
  RuleIndex index(existingRules);
  return populateSCARules(workflow, sarifIssue, index);
}

std::vector<sarif::Result> populateSCAResults(const state::SarifIssue& sarifIssue) {
  std::vector<sarif::Result> results;
  std::size_t count = 0;
  // Null locations are counted too, so this is an upper bound; with no index passed every result
  // shows its rule's level.
  for (const auto& c : sarifIssue.SCA) count += c ? c->Vulnerabilities.size() * c->Locations.size() : 0;
  results.reserve(count);
  emitSCAResults(sarifIssue, [&](const sarif::ResultView& result) { appendResult(results, result); });
  return results;
}

}  // namespace ostravel::issue
