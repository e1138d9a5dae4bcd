// Replacing a file as a whole: what each kind of path becomes, the new file's name and mode, the
// removal of new files whose writers are gone, and the signals that end a writer.
#include "sys/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "../support/files.h"
#include "../support/folder_flags.h"
#include "../support/nodes.h"
#include "../support/stale.h"
#include "../support/unprivileged.h"
#include "sys/os.h"

namespace ostravel::sys {
namespace {

namespace fs = std::filesystem;
using testing::DeadPid;
using testing::FolderFlags;
using testing::MakeStale;
using testing::Names;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;

bool HasNewFiles(const fs::path& dir) {
  for (const std::string& n : Names(dir)) {
    if (n.find(".tmp-") != std::string::npos) return true;
  }
  return false;
}

ino_t Inode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// The policy of a report: a place for a new file of mode 0655.
constexpr ReplacePolicy kReport{.mode = 0655};

// Runs every case once with new files made without a name and once with named ones.
class BothWays : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    replace_detail::allowUnnamed = GetParam();
    old_umask = umask(022);
  }
  void TearDown() override {
    replace_detail::allowUnnamed = true;
    umask(old_umask);
  }
  mode_t old_umask = 0;
};

INSTANTIATE_TEST_SUITE_P(Replace, BothWays, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

TEST(TempPrefix, FitsTheNameLimitWhateverTheTargetName) {
  // The longest name after the prefix: "-", ten digits, "-", eight hex digits.
  constexpr size_t kSuffix = 20;
  for (const size_t name_max : {size_t{255}, size_t{143}}) {
    for (const size_t length : {size_t{1}, name_max - 26, name_max - 25, name_max, size_t{1000}}) {
      const std::string base(length, 'a');
      const std::string prefix = replace_detail::TempPrefix(base, name_max);
      EXPECT_LE(prefix.size() + kSuffix, name_max) << length;
      if (length + 26 <= name_max) {
        EXPECT_EQ(prefix, "." + base + ".tmp-");
      } else {
        EXPECT_EQ(prefix.substr(0, 2), ".a");
      }
      EXPECT_EQ(prefix, replace_detail::TempPrefix(base, name_max)) << "the same name, the same prefix";
    }
  }
  // Long names that differ only at their end get prefixes of their own.
  const std::string a(300, 'x');
  std::string b = a;
  b.back() = 'y';
  EXPECT_NE(replace_detail::TempPrefix(a, 255), replace_detail::TempPrefix(b, 255));
  // A name is cut between characters, never inside one.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  const std::string cut = replace_detail::TempPrefix(accents, 255);
  const size_t kept = cut.find('~') - 1;
  EXPECT_EQ(kept % 2, 0u) << cut;
}

struct Kind {
  const char* name;
  std::function<void(const fs::path& path)> make;
  std::string error;  // "" when the write succeeds; PATH stands for the path
  enum { kReplaced, kWrittenInto, kUntouched } outcome;
};

std::string Fill(std::string s, const std::string& path) {
  if (const size_t at = s.find("PATH"); at != std::string::npos) s.replace(at, 4, path);
  return s;
}

TEST_P(BothWays, EachKindOfPathGetsWhatItCanTake) {
  const Kind kinds[] = {
      {"nothing there", [](const fs::path&) {}, "", Kind::kReplaced},
      {"a regular file", [](const fs::path& p) { WriteAll(p, "old"); }, "", Kind::kReplaced},
      {"a symbolic link to nothing", [](const fs::path& p) { fs::create_symlink("gone", p); }, "",
       Kind::kReplaced},
      {"a symbolic link to a file",
       [](const fs::path& p) {
         WriteAll(p.parent_path() / "linked", "linked");
         fs::create_symlink("linked", p);
       },
       "", Kind::kReplaced},
      {"a character device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, "",
       Kind::kWrittenInto},
      {"a FIFO nobody reads", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
       "open PATH: no such device or address", Kind::kUntouched},
      {"a socket", [](const fs::path& p) { ASSERT_TRUE(testing::MakeSocket(p)); }, "open PATH: is a socket",
       Kind::kUntouched},
      {"a block device",
       [](const fs::path& p) {
         if (!testing::MakeDevice(p, S_IFBLK, makedev(7, 250)))
           GTEST_SKIP() << "only root makes device nodes";
       },
       "open PATH: is a block device", Kind::kUntouched},
      {"a non-empty directory",
       [](const fs::path& p) {
         fs::create_directory(p);
         WriteAll(p / "inside", "x");
       },
       "rename PATH: is a directory", Kind::kUntouched},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    const fs::path path = dir.path() / "r.json";
    k.make(path);
    if (::testing::Test::IsSkipped()) continue;
    const fs::file_status before = fs::symlink_status(path);
    const std::set<std::string> names = Names(dir.path());

    const MaybeError err = ReplaceFile(path, "report\n", kReport);
    EXPECT_EQ(err ? err->Message() : "", Fill(k.error, path.string()));
    switch (k.outcome) {
      case Kind::kReplaced:
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(ReadAll(path), "report\n");
        EXPECT_EQ(static_cast<int>(fs::status(path).permissions()), 0655);
        if (fs::exists(dir.path() / "linked")) {
          EXPECT_EQ(ReadAll(dir.path() / "linked"), "linked");
        }
        EXPECT_FALSE(fs::exists(dir.path() / "gone"));
        break;
      case Kind::kWrittenInto:
      case Kind::kUntouched:
        EXPECT_EQ(fs::symlink_status(path).type(), before.type());
        break;
    }
    std::set<std::string> after = Names(dir.path());
    after.insert("r.json");
    std::set<std::string> want = names;
    want.insert("r.json");
    EXPECT_EQ(after, want);
  }
}

TEST_P(BothWays, AFifoWithAReaderGetsTheReport) {
  TempDir dir;
  const fs::path fifo = dir.path() / "r.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(ReplaceFile(fifo, "report\n", kReport), std::nullopt);
  char buf[64];
  EXPECT_EQ(read(reader, buf, sizeof buf), 7);
  EXPECT_EQ(std::string(buf, 7), "report\n");
  close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_P(BothWays, PathsThatNameNoWritableFileFailAsTheSystemSays) {
  TempDir dir;
  const std::string d = dir.path().string();
  WriteAll(dir.path() / "plain", "plain");
  WriteAll(dir.path() / "keep", "keep");
  fs::create_directory(dir.path() / "sub");
  const struct {
    std::string path, error;
  } cases[] = {
      {d + "/plain/r.json", "open " + d + "/plain/r.json: not a directory"},
      {d + "/missing/r.json", "open " + d + "/missing/r.json: no such file or directory"},
      {d + "/sub/", "open " + d + "/sub/: is a directory"},
      {d + "/keep" + std::string(1, '\0') + ".sarif", "open " + d + "/keep\\x00.sarif: invalid argument"},
  };
  for (const auto& c : cases) {
    const MaybeError err = ReplaceFile(c.path, "report\n", kReport);
    EXPECT_EQ(err ? err->Message() : "", c.error);
  }
  EXPECT_EQ(ReadAll(dir.path() / "keep"), "keep");
  EXPECT_EQ(ReadAll(dir.path() / "plain"), "plain");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"keep", "plain", "sub"}));
  EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
}

