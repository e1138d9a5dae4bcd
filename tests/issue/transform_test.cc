/*
 * Tests GetRunsFromSarifIssues, which merges every issue set in a SarifData into one SARIF run.
 * The driver comes from the first set. Rules come set by set, composition before static analysis,
 * through one shared index, so the first rule made for an id wins across sets and kinds. Results
 * keep every non-null finding in order. The fixture captures log lines so tests can check the
 * grouping notice and origin-id warnings. Further tests check that StreamRunFromSarifIssues writes
 * the same bytes as encoding the built run, and that the per-set rule and result builders agree
 * with the run.
 */
#include "issue/transform.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "issue/utils.h"
#include "log/log.h"
#include "sarif/encode.h"

namespace ostravel::issue {
namespace {

// The capture is held for the whole test. Lines returns the captured list by reference so a test
// can clear it between cases.
class TransformTest : public ::testing::Test {
 protected:
  void SetUp() override { capture_ = testing::CaptureLog(); }
  std::vector<std::string>& Lines() { return capture_->lines; }

 private:
  std::shared_ptr<testing::LogCapture> capture_;
};

state::SCAIssue Component(std::string originID, std::vector<std::string> vulns, bool direct = true) {
  state::SCAIssue c;
  c.Name = "n";
  c.Version = "v";
  c.OriginID = std::move(originID);
  c.IsDirect = direct;
  for (std::string& name : vulns) {
    state::Vulnerability v;
    v.Name = std::move(name);
    v.Severity = "low";
    c.Vulnerabilities.push_back(std::move(v));
  }
  c.Locations = {state::SARIFLocation{"pom.xml", 1}};
  return c;
}

// A finding with only a name and a location, so rule and result ids are the only things these
// tests compare for it.
state::SASTIssue Finding(std::string name) {
  state::SASTIssue i;
  i.Name = std::move(name);
  i.Location = {"x.c", 2};
  return i;
}

state::SarifIssue Set(std::string tool, std::string version, std::vector<std::optional<state::SCAIssue>> sca,
                      std::vector<std::optional<state::SASTIssue>> sast) {
  state::SarifIssue set;
  set.ToolName = std::move(tool);
  set.ToolVersion = std::move(version);
  set.SCA = std::move(sca);
  set.SAST = std::move(sast);
  return set;
}

// Exactly one run is expected; the empty check keeps a failed expectation from reading past an
// empty list.
std::string RunJSON(const std::vector<sarif::Run>& runs) {
  EXPECT_EQ(runs.size(), 1u);
  std::string out;
  if (!runs.empty()) sarif::AppendJSON(out, runs[0]);
  return out;
}

// With null or empty Issues the driver falls back to the adapter's own name and version "N/A".
// Otherwise the first set's tool name and version are taken and later sets are ignored. An empty
// name falls back to the default while an empty version is simply left out, and a blank " " name
// is kept as it is.
TEST_F(TransformTest, Driver) {
  struct Case {
    std::optional<std::vector<state::SarifIssue>> issues;
    std::string want;
  };
  const Case cases[] = {
      {std::nullopt,
       R"({"tool":{"driver":{"name":"Tavrelon","version":"N/A","organization":"Tavrelon","rules":[]}},)"
       R"("results":[]})"},
      {std::vector<state::SarifIssue>{},
       R"({"tool":{"driver":{"name":"Tavrelon","version":"N/A","organization":"Tavrelon","rules":[]}},)"
       R"("results":[]})"},
      {std::vector<state::SarifIssue>{Set("scanner", "1.0", {}, {}), Set("other", "2.0", {}, {})},
       R"({"tool":{"driver":{"name":"scanner","version":"1.0","organization":"Tavrelon","rules":[]}},"results":[]})"},
      // SARIF requires a name: a first set that names no tool gives the adapter's own, and keeps its
      // version as it is.
      {std::vector<state::SarifIssue>{Set("", "", {}, {}), Set("other", "2.0", {}, {})},
       R"({"tool":{"driver":{"name":"Tavrelon","organization":"Tavrelon","rules":[]}},"results":[]})"},
      {std::vector<state::SarifIssue>{Set("", "3.1", {}, {})},
       R"({"tool":{"driver":{"name":"Tavrelon","version":"3.1","organization":"Tavrelon","rules":[]}},)"
       R"("results":[]})"},
      {std::vector<state::SarifIssue>{Set(" ", "", {}, {})},
       R"({"tool":{"driver":{"name":" ","organization":"Tavrelon","rules":[]}},"results":[]})"},
  };
  for (const Case& c : cases) {
    state::SarifData data;
    data.Issues = c.issues;
    EXPECT_EQ(RunJSON(GetRunsFromSarifIssues(data, "merrowick")), c.want);
  }
  // Building the driver must log nothing in any of these cases.
  EXPECT_TRUE(Lines().empty());
}

// The info line names the workflow inside the configuration key and states the grouping mode.
TEST_F(TransformTest, GroupingMessage) {
  const std::string normal =
      "info: Will create rules for each of the vulnerability related to a component-version pair in the "
      "SARIF "
      "report. Since \"merrowick.reports.sarif.groupSCAIssues\" is configured to \"false\"";
  const std::string grouped =
      "info: Will create rules with SCA component-version pairs grouped by their related vulnerabilities in "
      "the "
      "SARIF report. Since \"quarnel.reports.sarif.groupSCAIssues\" is configured to \"true\"";
  struct Case {
    std::string workflow;
    bool group;
    std::vector<state::SarifIssue> issues;
    std::vector<std::string> want;
  };
  // The notice appears only when some set holds a non-null composition issue, even one without
  // vulnerabilities. A null entry or static findings alone give none. An unparsable origin id logs
  // its warning before the notice.
  const Case cases[] = {
      {"merrowick", false, {Set("t", "", {}, {Finding("A")})}, {}},
      {"quarnel", true, {Set("t", "", {std::nullopt}, {Finding("A")})}, {}},
      {"merrowick", false, {Set("t", "", {}, {}), Set("t", "", {Component("a/1", {})}, {})}, {normal}},
      {"quarnel", true, {Set("t", "", {Component("a/1", {"M"})}, {})}, {grouped}},
      {"merrowick",
       false,
       {Set("t", "", {Component("bad", {"M"})}, {})},
       {"warning: Unable to parse origin ID for component-version pair nv: unknown component origin id "
        "\"bad\"",
        normal}},
  };
  for (const Case& c : cases) {
    Lines().clear();
    state::SarifData data;
    data.Issues = c.issues;
    data.GroupSCAIssues = c.group;
    GetRunsFromSarifIssues(data, c.workflow);
    EXPECT_EQ(Lines(), c.want);
  }
}

// Rules of set 1 (composition, then static analysis) before those of set 2; the first rule made
// for an id wins across sets and kinds; results keep every finding in the same order.
TEST_F(TransformTest, OrderAndDuplicatesAcrossSets) {
  state::SarifData data;
  data.Issues = std::vector<state::SarifIssue>{
      Set("t1", "1", {Component("a/1", {"M-1", "M-2"})}, {Finding("XSS"), Finding("m-1 A 1")}),
      Set("t2", "2", {Component("A/1", {"m-2", "M-3"})}, {Finding("xss"), std::nullopt, Finding("SQLI")}),
  };
  std::vector<sarif::Run> runs = GetRunsFromSarifIssues(data, "merrowick");
  ASSERT_EQ(runs.size(), 1u);
  std::vector<std::string> rules, results;
  for (const sarif::Rule& r : *runs[0].Tool.Driver.Rules) rules.push_back(r.Id);
  for (const sarif::Result& r : *runs[0].Results) results.push_back(r.RuleId);
  EXPECT_EQ(rules, (std::vector<std::string>{"M-1 a 1", "M-2 a 1", "XSS", "M-3 A 1", "SQLI"}));
  EXPECT_EQ(results, (std::vector<std::string>{"M-1 a 1", "M-2 a 1", "XSS", "m-1 A 1", "m-2 A 1", "M-3 A 1",
                                               "xss", "SQLI"}));
  EXPECT_EQ(runs[0].Tool.Driver.Name, "t1");

  // Grouped: one rule per component-version, the second component a duplicate of the first.
  data.GroupSCAIssues = true;
  runs = GetRunsFromSarifIssues(data, "merrowick");
  rules.clear();
  results.clear();
  for (const sarif::Rule& r : *runs[0].Tool.Driver.Rules) rules.push_back(r.Id);
  for (const sarif::Result& r : *runs[0].Results) results.push_back(r.RuleId);
  EXPECT_EQ(rules, (std::vector<std::string>{"a 1", "XSS", "m-1 A 1", "SQLI"}));
  EXPECT_EQ(results, (std::vector<std::string>{"a 1", "XSS", "m-1 A 1", "A 1", "xss", "SQLI"}));
}

// The streamed report holds exactly the bytes of the encoded records, in both modes, and the
// run-level builders give the same rules and results; also where later findings raise a rule
// (from a severity the tables do not hold, too) and results show levels of their own.
TEST_F(TransformTest, StreamingMatchesRecords) {
  // Both modes must hold all the checks below.
  for (bool grouped : {false, true}) {
    state::SarifData data;
    data.GroupSCAIssues = grouped;
    state::SCAIssue transitive = Component("org:lib:1.0", {"CVE-1", "M <&>"}, false);
    transitive.DirectDependencyOriginId = "@s/app/2";
    transitive.Vulnerabilities[0].CWEs = {"CWE-79"};
    transitive.Vulnerabilities[1].Severity = "Moderate";
    // The padded table miss on the second vulnerability and a MaxSeverity unlike any
    // vulnerability's exercise how a rule's level is chosen when severities disagree.
    transitive.MaxSeverity = "Very High";
    transitive.Locations.push_back(state::SARIFLocation{"lock", 0});
    transitive.Locations.push_back(state::SARIFLocation{"lock", -3});
    state::SASTIssue withEvents = Finding("F");
    withEvents.Severity = "high";
    withEvents.Events = {{"e", {"y.c", 7}}, {"f", {"y.c", 0}}, {"g", {"y.c", -1}}};
    state::SASTIssue noLine = Finding("G");
    noLine.Location.StartLine = 0;
    state::SASTIssue lower = Finding("f");
    lower.Severity = "Low";
    // The copy in the second set repeats the first component's ids, so its "critical" severity has
    // to raise rules that already exist rather than make new ones.
    state::SCAIssue worse = transitive;
    worse.Vulnerabilities[0].Severity = "critical";
    worse.MaxSeverity = "high";
    data.Issues = std::vector<state::SarifIssue>{
        Set("", "1", {transitive, std::nullopt, Component("x/2", {})}, {withEvents, Finding("H")}),
        Set("u", "", {worse}, {Finding("f"), lower, noLine}),
    };
    const std::vector<sarif::Run> runs = GetRunsFromSarifIssues(data, "merrowick");
    ASSERT_EQ(runs.size(), 1u);
    const sarif::Run& run = runs[0];
    EXPECT_EQ(grouped ? getRulesFromSarifIssuesGrouped("merrowick", *data.Issues)
                      : getRulesFromSarifIssues("merrowick", *data.Issues),
              *run.Tool.Driver.Rules);
    EXPECT_EQ(
        grouped ? getResultsFromSarifIssuesGrouped(*data.Issues) : getResultsFromSarifIssues(*data.Issues),
        *run.Results);
    int levels = 0;
    for (const sarif::Result& result : *run.Results) levels += !result.Level.empty();
    // The count of results carrying their own level is fixed at five, the same in both modes.
    EXPECT_EQ(levels, 5);
    // The second set's critical CVE-1 raises the rule, whose advisory line then shows its mark.
    if (!grouped) {
      EXPECT_NE(run.Tool.Driver.Rules->at(0).Help.Find("markdown")->find("\n:red_circle: [CVE-1]"),
                std::string::npos);
    }
    // Encoding the fully built report in one go gives the expected bytes for the streamed form.
    sarif::SarifReport report{"https://schema.test/s.json", runs, "2.1.0"};
    const std::string want = sarif::EncodeReport(report);

    std::string streamed;
    sarif::ReportWriter writer(streamed, report.Schema, report.Version);
    StreamRunFromSarifIssues(data, "merrowick", writer);
    // Finish has to run before the comparison, since only it closes the document the writer has
    // been appending.
    writer.Finish();
    EXPECT_EQ(streamed, want);
  }
}

// The per-set builders are handed the sets after parseSCAFields has processed them. Ungrouped
// gives a rule and a result per vulnerability plus one for the finding, three each. Grouped gives
// one for the component plus one for the finding, two each.
TEST_F(TransformTest, SetBuilders) {
  std::vector<state::SarifIssue> sets{Set("t", "", {Component("a/1", {"M-1", "M-2"})}, {Finding("S")})};
  state::SarifData data;
  data.Issues = sets;
  parseSCAFields(data);
  sets = *data.Issues;
  EXPECT_EQ(getRulesFromSarifIssues("merrowick", sets).size(), 3u);
  EXPECT_EQ(getRulesFromSarifIssuesGrouped("merrowick", sets).size(), 2u);
  EXPECT_EQ(getResultsFromSarifIssues(sets).size(), 3u);
  EXPECT_EQ(getResultsFromSarifIssuesGrouped(sets).size(), 2u);
}

}  // namespace
}  // namespace ostravel::issue
