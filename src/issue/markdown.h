// The Markdown help of composition rules, rendered from two fixed templates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/state.h"
#include "text/error.h"

namespace ostravel::issue {

// One row of the grouped vulnerability table.
struct mrvaCves {
  std::string MrvaCve;
  std::string Title;
  std::string Severity;
  std::string SolutionAvailable;
  std::string WorkaroundAvailable;
};

// The record both templates are rendered with.
struct markdownHelper {
  std::string ComponentNameVersion;
  std::string DirectDepComponentNameVersion;
  bool IsTransitive = false;
  bool IsMerrowickWorkflow = false;
  std::string ShortTerm;
  std::string LongTerm;
  std::string DirectDependencyShortTerm;
  std::string DirectDependencyLongTerm;
  std::string Description;
  std::string MRVACVEContent;
  std::string DependencyTrees;
  std::string Solution;
  std::string Workaround;
  std::string Reference;
  std::vector<mrvaCves> MRVACVEs;
  std::string DeepLink;
};

extern const std::string_view markdownTemplate;         // normal mode, 1239 bytes
extern const std::string_view markdownTemplateGrouped;  // grouped mode, 1317 bytes

// Help for one vulnerability of a component-version; "" and an error when the template fails.
Result<std::string> getHelpMarkdown(std::string_view workflow, const state::SCAIssue& sarifScaIssue,
                                    const state::Vulnerability& vuln);
// Help for a component-version with all its vulnerabilities.
Result<std::string> getHelpMarkdownGrouped(std::string_view workflow, const state::SCAIssue& sarifScaIssue);

}  // namespace ostravel::issue
