// Where a new file may be put: plants past a shared sticky directory, at every depth and through
// links, against the places a user chose (team folders, other users' folders, regular files that
// are replaced); and descriptor links of the process itself, handed over at start or opened later.
#include "sys/path_policy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  Own(p, uid);
  ASSERT_EQ(chmod(p.c_str(), mode), 0);  // after the owner: chown drops the set-group-id bit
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

// 1 when the path is refused as a plant, 0 when it passes, 2 for any other answer.
int Planted(const std::string& path) {
  const MaybeError& refused = JudgeNewFile(path).refused;
  if (!refused) return 0;
  return refused->Message() == "open " + path + ": permission denied" ? 1 : 2;
}

// The rule as an ordinary user (kMe), with a stranger and the owner of a shared directory beside
// it: what a stranger may have put on the way is refused, the places the user chose are not.
TEST(PathPolicy, PlantsAlongThePath) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
  TempDir top;
  const fs::path r = top.path();
  fs::permissions(r, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path s = r / "sticky";
  Dir(s, 01777, 0);
  File(s / "theirs", kStranger);
  Fifo(s / "their-fifo", kStranger);
  Fifo(s / "my-fifo", kMe);
  Fifo(s / "roots-fifo", 0);
  Dir(s / "their-dir", 0755, kStranger);
  Fifo(s / "their-dir" / "q", kStranger);
  File(s / "their-dir" / "file", kStranger);
  Dir(s / "their-open-dir", 0777, kStranger);
  Dir(s / "roots-open-dir", 0777, 0);
  Dir(s / "my-open-dir", 0777, kMe);
  Fifo(s / "my-open-dir" / "their-fifo", kStranger);
  File(s / "my-open-dir" / "theirs", kStranger);
  Dir(r / "elsewhere", 0755, kStranger);
  Fifo(r / "elsewhere" / "f", kStranger);
  Dir(r / "own", 0755, kMe);
  Fifo(r / "own" / "f", kMe);
  Link(s / "their-link", (r / "own" / "f").string(), kStranger);
  Link(s / "their-link-to-file", "theirs", kStranger);
  Link(s / "their-link-to-dir", (r / "own").string(), kStranger);
  Link(s / "roots-link", (r / "own" / "f").string(), 0);
  Link(s / "roots-link-to-theirs", (r / "elsewhere" / "f").string(), 0);
  Link(s / "my-link", (r / "own" / "f").string(), kMe);
  Link(r / "own" / "into-their-dir", (s / "their-dir" / "q").string(), kMe);
  Link(r / "own" / "relative", "../sticky/their-fifo", kMe);
  Link(r / "own" / "to-their-file", "../sticky/theirs", kMe);
  Dir(s / "my-dir", 0755, kMe);
  Fifo(s / "my-dir" / "their-fifo", kStranger);
  Dir(s / "my-dir" / "a", 0755, kMe);
  Dir(s / "my-dir" / "inner-sticky", 01777, kMe);
  Fifo(s / "my-dir" / "inner-sticky" / "their-fifo", kStranger);
  Dir(s / "roots-dir", 0755, 0);
  Fifo(s / "roots-dir" / "their-fifo", kStranger);
  Dir(r / "their-sticky", 01777, kStickyOwner);
  Fifo(r / "their-sticky" / "owners-fifo", kStickyOwner);
  Fifo(r / "their-sticky" / "their-fifo", kStranger);
  Link(r / "their-sticky" / "owners-link", (r / "own" / "f").string(), kStickyOwner);
  Dir(r / "group-sticky", 01770, 0);
  ASSERT_EQ(chown((r / "group-sticky").c_str(), 0, testing::kUnprivilegedGid), 0);
  Fifo(r / "group-sticky" / "their-fifo", kStranger);
  // A team's folder (set-group-id, group-writable, not sticky) owned by a stranger.
  Dir(s / "team", 02775, kStranger);
  File(s / "team" / "team.sarif", kStranger);
  Fifo(s / "team" / "their-fifo", kStranger);
  Link(s / "team" / "latest", "../my-dir", kStranger);
  // A stranger's own sticky folder in the shared one: it vouches for nothing, whatever its mode.
  Dir(s / "their-sticky", 01755, kStranger);
  Fifo(s / "their-sticky" / "q", kStranger);
  Link(s / "their-sticky" / "out", (r / "own").string(), kStranger);

  const struct {
    std::string path;  // relative paths from cwd
    std::string cwd;
    bool planted;
  } cases[] = {
      {"sticky/theirs", "", false},  // a regular file is replaced, never written into
      {"sticky/their-fifo", "", true},
      {"sticky/my-fifo", "", false},
      {"sticky/roots-fifo", "", false},
      {"sticky/nothing", "", false},
      {"sticky/their-dir", "", true},  // it would be removed
      {"sticky/their-dir/q", "", true},
      {"sticky/their-dir/new", "", false},  // only its owner may write it: the user chose it
      {"sticky/their-dir/file", "", false},
      {"sticky/their-open-dir/q", "", true},
      {"sticky/their-open-dir/new/q", "", true},
      {"sticky/roots-open-dir/q", "", false},
      {"sticky/my-open-dir/q", "", false},
      {"sticky/my-open-dir/their-fifo", "", true},
      {"sticky/my-open-dir/theirs", "", false},
      {"sticky/their-link", "", true},
      {"sticky/their-link-to-file", "", false},  // replaced, not followed
      {"sticky/their-link-to-dir/q", "", true},  // followed on the way
      {"sticky/roots-link", "", false},
      {"sticky/roots-link-to-theirs", "", true},  // the stranger's FIFO in the stranger's folder
      {"sticky/my-link", "", false},
      {"own/into-their-dir", "", true},
      {"own/relative", "", true},
      {"own/to-their-file", "", false},
      {"sticky/my-dir/their-fifo", "", false},  // only the user may write my-dir
      {"sticky/my-dir/inner-sticky/their-fifo", "", true},
      {"sticky/roots-dir/their-fifo", "", false},
      {"sticky/my-dir/../their-fifo", "", true},
      {"sticky/my-dir/a/../../my-fifo", "", false},
      {"their-sticky/owners-fifo", "", false},  // the sticky directory's owner is no stranger there
      {"their-sticky/owners-link", "", false},
      {"their-sticky/their-fifo", "", true},
      {"group-sticky/their-fifo", "", true},
      {"sticky/team/team.sarif", "", false},
      {"sticky/team/new.sarif", "", false},
      {"sticky/team/their-fifo", "", true},
      {"sticky/team/latest/q", "", true},
      {"sticky/their-sticky/q", "", true},
      {"sticky/their-sticky/out/q", "", true},
      {"q", "sticky/their-sticky", true},
      {"their-fifo", "sticky", true},
      {"theirs", "sticky", false},
      {"q", "sticky/their-dir", true},  // the working directory's way counts as the path's
      {"new", "sticky/their-dir", false},
      {"q", "sticky/their-open-dir", true},
      {"their-fifo", "sticky/my-dir", false},
      {"../their-fifo", "sticky/my-dir", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " from " + (c.cwd.empty() ? "." : c.cwd));
    const fs::path cwd = r / c.cwd;
    const int got = testing::RunUnprivileged([&] { return chdir(cwd.c_str()) == 0 ? Planted(c.path) : 3; });
    EXPECT_EQ(got, c.planted ? 1 : 0);
    const int absolute = testing::RunUnprivileged([&] { return Planted((cwd / c.path).string()); });
    EXPECT_EQ(absolute, got) << "the absolute form fares otherwise";
  }
  // One process moving between working directories: each is looked at anew.
  EXPECT_EQ(testing::RunUnprivileged([&] {
              if (chdir((s / "their-open-dir").c_str()) != 0 || Planted("q") != 1) return 1;
              if (chdir((s / "my-dir").c_str()) != 0 || Planted("q") != 0) return 2;
              if (chdir((s / "their-open-dir").c_str()) != 0 || Planted("q") != 1) return 3;
              return 0;
            }),
            0);

  // Root in a user's own folder under the shared directory: the user's folder is a place root
  // chose; the user's link on the way could lead root's file anywhere.
  Dir(s / "workspace", 0700, kMe);
  Link(s / "workspace" / "out", "/etc", kMe);
  EXPECT_EQ(InChild([&] { return Planted((s / "workspace" / "report.sarif.json").string()); }), 0);
  EXPECT_EQ(InChild([&] { return Planted((s / "workspace" / "new" / "report.sarif.json").string()); }), 0);
  EXPECT_EQ(InChild([&] { return Planted((s / "workspace" / "out" / "report.sarif.json").string()); }), 1);
  EXPECT_EQ(
      InChild([&] { return chdir((s / "workspace").c_str()) == 0 ? Planted("new/report.sarif.json") : 3; }),
      0);
}

