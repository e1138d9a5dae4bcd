// The save that loses nothing: the document is replaced as a whole, keeps its mode and owner,
// is reached through symbolic links, survives a write that fails, and is written in place only
// where it cannot be replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "../support/acl.h"
#include "../support/files.h"
#include "../support/unprivileged.h"
#include "sdk/statefile.h"
#include "state/state.h"
#include "sys/os.h"
#include "sys/replace.h"

namespace ostravel::sdk {
namespace {

using testing::Names;
using testing::ReadAll;
using testing::WriteAll;

namespace fs = std::filesystem;

struct stat StatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// A document with one stage, so that what was saved shows.
MaybeError SaveStage(const std::string& stage) {
  stateFile<state::State> doc;
  doc.Stages = {stage};
  return Save(doc);
}
const std::string kSaved = "{\n  \"stages\": [\n    \"new\"\n  ]\n}\n";

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostravel-save-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir / "state.json";
    sys::SetArgs({"ostravel", path.string()});
    saved_steps = sys::replace_detail::steps;
    old_umask = umask(022);
  }
  void TearDown() override {
    sys::replace_detail::steps = saved_steps;
    umask(old_umask);
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
  }

  fs::path dir;
  fs::path path;
  sys::replace_detail::Steps saved_steps;
  mode_t old_umask = 0;
};

TEST_F(SaveTest, ReplacesTheDocumentKeepingModeAndOwner) {
  const bool root = geteuid() == 0;
  for (mode_t mode : {0600, 0640, 0604, 02751}) {
    WriteAll(path, "old");
    if (root) {
      ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    const struct stat before = StatOf(path);  // the set-group-id bit stays only for a member

    ASSERT_EQ(SaveStage("new"), std::nullopt);
    EXPECT_EQ(ReadAll(path), kSaved);
    const struct stat after = StatOf(path);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(Names(dir), std::set<std::string>{"state.json"});
  }
}

TEST_F(SaveTest, NewDocumentTakesTheUmask) {
  ASSERT_EQ(SaveStage("new"), std::nullopt);
  EXPECT_EQ(ReadAll(path), kSaved);
  EXPECT_EQ(StatOf(path).st_mode & 0777, 0644u);
  EXPECT_EQ(Names(dir), std::set<std::string>{"state.json"});
}

TEST_F(SaveTest, SymbolicLinksLeadToTheFileThatIsReplaced) {
  fs::create_directory(dir / "real");
  const fs::path real = dir / "real" / "doc.json";
  WriteAll(real, "old");
  ASSERT_EQ(chmod(real.c_str(), 0600), 0);
  fs::create_symlink("real/doc.json", dir / "link.json");
  fs::create_symlink(dir / "link.json", dir / "state.json");  // a chain: absolute, then relative

  ASSERT_EQ(SaveStage("new"), std::nullopt);
  EXPECT_EQ(fs::read_symlink(dir / "state.json"), dir / "link.json");
  EXPECT_EQ(fs::read_symlink(dir / "link.json"), "real/doc.json");
  EXPECT_EQ(ReadAll(real), kSaved);
  EXPECT_EQ(StatOf(real).st_mode & 0777, 0600u);
  EXPECT_EQ(Names(dir / "real"), std::set<std::string>{"doc.json"});
  EXPECT_EQ(Names(dir), (std::set<std::string>{"link.json", "real", "state.json"}));

  // A link to a file that does not exist yet makes that file.
  fs::remove(real);
  ASSERT_EQ(SaveStage("new"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(dir / "state.json"));
  EXPECT_EQ(ReadAll(real), kSaved);
}

TEST_F(SaveTest, FailedWriteLeavesThePreviousDocumentWhole) {
  struct Case {
    const char* name;
    size_t written;  // bytes that reach the file before the failure
    int err;
  };
  for (const Case& c : {Case{"nothing written", 0, ENOSPC}, Case{"half written", 10, EIO}}) {
    SCOPED_TRACE(c.name);
    const std::string previous = "{\n  \"stages\": [\n    \"previous\"\n  ]\n}\n";
    WriteAll(path, previous);
    const ino_t inode = StatOf(path).st_ino;
    sys::replace_detail::steps.write = [&](int fd, std::string_view data) {
      saved_steps.write(fd, data.substr(0, c.written));
      return c.err;
    };
    const MaybeError err = SaveStage("new");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), sys::PathError("write", path.string(), c.err).Message());
    EXPECT_EQ(ReadAll(path), previous);
    EXPECT_EQ(StatOf(path).st_ino, inode);
    EXPECT_EQ(Names(dir), std::set<std::string>{"state.json"});
  }
}

