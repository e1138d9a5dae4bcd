// Details of report files that whole-file goldens do not show well: the help Markdown of a
// composition rule as rendered inside a real report, the file paths behind the "uri" members,
// and the modes of created files and folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../support/report_json.h"
#include "../support/worked_example.h"
#include "json/codec.h"
#include "links.h"
#include "run_binary.h"
#include "sdk/statefile.h"
#include "state/state.h"

namespace ostravel::testing {
namespace {

namespace fs = std::filesystem;

// Erases every occurrence of base from s. After an erase the search resumes at the same pos,
// because the text that followed has moved into it. For example, "xAByAB" with base "AB" becomes
// "xy". An empty base returns at once: find("") matches at every position, and erasing zero
// characters would never advance pos.
void StripBase(std::string& s, const std::string& base) {
  if (base.empty()) return;
  for (size_t pos = s.find(base); pos != std::string::npos; pos = s.find(base, pos))
    s.erase(pos, base.size());
}

// One transitive component, lib-b 2.0, reached through the direct dependency app-a 1.0, with a
// single CVE and one location. The adapter home "h" decides the folder the test reads the report
// from.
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
  // The state path is relative, so the binary is run with the temporary folder as its working
  // directory.
  const RunResult r = RunOstravel({"state.json"}, work.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;

  const RunJson run = ReadRun(work.path() / "h" / "report.sarif.json");
  const auto& rules = run.Tool.Driver.Rules;
  ASSERT_EQ(rules.size(), 1u);
  // The id joins the CVE, the component's name and version, and then the direct dependency's name,
  // version and group, all split out of "grp:app-a:1.0".
  EXPECT_EQ(Member<std::string>(rules[0], "id"), "CVE-2022-0001 lib-b 2.0: app-a 1.0: grp");
  using Help = std::map<std::string, std::string>;
  // A missing help member yields an empty markdown text, so the comparison below fails instead of
  // dereferencing nothing.
  std::string markdown = Member<Help>(rules[0], "help").value_or(Help{})["markdown"];
  // The bases are build settings, so stripping them keeps the expected text independent of how the
  // build was configured.
  StripBase(markdown, OSTRAVEL_CWE_BASE_URL);
  StripBase(markdown, OSTRAVEL_NVD_BASE_URL);
  StripBase(markdown, OSTRAVEL_ADVISORY_BASE_URL);
  // With the link bases taken out, only the fixed paths show.
  EXPECT_EQ(markdown, kWorkedExample);
}

// Each "%" and the two upper-case hex digits after it made back into that byte; a "%" without them
// is a failure.
std::string PercentDecoded(std::string_view uri) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string path;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      path += uri[i];
      continue;
    }
    // Both digits exist only when i + 2 < size. Lower-case digits are not in kHex and count as
    // missing.
    const std::size_t high = i + 2 < uri.size() ? kHex.find(uri[i + 1]) : std::string_view::npos;
    const std::size_t low = high != std::string_view::npos ? kHex.find(uri[i + 2]) : std::string_view::npos;
    // Also covers a missing or bad first digit, since low is then npos as well.
    if (low == std::string_view::npos) {
      ADD_FAILURE() << "a \"%\" without two hex digits in " << uri;
      return path;
    }
    // For example, "%2F" gives 2 * 16 + 15 = 47, which is "/".
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return path;
}

// The file paths of a section's results in report order: a static-analysis issue's, then its
// events'; a component's locations, once per vulnerability.
std::vector<std::string> PathsOf(const state::SarifData& section) {
  std::vector<std::string> paths;
  // Within each set, composition paths come before static-analysis paths, matching the order of
  // the report's results.
  for (const state::SarifIssue& set : *section.Issues) {
    for (const auto& component : set.SCA) {
      // The index only counts vulnerabilities, so 2 vulnerabilities with 3 locations give 6 paths.
      for (std::size_t v = 0; v < component->Vulnerabilities.size(); ++v) {
        for (const auto& location : component->Locations) paths.push_back(location->FilePath.str());
      }
    }
    for (const auto& issue : set.SAST) {
      paths.push_back(issue->Location.FilePath.str());
      for (const state::SASTEvent& event : issue->Events) paths.push_back(event.Location.FilePath.str());
    }
  }
  return paths;
}

TEST(ReportFile, UrisDecodeToTheirPaths) {
  const std::string document =
      ReadAll(fs::path(OSTRAVEL_SOURCE_DIR) / "tests/e2e/testdata/uri_paths/state.json");
  sdk::stateFile<state::State> parsed;
  // Unmarshal returns an error on failure; a non-empty error stops the test.
  ASSERT_FALSE(json::Unmarshal(document, parsed));
  TempDir work;
  WriteAll(work.path() / "state.json", document);
  const RunResult r = RunOstravel({"state.json"}, work.path());
  ASSERT_EQ(r.code, 0) << r.out << r.err;

  // Each report is checked against the section parsed from the same document, so the expected
  // paths need no separate list.
  for (const auto& [report, section] : {std::pair{"q.sarif", &parsed.Data->Quarnel.Reports.SARIF},
                                        std::pair{"m.sarif", &parsed.Data->Merrowick.Reports.SARIF}}) {
    std::vector<std::string> decoded;
    for (const std::string& uri : UrisOf(ReadAll(work.path() / report)))
      decoded.push_back(PercentDecoded(uri));
    EXPECT_EQ(decoded, PathsOf(*section)) << report;
  }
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
  // Masking with 07777 keeps the permission and special bits and drops the file-type bits from the
  // comparison.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((work.path() / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((work.path() / "a" / "b" / "r.sarif").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0655u);
}

}  // namespace
}  // namespace ostravel::testing
