// Whole-file reads of sources that are no plain document: none may hang, crash or take memory
// without bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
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
  Result<std::shared_ptr<const FileContent>> c = ReadFileContent(fifo);
  ASSERT_EQ(c.err, std::nullopt);
  EXPECT_EQ(c.value->text(), "");

  // A device that never ends stops at a bound, here a small one so that the test is quick.
  const size_t bound = read_detail::maxUnsizedRead;
  read_detail::maxUnsizedRead = size_t{1} << 20;
  r = ReadFile("/dev/zero");
  c = ReadFileContent("/dev/zero");
  read_detail::maxUnsizedRead = bound;
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Message(), "read /dev/zero: file too large");
  EXPECT_EQ(r.value, "");
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err->Message(), "read /dev/zero: file too large");

  // A file larger than memory is refused before any of it is held.
  const fs::path holes = dir / "holes";
  std::ofstream{holes};
  fs::resize_file(holes, uintmax_t{1} << 40);
  r = ReadFile(holes);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->Message(), "read " + holes.string() + ": file too large");
  c = ReadFileContent(holes);
  ASSERT_TRUE(c.err);
  EXPECT_EQ(c.err->Message(), "read " + holes.string() + ": file too large");
  EXPECT_EQ(c.value, nullptr);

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

// The content that decoded records may point into: the same bytes and errors as ReadFile, whether
// the file is mapped (a regular file) or read (anything else), and kept for as long as it is held.
TEST(ReadFileContent, SameBytesAndErrorsAsReadFile) {
  char tmpl[] = "/tmp/ostravel-read-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path file = dir / "doc.json";
  const fs::path empty = dir / "empty.json";
  std::ofstream(file, std::ios::binary) << std::string(3 << 20, 'a') << "\n{}";
  std::ofstream{empty};
  for (const std::string& path : {file.string(), empty.string(), std::string("/proc/self/status"),
                                  (dir / "missing").string(), dir.string()}) {
    const Result<std::string> want = ReadFile(path);
    const Result<std::shared_ptr<const FileContent>> got = ReadFileContent(path);
    EXPECT_EQ(got.err ? got.err->Message() : "", want.err ? want.err->Message() : "") << path;
    if (want.err) continue;
    ASSERT_NE(got.value, nullptr) << path;
    if (path != "/proc/self/status") {
      EXPECT_TRUE(got.value->text() == want.value) << path;
    }
  }
  EXPECT_FALSE(ReadFileContent("/proc/self/status").value->text().empty());

  // Replacing the file does not change what is held.
  const Result<std::shared_ptr<const FileContent>> held = ReadFileContent(file);
  ASSERT_EQ(held.err, std::nullopt);
  fs::remove(file);
  std::ofstream(file, std::ios::binary) << "{}";
  EXPECT_EQ(held.value->text().size(), (3u << 20) + 3);
  EXPECT_EQ(held.value->text().substr((3u << 20) - 1), "a\n{}");
  fs::remove_all(dir);
}

// A mapped file stays locked shared while it is held, so that a writer that changes it where it
// stands (under the exclusive lock) waits; a copied one is unlocked once read.
TEST(ReadFileContent, MappedFileStaysLockedWhileHeld) {
  char tmpl[] = "/tmp/ostravel-read-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path file = dir / "doc.json";
  std::ofstream(file, std::ios::binary) << "{}";
  const int other = open(file.c_str(), O_RDONLY);
  auto lockable = [&] {
    const bool ok = flock(other, LOCK_EX | LOCK_NB) == 0;
    if (ok) flock(other, LOCK_UN);
    return ok;
  };
  {
    Result<std::shared_ptr<const FileContent>> held = ReadFileContent(file);
    ASSERT_EQ(held.err, std::nullopt);
    EXPECT_FALSE(lockable());
  }
  EXPECT_TRUE(lockable()) << "dropped with the content";

  Result<std::shared_ptr<const FileContent>> held = ReadFileContent(file);
  EXPECT_FALSE(lockable());
  ReleaseContentLocks();
  EXPECT_TRUE(lockable()) << "released for a writer of this process";
  EXPECT_EQ(held.value->text(), "{}");

  EXPECT_EQ(ReadFile(file).value, "{}");
  EXPECT_TRUE(lockable());
  close(other);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostravel::sys
