// Runs a program in a child process, its standard output and standard error captured together, for
// tests that use a system command or a shell transcript.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files.h"

namespace ostravel::testing {

// Runs argv (looked for on the PATH, with first_on_path put before it) in cwd (the current
// folder when empty); its exit code, or 128 + the signal, with what it printed in *output.
inline int RunCommand(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      const std::string& first_on_path, std::string* output) {
  TempDir io;
  const std::filesystem::path out = io.path() / "out";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    const char* path = getenv("PATH");
    setenv("PATH", (first_on_path + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    std::vector<char*> c_argv;
    for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
    c_argv.push_back(nullptr);
    execvp(c_argv[0], c_argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  *output = ReadAll(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ostravel::testing
