// Whole-file reads of sources that are no plain document: none may hang, crash or take memory
// without bound.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "sys/memory.h"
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

// A kept buffer holding older, longer or shorter text is read over: nothing of it shows.
TEST(ReadFile, KeptBufferLeavesNoTrace) {
  char tmpl[] = "/tmp/ostravel-read-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path file = dir / "doc.json";
  for (const std::string& text : {std::string(9 << 20, 'a'), std::string("{}"), std::string(6 << 20, 'b')}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    KeepBuffer(std::string(8 << 20, 'x'));
    Result<std::string> r = ReadFile(file);
    ASSERT_EQ(r.err, std::nullopt);
    EXPECT_TRUE(r.value == text) << text.size();
    KeepBuffer(std::move(r.value));
    r = ReadFile(file);
    EXPECT_TRUE(r.value == text) << text.size();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostravel::sys
