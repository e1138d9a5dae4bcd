// The report writer with its own file-system operations, against a neighbour who swaps an element
// of the report's way between the judgement of the path and its use: whatever is swapped in, the
// report goes where the path was judged to lead, or nowhere; nothing swapped in is followed or fed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "../support/files.h"
#include "../support/log_capture.h"
#include "../support/unprivileged.h"
#include "main/generator.h"
#include "sys/path_policy.h"

namespace ostravel::main {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::TempDir;
using testing::User;

constexpr uid_t kA = 4242, kB = 4343;
constexpr gid_t kTeam = 4545;

void Made(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
  fs::create_directory(p);
  ASSERT_EQ(lchown(p.c_str(), uid, gid), 0);
  ASSERT_EQ(chmod(p.c_str(), mode), 0);
}

void Fifo(const fs::path& p, uid_t uid) {
  ASSERT_EQ(mkfifo(p.c_str(), 0622), 0);
  ASSERT_EQ(lchown(p.c_str(), uid, uid), 0);
  ASSERT_EQ(chmod(p.c_str(), 0622), 0);
}

// What a FIFO's reader has been given so far.
std::string Drain(int reader) {
  std::string got(1 << 16, '\0');
  got.resize(static_cast<size_t>(std::max<ssize_t>(0, read(reader, got.data(), got.size()))));
  return got;
}

TEST(JudgedPlace, SwapsBetweenTheJudgementAndTheUse) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give files to other users";
  const User root{0, 0, {}};
  const User a{kA, kA, {kTeam}};
  // Under top: tmp (1777, root's), in it A's workspace ws (0700) with out (A's), a team folder
  // (2775, root's, group team) holding A's FIFO, B's FIFO waiting in a folder anyone may write, and
  // a folder only root may enter.
  struct Tree {
    fs::path top, tmp, ws, team, stage, rootonly;
  };
  const struct {
    const char* name;
    User runner;
    std::string report;  // under top
    std::function<void(const Tree&)> make;
    std::function<void(const Tree&)> swap;
    int code;
    std::string line;  // the last log line; PATH stands for the report's path
    std::string fifo;  // under top: whose reader must have been given nothing
  } cases[] = {
      {"the workspace's folder exchanged with a link to a root-only folder", root, "tmp/ws/out/r.sarif",
       [](const Tree& t) {
         fs::create_symlink(t.rootonly, t.ws / "swap");
         ASSERT_EQ(lchown((t.ws / "swap").c_str(), kA, kA), 0);
       },
       [](const Tree& t) {
         ASSERT_EQ(
             renameat2(AT_FDCWD, (t.ws / "out").c_str(), AT_FDCWD, (t.ws / "swap").c_str(), RENAME_EXCHANGE),
             0);
       },
       0, "info: SARIF report created successfully at PATH", ""},
      {"a folder to make put there as a link to a root-only folder",
       root,
       "tmp/ws/new/r.sarif",
       {},
       [](const Tree& t) {
         fs::create_symlink(t.rootonly, t.ws / "new");
         ASSERT_EQ(lchown((t.ws / "new").c_str(), kA, kA), 0);
       },
       1,
       "error: Error creating SARIF file: open PATH: permission denied",
       ""},
      {"a stranger's FIFO put at a name where nothing was", a, "tmp/q.sarif",
       [](const Tree& t) { Fifo(t.stage / "f", kB); },
       [](const Tree& t) { fs::rename(t.stage / "f", t.tmp / "q.sarif"); }, 1,
       "error: Error creating SARIF file: rename PATH: operation not permitted", "stage/f"},
      {"a stranger's FIFO put over their file, which was to be replaced", root, "tmp/q.sarif",
       [](const Tree& t) {
         testing::WriteAll(t.tmp / "q.sarif", "theirs");
         ASSERT_EQ(lchown((t.tmp / "q.sarif").c_str(), kB, kB), 0);
         Fifo(t.stage / "f", kB);
       },
       [](const Tree& t) { fs::rename(t.stage / "f", t.tmp / "q.sarif"); }, 0,
       "info: SARIF report created successfully at PATH", "stage/f"},
      {"a teammate's FIFO put over the runner's own", a, "tmp/team/q.fifo",
       [](const Tree& t) {
         Fifo(t.team / "q.fifo", kA);
         Fifo(t.team / ".b", kB);
       },
       [](const Tree& t) { fs::rename(t.team / ".b", t.team / "q.fifo"); }, 1,
       "error: Error creating SARIF file: open PATH: permission denied", "tmp/team/.b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Tree t{dir.path(),           dir.path() / "tmp",     dir.path() / "tmp/ws", dir.path() / "tmp/team",
           dir.path() / "stage", dir.path() / "rootonly"};
    fs::permissions(t.top, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    Made(t.tmp, 0, 0, 01777);
    Made(t.ws, kA, kA, 0700);
    Made(t.ws / "out", kA, kA, 0755);
    Made(t.team, 0, kTeam, 02775);
    Made(t.stage, 0, 0, 0777);
    Made(t.rootonly, 0, 0, 0700);
    if (c.make) c.make(t);
    // The reader opened before the swap keeps the FIFO whatever name it then has.
    const int reader = c.fifo.empty() ? -1 : open((t.top / c.fifo).c_str(), O_RDONLY | O_NONBLOCK);
    if (!c.fifo.empty()) {
      ASSERT_GE(reader, 0);
    }
    const std::string path = (t.top / c.report).string();
    std::string want = c.line;
    if (const size_t at = want.find("PATH"); at != std::string::npos) want.replace(at, 4, path);

    const int got = testing::InChild([&] {
      if (!testing::BecomeUser(c.runner)) return 100;
      auto log = testing::CaptureLog();
      int swaps = 0;
      sys::path_policy_detail::judged = [&](const std::string&) {
        if (swaps++ == 0) c.swap(t);
      };
      state::SarifData data;
      data.Issues.emplace(1);
      data.File.Path = path;
      const int code = createSARIFReportByWorkflow("quarnel", "", data);
      if (swaps != 1) return 101;
      if (log->lines.empty() || log->lines.back() != want) {
        fprintf(stderr, "logged: %s\n", log->lines.empty() ? "nothing" : log->lines.back().c_str());
        return 102;
      }
      return code;
    });
    EXPECT_EQ(got, c.code);
    EXPECT_TRUE(fs::is_empty(t.rootonly));
    if (reader >= 0) {
      EXPECT_EQ(Drain(reader), "");
      close(reader);
    }
    if (c.code == 0 && c.runner.uid == 0 && std::string(c.report).find("out/") != std::string::npos) {
      // The folder that was judged, under the name it was swapped to.
      EXPECT_NE(ReadAll(t.ws / "swap" / "r.sarif"), "");
    }
  }
}

}  // namespace
}  // namespace ostravel::main
