// A folder's inode flags (chattr +a, +i) for tests of folders that let no name be removed or
// renamed. Giving them takes root and a file system that keeps them.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace ostravel::testing {

// Adds flags (FS_APPEND_FL, FS_IMMUTABLE_FL) to a folder's own and takes them back with the
// object, so that the folder can then be removed; set() is false, with the reason in why(), where
// they cannot be given.
class FolderFlags {
 public:
  FolderFlags(const std::filesystem::path& dir, int flags)
      : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &before_) == 0) {
      int now = before_ | flags;
      set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &now) == 0;
    }
    if (!set_) why_ = std::strerror(errno);
  }
  ~FolderFlags() {
    if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &before_);
    if (fd_ >= 0) ::close(fd_);
  }
  FolderFlags(const FolderFlags&) = delete;
  FolderFlags& operator=(const FolderFlags&) = delete;

  bool set() const { return set_; }
  const std::string& why() const { return why_; }

 private:
  int fd_;
  int before_ = 0;
  bool set_ = false;
  std::string why_;
};

}  // namespace ostravel::testing
