#include "issue/sast.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "issue/utils.h"
#include "sarif/encode.h"

namespace ostravel::issue {
namespace {

using fixtures::Named;
using fixtures::Tags;

class SASTTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = cweBaseURL;
    cweBaseURL = "https://cwe.test";
  }
  void TearDown() override { cweBaseURL = saved_; }

 private:
  std::string saved_;
};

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
          R"({"location":{"physicalLocation":{"artifactLocation":{"uri":"sink.js"},"region":{"startLine":-2}},)"
          R"("message":{"text":""}}}]}]}]})");
}

TEST_F(SASTTest, HelpTagsAndSeverity) {
  struct Case {
    std::string cwe, localEffect, severity, tool;
    std::vector<std::string> tags;
    std::string markdown, level, score;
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
       "",
       ""},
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
       "",
       ""},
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
    EXPECT_EQ(*r.DefaultConfiguration.Find("level"), c.level) << c.severity;
    EXPECT_EQ(std::get<std::string>(*r.Properties.Find("security-severity")), c.score) << c.severity;
    // Members with empty texts are still there.
    EXPECT_EQ(JSON(r).find("\"helpUri\""), std::string::npos);
  }
}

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
  EXPECT_EQ(populateSASTRules(set, earlier), rules);
  EXPECT_EQ(earlier.size(), 1u);

  std::vector<sarif::Result> results = populateSASTResults(set);
  ASSERT_EQ(results.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& r : results) ids.push_back(r.RuleId);
  EXPECT_EQ(ids, (std::vector<std::string>{"XSS", "xss", "sqli", "Other"}));
  EXPECT_FALSE(results[0].CodeFlows.has_value());
  EXPECT_EQ(*results[0].PartialFingerprints.Find(kFingerprintKey), LocationFingerprint("XSS", "a.js", 3));
  EXPECT_EQ(*results[1].PartialFingerprints.Find(kFingerprintKey), LocationFingerprint("xss", "a.js", 3));
  EXPECT_EQ(*results[3].PartialFingerprints.Find(kFingerprintKey), LocationFingerprint("Other", "", 0));
  EXPECT_EQ(JSON(results[3].Locations->at(0)),
            R"({"physicalLocation":{"artifactLocation":{"uri":""},"region":{"startLine":0}}})");
}

}  // namespace
}  // namespace ostravel::issue
