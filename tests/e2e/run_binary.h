// Runs the built ostravel binary as the orchestrator would: argument 0 "ostravel", a working
// directory of the test's own, standard output and standard error captured, umask 022. A run
// that outlives its time limit is killed and reported as hung. An unprivileged run gives up root
// first (see support/unprivileged.h) and owns the working directory. A run may be fed a text on
// standard input through a pipe, as a document that cannot be sized.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../support/files.h"
#include "../support/unprivileged.h"

namespace ostravel::testing {

// Built with AddressSanitizer, which keeps freed memory aside and needs a huge address space.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct RunResult {
  int code = -1;  // exit code; 128 + signal after a crash; -1 when it hung and was killed
  std::string out;
  std::string err;
  int64_t peak_kb = 0;  // the largest resident set of the process
};

// Writes text into fd and closes it; gives up when the reader has gone. SIGPIPE is blocked in the
// calling thread only, so a reader that ends early fails the write instead of ending the test.
inline void Feed(int fd, std::string_view text) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// The time a run may take before it counts as hung: many times the slowest run of the tests (a
// document of a hundred megabytes, under ASan + UBSan, while a second test suite shares the
// processors), since only a run that never ends should fail for its time.
constexpr std::chrono::seconds kRunLimit{240};

// Runs OSTRAVEL_BINARY with args (argument 0 excluded) in cwd, with piped on standard input when
// given.
inline RunResult RunOstravel(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                             const std::string& argv0 = "ostravel", std::chrono::seconds limit = kRunLimit,
                             bool unprivileged = false,
                             std::optional<std::string_view> piped = std::nullopt) {
  TempDir io;
  const auto out_path = io.path() / "stdout";
  const auto err_path = io.path() / "stderr";
  // The build tree may not be open to an ordinary user (a checkout under /root): such a run
  // starts a copy of the binary from a folder it can reach.
  std::string binary = OSTRAVEL_BINARY;
  if (unprivileged && geteuid() == 0) {
    binary = (io.path() / "ostravel").string();
    std::filesystem::copy_file(OSTRAVEL_BINARY, binary);
    GiveToUnprivileged(cwd);
    std::filesystem::permissions(io.path(), std::filesystem::perms::owner_all |
                                                std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
  }
  int in[2] = {-1, -1};
  if (piped && pipe2(in, O_CLOEXEC) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    umask(022);
    if (piped) dup2(in[0], 0);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    if (unprivileged && !DropPrivileges()) _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  std::thread feeder;
  if (piped) {
    close(in[0]);
    feeder = std::thread(Feed, in[1], *piped);
  }
  RunResult r;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool hung = false;
  struct rusage usage {};
  while (wait4(pid, &status, WNOHANG, &usage) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (feeder.joinable()) feeder.join();
  if (!hung) r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.peak_kb = usage.ru_maxrss;
  r.out = ReadAll(out_path);
  r.err = ReadAll(err_path);
  return r;
}

}  // namespace ostravel::testing
