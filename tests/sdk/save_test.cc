// The save that loses nothing: the document is replaced as a whole, keeps its mode and owner,
// is reached through symbolic links, survives a write that fails, and is written in place only
// where it cannot be replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "../support/files.h"
#include "sdk/statefile.h"
#include "state/state.h"
#include "sys/os.h"

namespace ostravel::sdk {
namespace {

using testing::ReadAll;
using testing::WriteAll;

namespace fs = std::filesystem;

struct stat StatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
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
    saved_steps = statefile_detail::saveSteps;
    old_umask = umask(022);
  }
  void TearDown() override {
    statefile_detail::saveSteps = saved_steps;
    umask(old_umask);
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
  }

  fs::path dir;
  fs::path path;
  statefile_detail::SaveSteps saved_steps;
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
    statefile_detail::saveSteps.write = [&](int fd, std::string_view data) {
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

TEST_F(SaveTest, WritesInPlaceWhereTheDocumentCannotBeReplaced) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no file can be made beside it",
       [] {
         statefile_detail::saveSteps.createTemp = [](const std::string&, std::string*, int*) {
           return EACCES;
         };
       }},
      {"the rename is refused",
       [] {
         statefile_detail::saveSteps.rename = [](const std::string&, const std::string&) { return EBUSY; };
       }},
      {"a second hard link", [this] { fs::create_hard_link(path, dir / "other.json"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "other.json");
    statefile_detail::saveSteps = saved_steps;
    WriteAll(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    const ino_t inode = StatOf(path).st_ino;
    c.arrange();

    ASSERT_EQ(SaveStage("new"), std::nullopt);
    EXPECT_EQ(ReadAll(path), kSaved);
    EXPECT_EQ(StatOf(path).st_ino, inode);
    EXPECT_EQ(StatOf(path).st_mode & 0777, 0640u);
    std::set<std::string> names = Names(dir);
    names.erase("other.json");
    EXPECT_EQ(names, std::set<std::string>{"state.json"});
  }
  EXPECT_EQ(ReadAll(dir / "other.json"), kSaved);
}

// Permissions as they stand, which root passes over: a directory without write permission
// (the real case behind the first row above) and a document without it, which the directory
// would let the save replace but which must stay a failure.
TEST_F(SaveTest, PermissionsDecideBetweenInPlaceAndFailure) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes whatever the permissions";
  WriteAll(path, "old");
  const ino_t inode = StatOf(path).st_ino;
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  ASSERT_EQ(SaveStage("new"), std::nullopt);
  EXPECT_EQ(ReadAll(path), kSaved);
  EXPECT_EQ(StatOf(path).st_ino, inode);

  fs::permissions(dir, fs::perms::owner_all);
  fs::permissions(path, fs::perms::owner_read);
  const MaybeError err = SaveStage("other");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(), "open " + path.string() + ": permission denied");
  EXPECT_EQ(ReadAll(path), kSaved);
  EXPECT_EQ(Names(dir), std::set<std::string>{"state.json"});
}

}  // namespace
}  // namespace ostravel::sdk
