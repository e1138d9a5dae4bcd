// Golden runs of the real binary: each folder under testdata/ holds an input document
// (state.json, or a file "source" naming one in the source tree), optionally files/ to put
// beside it first, and expected/: the exit code, standard
// output, standard error and the whole folder afterwards (reports and the saved document).
// OSTRAVEL_UPDATE_GOLDEN=1 rewrites expected/ from the current binary; review the diff.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "links.h"
#include "run_binary.h"

namespace ostravel::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kTestData = fs::path(OSTRAVEL_SOURCE_DIR) / "tests" / "e2e" / "testdata";

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// Goldens hold placeholders for the configured link bases, so they do not depend on them.
std::string Normalise(std::string s) {
  ReplaceAll(s, OSTRAVEL_SARIF_SCHEMA_BASE_URL "/oasis-tcs", "{schema}/oasis-tcs");
  ReplaceAll(s, OSTRAVEL_CWE_BASE_URL "/data/definitions/", "{cwe}/data/definitions/");
  ReplaceAll(s, OSTRAVEL_NVD_BASE_URL "/vuln/detail", "{nvd}/vuln/detail");
  ReplaceAll(s, OSTRAVEL_ADVISORY_BASE_URL "/vulnerabilities/mrva", "{advisory}/vulnerabilities/mrva");
  return s;
}

std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = Normalise(ReadAll(e.path()));
  }
  return files;
}

std::vector<std::string> Cases() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kTestData)) {
    if (e.is_directory() && (fs::exists(e.path() / "state.json") || fs::exists(e.path() / "source"))) {
      names.push_back(e.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class GoldenRun : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenRun, MatchesExpected) {
  const fs::path dir = kTestData / GetParam();
  TempDir work;
  if (fs::exists(dir / "files")) fs::copy(dir / "files", work.path(), fs::copy_options::recursive);
  // A case may name a document of the source tree (the shipped example) instead of holding one.
  fs::path input = dir / "state.json";
  if (!fs::exists(input)) {
    std::string source = ReadAll(dir / "source");
    source.erase(source.find_last_not_of("\n") + 1);
    input = fs::path(OSTRAVEL_SOURCE_DIR) / source;
  }
  fs::copy_file(input, work.path() / "state.json");

  const RunResult r = RunOstravel({"state.json"}, work.path());
  const std::string code = std::to_string(r.code) + "\n";
  const auto tree = Tree(work.path());

  const fs::path expected = dir / "expected";
  if (std::getenv("OSTRAVEL_UPDATE_GOLDEN") != nullptr) {
    fs::remove_all(expected);
    WriteAll(expected / "exit_code", code);
    WriteAll(expected / "stdout", Normalise(r.out));
    WriteAll(expected / "stderr", Normalise(r.err));
    for (const auto& [name, content] : tree) WriteAll(expected / "tree" / name, content);
    GTEST_SKIP() << "golden rewritten";
  }
  EXPECT_EQ(ReadAll(expected / "exit_code"), code);
  EXPECT_EQ(ReadAll(expected / "stdout"), Normalise(r.out));
  EXPECT_EQ(ReadAll(expected / "stderr"), Normalise(r.err));
  const auto want = Tree(expected / "tree");
  for (const auto& [name, content] : want) {
    auto it = tree.find(name);
    if (it == tree.end()) {
      ADD_FAILURE() << "missing file " << name;
      continue;
    }
    EXPECT_EQ(content, it->second) << "file " << name;
  }
  for (const auto& [name, content] : tree) {
    EXPECT_TRUE(want.count(name)) << "unexpected file " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Reports, GoldenRun, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace ostravel::testing
