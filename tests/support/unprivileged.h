// Permission checks bind every user but the superuser, and the tests may well run as root (CI
// does). A test of what a refused permission does runs its subject as an ordinary user: in a child
// process that gives up root before it starts. Under any other user the child simply keeps it.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace ostravel::testing {

// The user and group a root test drops to: the conventional "nobody".
inline constexpr uid_t kUnprivilegedUid = 65534;
inline constexpr gid_t kUnprivilegedGid = 65534;

// A user to run as: its id, its group and the further groups it is a member of.
struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// In a child process: becomes user for good (supplementary groups, then group, then user).
// Returns false when that cannot be done; a process that is not root stays what it is.
inline bool BecomeUser(const User& user) {
  if (::geteuid() != 0) return true;
  return ::setgroups(user.groups.size(), user.groups.data()) == 0 && ::setgid(user.gid) == 0 &&
         ::setuid(user.uid) == 0 && ::geteuid() == user.uid;
}

// The ordinary user, with no further groups.
inline const User kUnprivileged{kUnprivilegedUid, kUnprivilegedGid, {}};

// In a child process: gives up root for good, as the ordinary user.
inline bool DropPrivileges() {
  return BecomeUser(kUnprivileged);
}

// Hands path (a folder or file the test made) to the user the child runs as, so that it can work
// there as its owner would.
inline void GiveToUnprivileged(const std::filesystem::path& path) {
  if (::geteuid() != 0) return;
  for (const auto& e : std::filesystem::recursive_directory_iterator(path)) {
    (void)::lchown(e.path().c_str(), kUnprivilegedUid, kUnprivilegedGid);
  }
  (void)::lchown(path.c_str(), kUnprivilegedUid, kUnprivilegedGid);
}

// Runs fn in a child process, so that what it changes of the process (its user, what it has read)
// stays the child's; returns fn's result (0 to 125), or 127 when the child died otherwise.
inline int InChild(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 127;
  return WEXITSTATUS(status);
}

// Runs fn in a child process as an ordinary user and returns its result (0 to 125), or 126 when
// the privileges could not be dropped, or 127 when the child died otherwise.
inline int RunUnprivileged(const std::function<int()>& fn) {
  return InChild([&] { return DropPrivileges() ? fn() : 126; });
}

}  // namespace ostravel::testing
