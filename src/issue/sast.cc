#include "issue/sast.h"

#include "issue/utils.h"
#include "text/fmt.h"

namespace ostravel::issue {
namespace {

constexpr std::string_view kHelpFormat =
    "\n## Description\n%s\n\n[Click Here To See More Details in %s](%s)\n\n%s\n\n## Remediation\n%s\n\n%s\n";

std::string helpMarkdown(const state::SarifIssue& sarifIssue, const state::SASTIssue& issue) {
  std::string localEffect;
  if (!issue.LocalEffect.empty()) localEffect = text::Sprintf("## Local Effect\n\n%s\n", issue.LocalEffect);
  std::string reference;
  if (issue.CWE.find('-') != std::string::npos) reference = "## References\n" + CWELinkLine(issue.CWE);
  return text::Sprintf(kHelpFormat, issue.Description, sarifIssue.ToolName, issue.IssueTypeURL, localEffect,
                       issue.Remediation, reference);
}

}  // namespace

void emitSASTRules(const state::SarifIssue& sarifIssue, RuleIndex& existingRules, RuleSink emit) {
  for (const auto& entry : sarifIssue.SAST) {
    if (!entry) continue;
    const state::SASTIssue& issue = *entry;
    if (!existingRules.insert(issue.Name)) continue;
    std::vector<std::string> tags;
    tags.reserve(3);
    tags.emplace_back("security");
    tags.emplace_back("static_analysis");
    if (!issue.CWE.empty()) tags.push_back(CWETag(issue.CWE));
    emit(makeRule(issue.Name, issue.ShortDescription, issue.Description, helpMarkdown(sarifIssue, issue),
                  issue.Severity, std::move(tags)));
  }
}

void emitSASTResults(const state::SarifIssue& sarifIssue, ResultSink emit) {
  std::vector<sarif::FlowStepView> steps;
  for (const auto& entry : sarifIssue.SAST) {
    if (!entry) continue;
    const state::SASTIssue& issue = *entry;
    steps.clear();
    for (const state::SASTEvent& event : issue.Events) {
      steps.push_back({event.Description, event.Location.FilePath, event.Location.StartLine});
    }
    emitResult(emit,
               text::Sprintf("[See in %s](%s)\n\n%s", sarifIssue.ToolName, issue.IssueURL, issue.Description),
               issue.Location, issue.Name, steps);
  }
}

std::vector<sarif::Rule> populateSASTRules(const state::SarifIssue& sarifIssue, RuleIndex& existingRules) {
  std::vector<sarif::Rule> rules;
  rules.reserve(sarifIssue.SAST.size());
  emitSASTRules(sarifIssue, existingRules, [&](sarif::Rule&& rule) { rules.push_back(std::move(rule)); });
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
