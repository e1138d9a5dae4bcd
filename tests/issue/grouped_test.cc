/*
 * Tests the grouped SCA builders. populateSCARulesGrouped turns each component of an issue set
 * into at most one rule, with an id and short description built from its artifact, version, group
 * and direct dependency, a vulnerability list, the grouped markdown help, tags, and a level and
 * security-severity taken from MaxSeverity. Rules whose id is already in the RuleIndex or in
 * earlier rules are skipped. populateSCAResultsGrouped makes one result per location regardless of
 * that skipping. OnlyRule runs the rule builder on a single component with a fresh index.
 */
#include "issue/grouped.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "issue/markdown.h"
#include "issue/utils.h"
#include "json/writer.h"
#include "sarif/encode.h"

namespace ostravel::issue {
namespace {

using fixtures::Component;
using fixtures::Level;
using fixtures::Named;
using fixtures::Score;
using fixtures::Set;
using fixtures::Tags;
using fixtures::Vuln;

// A fresh index means nothing is skipped, so exactly one rule is expected; a default rule is
// returned when none came back, so callers never index an empty vector after the expectation has
// failed.
sarif::Rule OnlyRule(const state::SCAIssue& component) {
  RuleIndex index;
  std::vector<sarif::Rule> rules = populateSCARulesGrouped("merrowick", Set({component}), index);
  EXPECT_EQ(rules.size(), 1u);
  return rules.empty() ? sarif::Rule{} : rules[0];
}

TEST(GroupedTest, RuleIdsAndDependencyLines) {
  struct Case {
    state::SCAIssue component;
    std::string id, line;
  };
  // A direct component's id is "artifact version", plus ": group" when the group is non-empty, and
  // its direct-dependency fields are ignored. A transitive one inserts ": directArtifact
  // directVersion" before the group. Empty parts still leave their spaces, so "lib 1.0" with no
  // direct dependency gives "lib 1.0:  ".
  const Case cases[] = {
      {Component(true, "", "lib", "1.0"), "lib 1.0", "Direct Dependency: lib 1.0"},
      {Component(true, "org", "lib", "1.0", "app", "2"), "lib 1.0: org", "Direct Dependency: lib 1.0"},
      {Component(false, "", "lib", "1.0", "app", "2"), "lib 1.0: app 2",
       "Transitive Dependency: lib 1.0 from app 2"},
      {Component(false, "org", "lib", "1.0", "app", "2"), "lib 1.0: app 2: org",
       "Transitive Dependency: lib 1.0 from app 2"},
      {Component(true, "", "", ""), " ", "Direct Dependency:  "},
      {Component(false, "", "lib", "1.0"), "lib 1.0:  ", "Transitive Dependency: lib 1.0 from  "},
  };
  for (const Case& c : cases) {
    const sarif::Rule rule = OnlyRule(c.component);
    EXPECT_EQ(rule.Id, c.id);
    EXPECT_EQ(*rule.ShortDescription.Find("text"), c.line);
  }
}

TEST(GroupedTest, RuleMembers) {
  state::SCAIssue component = Component(true, "org", "lib", "1.0");
  // MaxSeverity alone decides the rule's level "error" and security-severity "9.1" here, even
  // though the vulnerabilities say low, high and blocker.
  component.MaxSeverity = "CRITICAL";  // wins over the vulnerabilities' own severities
  component.Vulnerabilities = {Vuln("CVE-1", "CVE-2", "low"), Vuln("MRVA-1", "CVE-3", "high"),
                               Vuln("MRVA-2", "cve-4", "blocker"), Vuln("M <&>", "", "")};
  // Each entry is prefixed by a bracketed severity tag, and a severity outside the table (blocker,
  // empty) gives "[]". The associated CVE is appended in parentheses for MRVA-1 but not for the
  // CVE-named entry or for the lower-case "cve-4". Texts such as "M <&>" pass through unescaped.
  const std::string list =
      "lib 1.0 has the following vulnerabilities: [:large_blue_circle:] CVE-1, [:orange_circle:] "
      "MRVA-1(CVE-3), "
      "[] MRVA-2, [] M <&>";
  const std::string markdown = getHelpMarkdownGrouped("merrowick", component).value;
  // The expected member order is id, shortDescription, fullDescription, help (markdown, then
  // text), properties, defaultConfiguration; the markdown is the grouped template's output written
  // as a JSON string.
  std::string want = R"({"id":"lib 1.0: org","shortDescription":{"text":"Direct Dependency: lib 1.0"},)"
                     R"("fullDescription":{"text":")" +
                     list + R"("},"help":{"markdown":)";
  json::AppendString(want, markdown, false);
  want += R"(,"text":")" + list +
          R"("},"properties":{"security-severity":"9.1","tags":["security",)"
          R"("open_source_analysis","direct_dependency"]},"defaultConfiguration":{"level":"error"}})";
  std::string got;
  sarif::AppendJSON(got, OnlyRule(component));
  EXPECT_EQ(got, want);

  // No vulnerabilities: the bare beginning; a severity the tables do not hold: no level and no
  // security-severity.
  component.Vulnerabilities.clear();
  // With the vulnerabilities cleared, the list keeps its lead-in with a trailing space, and the
  // empty MaxSeverity drops level and security-severity while the tags stay.
  component.MaxSeverity = "";
  const sarif::Rule bare = OnlyRule(component);
  EXPECT_EQ(*bare.FullDescription.Find("text"), "lib 1.0 has the following vulnerabilities: ");
  EXPECT_EQ(*bare.Help.Find("text"), "lib 1.0 has the following vulnerabilities: ");
  EXPECT_EQ(Level(bare), std::nullopt);
  EXPECT_EQ(Score(bare), std::nullopt);
  EXPECT_EQ(Tags(bare), (std::vector<std::string>{"security", "open_source_analysis", "direct_dependency"}));
}

