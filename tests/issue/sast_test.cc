/*
 * Tests how static-analysis findings become SARIF rules and results. Rules are made only for names
 * not already held by the index in any case; results are made for each non-null finding. Checks
 * compare the encoded JSON byte for byte. The fixture points the global cweBaseURL at a test host
 * for each test and restores it afterwards, so reference addresses in the help are predictable.
 * Issue builds a finding with every text member filled, and Set wraps findings with a tool name.
 * The index form, the plain-list form and the streaming emitSASTRules are checked to encode rules
 * identically.
 */
#include "issue/sast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "issue/utils.h"
#include "sarif/encode.h"

namespace ostravel::issue {
namespace {

using fixtures::Level;
using fixtures::Named;
using fixtures::Score;
using fixtures::Tags;

class SASTTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value must be saved before it is overwritten, or TearDown would restore the test
    // host.
    saved_ = cweBaseURL;
    cweBaseURL = "https://cwe.test";
  }
  // Restoring here keeps the swapped base from leaking into other tests that read the same global.
  void TearDown() override { cweBaseURL = saved_; }

 private:
  std::string saved_;
};

// Every member is set so the help shows each section and the result shows its message. "Critical"
// maps to level "error" with security-severity "9.1".
state::SASTIssue Issue(std::string name) {
  state::SASTIssue i;
  i.Name = std::move(name);
  i.ShortDescription = "sd";
  i.Description = "desc";
  i.Remediation = "fix";
  i.IssueURL = "https://i/1";
  i.IssueTypeURL = "https://t/xss";
  i.Severity = "Critical";
  i.Location = {"a.js", 3};
  return i;
}

// The tool name shows up in the help's details line and in each result's message, so tests can
// vary or blank it.
state::SarifIssue Set(std::vector<std::optional<state::SASTIssue>> issues, std::string tool = "Scan") {
  state::SarifIssue set;
  set.ToolName = std::move(tool);
  set.SAST = std::move(issues);
  return set;
}

template <class T>
std::string JSON(const T& value) {
  std::string out;
  sarif::AppendJSON(out, value);
  return out;
}

