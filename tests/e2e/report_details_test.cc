// Details of report files that whole-file goldens do not show well: the help Markdown of a
// composition rule as rendered inside a real report, and the modes of created files and folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../support/report_json.h"
#include "../support/worked_example.h"
#include "links.h"
#include "run_binary.h"

namespace ostravel::testing {
namespace {

namespace fs = std::filesystem;

void StripBase(std::string& s, const std::string& base) {
  if (base.empty()) return;
  for (size_t pos = s.find(base); pos != std::string::npos; pos = s.find(base, pos))
    s.erase(pos, base.size());
}

constexpr char kWorkedExampleDocument[] =
    R"({"data":{"adapter":{"home":"h"},"merrowick":{"reports":{"sarif":{"issues":[{"sca":[
 {"name":"lib-b","version":"2.0","originID":"grp:lib-b:2.0","directDependencyOriginID":"grp:app-a:1.0",
  "shortTerm":"2.1.0","directDependencyLongTerm":"1.4.0",
  "dependencyTrees":[{"dependencyTree":[{"originId":"grp:app-a:1.0"},{"originId":"grp:lib-b:2.0"}]}],
  "vulnerabilities":[{"name":"MRVA-2022-0001","title":"Code injection","severity":"Critical",
    "description":"Input reaches an evaluator.","cwes":["CWE-94"],"associatedCVE":"CVE-2022-0001",
    "solution":"Upgrade to 2.1.0."}],
  "locations":[{"filePath":"build.gradle","startLine":1}]}]}]}}}}})";

TEST(ReportFile, RendersTheHelpMarkdownOfATransitiveComponent) {
  TempDir work;
  WriteAll(work.path() / "state.json", kWorkedExampleDocument);
  const RunResult r = RunOstravel({"state.json"}, work.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;

  const RunJson run = ReadRun(work.path() / "h" / "report.sarif.json");
  const auto& rules = run.Tool.Driver.Rules;
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(Member<std::string>(rules[0], "id"), "CVE-2022-0001 lib-b 2.0: app-a 1.0: grp");
  using Help = std::map<std::string, std::string>;
  std::string markdown = Member<Help>(rules[0], "help").value_or(Help{})["markdown"];
  StripBase(markdown, OSTRAVEL_CWE_BASE_URL);
  StripBase(markdown, OSTRAVEL_NVD_BASE_URL);
  StripBase(markdown, OSTRAVEL_ADVISORY_BASE_URL);
  // With the link bases taken out, only the fixed paths show.
  EXPECT_EQ(markdown, kWorkedExample);
}

TEST(ReportFile, CreatesFoldersAndTheFileWithTheirModes) {
  TempDir work;
  WriteAll(work.path() / "state.json",
           R"({"data":{"quarnel":{"reports":{"sarif":{"file":{"path":"a/b/r.sarif"},"issues":[{}]}}}}})");
  const RunResult r = RunOstravel({"state.json"}, work.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "SARIF report created successfully at a/b/r.sarif\n");
  struct stat st;
  ASSERT_EQ(stat((work.path() / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((work.path() / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((work.path() / "a" / "b" / "r.sarif").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0655u);
}

}  // namespace
}  // namespace ostravel::testing