TEST(GroupedTest, Tags) {
  struct Case {
    bool direct;
    std::string shortTerm, longTerm, directShortTerm, directLongTerm;
    std::vector<std::vector<std::string>> cwes;  // per vulnerability
    std::vector<std::string> want;
  };
  // The tags are the three base ones, then patch_available when any term applies, then one
  // lower-cased "external/cwe/" tag per distinct CWE, compared case-insensitively, until ten tags
  // in all. Case four stops at cwe-6 for that reason. An empty CWE gives "external/cwe/" and a
  // non-CWE text such as "x" is kept as it is.
  const Case cases[] = {
      // The direct dependency's terms never count for a direct component...
      {true, "", "", "2.0", "", {}, {"security", "open_source_analysis", "direct_dependency"}},
      // ...and stand in for a transitive component's own empty ones.
      {false,
       "",
       "",
       "",
       "3.0",
       {},
       {"security", "open_source_analysis", "transitive_dependency", "patch_available"}},
      {false,
       "",
       "1.1",
       "",
       "",
       {},
       {"security", "open_source_analysis", "transitive_dependency", "patch_available"}},
      {true,
       "1.1",
       "",
       "",
       "",
       {{"CWE-1", "CWE-2", "CWE-3", "CWE-4", "CWE-5"},
        {"CWE-6", "CWE-7", "CWE-8"},
        {"CWE-9", "CWE-10", "CWE-11", "CWE-12"}},
       {"security", "open_source_analysis", "direct_dependency", "patch_available", "external/cwe/cwe-1",
        "external/cwe/cwe-2", "external/cwe/cwe-3", "external/cwe/cwe-4", "external/cwe/cwe-5",
        "external/cwe/cwe-6"}},
      // Repeats across vulnerabilities and in another case take no place under the cap.
      {true,
       "",
       "",
       "",
       "",
       {{"CWE-79", "x"}, {"cwe-79", "CWE-79", "", "a", "b", "c", "d", "e"}},
       {"security", "open_source_analysis", "direct_dependency", "external/cwe/cwe-79", "external/cwe/x",
        "external/cwe/", "external/cwe/a", "external/cwe/b", "external/cwe/c", "external/cwe/d"}},
  };
  for (const Case& c : cases) {
    state::SCAIssue component = Component(c.direct, "", "lib", "1.0", "app", "2");
    component.ShortTerm = c.shortTerm;
    component.LongTerm = c.longTerm;
    component.DirectDependencyShortTerm = c.directShortTerm;
    component.DirectDependencyLongTerm = c.directLongTerm;
    // Each inner list becomes one low-severity vulnerability named "M", so CWEs are spread over
    // several vulnerabilities.
    for (const auto& cwes : c.cwes) component.Vulnerabilities.push_back(Vuln("M", "", "low", cwes));
    EXPECT_EQ(Tags(OnlyRule(component)), c.want);
  }
}

TEST(GroupedTest, DuplicatesAndResults) {
  state::SCAIssue unparsedA = Component(true, "", "", "");
  unparsedA.Locations = {state::SARIFLocation{"a", 1}};
  state::SCAIssue unparsedB = unparsedA;
  unparsedB.Locations = {std::nullopt, state::SARIFLocation{"b", 2}};
  state::SCAIssue several = Component(true, "", "Lib", "1");
  several.Vulnerabilities = {Vuln("M-1", "", "low"), Vuln("M-2", "", "low")};
  several.Locations = {state::SARIFLocation{"c", 3}, state::SARIFLocation{"d", 4}};
  state::SCAIssue noLocations = Component(true, "", "z", "1");
  state::SarifIssue set = Set({unparsedA, std::nullopt, unparsedB, several, noLocations});

  RuleIndex index;
  // "LIB 1" in the index keeps "Lib 1" from getting a rule, so the id match ignores case.
  // unparsedB repeats unparsedA's id " " within the set and is skipped, and the null component is
  // ignored.
  index.insert("LIB 1");  // made by an earlier issue set
  std::vector<sarif::Rule> rules = populateSCARulesGrouped("quarnel", set, index);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Id, " ");
  EXPECT_EQ(rules[1].Id, "z 1");
  // The overload that takes earlier rules instead of an index skips "Lib 1" the same way and
  // yields identical rules.
  EXPECT_EQ(populateSCARulesGrouped("quarnel", set, std::vector<sarif::Rule>{Named("lib 1")}), rules);

  // Results cover every non-null location of every non-null component, including components whose
  // rule was skipped as a duplicate. The null location is dropped, noLocations yields nothing, and
  // rule ids keep the component's own case.
  std::vector<sarif::Result> results = populateSCAResultsGrouped(set);
  std::vector<std::string> got;
  for (const sarif::Result& r : results) {
    got.push_back(r.RuleId + "|" + *r.Locations->at(0).PhysicalLocation.ArtifactLocation.Find("uri"));
    EXPECT_EQ(
        *r.Message.Find("text"),
        "This dependency has vulnerabilities. For detailed information regarding the vulnerabilities, take "
        "a look at the MRVAs and/or CVEs below.");
    EXPECT_FALSE(r.CodeFlows.has_value());
  }
  EXPECT_EQ(got, (std::vector<std::string>{" |a", " |b", "Lib 1|c", "Lib 1|d"}));
  // The fingerprint is derived from the rule id, the uri and the line of that location.
  EXPECT_EQ(*results[3].PartialFingerprints.Find(kFingerprintKey), LocationFingerprint("Lib 1", "d", 4));
}

}  // namespace
}  // namespace ostravel::issue