// Descriptor links of the process name only what it was handed: 0, 1, 2 and what was open at
// start. The others, and numbers that are not open at all, are its own; nothing is written
// through them. What was handed over is written through its descriptor.
TEST(PathPolicy, DescriptorLinks) {
  TempDir dir;
  const fs::path handed = dir.path() / "handed", later = dir.path() / "later";
  WriteAll(handed, "h");
  WriteAll(later, "l");
  const int code = InChild([&] {
    const int h = open(handed.c_str(), O_WRONLY | O_APPEND);
    NoteStartDescriptors();
    const int l = open(later.c_str(), O_WRONLY);
    const int d = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    if (h < 0 || l < 0 || d < 0) return 100;
    fs::create_symlink("/proc/self/fd/" + std::to_string(l), dir.path() / "to-later");
    const std::string pid = std::to_string(getpid());
    const auto fd = [](int n) { return std::to_string(n); };
    const struct {
      std::string path;
      bool own;
      int through;  // the descriptor written through, or -1
    } cases[] = {
        {"/dev/fd/" + fd(h), false, h},
        {"/proc/self/fd/" + fd(h), false, h},
        {"/dev/stdout", false, 1},
        {"/proc/self/fd/2", false, 2},
        {"/dev/fd/" + fd(l), true, -1},
        {"/proc/self/fd/" + fd(l), true, -1},
        {"/proc/thread-self/fd/" + fd(l), true, -1},
        {"/proc/" + pid + "/fd/" + fd(l), true, -1},
        {"/proc/" + pid + "/task/" + pid + "/fd/" + fd(l), true, -1},
        {(dir.path() / "to-later").string(), true, -1},
        {"/dev/fd/" + fd(d) + "/later", true, -1},
        {"/dev/fd/900", true, -1},  // nothing open there
        {"/proc/self/fd/0" + fd(l), false, -1},
        {later.string(), false, -1},
    };
    int i = 0;
    for (const auto& c : cases) {
      ++i;
      const NewFilePlace place = JudgeNewFile(c.path);
      const bool own =
          place.refused && place.refused->Message() == "open " + c.path + ": bad file descriptor";
      if (own != c.own || (!own && place.refused) || place.fd != c.through) return i;
      if (place.stream != (c.through >= 0)) return 50 + i;
    }
    const MaybeError refused = ReplaceFile("/dev/fd/" + fd(l), "report", ReplacePolicy{.mode = 0655});
    if (!refused || refused->Message() != "open /dev/fd/" + fd(l) + ": bad file descriptor") return 98;
    if (ReplaceFile("/dev/fd/" + fd(h), "report", ReplacePolicy{.mode = 0655})) return 99;
    return 0;
  });
  EXPECT_EQ(code, 0) << "case " << code << " (50 + n: the stream, 98, 99: the write)";
  EXPECT_EQ(ReadAll(later), "l");
  EXPECT_EQ(ReadAll(handed), "hreport");
}

