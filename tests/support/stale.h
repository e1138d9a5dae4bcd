// What writers that are gone leave behind, for tests of the cleanup of new files: a process id
// that no process has, and a file left unwritten for longer than a live writer ever would.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "sys/replace.h"

namespace ostravel::testing {

// A child's process id, once it has ended.
inline pid_t DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Sets p's last write back by more than a writer may leave its new file unwritten.
inline void MakeStale(const std::filesystem::path& p) {
  std::filesystem::last_write_time(
      p, std::filesystem::last_write_time(p) - sys::kStaleAge - std::chrono::seconds(5));
}

}  // namespace ostravel::testing