TEST_P(BothWays, NewFileIsPrivateUntilItTakesTheTargetsPlace) {
  TempDir dir;
  const fs::path target = dir.path() / "r.json";
  WriteAll(target, "old");
  TempFile tmp;
  ASSERT_EQ(tmp.Create(target), 0);
  struct stat st;
  ASSERT_EQ(fstat(tmp.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Named from the start, or only once complete.
  EXPECT_EQ(Names(dir.path()).size(), GetParam() ? 1u : 2u);
  ASSERT_EQ(WriteFd(tmp.fd(), "new"), 0);
  EXPECT_EQ(ReadAll(target), "old");

  const char* step = "";
  ASSERT_EQ(tmp.Commit(0640, &step), 0);
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(static_cast<int>(fs::status(target).permissions()), 0640);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"r.json"});

  // A new file that is dropped leaves the target as it was.
  ASSERT_EQ(tmp.Create(target), 0);
  ASSERT_EQ(WriteFd(tmp.fd(), "newer"), 0);
  tmp.Drop();
  EXPECT_EQ(ReadAll(target), "new");
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"r.json"});
}

TEST_P(BothWays, TargetNamesUpToTheLimitAreReplaced) {
  TempDir dir;
  for (const size_t length : {size_t{200}, size_t{255}}) {
    const fs::path target = dir.path() / std::string(length, 'd');
    WriteAll(target, "old");
    const ino_t inode = Inode(target);
    EXPECT_EQ(ReplaceFile(target, "new", ReplacePolicy{}), std::nullopt) << length;
    EXPECT_EQ(ReadAll(target), "new");
    EXPECT_NE(Inode(target), inode) << "written in place";
    EXPECT_FALSE(HasNewFiles(dir.path()));
  }
}

