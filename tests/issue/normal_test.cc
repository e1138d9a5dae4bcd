/*
 * Tests how composition issues become SARIF rules and results: a rule for each distinct
 * component-version-vulnerability id, and a result for each vulnerability at each location. Each
 * test builds components with the fixture helpers and calls populateSCARules with a RuleIndex. It
 * then calls populateSCAResults on the same set and compares ids, descriptions, tags, severity
 * members or encoded JSON against fixed strings. The index is state shared across calls. An id it
 * already holds, in any letter case, yields no new rule, but results are made for every
 * vulnerability whether or not its rule was new.
 */
#include "issue/normal.h"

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

// The rule id is the vulnerability's second name, or the first when that is empty, then the
// component's name and version. A transitive component adds ": app 2.0", and a group adds ":
// org.example" last. The short description always shows both vulnerability names in parentheses,
// so "CVE-9 MRVA-1" collapses to "(MRVA-2)" and to "()" as the names empty out.
TEST(NormalTest, RuleIdsAndShortDescriptions) {
  struct Case {
    state::SCAIssue component;
    state::Vulnerability vuln;
    std::string id, shortDescription;
  };
  const Case cases[] = {
      {Component(true, "", "widget", "1.2.3"), Vuln("MRVA-1", "CVE-9"), "CVE-9 widget 1.2.3",
       "Direct Dependency: widget 1.2.3 (CVE-9 MRVA-1)"},
      {Component(true, "org.example", "widget", "1.2.3"), Vuln("MRVA-1", "CVE-9"),
       "CVE-9 widget 1.2.3: org.example", "Direct Dependency: widget 1.2.3 (CVE-9 MRVA-1)"},
      {Component(false, "", "widget", "1.2.3", "app", "2.0"), Vuln("MRVA-1", "x"), "x widget 1.2.3: app 2.0",
       "Transitive Dependency: widget 1.2.3 from app 2.0 (x MRVA-1)"},
      {Component(false, "org.example", "widget", "1.2.3", "app", "2.0"), Vuln("MRVA-1", "CVE-9"),
       "CVE-9 widget 1.2.3: app 2.0: org.example",
       "Transitive Dependency: widget 1.2.3 from app 2.0 (CVE-9 MRVA-1)"},
      // Origin ids that did not split leave empty parts in place.
      {Component(true, "", "", ""), Vuln("MRVA-2", ""), "MRVA-2  ", "Direct Dependency:   (MRVA-2)"},
      {Component(false, "", "w", "1"), Vuln("MRVA-2", ""),
       "MRVA-2 w 1:  ", "Transitive Dependency: w 1 from   (MRVA-2)"},
      {Component(true, "", "w", "1"), Vuln("", ""), " w 1", "Direct Dependency: w 1 ()"},
  };
  // A fresh index per case keeps one case's id from suppressing the next case's rule.
  for (const Case& c : cases) {
    RuleIndex index;
    // The component as given has no vulnerabilities, so this first call must add nothing, neither
    // a rule nor an index entry.
    std::vector<sarif::Rule> rules = populateSCARules("merrowick", Set({c.component}), index);
    ASSERT_EQ(rules.size(), 0u) << "no vulnerabilities, no rule";
    state::SCAIssue component = c.component;
    component.Vulnerabilities = {c.vuln};
    // One location is needed, since results are made per location and the fingerprint below is
    // taken over it.
    component.Locations = {state::SARIFLocation{"pom.xml", 4}};
    rules = populateSCARules("merrowick", Set({component}), index);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].Id, c.id);
    EXPECT_EQ(*rules[0].ShortDescription.Find("text"), c.shortDescription);
    std::vector<sarif::Result> results = populateSCAResults(Set({component}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].RuleId, c.id);
    // The fingerprint is computed over the rule id, the uri and the start line, so this also
    // proves the result names the rule by the exact same id.
    EXPECT_EQ(*results[0].PartialFingerprints.Find(kFingerprintKey), LocationFingerprint(c.id, "pom.xml", 4));
  }
}

