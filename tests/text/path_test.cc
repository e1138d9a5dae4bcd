/*
 * Checks the path text helpers on fixed inputs. CleanPath reduces a path by its text alone, and
 * JoinPath joins parts and cleans the result. DirPath and BasePath give the cleaned directory and
 * the last element, while SplitPath cuts at the last slash and cleans nothing.
 */
#include "text/path.h"

#include <gtest/gtest.h>

namespace ostravel::text {
namespace {

TEST(Path, Clean) {
  // A .. after a name cancels it, a .. at the root is dropped, and a leading .. of a relative path
  // is kept. So abc/def/../../.. leaves .., and ghi/jkl/../../.. adds a second one before mno.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"a//b///c", "a/b/c"},
      {"./a/./b/.", "a/b"},
      {"/w/", "/w"},
      {"a/b/..", "a"},
      {"a/b/../..", "."},
      {"a/b/../../..", ".."},
      {"../../a/..", "../.."},
      {"../a/../../b", "../../b"},
      {"/..", "/"},
      {"/../../a/../b", "/b"},
      {"/a/b/../../..", "/"},
      {"..a/.b/...", "..a/.b/..."},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(Path, Join) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(JoinPath(V{}), "");
  // Empty parts are skipped, and when every part is empty the result is empty, not ".".
  EXPECT_EQ(JoinPath(V{"", ""}), "");
  EXPECT_EQ(JoinPath(V{"", "report.sarif.json"}), "report.sarif.json");
  EXPECT_EQ(JoinPath(V{"/w/", "report.sarif.json"}), "/w/report.sarif.json");
  EXPECT_EQ(JoinPath(V{"a", "", "b"}), "a/b");
  // The joined a/b/../../../c is cleaned: a and b are cancelled, and the third .. stays.
  EXPECT_EQ(JoinPath(V{"a/b", "../../../c"}), "../c");
  EXPECT_EQ(JoinPath(V{"/", "x"}), "/x");
  EXPECT_EQ(JoinPath(V{".", "."}), ".");
}

TEST(Path, DirAndBase) {
  struct Case {
    const char *in, *dir, *base;
  };
  // DirPath cleans its result, so ./x/../y/z gives y, and an empty path gives "." for both
  // functions.
  const Case cases[] = {
      {"", ".", "."},         {"r.json", ".", "r.json"},  {"out//r.json", "out", "r.json"},
      {"/a/b/", "/a/b", "b"}, {"/r.json", "/", "r.json"}, {"/", "/", "/"},
      {"///", "/", "/"},      {"./x/../y/z", "y", "z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirPath(c.in), c.dir) << c.in;
    EXPECT_EQ(BasePath(c.in), c.base) << c.in;
  }
}

// The split the system's own calls use: nothing cleaned, so ".." after a link keeps its meaning.
TEST(Path, SplitKeepsThePathAsItStands) {
  struct Case {
    const char *in, *dir, *name;
  };
  // A trailing slash leaves an empty name, and .. stays a name instead of being resolved.
  const Case cases[] = {
      {"", "", ""},           {"r.json", "", "r.json"},   {"out//r.json", "out//", "r.json"},
      {"/a/b/", "/a/b/", ""}, {"/r.json", "/", "r.json"}, {"link/../r", "link/../", "r"},
      {"..", "", ".."},
  };
  for (const auto& c : cases) {
    const PathParts parts = SplitPath(c.in);
    EXPECT_EQ(parts.dir, c.dir) << c.in;
    EXPECT_EQ(parts.name, c.name) << c.in;
  }
}

}  // namespace
}  // namespace ostravel::text