// A step that fails with err: the new file cannot be made, or cannot take the document's place
// (in the operation named step).
void FailCreate(int err) {
  sys::replace_detail::steps.create = [err](sys::TempFile&, const std::string&) { return err; };
}
void FailCommit(const char* step, int err) {
  sys::replace_detail::steps.commit = [step, err](sys::TempFile& tmp, mode_t, const char** failed) {
    tmp.Drop();
    *failed = step;
    return err;
  };
}

TEST_F(SaveTest, WritesInPlaceOnlyWhereNoReplacementCanBeMade) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"the directory refuses a new file", [] { FailCreate(EACCES); }},
      {"the directory may not be changed", [] { FailCreate(EPERM); }},
      {"the directory is read-only", [] { FailCreate(EROFS); }},
      {"the document is mounted on its own", [] { FailCommit("rename", EBUSY); }},
      {"the rename crosses file systems", [] { FailCommit("rename", EXDEV); }},
      {"the rename is not permitted", [] { FailCommit("rename", EPERM); }},
      {"the new file cannot take the mode", [] { FailCommit("chmod", EPERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys::replace_detail::steps = saved_steps;
    WriteAll(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const ino_t inode = StatOf(path).st_ino;
    c.arrange();

    ASSERT_EQ(SaveStage("new"), std::nullopt);
    EXPECT_EQ(ReadAll(path), kSaved);
    EXPECT_EQ(StatOf(path).st_ino, inode);
    EXPECT_EQ(StatOf(path).st_mode & 0777, 0640u);
    EXPECT_EQ(Names(dir), std::set<std::string>{"state.json"});
  }
}

TEST_F(SaveTest, EveryOtherFailureLeavesTheDocumentUntouched) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string op, reason;
  };
  const Case cases[] = {
      {"no space", [] { FailCreate(ENOSPC); }, "open", "no space left on device"},
      {"quota", [] { FailCreate(EDQUOT); }, "open", "disk quota exceeded"},
      {"too many open files", [] { FailCreate(EMFILE); }, "open", "too many open files"},
      {"a name too long", [] { FailCreate(ENAMETOOLONG); }, "open", "file name too long"},
      {"no memory for the file", [] { FailCreate(ENOMEM); }, "open", "cannot allocate memory"},
      {"the rename fails", [] { FailCommit("rename", EIO); }, "rename", "input/output error"},
      {"the close fails", [] { FailCommit("close", EIO); }, "close", "input/output error"},
  };
  const std::string previous = "{\n  \"stages\": [\n    \"previous\"\n  ]\n}\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sys::replace_detail::steps = saved_steps;
    WriteAll(path, previous);
    const ino_t inode = StatOf(path).st_ino;
    c.arrange();

    const MaybeError err = SaveStage("new");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message(), c.op + " " + path.string() + ": " + c.reason);
    EXPECT_EQ(ReadAll(path), previous);
    EXPECT_EQ(StatOf(path).st_ino, inode);
    EXPECT_EQ(Names(dir), std::set<std::string>{"state.json"});
  }
}

// The document's other names keep the text they had, as any file replaced by a rename does.
TEST_F(SaveTest, HardLinkedDocumentIsReplacedAndItsOtherNamesKeepTheOldText) {
  WriteAll(path, "old");
  fs::create_hard_link(path, dir / "other.json");
  const ino_t inode = StatOf(path).st_ino;
  ASSERT_EQ(SaveStage("new"), std::nullopt);
  EXPECT_EQ(ReadAll(path), kSaved);
  EXPECT_NE(StatOf(path).st_ino, inode);
  EXPECT_EQ(ReadAll(dir / "other.json"), "old");
  EXPECT_EQ(Names(dir), (std::set<std::string>{"other.json", "state.json"}));
}

