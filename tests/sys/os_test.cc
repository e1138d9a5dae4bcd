// Path operations given a path that holds a NUL byte: each refuses it the way the system refuses
// such a path, and nothing is touched (the path cut at the NUL names an existing file here).
#include "sys/os.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../support/files.h"
#include "sys/replace.h"

namespace ostravel::sys {
namespace {

namespace fs = std::filesystem;

TEST(PathWithNul, EveryOperationRefusesItAndTouchesNothing) {
  testing::TempDir dir;
  const fs::path keep = dir.path() / "keep";
  testing::WriteAll(keep, "precious");
  const std::string path = keep.string() + std::string(1, '\0') + ".sarif";
  const std::string shown = keep.string() + "\\x00.sarif";
  const struct {
    const char* op;
    std::function<MaybeError()> run;
  } ops[] = {
      {"stat", [&] { return Stat(path).err; }},
      {"remove", [&] { return Remove(path); }},
      {"mkdir", [&] { return MkdirAll(path, 0755); }},
      {"open", [&] { return ReadFile(path).err; }},
      {"open", [&] { return ReadFileContent(path).err; }},
      {"open", [&] { return ReplaceFile(path, "report", ReplacePolicy{}); }},
      {"open", [&] { return ReplaceFile(path, "report", ReplacePolicy{.keep_identity = true}); }},
  };
  for (const auto& o : ops) {
    const MaybeError err = o.run();
    ASSERT_TRUE(err) << o.op;
    EXPECT_EQ(err->Message(), std::string(o.op) + " " + shown + ": invalid argument");
  }
  EXPECT_EQ(testing::ReadAll(keep), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace ostravel::sys
