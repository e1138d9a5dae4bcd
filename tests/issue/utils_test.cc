/*
 * Tests the issue helpers. Severity names map, without regard to case, to a score, a config level,
 * a tag and a rank, and the name-keyed and rank-keyed lookups must agree. Lists are merged without
 * duplicates, and location fingerprints are checked as fixed digests. CWE tags and link lines are
 * built against the global `cweBaseURL` and then cached; the LinkBases fixture swaps that global
 * and restores it after each test. Origin IDs are parsed in a colon form and a slash form.
 * `parseSCAFields` fills derived component fields in SARIF data and logs warnings, which
 * `CaptureLog` collects.
 */
#include "issue/utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../support/log_capture.h"
#include "log/log.h"

namespace ostravel::issue {
namespace {

// Each row runs through every lookup. Matching ignores case ("HIGH" and "high" agree), but
// whitespace around a name, an unknown name, or the empty string gives an empty score, level and
// tag. A known name can still have an empty tag, as "Blocker" and "unspecified" show.
TEST(Severity, Tables) {
  struct Case {
    const char* severity;
    const char* score;
    const char* level;
    const char* tag;
  };
  const Case cases[] = {
      {"HIGH", "8.9", "error", ":orange_circle:"},
      {"high", "8.9", "error", ":orange_circle:"},
      {"Blocker", "9.8", "error", ""},
      {"Critical", "9.1", "error", ":red_circle:"},
      {"CRITICAL", "9.1", "error", ":red_circle:"},
      {"medium", "6.8", "warning", ":yellow_circle:"},
      {"Low", "3.8", "note", ":large_blue_circle:"},
      {"info", "1.0", "note", ":large_blue_circle:"},
      {"unspecified", "0.0", "note", ""},
      {" high", "", "", ""},
      {"high ", "", "", ""},
      {"severe", "", "", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getProblemSecurityScore(c.severity), c.score) << c.severity;
    EXPECT_EQ(getDefaultConfigLevel(c.severity), c.level) << c.severity;
    EXPECT_EQ(getDefaultSeverityIdentifierTag(c.severity), c.tag) << c.severity;
    // The rank path must yield exactly what the name path yields, so a new severity has to go into
    // both tables with the same values.
    EXPECT_EQ(problemSecurityScore(severityRank(c.severity)), c.score) << c.severity;
    EXPECT_EQ(defaultConfigLevel(severityRank(c.severity)), c.level) << c.severity;
  }
  // Ranks follow the scores; a severity the tables do not hold ranks below every other.
  const char* byScore[] = {"severe", "unspecified", "info", "low", "medium", "high", "critical", "blocker"};
  // Each adjacent pair must rise strictly. For example, the unknown "severe" must rank below
  // "unspecified", which must rank below "info"; the lowercase names also rely on matching without
  // case.
  for (std::size_t i = 1; i < std::size(byScore); ++i) {
    EXPECT_LT(severityRank(byScore[i - 1]), severityRank(byScore[i])) << byScore[i];
  }
}

TEST(AppendWithoutDuplicates, KeepsOrderAndExistingRepeats) {
  using V = std::vector<std::string>;
  // Items already in the base are not added again, and repeats within the addition collapse to
  // their first occurrence.
  EXPECT_EQ(appendWithoutDuplicates({"a", "b"}, {"b", "c", "c"}), (V{"a", "b", "c"}));
  // Repeats that were already in the base survive; only the added items are filtered.
  EXPECT_EQ(appendWithoutDuplicates({"a", "a"}, {"a"}), (V{"a", "a"}));
  // Comparison is case-sensitive, so "CWE-79" and "cwe-79" are both kept while the second "CWE-79"
  // is dropped.
  EXPECT_EQ(appendWithoutDuplicates({}, {"CWE-79", "cwe-79", "CWE-79"}), (V{"CWE-79", "cwe-79"}));
  EXPECT_EQ(appendWithoutDuplicates({"x"}, {}), (V{"x"}));
}

// Each expected value is a 64-hex-digit digest. A line number of zero, a negative one and the
// smallest int64 are all accepted, and each gives its own digest.
TEST(LocationFingerprint, Digest) {
  const std::string ab12 = "59d937723564937cd1441370c7c7cd9f669f93253dcfab8c50affad3b18d645e";
  EXPECT_EQ(LocationFingerprint("ab", "1", 2), ab12);
  EXPECT_EQ(LocationFingerprint("a", "b1", 2), ab12);  // no separator between the parts
  EXPECT_EQ(LocationFingerprint("rule", "src/main.go", 42),
            "d0f373b6a4414619b0a94146f61d560a5b141f0e7566b30c89a7637411399529");
  EXPECT_EQ(LocationFingerprint("r", "p", 0),
            "78a3c10501ccdbbe9a502cb2216c7c0f3e726e089b5a9854ba253142767c2780");
  EXPECT_EQ(LocationFingerprint("r", "p", -5),
            "bed82bffc2d5306efb676b847413289a6a64782561a74eb55a7cf54f6c84630d");
  EXPECT_EQ(LocationFingerprint("r", "p", std::numeric_limits<int64_t>::min()),
            "bb1a3d25900ee0c7e308edffc8327786af684519c9992c1e1d4b2b98ce92d8ea");
}

class LinkBases : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = cweBaseURL;
    cweBaseURL = "https://cwe.test";
  }
  void TearDown() override { cweBaseURL = saved_; }
  std::string saved_;
};

