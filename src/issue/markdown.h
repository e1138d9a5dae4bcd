// The Markdown help of composition rules, rendered from two fixed templates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sarif/sarif.h"
#include "state/state.h"
#include "text/error.h"

namespace ostravel::issue {

// One row of the grouped vulnerability table. Views borrow the vulnerability's texts or fixed ones.
struct mrvaCves {
  std::string MrvaCve;
  std::string_view Title;
  std::string_view Severity;
  std::string_view SolutionAvailable;
  std::string_view WorkaroundAvailable;
};

// The record both templates are rendered with. Views borrow the component's and the
// vulnerability's texts, or fixed ones.
struct markdownHelper {
  std::string ComponentNameVersion;
  std::string DirectDepComponentNameVersion;
  bool IsTransitive = false;
  bool IsMerrowickWorkflow = false;
  std::string_view ShortTerm;
  std::string_view LongTerm;
  std::string_view DirectDependencyShortTerm;
  std::string_view DirectDependencyLongTerm;
  std::string_view Description;
  std::string MRVACVEContent;
  std::string DependencyTrees;
  std::string_view Solution;
  std::string_view Workaround;
  std::string Reference;
  std::vector<mrvaCves> MRVACVEs;
  std::string_view DeepLink;
};

// The help of a component's rules, rendered straight into its place. One object serves any number
// of components in turn and keeps its room from one to the next; the component's texts are
// borrowed until the next SetComponent.
class HelpMarkdown {
 public:
  // The fields every help of the component shares.
  void SetComponent(std::string_view workflow, const state::SCAIssue& sarifScaIssue);
  // Help for one vulnerability of the component, appended to out; with escaped, as the inside of
  // a compact report string. On an error out holds what was rendered before it. With mark, also
  // where in out the advisory line's severity mark went.
  MaybeError Write(std::string& out, const state::Vulnerability& vuln, bool escaped = false,
                   sarif::MarkSpan* mark = nullptr);
  // Help for the component with all its vulnerabilities, likewise.
  MaybeError WriteGrouped(std::string& out, bool escaped = false);

 private:
  // With markAt, also where in out the value MRVACVEContent begins (npos when it is not printed).
  MaybeError Render(bool grouped, bool escaped, std::string& out, std::size_t* markAt = nullptr) const;
  // The link lines of cwes_.
  void AppendCWELinks(std::string& out);

  markdownHelper h_;
  const state::SCAIssue* component_ = nullptr;
  std::vector<std::string_view> cwes_;
};

extern const std::string_view markdownTemplate;         // normal mode, 1239 bytes
extern const std::string_view markdownTemplateGrouped;  // grouped mode, 1317 bytes

// Help for one vulnerability of a component-version; "" and an error when the template fails.
Result<std::string> getHelpMarkdown(std::string_view workflow, const state::SCAIssue& sarifScaIssue,
                                    const state::Vulnerability& vuln);
// Help for a component-version with all its vulnerabilities.
Result<std::string> getHelpMarkdownGrouped(std::string_view workflow, const state::SCAIssue& sarifScaIssue);

}  // namespace ostravel::issue