// "cwe-79" becomes the tag "external/cwe/cwe-79" and a References line labelled "CWE-79" whose
// address takes the number 79. The local effect keeps "<b>" unescaped. The event at line -2 keeps
// its empty message but loses its region.
TEST_F(SASTTest, RuleAndResultBytes) {
  state::SASTIssue issue = Issue("XSS");
  issue.CWE = "cwe-79";
  issue.LocalEffect = "le <b>";
  issue.Events = {{"source", {"in.js", 1}}, {"", {"sink.js", -2}}};
  state::SarifIssue set = Set({issue});

  RuleIndex index;
  std::vector<sarif::Rule> rules = populateSASTRules(set, index);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(
      JSON(rules[0]),
      R"({"id":"XSS","shortDescription":{"text":"sd"},"fullDescription":{"text":"desc"},)"
      R"("help":{"markdown":"\n## Description\ndesc\n\n[Click Here To See More Details in Scan](https://t/xss))"
      R"(\n\n## Local Effect\n\nle <b>\n\n\n## Remediation\nfix\n\n## References\n)"
      R"(* Common Weakness Enumeration: [CWE-79](https://cwe.test/data/definitions/79.html)\n\n","text":"desc"},)"
      R"("properties":{"security-severity":"9.1","tags":["security","static_analysis","external/cwe/cwe-79"]},)"
      R"("defaultConfiguration":{"level":"error"}})");

  // Events become one code flow holding one thread flow, with the events in order, each carrying
  // its message.
  std::vector<sarif::Result> results = populateSASTResults(set);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(
      JSON(results[0]),
      R"({"message":{"text":"[See in Scan](https://i/1)\n\ndesc"},"locations":[{"physicalLocation":)"
      R"({"artifactLocation":{"uri":"a.js"},"region":{"startLine":3}}}],"ruleId":"XSS",)"
      R"("partialFingerprints":{"ruleIdLocationHash/v1":")" +
          LocationFingerprint("XSS", "a.js", 3) +
          R"("},"codeFlows":[{"threadFlows":[{"locations":[)"
          R"({"location":{"physicalLocation":{"artifactLocation":{"uri":"in.js"},"region":{"startLine":1}},)"
          R"("message":{"text":"source"}}},)"
          R"({"location":{"physicalLocation":{"artifactLocation":{"uri":"sink.js"}},)"
          R"("message":{"text":""}}}]}]}]})");
}

// Each case varies the CWE, the local effect, the severity and the tool name. "medium" gives
// "warning"/"6.8", "LOW" gives "note"/"3.8", and an empty or unknown severity gives neither
// member. A bare "79" is tagged but adds no References section. "CWE-89-x" is tagged lower-cased
// and referenced with the label upper-cased and the number 89. An empty tool leaves "in " with
// nothing after it. No case ever emits "helpUri".
TEST_F(SASTTest, HelpTagsAndSeverity) {
  struct Case {
    std::string cwe, localEffect, severity, tool;
    std::vector<std::string> tags;
    std::string markdown;
    std::optional<std::string> level, score;  // nullopt: left out
  };
  const Case cases[] = {
      {"",
       "",
       "medium",
       "Scan",
       {"security", "static_analysis"},
       "\n## Description\ndesc\n\n[Click Here To See More Details in Scan](https://t/xss)\n\n\n\n## "
       "Remediation\n"
       "fix\n\n\n",
       "warning",
       "6.8"},
      {"79",
       "",
       "",
       "",
       {"security", "static_analysis", "external/cwe/79"},
       "\n## Description\ndesc\n\n[Click Here To See More Details in ](https://t/xss)\n\n\n\n## Remediation\n"
       "fix\n\n\n",
       std::nullopt,
       std::nullopt},
      {"CWE-89-x",
       "",
       "severe",
       "Scan",
       {"security", "static_analysis", "external/cwe/cwe-89-x"},
       "\n## Description\ndesc\n\n[Click Here To See More Details in Scan](https://t/xss)\n\n\n\n## "
       "Remediation\n"
       "fix\n\n## References\n* Common Weakness Enumeration: "
       "[CWE-89-X](https://cwe.test/data/definitions/89.html)"
       "\n\n",
       std::nullopt,
       std::nullopt},
      {"",
       "le",
       "LOW",
       "Scan",
       {"security", "static_analysis"},
       "\n## Description\ndesc\n\n[Click Here To See More Details in Scan](https://t/xss)\n\n## Local "
       "Effect\n\n"
       "le\n\n\n## Remediation\nfix\n\n\n",
       "note",
       "3.8"},
  };
  for (const Case& c : cases) {
    state::SASTIssue issue = Issue("R");
    issue.CWE = c.cwe;
    issue.LocalEffect = c.localEffect;
    issue.Severity = c.severity;
    RuleIndex index;
    std::vector<sarif::Rule> rules = populateSASTRules(Set({issue}, c.tool), index);
    ASSERT_EQ(rules.size(), 1u);
    const sarif::Rule& r = rules[0];
    EXPECT_EQ(Tags(r), c.tags) << c.cwe;
    EXPECT_EQ(*r.Help.Find("markdown"), c.markdown) << c.cwe;
    EXPECT_EQ(Level(r), c.level) << c.severity;
    EXPECT_EQ(Score(r), c.score) << c.severity;
    EXPECT_EQ(JSON(r).find("\"helpUri\""), std::string::npos);
  }
}

// Nulls are skipped. "xss" duplicates "XSS" and "sqli" matches the preloaded "SQLI", so only "XSS"
// and "Other" become rules, and the index then holds "Other" in any case.
TEST_F(SASTTest, DuplicatesNullsAndMissingLocation) {
  state::SASTIssue noLocation = Issue("Other");
  noLocation.Location = {};
  state::SarifIssue set = Set({Issue("XSS"), std::nullopt, Issue("xss"), Issue("sqli"), noLocation});

  RuleIndex index;
  index.insert("SQLI");  // a rule made earlier in the run, e.g. a composition rule
  std::vector<sarif::Rule> rules = populateSASTRules(set, index);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Id, "XSS");
  EXPECT_EQ(rules[1].Id, "Other");
  EXPECT_TRUE(index.contains("other"));

  // The plain-list form leaves its list alone and gives the same rules.
  const std::vector<sarif::Rule> earlier{Named("SQLI")};
  // The list form takes the earlier rules as a const list and must still give the same two rules.
  EXPECT_EQ(populateSASTRules(set, earlier), rules);
  EXPECT_EQ(earlier.size(), 1u);

  // Results keep the findings' own names and order: duplicates stay, and only the null is dropped.
  std::vector<sarif::Result> results = populateSASTResults(set);
  ASSERT_EQ(results.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& r : results) ids.push_back(r.RuleId);
  EXPECT_EQ(ids, (std::vector<std::string>{"XSS", "xss", "sqli", "Other"}));
  EXPECT_FALSE(results[0].CodeFlows.has_value());
  EXPECT_EQ(*results[0].PartialFingerprints.Find(kFingerprintKey), LocationFingerprint("XSS", "a.js", 3));
  EXPECT_EQ(*results[1].PartialFingerprints.Find(kFingerprintKey), LocationFingerprint("xss", "a.js", 3));
  EXPECT_EQ(*results[3].PartialFingerprints.Find(kFingerprintKey), LocationFingerprint("Other", "", 0));
  EXPECT_EQ(JSON(results[3].Locations->at(0)), R"({"physicalLocation":{"artifactLocation":{"uri":""}}})");
}

// Severities that are not keys of the severity tables, as common scanners write them: the rule has
// no "defaultConfiguration" and its properties hold only the tags, whatever route encodes it.
TEST_F(SASTTest, SeverityWithoutTableEntryLeavesLevelAndScoreOut) {
  // These severities, including padded and two-word forms, are not table keys. The rule therefore
  // ends right after its tags, with no "defaultConfiguration" and no "security-severity".
  const std::string tail = R"(,"properties":{"tags":["security","static_analysis"]}})";
  for (const char* severity :
       {"Moderate", "Unknown", "None", "Informational", "Information", "Major", "Minor", "Trivial", "Note",
        "Warning", "Error", " High", "Very High", "high ", ""}) {
    SCOPED_TRACE(std::string("severity \"") + severity + "\"");
    state::SASTIssue issue = Issue("R");
    issue.Severity = severity;
    RuleIndex index;
    std::string streamed;
    // The streaming form hands each rule to the callback as a view; encoding that view must give
    // the same bytes as the stored rule.
    emitSASTRules(Set({issue}), index,
                  [&](const sarif::RuleView& view) { sarif::AppendJSON(streamed, view); });
    ASSERT_GE(streamed.size(), tail.size());
    EXPECT_EQ(streamed.substr(streamed.size() - tail.size()), tail);
    // The index is reset first, or "R" would count as already made and populateSASTRules would
    // return no rule for at(0).
    index = RuleIndex();
    EXPECT_EQ(JSON(populateSASTRules(Set({issue}), index).at(0)), streamed);
  }
}

// A start line below 1 (or none) drops the region of that location alone; the fingerprint is
// still made over the number as given.
TEST_F(SASTTest, StartLineBelowOneLeavesRegionOut) {
  state::SASTIssue issue = Issue("R");
  issue.Events = {{"zero", {"a.js", 0}}, {"one", {"b.js", 1}}, {"minus", {"c.js", -5}}};
  // INT64_MIN is included, so the line check must not overflow at the lowest value.
  for (int64_t line : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    SCOPED_TRACE(line);
    issue.Location.StartLine = line;
    const std::vector<sarif::Result> results = populateSASTResults(Set({issue}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(
        JSON(results[0]),
        R"({"message":{"text":"[See in Scan](https://i/1)\n\ndesc"},"locations":[{"physicalLocation":)"
        R"({"artifactLocation":{"uri":"a.js"}}}],"ruleId":"R","partialFingerprints":{"ruleIdLocationHash/v1":")" +
            LocationFingerprint("R", "a.js", line) +
            R"("},"codeFlows":[{"threadFlows":[{"locations":[)"
            R"({"location":{"physicalLocation":{"artifactLocation":{"uri":"a.js"}},"message":{"text":"zero"}}},)"
            R"({"location":{"physicalLocation":{"artifactLocation":{"uri":"b.js"},"region":{"startLine":1}},)"
            R"("message":{"text":"one"}}},)"
            R"({"location":{"physicalLocation":{"artifactLocation":{"uri":"c.js"}},"message":{"text":"minus"}}}]}]}]})");
  }
}

}  // namespace
}  // namespace ostravel::issue
