// The severity each finding shows in a real report. A rule is made from the first finding with its
// id (ids compared without regard to case), yet no result may show another finding's severity and
// no rule may show a severity that no result of it has: the rule takes the level and
// security-severity of its worst finding that gives a result (neither when all those have words
// the tables do not hold; its first finding's only when none gives a result), a result whose own
// level differs from its rule's carries a "level" of its own (SARIF's default, "warning", for an
// unknown word), and a composition rule's advisory line opens with the mark of the rule's
// severity.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../support/report_json.h"
#include "run_binary.h"

namespace ostravel::testing {
namespace {

// A static-analysis issue, and a direct component lib 1.0 with one vulnerability (or, for the
// grouped mode, a maximum severity) and its locations.
std::string Sast(const std::string& name, const std::string& severity, const std::string& file, int line) {
  return R"({"name":")" + name + R"(","severity":")" + severity + R"(","location":{"filePath":")" + file +
         R"(","startLine":)" + std::to_string(line) + "}}";
}
std::string Component(const std::string& originID, const std::string& vulnSeverity,
                      const std::string& maxSeverity, const std::string& locations,
                      const std::string& vulnerability = "V-1") {
  return R"({"name":"lib","version":"1.0","originID":")" + originID + R"(","isDirect":true,"maxSeverity":")" +
         maxSeverity + R"(","vulnerabilities":[{"name":")" + vulnerability + R"(","severity":")" +
         vulnSeverity + R"("}],"locations":[)" + locations + "]}";
}
std::string Set(const std::string& sca, const std::string& sast) {
  return R"({"toolName":"T","sca":[)" + sca + R"(],"sast":[)" + sast + "]}";
}

