/*
 * Turns static-analysis issues into SARIF rules and results. emitSASTRules makes one rule per
 * issue name new to the run, with fixed tags, an optional CWE tag and help from a fixed Markdown
 * format; emitSASTResults makes one result per non-null issue, its message linking the issue and
 * its events forming one code flow.
 */
#include "issue/sast.h"

#include "issue/utils.h"
#include "text/fmt.h"

namespace ostravel::issue {
namespace {

// Its slots take, in order, the description, tool name, issue-type link, Local Effect section,
// remediation and References section; an empty section leaves only blank lines.
constexpr std::string_view kHelpFormat =
    "\n## Description\n%s\n\n[Click Here To See More Details in %s](%s)\n\n%s\n\n## Remediation\n%s\n\n%s\n";

void appendHelpMarkdown(std::string& out, const state::SarifIssue& sarifIssue,
                        const state::SASTIssue& issue) {
  std::string localEffect;
  if (!issue.LocalEffect.empty()) localEffect = text::Sprintf("## Local Effect\n\n%s\n", issue.LocalEffect);
  std::string reference;
  // A CWE without '-' gets no References section, although a non-empty one still gets its tag.
  if (issue.CWE.find('-') != std::string::npos) {
    reference = "## References\n";
    reference.append(cachedCWELinkLine(issue.CWE));
  }
  text::Appendf(out, kHelpFormat, issue.Description, sarifIssue.ToolName, issue.IssueTypeURL, localEffect,
                issue.Remediation, reference);
}

}  // namespace

void emitSASTRules(const state::SarifIssue& sarifIssue, RuleIndex& existingRules, RuleSink emit) {
  // Room kept from rule to rule.
  std::string markdown;
  TagList tags;
  for (const auto& entry : sarifIssue.SAST) {
    if (!entry) continue;
    const state::SASTIssue& issue = *entry;
    const SeverityRank severity = severityRank(issue.Severity);
    // Every non-null issue gives a result, so each finding counts toward its rule's severity.
    if (!existingRules.insert(issue.Name, severity, /*givesResults=*/true)) continue;
    tags.clear();
    tags.add("security");
    tags.add("static_analysis");
    if (!issue.CWE.empty()) tags.addCWE(issue.CWE);
    markdown.clear();
    appendHelpMarkdown(markdown, sarifIssue, issue);
    sarif::RuleView rule =
        ruleView(issue.Name, issue.ShortDescription, issue.Description, severity, tags.views());
    rule.Markdown = markdown;
    emit(rule);
  }
}

void emitSASTResults(const state::SarifIssue& sarifIssue, ResultSink emit, const RuleIndex* rules) {
  std::vector<sarif::FlowStepView> steps;
  std::string message;
  for (const auto& entry : sarifIssue.SAST) {
    if (!entry) continue;
    const state::SASTIssue& issue = *entry;
    // Steps are rebuilt for each issue, in event order.
    steps.clear();
    for (const state::SASTEvent& event : issue.Events) {
      steps.push_back({event.Description, event.Location.FilePath, event.Location.StartLine});
    }
    message.clear();
    text::Appendf(message, "[See in %s](%s)\n\n%s", sarifIssue.ToolName, issue.IssueURL, issue.Description);
    // The level is empty unless rules is given and the run mixes severities.
    emitResult(emit, message, issue.Location, issue.Name, resultLevel(rules, issue.Name, issue.Severity),
               steps);
  }
}

std::vector<sarif::Rule> populateSASTRules(const state::SarifIssue& sarifIssue, RuleIndex& existingRules) {
  std::vector<sarif::Rule> rules;
  // Null entries and repeated names are counted too, so this is an upper bound.
  rules.reserve(sarifIssue.SAST.size());
  emitSASTRules(sarifIssue, existingRules, [&](const sarif::RuleView& rule) { appendRule(rules, rule); });
  return rules;
}

std::vector<sarif::Rule> populateSASTRules(const state::SarifIssue& sarifIssue,
                                           const std::vector<sarif::Rule>& existingRules) {
  RuleIndex index(existingRules);
  return populateSASTRules(sarifIssue, index);
}

std::vector<sarif::Result> populateSASTResults(const state::SarifIssue& sarifIssue) {
  std::vector<sarif::Result> results;
  results.reserve(sarifIssue.SAST.size());
  emitSASTResults(sarifIssue, [&](const sarif::ResultView& result) { appendResult(results, result); });
  return results;
}

}  // namespace ostravel::issue