// Tags run in a fixed order: "security", "open_source_analysis", the dependency kind, then
// "patch_available" when an upgrade term is set, then each CWE lower-cased under "external/cwe/".
// The total is cut at ten. With "patch_available" present only six CWE tags fit; without it,
// seven.
TEST(NormalTest, Tags) {
  struct Case {
    bool direct;
    std::string shortTerm, directShortTerm;
    std::vector<std::string> cwes;
    std::vector<std::string> want;
  };
  // Nine CWEs overflow the ten-tag cap in both modes, so each case shows where the cut falls.
  const std::vector<std::string> nine = {"CWE-1", "CWE-2", "CWE-3", "CWE-4", "CWE-5",
                                         "CWE-6", "CWE-7", "CWE-8", "CWE-9"};
  const Case cases[] = {
      {true, "", "", {}, {"security", "open_source_analysis", "direct_dependency"}},
      {false,
       "",
       "",
       {"79", ""},
       {"security", "open_source_analysis", "transitive_dependency", "external/cwe/79", "external/cwe/"}},
      // Every upgrade term counts in this mode, also the direct dependency's for a direct component.
      {true, "", "2.0", {}, {"security", "open_source_analysis", "direct_dependency", "patch_available"}},
      {false,
       "1.0",
       "",
       {},
       {"security", "open_source_analysis", "transitive_dependency", "patch_available"}},
      {true,
       "1.0",
       "",
       nine,
       {"security", "open_source_analysis", "direct_dependency", "patch_available", "external/cwe/cwe-1",
        "external/cwe/cwe-2", "external/cwe/cwe-3", "external/cwe/cwe-4", "external/cwe/cwe-5",
        "external/cwe/cwe-6"}},
      // A repeat, also one differing only in case, takes no place under the cap.
      {true,
       "1.0",
       "",
       {"CWE-79", "cwe-79", "CWE-79", "a", "b", "c", "d", "e", "f", "g"},
       {"security", "open_source_analysis", "direct_dependency", "patch_available", "external/cwe/cwe-79",
        "external/cwe/a", "external/cwe/b", "external/cwe/c", "external/cwe/d", "external/cwe/e"}},
      {false,
       "",
       "",
       nine,
       {"security", "open_source_analysis", "transitive_dependency", "external/cwe/cwe-1",
        "external/cwe/cwe-2", "external/cwe/cwe-3", "external/cwe/cwe-4", "external/cwe/cwe-5",
        "external/cwe/cwe-6", "external/cwe/cwe-7"}},
  };
  for (const Case& c : cases) {
    // Only the dependency kind, the upgrade terms and the CWE list vary; the severity is held at
    // "High".
    state::SCAIssue component = Component(c.direct, "g", "a", "1");
    component.ShortTerm = c.shortTerm;
    component.DirectDependencyShortTerm = c.directShortTerm;
    component.Vulnerabilities = {Vuln("M", "", "High", c.cwes)};
    RuleIndex index;
    // The "quarnel" workflow is the mode in which the direct dependency's upgrade term also yields
    // "patch_available" for a direct component.
    std::vector<sarif::Rule> rules = populateSCARules("quarnel", Set({component}), index);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(Tags(rules[0]), c.want);
  }
}

// One transitive component with an upgrade term and two vulnerabilities yields two rules. The
// first is pinned byte for byte, member order included; the second has a severity with no table
// entry.
TEST(NormalTest, RuleMembers) {
  state::SCAIssue component = Component(false, "org", "lib", "1.0", "app", "2.0");
  component.ShortTerm = "1.1";
  // The mixed-case "hIgH" still maps to level "error" and security-severity "8.9", so the severity
  // lookup ignores case.
  state::Vulnerability high = Vuln("MRVA-1", "CVE-1", "hIgH", {"CWE-79"});
  // The angle brackets and ampersand are neither escaped nor stripped in the full description or
  // the help text; JSON encoding leaves them as they are.
  high.Description = "<script> & co";
  state::Vulnerability none = Vuln("MRVA-2", "", "");
  component.Vulnerabilities = {high, none};
  RuleIndex index;
  std::vector<sarif::Rule> rules = populateSCARules("merrowick", Set({component}), index);
  ASSERT_EQ(rules.size(), 2u);

  // The help markdown is not spelled out here. It comes from getHelpMarkdown and is JSON-escaped
  // into the expected bytes, so this test pins only where and how the rule embeds it.
  const std::string markdown = getHelpMarkdown("merrowick", component, high).value;
  std::string want = R"x({"id":"CVE-1 lib 1.0: app 2.0: org","shortDescription":{"text":)x"
                     R"x("Transitive Dependency: lib 1.0 from app 2.0 (CVE-1 MRVA-1)"},)x"
                     R"x("fullDescription":{"text":"<script> & co"},"help":{"markdown":)x";
  json::AppendString(want, markdown, false);
  want += R"(,"text":"<script> & co"},"properties":{"security-severity":"8.9","tags":["security",)"
          R"("open_source_analysis","transitive_dependency","patch_available","external/cwe/cwe-79"]},)"
          R"("defaultConfiguration":{"level":"error"}})";
  std::string got;
  sarif::AppendJSON(got, rules[0]);
  EXPECT_EQ(got, want);

  EXPECT_EQ(*rules[1].Help.Find("markdown"), getHelpMarkdown("merrowick", component, none).value);
  // A severity the tables do not hold: no level and no security-severity, the tags kept.
  EXPECT_EQ(Level(rules[1]), std::nullopt);
  EXPECT_EQ(Score(rules[1]), std::nullopt);
  EXPECT_EQ(Tags(rules[1]), (std::vector<std::string>{"security", "open_source_analysis",
                                                      "transitive_dependency", "patch_available"}));
}

