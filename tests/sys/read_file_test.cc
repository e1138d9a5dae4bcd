// Whole-file reads of sources that are no plain document: none may hang, crash or take memory
// without bound.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "sys/os.h"

namespace ostravel::sys {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, SourcesThatAreNoPlainFile) {
  char tmpl[] = "/tmp/ostravel-read-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);

  // A FIFO without a writer reads as empty instead of waiting at the open.
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  Result<std::string> r = ReadFile(fifo);
  EXPECT_EQ(r.err, std::nullopt);
  EXPECT_EQ(r.value, "");

  // A device that never ends stops at a bound.
  r = ReadFile("/dev/zero");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Message(), "read /dev/zero: file too large");
  EXPECT_EQ(r.value, "");

  // A file larger than memory is refused before any of it is held.
  const fs::path holes = dir / "holes";
  std::ofstream{holes};
  fs::resize_file(holes, uintmax_t{1} << 40);
  r = ReadFile(holes);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Message(), "read " + holes.string() + ": file too large");

  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostravel::sys
