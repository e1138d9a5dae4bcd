/*
 * Tests the markdown help text. getHelpMarkdown renders one vulnerability of a component and
 * getHelpMarkdownGrouped renders all of a component's vulnerabilities as a table; HelpMarkdown
 * does the same after SetComponent and can also write the JSON-escaped form. The Markdown fixture
 * blanks the global CWE, NVD and advisory link bases so links start at their path, and restores
 * them afterwards. One component and vulnerability are compared byte for byte with kWorkedExample,
 * and the other tests check fragments for each variant of the template.
 */
#include "issue/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/worked_example.h"
#include "issue/utils.h"
#include "json/writer.h"

namespace ostravel::issue {
namespace {

using testing::kWorkedExample;

// Link bases swapped for the test and restored afterwards.
class Markdown : public ::testing::Test {
 protected:
  // The three bases are globals read by every rendering in the process, so their values are saved
  // before blanking.
  void SetUp() override {
    saved_ = {cweBaseURL, nvdBaseURL, advisoryBaseURL};
    SetBases("", "", "");
  }
  void TearDown() override { SetBases(saved_[0], saved_[1], saved_[2]); }
  // Tests also call this to set bases of their own; TearDown restores the saved values either way.
  static void SetBases(std::string cwe, std::string nvd, std::string advisory) {
    cweBaseURL = std::move(cwe);
    nvdBaseURL = std::move(nvd);
    advisoryBaseURL = std::move(advisory);
  }
  std::vector<std::string> saved_;
};

state::DependencyTreeMeta Tree(std::vector<std::optional<state::DependencyTree>> nodes) {
  state::DependencyTreeMeta t;
  t.DependencyTree = std::move(nodes);
  return t;
}

// A component of lib-b 2.0 reached through app-a 1.0, with a short term on its own side, a long
// term on the direct side, and one dependency path of two nodes.
state::SCAIssue WorkedComponent() {
  state::SCAIssue c;
  c.ArtifactId = "lib-b";
  c.VersionId = "2.0";
  c.DirectDependencyArtifactId = "app-a";
  c.DirectDependencyVersionId = "1.0";
  c.ShortTerm = "2.1.0";
  c.DirectDependencyLongTerm = "1.4.0";
  c.DependencyTrees.push_back(
      Tree({state::DependencyTree{"grp:app-a:1.0"}, state::DependencyTree{"grp:lib-b:2.0"}}));
  return c;
}

state::Vulnerability WorkedVulnerability() {
  state::Vulnerability v;
  v.Name = "MRVA-2022-0001";
  v.Title = "Code injection";
  v.Severity = "Critical";
  v.Description = "Input reaches an evaluator.";
  v.CWEs = {"CWE-94"};
  v.AssociatedCVE = "CVE-2022-0001";
  v.Solution = "Upgrade to 2.1.0.";
  return v;
}

// A rendering error fails the test but the value is still returned, so the calling assertion
// reports too.
std::string Help(std::string_view workflow, const state::SCAIssue& c, const state::Vulnerability& v) {
  Result<std::string> r = getHelpMarkdown(workflow, c, v);
  EXPECT_FALSE(r.err.has_value()) << r.err->Message();
  return r.value;
}

std::string Grouped(std::string_view workflow, const state::SCAIssue& c) {
  Result<std::string> r = getHelpMarkdownGrouped(workflow, c);
  EXPECT_FALSE(r.err.has_value()) << r.err->Message();
  return r.value;
}

bool Has(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// The template sizes are pinned. The grouped template's "{{if .MRVACVEs}} " line carries a
// trailing space, which shows up as the " \n" line in the grouped output below.
TEST(MarkdownTemplates, ExactSizes) {
  EXPECT_EQ(markdownTemplate.size(), 1239u);
  EXPECT_EQ(markdownTemplateGrouped.size(), 1317u);
  EXPECT_TRUE(Has(std::string(markdownTemplateGrouped), "\n{{if .MRVACVEs}} \n"));
}

TEST_F(Markdown, WorkedExample) {
  const state::SCAIssue c = WorkedComponent();
  const state::Vulnerability v = WorkedVulnerability();
  EXPECT_EQ(Help("merrowick", c, v), kWorkedExample);
  // Rendering twice gives the same bytes, so no state carries over from one call to the next.
  EXPECT_EQ(Help("merrowick", c, v), kWorkedExample);  // a second call renders the same bytes
}

TEST_F(Markdown, NormalModeVariants) {
  state::SCAIssue c = WorkedComponent();
  state::Vulnerability v = WorkedVulnerability();

  // Only a transitive component of the merrowick workflow gets the two tables.
  for (const char* wf : {"quarnel", "Merrowick", ""}) {
    const std::string out = Help(wf, c, v);
    EXPECT_TRUE(Has(out, "\n\n| **Affected Dependency**  |")) << wf;
    EXPECT_TRUE(Has(out, "| lib-b 2.0  | 2.1.0  | Not available |\n\n\n\n\n\n## Description")) << wf;
    EXPECT_FALSE(Has(out, "Transitive")) << wf;
  }
  // Even in merrowick, a direct component gets no direct-dependency table.
  c.IsDirect = true;
  EXPECT_FALSE(Has(Help("merrowick", c, v), "Direct Dependency"));
  c.IsDirect = false;

  // Without a CVE the advisory line ends with two line feeds; a tagless severity leaves a space.
  v.AssociatedCVE = "";
  v.Severity = "blocker";
  EXPECT_TRUE(
      Has(Help("merrowick", c, v),
          "## Vulnerabilities(MRVA,CVE)\n [MRVA-2022-0001](/vulnerabilities/mrva/MRVA-2022-0001) - Code "
          "injection\n\n\n\n## Solution\n"));
  // The CVE text is linked whatever its form.
  v.AssociatedCVE = "GHSA-1";
  v.Severity = "LOW";
  EXPECT_TRUE(Has(Help("merrowick", c, v),
                  ":large_blue_circle: [MRVA-2022-0001](/vulnerabilities/mrva/MRVA-2022-0001)([GHSA-1](/vuln/"
                  "detail/GHSA-1)) - Code injection\n\n\n## Solution\n"));

  // Absent sections leave only the template's line feeds; values are never escaped.
  v.Description = "";
  v.Solution = "";
  v.CWEs = {};
  // The title holds template syntax and markup, which must come out literally and must not be
  // evaluated again.
  v.Title = "a <b> | {{ .DeepLink }}";
  c.DependencyTrees.clear();
  const std::string bare = Help("quarnel", c, v);
  EXPECT_TRUE(Has(bare, "## Description\n\n\n## Vulnerabilities(MRVA,CVE)\n"));
  EXPECT_TRUE(Has(bare, " - a <b> | {{ .DeepLink }}\n\n\n\n\n\n\n\n\n"));
  EXPECT_TRUE(bare.ends_with("{{ .DeepLink }}\n" + std::string(9, '\n')));
  for (const char* heading : {"## Solution", "## Workaround", "## Dependency tree", "## References"}) {
    EXPECT_FALSE(Has(bare, heading)) << heading;
  }
}

TEST_F(Markdown, ComponentFields) {
  SetBases("https://cwe.test", "https://nvd.test", "https://adv.test");
  state::SCAIssue c;  // origin ids that did not split leave single spaces
  c.ComponentURL = "https://x/c?a=1&b=<2>";
  c.DirectDependencyShortTerm = " ";
  c.DependencyTrees.push_back(Tree(
      {state::DependencyTree{"a"}, std::nullopt, state::DependencyTree{"b"}, state::DependencyTree{"c"}}));
  c.DependencyTrees.push_back(std::nullopt);
  c.DependencyTrees.push_back(Tree({}));
  // A null tree and an empty tree add nothing, and a null node is skipped. Each tree starts again
  // at the top level, with every node indented four spaces more than the one before it.
  c.DependencyTrees.push_back(Tree({state::DependencyTree{"d"}, state::DependencyTree{"e"}}));
  state::Vulnerability v;
  v.Name = "MRVA-1";
  // The six entries give four reference lines, two of them for CWE-79; the dashless "CWE79" is not
  // among them, and "CWE-79-2" links to page 79.
  v.CWEs = {"CWE-79", "cwe-79", "CWE-79", "CWE79", "CWE-", "CWE-79-2"};
  v.Workaround = "w";

  const std::string out = Help("merrowick", c, v);
  EXPECT_TRUE(Has(out, "|    |    | Not available |\n"));              // direct: a short term of " " is kept
  EXPECT_TRUE(Has(out, "|    | Not available  | Not available |\n"));  // transitive
  EXPECT_TRUE(Has(out, "\n\n\nhttps://x/c?a=1&b=<2>\n\n\n## Description\n"));
  EXPECT_TRUE(Has(out, " [MRVA-1](https://adv.test/vulnerabilities/mrva/MRVA-1) -"));
  EXPECT_TRUE(
      Has(out, "## Workaround\nw\n\n## Dependency tree\n- a\n    - b\n        - c\n- d\n    - e\n\n\n"));
  EXPECT_TRUE(
      out.ends_with("## References\n"
                    "* Common Weakness Enumeration: [CWE-79](https://cwe.test/data/definitions/79.html)\n"
                    "* Common Weakness Enumeration: [CWE-79](https://cwe.test/data/definitions/79.html)\n"
                    "* Common Weakness Enumeration: [CWE-](https://cwe.test/data/definitions/.html)\n"
                    "* Common Weakness Enumeration: [CWE-79-2](https://cwe.test/data/definitions/79.html)\n"
                    "\n"));
}

// In the expected table, HIGH maps to the orange tag, low to the blue one, and blocker or empty
// severities to no tag. Summary says "Not Available" when the title is empty, and the Solution and
// Workaround columns say "Yes" only when the text is non-empty. The CVE-named entry links to NVD
// and the others to the advisory base; the lower-case "cve-3" is not shown. References are merged
// across vulnerabilities, so CWE-79 appears once, "cwe-20" prints as CWE-20, and the bare "20"
// gives no line.
TEST_F(Markdown, Grouped) {
  SetBases("C", "N", "A");
  state::SCAIssue c;
  c.ArtifactId = "lib";
  c.VersionId = "1.0";
  c.IsDirect = true;
  c.ShortTerm = "1.1";
  c.ComponentURL = "https://x/c";
  auto add = [&](const char* name, const char* cve, const char* title, const char* severity,
                 const char* solution, const char* workaround, std::vector<std::string> cwes) {
    state::Vulnerability v;
    v.Name = name;
    v.AssociatedCVE = cve;
    v.Title = title;
    v.Severity = severity;
    v.Solution = solution;
    v.Workaround = workaround;
    v.CWEs.assign(cwes.begin(), cwes.end());
    c.Vulnerabilities.push_back(v);
  };
  add("CVE-2021-1", "", "", "HIGH", "s", "", {"CWE-79"});
  add("MRVA-1", "CVE-2", "T2", "blocker", "", "w", {"CWE-79", "cwe-20"});
  add("MRVA-2", "cve-3", "T3", "low", "", "", {});
  add("GHSA-1", "CVE-4", "T4", "", "", "", {"20"});

  EXPECT_EQ(Grouped("quarnel", c),
            "\n## Upgrade Guidance\n\n"
            "\n\n| **Affected Dependency**  | **Recommended short term version** | **Recommended long term "
            "version** |\n"
            "| :--- | :--- | :--- |\n"
            "| lib 1.0  | 1.1  | Not available |\n\n\n\nhttps://x/c\n\n"
            "## Vulnerabilities(MRVA,CVE)\n\n"
            " \n"
            "| **Severity**  | **Vulnerability** | **Summary** | **Solution Available?** | **Workaround "
            "Available?** |\n"
            "| :--- |:--- | :--- | :--- | :--- |\n"
            "| :orange_circle: | [CVE-2021-1](N/vuln/detail/CVE-2021-1) | Not Available | Yes |  |\n"
            "|  | [MRVA-1](A/vulnerabilities/mrva/MRVA-1) ([CVE-2](N/vuln/detail/CVE-2)) | T2 |  | Yes |\n"
            "| :large_blue_circle: | [MRVA-2](A/vulnerabilities/mrva/MRVA-2) | T3 |  |  |\n"
            "|  | [GHSA-1](A/vulnerabilities/mrva/GHSA-1) | T4 |  |  |\n"
            "\n\n\n\n"
            "## References\n"
            "* Common Weakness Enumeration: [CWE-79](C/data/definitions/79.html)\n"
            "* Common Weakness Enumeration: [CWE-20](C/data/definitions/20.html)\n"
            "\n");

  // Transitive in merrowick: two tables, the direct one with its separator row as the template has it.
  c.IsDirect = false;
  // A transitive component in merrowick gets the direct dependency's own table first, with no
  // terms, so both columns say "Not available".
  c.DirectDependencyArtifactId = "app";
  c.DirectDependencyVersionId = "2";
  const std::string both = Grouped("merrowick", c);
  EXPECT_TRUE(Has(both, "| :--- |:--- | :--- |\n| app 2  | Not available  | Not available |\n"));
  EXPECT_TRUE(Has(both, "| lib 1.0  | 1.1  | Not available |\n\n\n\nhttps://x/c\n"));

  // No vulnerabilities: the heading stays, followed by empty lines only.
  c.Vulnerabilities.clear();
  EXPECT_TRUE(Grouped("merrowick", c)
                  .ends_with("https://x/c\n\n## Vulnerabilities(MRVA,CVE)" + std::string(8, '\n')));
}

// Rendered escaped for a report, the help is the plain rendering escaped, in both modes, with texts
// that need escaping in every field.
TEST_F(Markdown, EscapedRenderingEscapesThePlainOne) {
  // The fields hold quotes, markup, backslashes, a tab, a control byte, a newline and multi-byte
  // UTF-8 sequences, so every escape path of the JSON writer is exercised.
  state::SCAIssue c = WorkedComponent();
  c.ShortTerm = "\"1.2\" <&>";
  c.ComponentURL = "https://x/\\path\t\xe2\x80\xa8";
  state::Vulnerability v = WorkedVulnerability();
  v.Description = "line 1\nline 2 \"quoted\" \x01 caf\xc3\xa9";
  v.Title = "a\\b";
  c.Vulnerabilities = {v, WorkedVulnerability()};
  HelpMarkdown help;
  for (const char* wf : {"merrowick", "quarnel"}) {
    // One HelpMarkdown object is reused for both workflows; SetComponent must rebind it, so the
    // second pass must not show the first workflow's rendering.
    help.SetComponent(wf, c);
    std::string plain, escaped, want;
    ASSERT_EQ(help.Write(plain, v), std::nullopt);
    ASSERT_EQ(help.Write(escaped, v, true), std::nullopt);
    // The escaped output must equal the plain output passed through json::AppendEscaped without
    // quotes, and the plain output must equal what the free functions render.
    json::AppendEscaped(want, plain, false);
    EXPECT_EQ(escaped, want) << wf;
    EXPECT_EQ(plain, Help(wf, c, v)) << wf;

    plain.clear();
    escaped.clear();
    want.clear();
    ASSERT_EQ(help.WriteGrouped(plain), std::nullopt);
    ASSERT_EQ(help.WriteGrouped(escaped, true), std::nullopt);
    json::AppendEscaped(want, plain, false);
    EXPECT_EQ(escaped, want) << wf;
    EXPECT_EQ(plain, Grouped(wf, c)) << wf;
  }
}

}  // namespace
}  // namespace ostravel::issue