// The cleanup goes by lock and age alone: a writer's process id, which another pid namespace or
// host would not show, decides nothing, and only names the target's own naming makes are looked at.
TEST(TempFile, StaleNewFilesAreTheUnlockedOldOnesOfTheTargetsOwnNaming) {
  TempDir dir;
  const std::string prefix = replace_detail::TempPrefix("r.json", 255);
  const std::string dead = prefix + std::to_string(DeadPid()) + "-0123abcd";
  const std::string live = prefix + std::to_string(getpid()) + "-0123abcd";
  const std::string fresh = prefix + std::to_string(DeadPid()) + "-89abcdef";
  const std::string locked = prefix + "12-4567abcd";
  const std::string other = replace_detail::TempPrefix("q.json", 255) + "12-0123abcd";
  const std::string odd[] = {prefix + "12-xyz", prefix + "2147483647-0123abcd", prefix + "012-0123abcd",
                             prefix + "12-0123ABCD"};
  const std::string reported = prefix + "34-0123abcd";  // a report this process wrote there
  for (const std::string& n : {dead, live, fresh, locked, other}) WriteAll(dir.path() / n, "part");
  for (const std::string& n : odd) WriteAll(dir.path() / n, "part");
  ASSERT_EQ(ReplaceFile(dir.path() / reported, "report", kReport), std::nullopt);
  for (const std::string& n : Names(dir.path())) {
    if (n != fresh) MakeStale(dir.path() / n);
  }
  // A writer that this process cannot see still holds its lock.
  const int holder = open((dir.path() / locked).c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  TempFile tmp;
  ASSERT_EQ(tmp.Create(dir.path() / "r.json"), 0);
  tmp.Drop();
  close(holder);
  std::set<std::string> kept{fresh, locked, other, reported};
  kept.insert(std::begin(odd), std::end(odd));
  EXPECT_EQ(Names(dir.path()), kept);
}

// A writer that a signal ends in a child process; returns how it ended and whether its new file
// was there while it wrote.
struct Ended {
  int status = 0;
  bool file_seen = false;
};

Ended EndWriter(const fs::path& target, int sig, bool ignored) {
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (ignored) signal(sig, SIG_IGN);
    RemoveTempFileOnSignals();
    replace_detail::allowUnnamed = false;
    TempFile tmp;
    if (tmp.Create(target) != 0 || WriteFd(tmp.fd(), "part") != 0) _exit(3);
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  Ended e;
  e.file_seen = HasNewFiles(target.parent_path());
  kill(pid, sig);
  if (ignored) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGKILL);
  }
  waitpid(pid, &e.status, 0);
  return e;
}