// A directory's default ACL would give the new file a named user's entry that the document never
// had, let in by the mask that the document's group bits then set: the replacement keeps the
// document's own (absent) ACL.
TEST_F(SaveTest, ReplacementTakesNoACLFromItsDirectory) {
  // rwx for the owner and a named user, r-x for the group, nothing for others.
  using E = testing::AclEntry;
  const std::string acl = testing::AclValue(
      {{E::kUserObj, 7}, {E::kUser, 7, 12345}, {E::kGroupObj, 5}, {E::kMask, 7}, {E::kOther, 0}});
  if (setxattr(dir.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "no ACL on this file system: " << std::strerror(errno);
  }
  WriteAll(path, "old");
  ASSERT_EQ(removexattr(path.c_str(), "system.posix_acl_access"), 0);  // taken when it was made
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);

  ASSERT_EQ(SaveStage("new"), std::nullopt);
  EXPECT_EQ(ReadAll(path), kSaved);
  EXPECT_LT(getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0), 0) << "an ACL of its directory's";
  EXPECT_EQ(StatOf(path).st_mode & 07777, 0640u);
}

TEST_F(SaveTest, NewFileIsPrivateUntilComplete) {
  for (const mode_t mode : {0644, 0600}) {
    WriteAll(path, "old");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    mode_t while_written = 0;
    sys::replace_detail::steps.write = [&](int fd, std::string_view data) {
      struct stat st {};
      fstat(fd, &st);
      while_written = st.st_mode & 07777;
      return saved_steps.write(fd, data);
    };
    ASSERT_EQ(SaveStage("new"), std::nullopt);
    EXPECT_EQ(while_written, 0600u);
    EXPECT_EQ(StatOf(path).st_mode & 07777, mode);
  }
}

TEST_F(SaveTest, LongDocumentNamesAreReplacedToo) {
  for (const size_t length : {size_t{230}, size_t{255}}) {
    path = dir / std::string(length, 'n');
    sys::SetArgs({"ostravel", path.string()});
    WriteAll(path, "old");
    const ino_t inode = StatOf(path).st_ino;
    ASSERT_EQ(SaveStage("new"), std::nullopt) << length;
    EXPECT_EQ(ReadAll(path), kSaved);
    EXPECT_NE(StatOf(path).st_ino, inode) << "written in place";
    fs::remove(path);
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

// A save in place waits for every reader of the document, this process's own included, which it
// must not wait for: its reading is over once the text to save is complete.
TEST_F(SaveTest, SaveInPlaceWaitsForOtherReadersOnly) {
  WriteAll(path, "{}");
  stateFile<state::State> loaded;
  ASSERT_EQ(Load(loaded), std::nullopt);  // mapped and locked while loaded lives

  int ready[2], released[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(released), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    const int fd = open(path.c_str(), O_RDONLY);
    flock(fd, LOCK_SH);
    (void)!write(ready[1], "r", 1);
    usleep(200 * 1000);
    (void)!write(released[1], "u", 1);
    _exit(0);  // the lock goes with the process
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  FailCreate(EACCES);
  ASSERT_EQ(SaveStage("new"), std::nullopt);
  // The reader had let go before the document changed.
  fcntl(released[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(read(released[0], &c, 1), 1);
  waitpid(reader, nullptr, 0);
  EXPECT_EQ(ReadAll(path), kSaved);
  for (int fd : {ready[0], ready[1], released[0], released[1]}) close(fd);
}

// Permissions as they stand, which root passes over, so the saves run as an ordinary user: a
// directory without write permission (the real case behind the first row above) and a document
// without it, which the directory would let the save replace but which must stay a failure.
TEST_F(SaveTest, PermissionsDecideBetweenInPlaceAndFailure) {
  WriteAll(path, "old");
  const ino_t inode = StatOf(path).st_ino;
  testing::GiveToUnprivileged(dir);
  // The child reports its failures on its own output; its exit code says whether there were any.
  const int failed = testing::RunUnprivileged([&] {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(SaveStage("new"), std::nullopt);
    EXPECT_EQ(ReadAll(path), kSaved);
    EXPECT_EQ(StatOf(path).st_ino, inode);

    fs::permissions(dir, fs::perms::owner_all);
    fs::permissions(path, fs::perms::owner_read);
    const MaybeError err = SaveStage("other");
    EXPECT_EQ(err.value_or(Error("")).Message(), "open " + path.string() + ": permission denied");
    EXPECT_EQ(ReadAll(path), kSaved);
    EXPECT_EQ(Names(dir), std::set<std::string>{"state.json"});
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace ostravel::sdk
