#include "issue/transform.h"

#include "issue/grouped.h"
#include "issue/normal.h"
#include "issue/rules.h"
#include "issue/sast.h"
#include "issue/utils.h"
#include "log/log.h"
#include "text/fmt.h"

namespace ostravel::issue {
namespace {

constexpr std::string_view kNormalMessage =
    "Will create rules for each of the vulnerability related to a component-version pair in the SARIF "
    "report. "
    "Since \"%s.reports.sarif.groupSCAIssues\" is configured to \"false\"";
constexpr std::string_view kGroupedMessage =
    "Will create rules with SCA component-version pairs grouped by their related vulnerabilities in the "
    "SARIF "
    "report. Since \"%s.reports.sarif.groupSCAIssues\" is configured to \"true\"";

void emitRules(std::string_view workflow, const std::vector<state::SarifIssue>& sarifIssues, bool grouped,
               RuleSink emit) {
  RuleIndex index;
  for (const state::SarifIssue& sarifIssue : sarifIssues) {
    if (grouped) {
      emitSCARulesGrouped(workflow, sarifIssue, index, emit);
    } else {
      emitSCARules(workflow, sarifIssue, index, emit);
    }
    emitSASTRules(sarifIssue, index, emit);
  }
}

void emitResults(const std::vector<state::SarifIssue>& sarifIssues, bool grouped, ResultSink emit) {
  for (const state::SarifIssue& sarifIssue : sarifIssues) {
    if (grouped) {
      emitSCAResultsGrouped(sarifIssue, emit);
    } else {
      emitSCAResults(sarifIssue, emit);
    }
    emitSASTResults(sarifIssue, emit);
  }
}

// Upper bounds, so that the lists are allocated once.
std::size_t mostRules(const std::vector<state::SarifIssue>& sarifIssues, bool grouped) {
  std::size_t n = 0;
  for (const state::SarifIssue& set : sarifIssues) {
    n += set.SAST.size();
    for (const auto& c : set.SCA) n += !c ? 0 : grouped ? 1 : c->Vulnerabilities.size();
  }
  return n;
}

std::size_t mostResults(const std::vector<state::SarifIssue>& sarifIssues, bool grouped) {
  std::size_t n = 0;
  for (const state::SarifIssue& set : sarifIssues) {
    n += set.SAST.size();
    for (const auto& c : set.SCA) {
      if (c) n += c->Locations.size() * (grouped ? 1 : c->Vulnerabilities.size());
    }
  }
  return n;
}

std::vector<sarif::Rule> collectRules(std::string_view workflow,
                                      const std::vector<state::SarifIssue>& sarifIssues, bool grouped) {
  std::vector<sarif::Rule> rules;
  rules.reserve(mostRules(sarifIssues, grouped));
  emitRules(workflow, sarifIssues, grouped, [&](sarif::Rule&& rule) { rules.push_back(std::move(rule)); });
  return rules;
}

std::vector<sarif::Result> collectResults(const std::vector<state::SarifIssue>& sarifIssues, bool grouped) {
  std::vector<sarif::Result> results;
  results.reserve(mostResults(sarifIssues, grouped));
  emitResults(sarifIssues, grouped, [&](sarif::Result&& result) { results.push_back(std::move(result)); });
  return results;
}

// Gathers a streamed run into its records.
class RunCollector final : public sarif::RunSink {
 public:
  RunCollector(std::size_t rules, std::size_t results) {
    run_.Tool.Driver.Rules.emplace().reserve(rules);
    run_.Results.emplace().reserve(results);
  }
  void BeginRun(const sarif::Driver& driver) override {
    run_.Tool.Driver.Name = driver.Name;
    run_.Tool.Driver.Version = driver.Version;
    run_.Tool.Driver.Organization = driver.Organization;
  }
  void AddRule(sarif::Rule&& rule) override { run_.Tool.Driver.Rules->push_back(std::move(rule)); }
  void AddResult(sarif::Result&& result) override { run_.Results->push_back(std::move(result)); }
  void EndRun() override {}

  sarif::Run Take() { return std::move(run_); }

 private:
  sarif::Run run_;
};

const std::vector<state::SarifIssue>& issuesOf(const state::SarifData& sarifData) {
  static const std::vector<state::SarifIssue> kNone;
  return sarifData.Issues ? *sarifData.Issues : kNone;
}

}  // namespace

void StreamRunFromSarifIssues(state::SarifData& sarifData, std::string_view workflow, sarif::RunSink& sink) {
  const bool hasSCAIssues = parseSCAFields(sarifData);
  const bool grouped = sarifData.GroupSCAIssues;
  if (hasSCAIssues) log::Info(text::Sprintf(grouped ? kGroupedMessage : kNormalMessage, workflow));

  const std::vector<state::SarifIssue>& issues = issuesOf(sarifData);
  sarif::Driver driver;
  if (!issues.empty()) {
    driver.Name = issues.front().ToolName;
    driver.Version = issues.front().ToolVersion;
  } else {
    driver.Name = "Tavrelon";
    driver.Version = "N/A";
  }
  driver.Organization = "Tavrelon";

  sink.BeginRun(driver);
  emitRules(workflow, issues, grouped, [&](sarif::Rule&& rule) { sink.AddRule(std::move(rule)); });
  emitResults(issues, grouped, [&](sarif::Result&& result) { sink.AddResult(std::move(result)); });
  sink.EndRun();
}

std::vector<sarif::Run> GetRunsFromSarifIssues(state::SarifData& sarifData, std::string_view workflow) {
  const std::vector<state::SarifIssue>& issues = issuesOf(sarifData);
  const bool grouped = sarifData.GroupSCAIssues;
  RunCollector collector(mostRules(issues, grouped), mostResults(issues, grouped));
  StreamRunFromSarifIssues(sarifData, workflow, collector);
  std::vector<sarif::Run> runs;
  runs.push_back(collector.Take());
  return runs;
}

std::vector<sarif::Rule> getRulesFromSarifIssues(std::string_view workflow,
                                                 const std::vector<state::SarifIssue>& sarifIssues) {
  return collectRules(workflow, sarifIssues, /*grouped=*/false);
}

std::vector<sarif::Rule> getRulesFromSarifIssuesGrouped(std::string_view workflow,
                                                        const std::vector<state::SarifIssue>& sarifIssues) {
  return collectRules(workflow, sarifIssues, /*grouped=*/true);
}

std::vector<sarif::Result> getResultsFromSarifIssues(const std::vector<state::SarifIssue>& sarifIssues) {
  return collectResults(sarifIssues, /*grouped=*/false);
}

std::vector<sarif::Result> getResultsFromSarifIssuesGrouped(
    const std::vector<state::SarifIssue>& sarifIssues) {
  return collectResults(sarifIssues, /*grouped=*/true);
}

}  // namespace ostravel::issue