TEST(TempFile, TerminationSignalsRemoveTheFileBeingWritten) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    const Ended e = EndWriter(dir.path() / "r.json", sig, false);
    EXPECT_TRUE(e.file_seen);
    ASSERT_TRUE(WIFSIGNALED(e.status));
    EXPECT_EQ(WTERMSIG(e.status), sig) << "ended by the same signal";
    EXPECT_FALSE(HasNewFiles(dir.path()));
  }
  // A signal ignored from the start stays ignored: the writer goes on until it is killed, and its
  // file stays until a writer of the same target finds it stale.
  TempDir dir;
  const Ended e = EndWriter(dir.path() / "r.json", SIGHUP, true);
  ASSERT_TRUE(WIFSIGNALED(e.status));
  EXPECT_EQ(WTERMSIG(e.status), SIGKILL);
  EXPECT_TRUE(HasNewFiles(dir.path()));
  EXPECT_EQ(ReplaceFile(dir.path() / "r.json", "new", ReplacePolicy{}), std::nullopt);
  EXPECT_TRUE(HasNewFiles(dir.path())) << "removed while it might still be locked in a moment";
  for (const std::string& n : Names(dir.path())) MakeStale(dir.path() / n);
  EXPECT_EQ(ReplaceFile(dir.path() / "r.json", "new", ReplacePolicy{}), std::nullopt);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"r.json"});
}

// The steps as they were, put back at the end of a test that replaces some.
class StepsKept : public ::testing::Test {
 protected:
  void TearDown() override { replace_detail::steps = kept_; }

 private:
  replace_detail::Steps kept_ = replace_detail::steps;
};

// A rewrite in place that fails at any step after its first byte (the write, the sync, the cut of
// a shorter text or the sync of that cut) is undone: the file gets its old length and every old
// byte back, and only what a step changed or cut off is written back, so that undoing a failed
// sync of a shorter text needs no room for the tail that it never touched. Only when the writing
// back fails too does the file hold a mix, and the error says so.
TEST_F(StepsKept, InPlaceRewriteThatFailsPartWayIsUndone) {
  const std::string old_text = "{\"old\": \"the document as it was before this run saved it\"}\n";
  const std::string longer(200, 'n');
  const std::string shorter = "{\"new\": 1}\n";
  const size_t all = std::string::npos;
  const struct {
    const char* name;
    std::string text;   // the new text
    size_t head;        // how much of it is written before the write fails; all to let it succeed
    int sync;           // which sync fails with EIO (1: the text's, 2: the cut's), or 0
    int cut;            // the failure of the cut, or 0
    int back;           // the failure of writing the old bytes back, or 0
    std::string steps;  // the steps taken, in order
    size_t put_back;    // how many old bytes are written back
    std::string error;  // PATH for the path
    std::string left;   // the file's content after
  } cases[] = {
      {"nothing written", longer, 0, 0, 0, 0, "write", 0, "write PATH: no space left on device", old_text},
      {"the head written", longer, 10, 0, 0, 0, "write back", 10, "write PATH: no space left on device",
       old_text},
      {"more than the old text written", longer, 120, 0, 0, 0, "write back", old_text.size(),
       "write PATH: no space left on device", old_text},
      {"a shorter text, nearly all written", shorter, 2, 0, 0, 0, "write back", 2,
       "write PATH: no space left on device", old_text},
      {"a longer text, its sync failing", longer, all, 1, 0, 0, "write sync back", old_text.size(),
       "write PATH: input/output error", old_text},
      {"a shorter text, its sync failing", shorter, all, 1, 0, 0, "write sync back", shorter.size(),
       "write PATH: input/output error", old_text},
      {"a shorter text, the cut failing", shorter, all, 0, EIO, 0, "write sync cut back", old_text.size(),
       "write PATH: input/output error", old_text},
      {"a shorter text, the cut's sync failing", shorter, all, 2, 0, 0, "write sync cut sync back",
       old_text.size(), "write PATH: input/output error", old_text},
      {"the writing back failing too", longer, 10, 0, 0, EIO, "write back", 10,
       "write PATH: no space left on device; writing the old text back failed too (input/output error): "
       "the file holds parts of both",
       std::string(10, 'n') + old_text.substr(10)},
      {"a shorter text saved", shorter, all, 0, 0, 0, "write sync cut sync", 0, "", shorter},
      {"a longer text saved", longer, all, 0, 0, 0, "write sync", 0, "", longer},
  };
  const auto sync = replace_detail::steps.sync;
  const auto cut = replace_detail::steps.cut;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "state.json";
    WriteAll(path, old_text);
    const ino_t inode = Inode(path);
    std::string steps;
    size_t put_back = 0;
    int syncs = 0;
    auto note = [&](const char* step) { steps += steps.empty() ? step : std::string(" ") + step; };
    // The directory takes no new file, so the document is written in place.
    replace_detail::steps.create = [](TempFile&, const std::string&) { return EACCES; };
    replace_detail::steps.write = [&](int fd, std::string_view data) {
      if (steps.empty()) {
        note("write");
        if (c.head == all) return WriteFd(fd, data);
        EXPECT_EQ(WriteFd(fd, data.substr(0, c.head)), 0);
        return ENOSPC;
      }
      note("back");
      put_back += data.size();
      return c.back != 0 ? c.back : WriteFd(fd, data);
    };
    replace_detail::steps.sync = [&](int fd) {
      note("sync");
      return ++syncs == c.sync ? EIO : sync(fd);
    };
    replace_detail::steps.cut = [&](int fd, off_t length) {
      note("cut");
      return c.cut != 0 ? c.cut : cut(fd, length);
    };
    const MaybeError err = ReplaceFile(path, c.text, ReplacePolicy{.mode = 0666, .keep_identity = true});
    EXPECT_EQ(err ? err->Message() : "", Fill(c.error, path.string()));
    EXPECT_EQ(err ? err->Code() : 0, c.error.empty() ? 0 : c.head != all ? ENOSPC : EIO);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(put_back, c.put_back) << "only what a step changed or cut off goes back";
    EXPECT_EQ(ReadAll(path), c.left);
    EXPECT_EQ(Inode(path), inode);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"state.json"});
  }
}