// "CVE-1" and "cve-1" differ only in case, so only the first makes a rule, keeping the "about
// MRVA-1" description. "M-3 w 1" matches the index's "m-3 W 1" and is skipped. "M-4 y 1" gets a
// rule even though its component has no locations. The index ends with three ids: the preloaded
// one plus two new ones.
TEST(NormalTest, DuplicatesAndResults) {
  state::SCAIssue component = Component(true, "", "w", "1");
  component.Vulnerabilities = {Vuln("MRVA-1", "CVE-1"), Vuln("MRVA-2", "cve-1"), Vuln("M-3", "")};
  component.Locations = {state::SARIFLocation{"a", 1}, std::nullopt, state::SARIFLocation{"b", 2}};
  state::SCAIssue noVulns = Component(true, "", "x", "1");
  noVulns.Locations = {state::SARIFLocation{"a", 1}};
  state::SCAIssue noLocations = Component(true, "", "y", "1");
  noLocations.Vulnerabilities = {Vuln("M-4", "")};
  state::SarifIssue set = Set({std::nullopt, component, noVulns, noLocations});

  RuleIndex index;
  index.insert("m-3 W 1");  // made by an earlier issue set
  std::vector<sarif::Rule> rules = populateSCARules("merrowick", set, index);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Id, "CVE-1 w 1");
  EXPECT_EQ(*rules[0].FullDescription.Find("text"), "about MRVA-1");
  EXPECT_EQ(rules[1].Id, "M-4 y 1");
  EXPECT_EQ(index.size(), 3u);
  // The overload taking earlier rules as a plain list must give exactly the rules the index form
  // gives.
  EXPECT_EQ(populateSCARules("merrowick", set, std::vector<sarif::Rule>{Named("M-3 w 1")}), rules);

  // Results are made per vulnerability, then per non-null location. The null issue, the null
  // location and the location-less component give none. Case duplicates keep their own id and
  // message.
  std::vector<sarif::Result> results = populateSCAResults(set);
  std::vector<std::string> got;
  for (const sarif::Result& r : results) {
    got.push_back(r.RuleId + "|" + *r.Locations->at(0).PhysicalLocation.ArtifactLocation.Find("uri") + "|" +
                  *r.Message.Find("text"));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"CVE-1 w 1|a|about MRVA-1", "CVE-1 w 1|b|about MRVA-1",
                                           "cve-1 w 1|a|about MRVA-2", "cve-1 w 1|b|about MRVA-2",
                                           "M-3 w 1|a|about M-3", "M-3 w 1|b|about M-3"}));

  std::string json;
  sarif::AppendJSON(json, results[1]);
  EXPECT_EQ(json,
            R"({"message":{"text":"about MRVA-1"},"locations":[{"physicalLocation":{"artifactLocation":)"
            R"({"uri":"b"},"region":{"startLine":2}}}],"ruleId":"CVE-1 w 1","partialFingerprints":)"
            R"({"ruleIdLocationHash/v1":")" +
                LocationFingerprint("CVE-1 w 1", "b", 2) + "\"}}");
}

}  // namespace
}  // namespace ostravel::issue