// A member of an object that holds a text, or "-" where it is left out.
std::string TextOf(const std::optional<Object>& object, const std::string& key) {
  return object ? Member<std::string>(*object, key).value_or("-") : "-";
}
std::string LevelOf(const Object& rule) {
  return TextOf(Member<Object>(rule, "defaultConfiguration"), "level");
}
std::string Lower(std::string id) {  // the ids here are ASCII
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

// Each rule as "ID level/security-severity" ("-" for a member left out); each result as
// "RULEID own/shown": the level it carries itself ("-" for none) and the level it is shown at, its
// own or else its rule's.
std::vector<std::string> Rules(const RunJson& run) {
  std::vector<std::string> rules;
  for (const Object& r : run.Tool.Driver.Rules) {
    rules.push_back(TextOf(r, "id") + " " + LevelOf(r) + "/" +
                    TextOf(Member<Object>(r, "properties"), "security-severity"));
  }
  return rules;
}
std::vector<std::string> Results(const RunJson& run) {
  std::map<std::string, std::string> ruleLevels;  // by id in lower case
  for (const Object& r : run.Tool.Driver.Rules) ruleLevels[Lower(TextOf(r, "id"))] = LevelOf(r);
  std::vector<std::string> results;
  for (const Object& r : run.Results) {
    const std::string id = TextOf(r, "ruleId");
    const std::optional<std::string> level = Member<std::string>(r, "level");
    results.push_back(id + " " + level.value_or("-") + "/" + level.value_or(ruleLevels[Lower(id)]));
  }
  return results;
}

TEST(ReportLevels, EachFindingShowsItsOwnSeverityAndEachRuleTheWorst) {
  const std::string lowAt = R"({"filePath":"p.json","startLine":4})";
  const std::string alsoAt = R"({"filePath":"q.json","startLine":5})";
  struct Case {
    std::string name;
    bool grouped;
    std::vector<std::string> sets;
    std::vector<std::string> rules;
    std::vector<std::string> results;
    std::vector<std::string> marks = {};  // checked when not empty
  };
  const Case cases[] = {
      {"later critical raises the rule",
       false,
       {Set("", Sast("XSS", "Low", "a.js", 1) + "," + Sast("xss", "Critical", "b.js", 2))},
       {"XSS error/9.1"},
       {"XSS note/note", "xss -/error"}},
      {"across issue sets",
       false,
       {Set("", Sast("XSS", "Medium", "a.js", 1)), Set("", Sast("xss", "Blocker", "b.js", 2))},
       {"XSS error/9.8"},
       {"XSS warning/warning", "xss -/error"}},
      {"composition, one component-version in two issue sets: the advisory line shows the raised mark",
       false,
       {Set(Component("lib/1.0", "low", "", lowAt), ""), Set(Component("lib/1.0", "high", "", alsoAt), "")},
       {"V-1 lib 1.0 error/8.9"},
       {"V-1 lib 1.0 note/note", "V-1 lib 1.0 -/error"},
       {":orange_circle:"}},
      {"grouped, two components with one origin id",
       true,
       {Set(Component("lib/1.0", "low", "LOW", lowAt) + "," + Component("LIB/1.0", "low", "CRITICAL", alsoAt),
            "")},
       {"lib 1.0 error/9.1"},
       {"lib 1.0 note/note", "LIB 1.0 -/error"}},
      {"a later info finding shows its own level",
       false,
       {Set("", Sast("XSS", "Critical", "a.js", 1) + "," + Sast("xss", "Info", "b.js", 2))},
       {"XSS error/9.1"},
       {"XSS -/error", "xss note/note"}},
      {"the first finding is the worst",
       false,
       {Set("", Sast("XSS", "High", "a.js", 1) + "," + Sast("xss", "Low", "b.js", 2) + "," +
                    Sast("Xss", "Medium", "c.js", 3))},
       {"XSS error/8.9"},
       {"XSS -/error", "xss note/note", "Xss warning/warning"}},
      {"an unknown word beside a low finding raises nothing and shows as warning",
       false,
       {Set("", Sast("XSS", "Low", "a.js", 1) + "," + Sast("xss", "Moderate", "b.js", 2))},
       {"XSS note/3.8"},
       {"XSS -/note", "xss warning/warning"}},
      {"an unknown word beside a high finding shows as warning",
       false,
       {Set("", Sast("XSS", "High", "a.js", 1) + "," + Sast("xss", " high", "b.js", 2))},
       {"XSS error/8.9"},
       {"XSS -/error", "xss warning/warning"}},
      {"an unknown word beside a medium finding shows the rule's warning",
       false,
       {Set("", Sast("XSS", "", "a.js", 1) + "," + Sast("xss", "Medium", "b.js", 2))},
       {"XSS warning/6.8"},
       {"XSS -/warning", "xss -/warning"}},
      {"an unknown word first: the rule gains its severity members",
       false,
       {Set("", Sast("XSS", "Severe", "a.js", 1) + "," + Sast("xss", "High", "b.js", 2))},
       {"XSS error/8.9"},
       {"XSS warning/warning", "xss -/error"}},
      {"a first critical finding without location sets nothing",
       false,
       {Set(Component("lib/1.0", "Critical", "", "", "CVE-2024-9") + "," +
                Component("lib/1.0", "Low", "", lowAt, "CVE-2024-9"),
            "")},
       {"CVE-2024-9 lib 1.0 note/3.8"},
       {"CVE-2024-9 lib 1.0 -/note"},
       {":large_blue_circle:"}},
      {"grouped, a first critical component without location sets nothing",
       true,
       {Set(Component("lib/1.0", "low", "Critical", "") + "," + Component("LIB/1.0", "low", "Low", alsoAt),
            "")},
       {"lib 1.0 note/3.8"},
       {"LIB 1.0 -/note"}},
      {"results with unknown words only: the rule has neither member, nor a mark",
       false,
       {Set(Component("lib/1.0", "Critical", "", ""), ""),
        Set(Component("lib/1.0", "Moderate", "", lowAt), "")},
       {"V-1 lib 1.0 -/-"},
       {"V-1 lib 1.0 -/-"},
       {""}},
      {"one level, two scores",
       false,
       {Set("", Sast("XSS", "High", "a.js", 1) + "," + Sast("xss", "critical", "b.js", 2))},
       {"XSS error/9.1"},
       {"XSS -/error", "xss -/error"}},
      {"the same word in another case",
       false,
       {Set("", Sast("XSS", "High", "a.js", 1) + "," + Sast("xss", "HIGH", "b.js", 2))},
       {"XSS error/8.9"},
       {"XSS -/error", "xss -/error"}},
      {"a later critical finding without location shows nowhere",
       false,
       {Set(Component("lib/1.0", "low", "", lowAt), ""), Set(Component("lib/1.0", "critical", "", ""), "")},
       {"V-1 lib 1.0 note/3.8"},
       {"V-1 lib 1.0 -/note"},
       {":large_blue_circle:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string issues;
    for (const std::string& set : c.sets) issues += (issues.empty() ? "" : ",") + set;
    TempDir work;
    WriteAll(work.path() / "state.json", R"({"data":{"merrowick":{"reports":{"sarif":{"groupSCAIssues":)" +
                                             std::string(c.grouped ? "true" : "false") +
                                             R"(,"file":{"path":"r.sarif"},"issues":[)" + issues + "]}}}}}");
    const RunResult r = RunOstravel({"state.json"}, work.path());
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const RunJson run = ReadRun(work.path() / "r.sarif");
    EXPECT_EQ(Rules(run), c.rules);
    EXPECT_EQ(Results(run), c.results);
    if (!c.marks.empty()) {
      std::vector<std::string> marks;
      for (const Object& rule : run.Tool.Driver.Rules) marks.push_back(AdvisoryMark(rule));
      EXPECT_EQ(marks, c.marks);
    }
  }
}

}  // namespace
}  // namespace ostravel::testing
