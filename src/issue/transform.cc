#include "issue/transform.h"

#include <unordered_set>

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

std::size_t mostRules(const std::vector<state::SarifIssue>& sarifIssues, bool grouped);

// Every rule of the run; index ends up holding their ids and severities.
void emitRules(std::string_view workflow, const std::vector<state::SarifIssue>& sarifIssues, bool grouped,
               RuleIndex& index, RuleSink emit) {
  index.reserve(mostRules(sarifIssues, grouped));
  for (const state::SarifIssue& sarifIssue : sarifIssues) {
    if (grouped) {
      emitSCARulesGrouped(workflow, sarifIssue, index, emit);
    } else {
      emitSCARules(workflow, sarifIssue, index, emit);
    }
    emitSASTRules(sarifIssue, index, emit);
  }
}

// A rule is made from its first finding, but a dashboard that reads only the rule must see the
// worst finding that shows under it, not one that shows nowhere: set is called for every rule
// whose severity (RuleIndex::severity) is not its first finding's, with that severity's
// security-severity, level and emoji short code (for a help that opens with the mark).
template <class Set>
void raiseRules(const RuleIndex& index, Set&& set) {
  if (!index.mixed()) return;
  for (std::size_t rule = 0; rule < index.size(); ++rule) {
    const SeverityRank severity = index.severity(rule);
    if (severity != index.first(rule)) {
      set(rule, problemSecurityScore(severity), defaultConfigLevel(severity),
          severityIdentifierTag(severity));
    }
  }
}

