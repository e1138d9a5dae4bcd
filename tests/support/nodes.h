// Special files for tests of paths that lead to no regular file: a socket, device nodes.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace ostravel::testing {

// A UNIX socket bound at p and closed again: the node stays. False when it cannot be made.
inline bool MakeSocket(const std::filesystem::path& p) {
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return bound;
}

// A device node of kind S_IFCHR or S_IFBLK; only root may make one. False when it cannot be made.
inline bool MakeDevice(const std::filesystem::path& p, mode_t kind, dev_t dev) {
  return geteuid() == 0 && mknod(p.c_str(), kind | 0600, dev) == 0;
}

}  // namespace ostravel::testing