// A file that the writer may write but not read back could not be put back after a failure part
// way, so it is not rewritten in place: the refusal names the open that failed, and the file stays.
TEST_F(StepsKept, InPlaceRewriteOfAFileThatCannotBeReadBackIsRefused) {
  TempDir dir;
  const fs::path path = dir.path() / "state.json";
  WriteAll(path, "old");
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  testing::GiveToUnprivileged(dir.path());
  replace_detail::steps.create = [](TempFile&, const std::string&) { return EACCES; };
  const int code = testing::RunUnprivileged([&] {
    const MaybeError err = ReplaceFile(path, "new text", ReplacePolicy{.mode = 0666, .keep_identity = true});
    return err && err->Message() == "open " + path.string() + ": permission denied" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadAll(path), "old");
}

// A folder that lets no name be removed or renamed gets no new file, which would stay there for
// good: a document in it is written in place, a report in it fails, and nothing is left.
TEST_P(BothWays, AppendOnlyOrImmutableFolderGetsNoNewFile) {
  for (const int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
    SCOPED_TRACE(flag == FS_APPEND_FL ? "append-only" : "immutable");
    TempDir dir;
    const fs::path doc = dir.path() / "state.json";
    WriteAll(doc, "old");
    const ino_t inode = Inode(doc);
    const FolderFlags flags(dir.path(), flag);
    if (!flags.set()) GTEST_SKIP() << "cannot make a folder append-only or immutable here: " << flags.why();

    TempFile tmp;
    EXPECT_EQ(tmp.Create(doc), EPERM);
    tmp.Drop();
    EXPECT_EQ(ReplaceFile(doc, "new", ReplacePolicy{.mode = 0666, .keep_identity = true}), std::nullopt);
    EXPECT_EQ(ReadAll(doc), "new");
    EXPECT_EQ(Inode(doc), inode);
    const MaybeError err = ReplaceFile(dir.path() / "r.json", "report\n", kReport);
    EXPECT_EQ(err ? err->Message() : "",
              "open " + (dir.path() / "r.json").string() + ": operation not permitted");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"state.json"});
  }
}

}  // namespace
}  // namespace ostravel::sys
