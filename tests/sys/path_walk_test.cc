// The walk along a path that a writer must not be led by: strangers' elements in shared sticky
// directories, at every depth and through links, and descriptor links of the process itself,
// handed over at start or opened later.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../support/files.h"
#include "../support/unprivileged.h"
#include "sys/os.h"
#include "sys/replace.h"

namespace ostravel::sys {
namespace {

namespace fs = std::filesystem;
using testing::InChild;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

constexpr uid_t kMe = testing::kUnprivilegedUid;  // the walking user
constexpr uid_t kStranger = 4242;
constexpr uid_t kStickyOwner = 4343;

void Own(const fs::path& p, uid_t uid) {
  ASSERT_EQ(lchown(p.c_str(), uid, uid), 0) << p;
}

void Dir(const fs::path& p, mode_t mode, uid_t uid) {
  fs::create_directory(p);
  ASSERT_EQ(chmod(p.c_str(), mode), 0);  // chmod, not fs::permissions: it keeps the sticky bit
  Own(p, uid);
}

void File(const fs::path& p, uid_t uid) {
  WriteAll(p, "x");
  Own(p, uid);
}

void Fifo(const fs::path& p, uid_t uid) {
  ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
  Own(p, uid);
}

void Link(const fs::path& p, const std::string& to, uid_t uid) {
  fs::create_symlink(to, p);
  Own(p, uid);
}

// The walk as an ordinary user (kMe), with a stranger and the owner of a shared directory beside
// it: only the user's own elements, root's and the sticky directory owner's are taken there.
TEST(PathWalk, StrangersAlongThePath) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
  TempDir top;
  const fs::path r = top.path();
  fs::permissions(r, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path s = r / "sticky";
  Dir(s, 01777, 0);
  File(s / "theirs", kStranger);
  File(s / "mine", kMe);
  File(s / "roots", 0);
  Fifo(s / "their-fifo", kStranger);
  Dir(s / "their-dir", 0755, kStranger);
  Fifo(s / "their-dir" / "q", kStranger);
  Dir(s / "their-open-dir", 0777, kStranger);
  Dir(r / "elsewhere", 0755, kStranger);
  Fifo(r / "elsewhere" / "f", kStranger);
  Link(s / "their-link", (r / "elsewhere" / "f").string(), kStranger);
  Link(s / "roots-link", (r / "elsewhere" / "f").string(), 0);
  Dir(r / "own", 0755, kMe);
  Fifo(r / "own" / "f", kMe);
  Link(s / "my-link", (r / "own" / "f").string(), kMe);
  Link(r / "own" / "into-their-dir", (s / "their-dir" / "q").string(), kMe);
  Link(r / "own" / "relative", "../sticky/theirs", kMe);
  Dir(s / "my-dir", 0755, kMe);
  File(s / "my-dir" / "theirs", kStranger);
  Dir(s / "my-dir" / "a", 0755, kMe);
  Dir(s / "my-dir" / "a" / "b", 0755, kMe);
  File(s / "my-dir" / "a" / "b" / "theirs", kStranger);
  Dir(s / "my-dir" / "inner-sticky", 01777, kMe);
  File(s / "my-dir" / "inner-sticky" / "theirs", kStranger);
  Dir(s / "my-open-dir", 0777, kMe);
  File(s / "my-open-dir" / "theirs", kStranger);
  Dir(s / "roots-dir", 0755, 0);
  File(s / "roots-dir" / "theirs", kStranger);
  Dir(r / "their-sticky", 01777, kStickyOwner);
  File(r / "their-sticky" / "owners", kStickyOwner);
  File(r / "their-sticky" / "theirs", kStranger);
  Dir(r / "group-sticky", 01770, 0);
  ASSERT_EQ(chown((r / "group-sticky").c_str(), 0, testing::kUnprivilegedGid), 0);
  File(r / "group-sticky" / "theirs", kStranger);

  const struct {
    std::string path;  // relative paths from cwd
    std::string cwd;
    bool stranger;
  } cases[] = {
      {"sticky/theirs", "", true},
      {"sticky/mine", "", false},
      {"sticky/roots", "", false},
      {"sticky/their-fifo", "", true},
      {"sticky/their-dir", "", true},
      {"sticky/their-dir/q", "", true},
      {"sticky/their-open-dir/q", "", true},  // nothing there: not created into either
      {"sticky/their-open-dir/new/q", "", true},
      {"sticky/their-link", "", true},
      {"sticky/roots-link", "", false},
      {"sticky/my-link", "", false},
      {"own/into-their-dir", "", true},
      {"own/relative", "", true},
      {"sticky/nothing", "", false},
      {"sticky/my-dir/theirs", "", false},  // only its owner, who passed, may write my-dir
      {"sticky/my-dir/a/b/theirs", "", false},
      {"sticky/my-dir/inner-sticky/theirs", "", true},
      {"sticky/my-open-dir/theirs", "", true},
      {"sticky/roots-dir/theirs", "", false},
      {"sticky/my-dir/../theirs", "", true},
      {"sticky/my-dir/a/../../mine", "", false},
      {"their-sticky/owners", "", false},
      {"their-sticky/theirs", "", true},
      {"group-sticky/theirs", "", true},
      {"theirs", "sticky", true},
      {"their-dir/q", "sticky", true},
      {"mine", "sticky", false},
      {"theirs", "sticky/my-dir", false},
      {"../theirs", "sticky/my-dir", true},
      {"q", "sticky/their-dir", true},  // the working directory's way counts as the path's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " from " + (c.cwd.empty() ? "." : c.cwd));
    const fs::path cwd = r / c.cwd;
    const int got = testing::RunUnprivileged([&] {
      if (chdir(cwd.c_str()) != 0) return 3;
      return WalkPath(c.path).stranger ? 1 : 0;
    });
    EXPECT_EQ(got, c.stranger ? 1 : 0);
    const int absolute =
        testing::RunUnprivileged([&] { return WalkPath((cwd / c.path).string()).stranger ? 1 : 0; });
    EXPECT_EQ(absolute, got) << "the absolute form fares otherwise";
  }
  // One process moving between working directories: each is looked at anew.
  EXPECT_EQ(testing::RunUnprivileged([&] {
              if (chdir((s / "their-dir").c_str()) != 0 || !WalkPath("q").stranger) return 1;
              if (chdir((s / "my-dir").c_str()) != 0 || WalkPath("theirs").stranger) return 2;
              if (chdir((s / "their-dir").c_str()) != 0 || !WalkPath("q").stranger) return 3;
              return 0;
            }),
            0);
}

// Descriptor links of the process name only what it was handed: 0, 1, 2 and what was open at
// start. The others, and numbers that are not open at all, are its own; nothing is written
// through them. What was handed over is written into.
TEST(PathWalk, DescriptorLinks) {
  TempDir dir;
  const fs::path handed = dir.path() / "handed", later = dir.path() / "later";
  WriteAll(handed, "h");
  WriteAll(later, "l");
  const int code = InChild([&] {
    const int h = open(handed.c_str(), O_WRONLY);
    NoteStartDescriptors();
    const int l = open(later.c_str(), O_WRONLY);
    const int d = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    if (h < 0 || l < 0 || d < 0) return 100;
    fs::create_symlink("/proc/self/fd/" + std::to_string(l), dir.path() / "to-later");
    const std::string pid = std::to_string(getpid());
    const auto fd = [](int n) { return std::to_string(n); };
    const struct {
      std::string path;
      bool own, descriptor;
    } cases[] = {
        {"/dev/fd/" + fd(h), false, true},
        {"/proc/self/fd/" + fd(h), false, true},
        {"/dev/stdout", false, true},
        {"/proc/self/fd/2", false, true},
        {"/dev/fd/" + fd(l), true, false},
        {"/proc/self/fd/" + fd(l), true, false},
        {"/proc/thread-self/fd/" + fd(l), true, false},
        {"/proc/" + pid + "/fd/" + fd(l), true, false},
        {"/proc/" + pid + "/task/" + pid + "/fd/" + fd(l), true, false},
        {(dir.path() / "to-later").string(), true, false},
        {"/dev/fd/" + fd(d) + "/later", true, false},
        {"/dev/fd/900", true, false},  // nothing open there
        {"/proc/self/fd/0" + fd(l), false, false},
        {later.string(), false, false},
    };
    int i = 0;
    for (const auto& c : cases) {
      ++i;
      const PathWalk w = WalkPath(c.path);
      if (w.own_descriptor != c.own || w.descriptor != c.descriptor) return i;
      if (c.own && Stat(c.path).err == std::nullopt && !Stat(c.path).info.own_descriptor) return 50 + i;
    }
    const MaybeError refused = ReplaceFile("/dev/fd/" + fd(l), "report", ReplacePolicy{.mode = 0655});
    if (!refused || refused->Message() != "open /dev/fd/" + fd(l) + ": bad file descriptor") return 98;
    if (ReplaceFile("/dev/fd/" + fd(h), "report", ReplacePolicy{.mode = 0655})) return 99;
    return 0;
  });
  EXPECT_EQ(code, 0) << "case " << code << " (50 + n: Stat's, 98, 99: the write)";
  EXPECT_EQ(ReadAll(later), "l");
  EXPECT_EQ(ReadAll(handed), "hreport");
}

}  // namespace
}  // namespace ostravel::sys