// Every result of the run; one whose finding's level differs from its rule's shows its own.
void emitResults(const std::vector<state::SarifIssue>& sarifIssues, bool grouped, const RuleIndex& index,
                 ResultSink emit) {
  for (const state::SarifIssue& sarifIssue : sarifIssues) {
    if (grouped) {
      emitSCAResultsGrouped(sarifIssue, emit, &index);
    } else {
      emitSCAResults(sarifIssue, emit, &index);
    }
    emitSASTResults(sarifIssue, emit, &index);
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

// Rules gathered as records, with where each one's help holds its severity mark, so that a rule's
// severity can still be set after it was made.
class RuleRecords {
 public:
  // Room for most rules.
  RuleRecords(std::vector<sarif::Rule>& rules, std::size_t most) : rules_(rules) {
    rules_.reserve(most);
    marks_.reserve(most);
  }
  void Add(const sarif::RuleView& view) { rules_.push_back(sarif::ToRule(view, &marks_.emplace_back())); }
  void Add(sarif::Rule&& rule) {
    rules_.push_back(std::move(rule));
    marks_.emplace_back();
  }
  void SetSeverity(std::size_t rule, std::string_view score, std::string_view level, std::string_view mark) {
    sarif::SetRuleSeverity(rules_[rule], score, level, &marks_[rule], mark);
  }

 private:
  std::vector<sarif::Rule>& rules_;
  std::vector<sarif::MarkSpan> marks_;  // per rule
};

std::vector<sarif::Rule> collectRules(std::string_view workflow,
                                      const std::vector<state::SarifIssue>& sarifIssues, bool grouped) {
  std::vector<sarif::Rule> rules;
  RuleRecords records(rules, mostRules(sarifIssues, grouped));
  RuleIndex index;
  emitRules(workflow, sarifIssues, grouped, index, [&](const sarif::RuleView& rule) { records.Add(rule); });
  raiseRules(index, [&](std::size_t rule, std::string_view score, std::string_view level,
                        std::string_view mark) { records.SetSeverity(rule, score, level, mark); });
  return rules;
}

std::vector<sarif::Result> collectResults(const std::vector<state::SarifIssue>& sarifIssues, bool grouped) {
  // The results' levels depend on the rules' severities: the rules are made (and dropped) first.
  RuleIndex index;
  emitRules({}, sarifIssues, grouped, index, [](const sarif::RuleView&) {});
  std::vector<sarif::Result> results;
  results.reserve(mostResults(sarifIssues, grouped));
  emitResults(sarifIssues, grouped, index,
              [&](const sarif::ResultView& result) { appendResult(results, result); });
  return results;
}

// Gathers a streamed run into its records.
class RunCollector final : public sarif::RunSink {
 public:
  RunCollector(std::size_t rules, std::size_t results) : rules_(run_.Tool.Driver.Rules.emplace(), rules) {
    run_.Results.emplace().reserve(results);
  }
  void BeginRun(const sarif::Driver& driver) override {
    run_.Tool.Driver.Name = driver.Name;
    run_.Tool.Driver.Version = driver.Version;
    run_.Tool.Driver.Organization = driver.Organization;
  }
  void AddRule(sarif::Rule&& rule) override { rules_.Add(std::move(rule)); }
  void AddRule(const sarif::RuleView& view) override { rules_.Add(view); }
  void SetRuleSeverity(std::size_t rule, std::string_view securityScore, std::string_view level,
                       std::string_view mark) override {
    rules_.SetSeverity(rule, securityScore, level, mark);
  }
  using sarif::RunSink::AddResult;
  using sarif::RunSink::AddRule;
  void AddResult(sarif::Result&& result) override { run_.Results->push_back(std::move(result)); }
  void EndRun() override {}

  sarif::Run Take() { return std::move(run_); }

 private:
  sarif::Run run_;
  RuleRecords rules_;
};

const std::vector<state::SarifIssue>& issuesOf(const state::SarifData& sarifData) {
  static const std::vector<state::SarifIssue> kNone;
  return sarifData.Issues ? *sarifData.Issues : kNone;
}

}  // namespace

std::size_t ReportSizeHint(const state::SarifData& sarifData) {
  // Bytes of fixed text and JSON around each piece, rounded up from what the builders write: a
  // rule with its help template, a result with its location, fingerprint and level, a step of a code
  // flow, a row of the grouped vulnerability table, a CWE tag with its reference line.
  constexpr std::size_t kRule = 1100, kResult = 300, kStep = 160, kRow = 120, kCWE = 110;
  const bool grouped = sarifData.GroupSCAIssues;
  std::unordered_set<std::string_view> sastNames;  // one rule per name at most
  std::size_t n = 1024;
  for (const state::SarifIssue& set : issuesOf(sarifData)) {
    n += set.ToolName.size() + set.ToolVersion.size();
    for (const auto& entry : set.SCA) {
      if (!entry) continue;
      const state::SCAIssue& c = *entry;
      // The rule id and what the help shows of the component.
      const std::size_t id = c.Name.size() + c.Version.size() + c.DirectDependencyOriginId.size();
      std::size_t component = 2 * id + c.ShortTerm.size() + c.LongTerm.size() +
                              c.DirectDependencyShortTerm.size() + c.DirectDependencyLongTerm.size() +
                              c.ComponentURL.size();
      for (const auto& tree : c.DependencyTrees) {
        if (!tree) continue;
        for (const auto& node : tree->DependencyTree) component += node ? node->OriginId.size() + 8 : 0;
      }
      std::size_t paths = 0;
      std::size_t locations = 0;
      for (const auto& l : c.Locations) {
        if (!l) continue;
        ++locations;
        paths += l->FilePath.size();
      }
      std::size_t vulns = 0;
      for (const state::Vulnerability& v : c.Vulnerabilities) {
        const std::size_t names = v.Name.size() + v.AssociatedCVE.size();
        if (grouped) {
          vulns += kRow + 3 * (names + v.Title.size()) + kCWE * v.CWEs.size();
        } else {
          n += kRule + component + 2 * names + kCWE * v.CWEs.size() + 3 * v.Description.size() +
               v.Solution.size() + v.Workaround.size() + v.Title.size();
          n += locations * (kResult + id + names + v.Description.size()) + paths;
        }
      }
      if (grouped) n += kRule + component + vulns + locations * (kResult + id) + paths;
    }
    for (const auto& entry : set.SAST) {
      if (!entry) continue;
      const state::SASTIssue& s = *entry;
      if (sastNames.insert(s.Name).second) {
        n += kRule + 2 * s.Name.size() + s.LocalEffect.size() + s.ShortDescription.size() +
             s.Remediation.size() + s.IssueTypeURL.size() + set.ToolName.size() + kCWE +
             2 * s.Description.size();
      }
      n += kResult + s.Name.size() + s.Description.size() + s.IssueURL.size() + set.ToolName.size() +
           s.Location.FilePath.size();
      for (const state::SASTEvent& e : s.Events)
        n += kStep + e.Description.size() + e.Location.FilePath.size();
    }
  }
  // Escapes make texts longer.
  return n + n / 16;
}

void StreamRunFromSarifIssues(state::SarifData& sarifData, std::string_view workflow, sarif::RunSink& sink) {
  const bool hasSCAIssues = parseSCAFields(sarifData);
  const bool grouped = sarifData.GroupSCAIssues;
  if (hasSCAIssues) log::Info(text::Sprintf(grouped ? kGroupedMessage : kNormalMessage, workflow));

  const std::vector<state::SarifIssue>& issues = issuesOf(sarifData);
  // SARIF requires the driver's name: a first issue set that names no tool gets the name a report
  // without issue sets has. Its version is taken as it is (an empty one is left out).
  constexpr std::string_view kTavrelon = "Tavrelon";
  sarif::Driver driver;
  if (!issues.empty()) {
    driver.Name = issues.front().ToolName;
    driver.Version = issues.front().ToolVersion;
  } else {
    driver.Version = "N/A";
  }
  if (driver.Name.empty()) driver.Name = kTavrelon;
  driver.Organization = kTavrelon;

  sink.BeginRun(driver);
  RuleIndex index;
  emitRules(workflow, issues, grouped, index, [&](const sarif::RuleView& rule) { sink.AddRule(rule); });
  raiseRules(index, [&](std::size_t rule, std::string_view score, std::string_view level,
                        std::string_view mark) { sink.SetRuleSeverity(rule, score, level, mark); });
  emitResults(issues, grouped, index, [&](const sarif::ResultView& result) { sink.AddResult(result); });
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