// A stream handed over is written through its descriptor, not opened again by its name: a pipe
// whose inode another user made, which the name would not open, still gets the whole report,
// after a descriptor left non-blocking by its maker. One handed for reading only is opened by name.
TEST(PathPolicy, HandedStreamsAreWrittenThroughTheirDescriptor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const std::string big(1 << 20, 'r');  // more than a pipe holds: the writer waits for room
  const pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    if (p[1] != 5 && (dup2(p[1], 5) != 5 || close(p[1]) != 0)) _exit(100);
    fcntl(5, F_SETFL, fcntl(5, F_GETFL) | O_NONBLOCK);
    NoteStartDescriptors();
    if (!testing::DropPrivileges()) _exit(101);
    _exit(ReplaceFile("/dev/fd/5", big, ReplacePolicy{.mode = 0655}) ? 1 : 0);
  }
  close(p[1]);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(got == big) << got.size() << " bytes";

  TempDir dir;
  const fs::path file = dir.path() / "read-only";
  WriteAll(file, "x");
  EXPECT_EQ(InChild([&] {
              const int fd = open(file.c_str(), O_RDONLY);
              if (fd < 0 || dup2(fd, 6) != 6) return 100;
              NoteStartDescriptors();
              return ReplaceFile("/dev/fd/6", "y", ReplacePolicy{.mode = 0655}) ? 1 : 0;
            }),
            0);
  EXPECT_EQ(ReadAll(file), "xy");
}

}  // namespace
}  // namespace ostravel::sys