// The tag is "external/cwe/" plus the input lowercased, with no check at all. A link line is
// produced only when the input starts with "CWE-" in any case. The bracketed name is uppercased
// ("CWE-79-x" becomes "CWE-79-X"), while the page name is the lowercased text between "CWE-" and
// the next '-' ("a1" for "CWE-A1"). The bare "CWE-" therefore links to ".html".
TEST_F(LinkBases, CWETagAndLinkLine) {
  struct Case {
    const char* cwe;
    const char* tag;
    const char* line;
  };
  const Case cases[] = {
      {"CWE-79", "external/cwe/cwe-79",
       "* Common Weakness Enumeration: [CWE-79](https://cwe.test/data/definitions/79.html)\n"},
      {"cwe-79", "external/cwe/cwe-79",
       "* Common Weakness Enumeration: [CWE-79](https://cwe.test/data/definitions/79.html)\n"},
      {"CWE-79-x", "external/cwe/cwe-79-x",
       "* Common Weakness Enumeration: [CWE-79-X](https://cwe.test/data/definitions/79.html)\n"},
      {"CWE-A1", "external/cwe/cwe-a1",
       "* Common Weakness Enumeration: [CWE-A1](https://cwe.test/data/definitions/a1.html)\n"},
      {"CWE-", "external/cwe/cwe-",
       "* Common Weakness Enumeration: [CWE-](https://cwe.test/data/definitions/.html)\n"},
      {"79", "external/cwe/79", ""},
      {"", "external/cwe/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CWETag(c.cwe), c.tag) << c.cwe;
    EXPECT_EQ(CWELinkLine(c.cwe), c.line) << c.cwe;
    // Twice: made, then found.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(cachedCWETag(c.cwe), c.tag) << c.cwe;
      EXPECT_EQ(cachedCWELinkLine(c.cwe), c.line) << c.cwe;
    }
  }
  // The base is taken literally, never as a format; kept lines follow a change of it.
  cweBaseURL = "https://x/%s";
  EXPECT_EQ(CWELinkLine("CWE-1"),
            "* Common Weakness Enumeration: [CWE-1](https://x/%s/data/definitions/1.html)\n");
  EXPECT_EQ(cachedCWELinkLine("CWE-79"),
            "* Common Weakness Enumeration: [CWE-79](https://x/%s/data/definitions/79.html)\n");
}

// The colon form needs exactly two colons, giving group:artifact:version. It is tried first, so
// "a:b:c/d" keeps "c/d" as the version and "@a" becomes a group. Otherwise the slash form takes
// artifact/version, where an artifact starting with '@' holds one more slash ("@scope/name"). Any
// other slash count fails. Empty parts are allowed. The error quotes the id with escapes, so a
// quote becomes \" and a newline \n.
TEST(ParseOriginID, Forms) {
  struct Case {
    std::string id;
    const char* group;
    const char* artifact;
    const char* version;
    const char* err;  // "" for success
  };
  const Case cases[] = {
      {"org.example:lib:1.0", "org.example", "lib", "1.0", ""},
      {"a:b:c/d", "a", "b", "c/d", ""},
      {"@a:b:c", "@a", "b", "c", ""},
      {"@scope/name/1.0", "", "@scope/name", "1.0", ""},
      {"name/1.0", "", "name", "1.0", ""},
      {"::", "", "", "", ""},
      {"a:b:", "a", "b", "", ""},
      {"@//", "", "@/", "", ""},
      {"/", "", "", "", ""},
      {"", "", "", "", "unknown component origin id \"\""},
      {"name", "", "", "", "unknown component origin id \"name\""},
      {"a:b", "", "", "", "unknown component origin id \"a:b\""},
      {"a:b:c:d", "", "", "", "unknown component origin id \"a:b:c:d\""},
      {"a/b/c", "", "", "", "unknown component origin id \"a/b/c\""},
      {"@scope/name", "", "", "", "unknown component origin id \"@scope/name\""},
      {"@scope/a/b/1.0", "", "", "", "unknown component origin id \"@scope/a/b/1.0\""},
      {"x\"y\n", "", "", "", "unknown component origin id \"x\\\"y\\n\""},
  };
  for (const Case& c : cases) {
    // A failed parse leaves every part empty, which the rows with an error check.
    const Result<OriginID> r = ParseOriginID(c.id);
    EXPECT_EQ(r.value.groupID, c.group) << c.id;
    EXPECT_EQ(r.value.artifactID, c.artifact) << c.id;
    EXPECT_EQ(r.value.version, c.version) << c.id;
    EXPECT_EQ(r.err ? r.err->Message() : "", c.err) << c.id;
  }
}

