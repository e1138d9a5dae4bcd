// The state document as a file, whatever names it: what was read as the document, and what its
// path leads to now.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../support/files.h"
#include "../support/unprivileged.h"
#include "sdk/statefile.h"
#include "state/state.h"
#include "sys/os.h"
#include "sys/path_policy.h"

namespace ostravel::sdk {
namespace {

namespace fs = std::filesystem;
using testing::InChild;
using testing::TempDir;
using testing::WriteAll;

TEST(StateDocument, KnownByWhatWasReadAndWhereItsPathLeads) {
  TempDir dir;
  const fs::path doc = dir.path() / "state.json";
  WriteAll(doc, "{}");
  fs::create_symlink("state.json", dir.path() / "link.json");
  fs::create_hard_link(doc, dir.path() / "hard.json");
  WriteAll(dir.path() / "next.json", "{}");
  WriteAll(dir.path() / "other.json", "{}");
  const int code = InChild([&] {
    const auto is = [&](const char* name) {
      const std::string path = (dir.path() / name).string();
      const MaybeError refused = sys::JudgeNewFile(path).refused;
      return refused && refused->Message() == "open " + path + ": is the state document";
    };
    sys::SetArgs({"ostravel", doc.string()});
    if (is("state.json")) return 1;  // nothing read yet
    stateFile<state::State> s;
    if (Load(s)) return 2;
    if (!is("state.json") || !is("link.json") || !is("hard.json") || is("other.json")) return 3;
    // Another file put at the path since: both are the document, the one read and the one the save
    // goes to.
    fs::rename(dir.path() / "next.json", doc);
    if (!is("state.json") || !is("hard.json") || is("other.json")) return 4;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace ostravel::sdk
