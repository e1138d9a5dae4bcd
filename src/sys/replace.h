// Replacing a file as a whole. The new content goes into a new file in the target's own directory,
// readable and writable by the owner only, which gets its final mode once complete and is then
// renamed over the target: the target holds the old content or the new one, never a part, and a
// process that still reads the old file keeps reading it unchanged.
//
// The new file is made without a name where the file system can (O_TMPFILE) and named only just
// before the rename, so a process killed while writing leaves nothing behind; elsewhere it is
// named from the start. A name is "." + the target's name + ".tmp-" + the writer's process id +
// "-" + eight hex digits, the target's name shortened where the whole would not fit the file
// system's limit. The writer holds an exclusive lock (flock) on its file. A new file of a target
// whose writer is gone (its process no longer exists and nobody holds the lock) is removed when
// the next file for the same target is made; a file whose writer may still run is never touched.
//
// Must never: remove or replace anything but the target's own new files and, through the rename,
// the target itself.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "text/error.h"

namespace ostravel::sys {

// The process's file-creation mask.
mode_t CurrentUmask();

// The new file that is to replace a target. One is written at a time in a process (the signal
// handler of RemoveTempFileOnSignals knows of one).
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { Drop(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Makes a new, empty file with mode 0600 in the directory of target, open for writing and
  // locked, after removing the target's new files whose writers are gone. Returns 0 or the errno
  // of the failure; EISDIR when target names no file (it ends in "/", "." or "..").
  int Create(const std::string& target);
  int fd() const { return fd_; }
  // Gives the file mode (which chmod takes as it is: no umask), closes it and renames it over the
  // target. Returns 0, or the errno of the failure with the failing operation in *step ("chmod",
  // "open" when it could not be named, "close" or "rename"); the new file is then gone and the
  // target as it was.
  int Commit(mode_t mode, const char** step);
  // Removes the new file; the target stays as it was.
  void Drop();

 private:
  int Link();
  void RemoveStale();

  int dir_fd_ = -1;
  int fd_ = -1;
  bool named_ = false;  // the new file has a name in the directory
  std::string base_;    // the target's name in its directory
  std::string prefix_;  // what the names of the target's new files start with
  std::string name_;    // the new file's name, once it has one
};

// Makes path hold exactly data. What path leads to decides how:
// - a character device or a pipe (/dev/null, a FIFO) is written into as it stands; a FIFO that
//   nobody reads fails at once ("no such device or address") instead of waiting;
// - a file reached through a descriptor link (/dev/stdout of a run whose output goes to a file)
//   gets data after what it holds, through this process's own stream when it is one;
// - a socket or a block device is refused ("open PATH: is a socket", "... is a block device");
// - anything else (nothing, a regular file, a symbolic link leading to nothing) is replaced by a
//   new file with mode less the umask, through TempFile.
// Errors name the operation and path as given: "open PATH: reason", "write PATH: reason", ...
MaybeError ReplaceFile(const std::string& path, std::string_view data, mode_t mode);

// On SIGINT, SIGTERM or SIGHUP, removes the new file being written, then ends the process by the
// same signal. A signal that the process was started ignoring stays ignored.
void RemoveTempFileOnSignals();

namespace replace_detail {

// What the names of the new files of a target named base start with, fitting with the rest of the
// name in name_max bytes: "." + base + ".tmp-", or, for a long base, its first bytes (whole UTF-8
// characters), "~" and sixteen hex digits of a hash of the whole base in its place.
std::string TempPrefix(std::string_view base, size_t name_max);

// False makes every new file named from the start, as on a file system without O_TMPFILE.
extern bool allowUnnamed;

}  // namespace replace_detail
}  // namespace ostravel::sys