// Only the raw fields are set; the derived Group, Artifact and Version fields start empty for
// `parseSCAFields` to fill.
state::SCAIssue Component(std::string name, std::string version, std::string origin, std::string direct) {
  state::SCAIssue c;
  c.Name = std::move(name);
  c.Version = std::move(version);
  c.OriginID = std::move(origin);
  c.DirectDependencyOriginId = std::move(direct);
  return c;
}

// The function walks every issue set, skipping sets with no components and null entries. When the
// origin ID fails, all derived fields stay empty and the direct dependency is not tried, so
// "also:bad" adds no second warning. When only the direct ID fails, the origin fields are kept and
// the direct fields stay empty. An empty direct ID is not parsed and not reported. The warning
// joins name and version with no separator, as in "bad2.0".
TEST(ParseSCAFields, FillsDerivedFieldsAndWarns) {
  auto hook = testing::CaptureLog();

  state::SarifData data;
  data.Issues.emplace();
  data.Issues->emplace_back();  // an issue set without components
  state::SarifIssue& set = data.Issues->emplace_back();
  set.SCA.push_back(Component("lib", "1.0", "g:lib:1.0", "@s/app/2.0"));
  set.SCA.push_back(std::nullopt);
  set.SCA.push_back(Component("bad", "2.0", "bad", "also:bad"));  // only the first failure is logged
  set.SCA.push_back(Component("half", "3.0", "half/3.0", "x/y/z"));
  set.SCA.push_back(Component("plain", "4.0", "plain/4.0", ""));

  EXPECT_TRUE(parseSCAFields(data));
  const state::SCAIssue& lib = *set.SCA[0];
  EXPECT_EQ(lib.GroupId, "g");
  EXPECT_EQ(lib.ArtifactId, "lib");
  EXPECT_EQ(lib.VersionId, "1.0");
  EXPECT_EQ(lib.DirectDependencyArtifactId, "@s/app");
  EXPECT_EQ(lib.DirectDependencyVersionId, "2.0");
  EXPECT_FALSE(set.SCA[1].has_value());
  const state::SCAIssue& bad = *set.SCA[2];
  // Concatenating the four fields shows that all of them are empty in a single check.
  EXPECT_EQ(bad.ArtifactId + bad.VersionId + bad.GroupId + bad.DirectDependencyArtifactId, "");
  const state::SCAIssue& half = *set.SCA[3];
  EXPECT_EQ(half.ArtifactId, "half");
  EXPECT_EQ(half.DirectDependencyArtifactId + half.DirectDependencyVersionId, "");
  EXPECT_EQ(set.SCA[4]->VersionId, "4.0");

  EXPECT_EQ(
      hook->lines,
      (std::vector<std::string>{
          "warning: Unable to parse origin ID for component-version pair bad2.0: unknown component origin "
          "id \"bad\"",
          "warning: Unable to parse direct dependency origin ID for component-version pair half3.0: "
          "unknown component origin id \"x/y/z\"",
      }));
}

// The function returns true only when at least one non-null component exists, so a document
// without an issue list, or with only a null entry, returns false.
TEST(ParseSCAFields, NoComponents) {
  auto hook = testing::CaptureLog();

  state::SarifData none;
  EXPECT_FALSE(parseSCAFields(none));

  state::SarifData nulls;
  // This creates two default issue sets; the first one has no components at all.
  nulls.Issues.emplace(2);
  (*nulls.Issues)[1].SCA.push_back(std::nullopt);  // a null element is no component
  EXPECT_FALSE(parseSCAFields(nulls));

  state::SarifData one;
  one.Issues.emplace(1);
  (*one.Issues)[0].SCA.push_back(Component("c", "1", "c/1", ""));
  EXPECT_TRUE(parseSCAFields(one));
  // A component whose origin parses and whose direct ID is empty produces no warning.
  EXPECT_TRUE(hook->lines.empty());
}

}  // namespace
}  // namespace ostravel::issue
