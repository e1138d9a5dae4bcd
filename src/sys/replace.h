// Writing a whole file at a path where one may already be: the one home of every write that puts
// a file in place of another, for the reports and for the state document alike. What differs
// between them is the ReplacePolicy that the caller hands in; the steps are all here.
//
// A path is either a place for a new file (a report) or names a file to be rewritten, which must
// stay that file in all but its content (the document: ReplacePolicy::keep_identity). What the
// path leads to decides:
//
// - Refused, nothing touched, one error: a NUL byte in the path ("open PATH: invalid argument").
//   For a new file: what the path policy refuses (JudgeNewFile in sys/path_policy.h: a descriptor
//   of the run's own, the state document, a plant, a walk that cannot finish), a socket ("open
//   PATH: is a socket") and a block device ("open PATH: is a block device"), unless reached
//   through a descriptor that the process was handed. For a file to rewrite: a pipe or socket
//   without a name, reached through a descriptor link such as /dev/stdin ("open PATH: is an
//   unnamed pipe" / "... socket").
// - Written into as it stands: a character device or a FIFO, and for a file to rewrite any device;
//   for a new file at once (a FIFO nobody reads fails: "open PATH: no such device or address"),
//   for a file to rewrite once a reader is there. A new file's FIFO or device is opened in the
//   folder where it was judged, without following, and refused ("open PATH: permission denied")
//   unless it is what was judged (NewFilePlace::OpenJudged). For a new file, a descriptor link of
//   /proc (/dev/stdout, /dev/fd/N, /proc/self/fd/N) to a descriptor that the process was handed:
//   that is an open stream, written through a copy of that descriptor, whatever is behind it (a
//   pipe or socket that another user made, a terminal, a file: after what it holds, however it
//   was opened); a handed descriptor open only for reading, and another process's, are opened
//   through their link instead, a regular file then written after what it holds (through this
//   process's own standard output or error when it is one).
// - Replaced: anything else (nothing there, a regular file, a symbolic link). A new file replaces
//   the path itself, a symbolic link included, in the folder that was judged to hold its name; a
//   file to rewrite is the one the links lead to, and a descriptor link leads to its file's name
//   when that name still names the same file. The bytes go into a new file in the target's
//   directory, mode 0600 until complete, which then gets its mode and is renamed over the target:
//   the target holds the old content or the new one, never a part, and a reader of the old file
//   keeps reading it.
// - Written in place (same inode, rewritten from its first byte), for a file to rewrite only,
//   where no replacement can be made or none would be the same file: the directory refuses a new
//   file (permission, read-only, append-only or immutable) while the file may be written; the
//   rename is refused (a file mounted on its own, a link across file systems); the new file
//   cannot take the old one's mode, owner and group, or ACL; the file has no name (a descriptor
//   link to a deleted file). A file known to be there is opened as it is, never with a request
//   to create it (which protected_regular refuses for another user's file in a sticky directory).
//   The writer waits for the file's exclusive lock (see FileContent) and takes the file's length
//   under it. Before the first byte it refuses, leaving the file as it was: a text longer than
//   the file-size limit (RLIMIT_FSIZE: "write PATH: file too large"); on a copy-on-write file
//   system (btrfs, ZFS, bcachefs, nilfs2), where every block written needs a new one, a text
//   longer than the free space ("write PATH: no space left on device"); elsewhere a text for
//   which the file system can reserve no room (the same); and a file it may not read back
//   ("open PATH: permission denied"), since it keeps the whole old text to put back. The new
//   text is written over the old from the first byte and made durable (fdatasync, where a
//   network file system reports what its server refused); only then is the file cut to a
//   shorter text's length, and the cut synced in turn. Until that cut the old tail stays where
//   it was, so that undoing the likeliest failure, the sync's, needs no new room for the tail;
//   the whole old text is kept all the same, for a cut, or its sync, that fails. Every
//   catchable signal is held pending from the first byte until the new text, at its length, is
//   on the disk. A rewrite that fails at any step after its first byte (no room after all, a
//   quota, an I/O error, in the write, a sync or the cut) is undone: the file is set back to its
//   old length, every old byte that a step overwrote or cut off is written back, that is synced
//   (fsync), and the first failure is reported ("write PATH: REASON"). The file then holds the
//   old text or the new one, unless the process is killed outright (SIGKILL, power loss) or the
//   writing back fails as well, which the error says ("write PATH: REASON; writing the old text
//   back failed too (REASON): the file holds parts of both").
//
// A file to rewrite must be writable by the process where it exists (else "open PATH: permission
// denied", nothing touched), and its replacement takes over, before the rename, everything that
// decides who may use it: owner and group, mode with the set-id bits, and the POSIX ACL (an
// inherited one is removed where the old file had none); then the other extended attributes that
// the process may set (user.*, security.*, trusted.*), each left behind without failing where it
// cannot be set. A new file gets the policy's mode less the umask, nothing of an earlier file.
//
// New files: named "." + the target's name + ".tmp-" + the writer's process id + "-" + eight hex
// digits (a long target name shortened and a hash of it put in; TempPrefix), made without a name
// (O_TMPFILE) where the file system can and named just before the rename, so that a killed writer
// mostly leaves nothing. None is made in a directory that lets no name be removed or renamed
// (append-only or immutable, chattr +a / +i): it could never go again ("open PATH: operation not
// permitted"; a file to rewrite is written in place). A writer that lives to the end leaves no
// new file behind. A writer holds an exclusive lock (flock) on its new file from before the
// file has a name (right after it is made, where it is named from the start) until after the
// rename or removal. Before writing, it removes the target's new files left by writers that are
// gone: names its own naming could have made for that target, whose lock is free and that were
// last written more than kStaleAge before its own new file was made (the file system's clock, so
// the hosts sharing it need not agree), never a file that this process has written. Process ids
// in the names decide nothing: a writer in another pid namespace or on another host is seen by
// its lock alone.
//
// Signals: RemoveTempFileOnSignals makes SIGINT, SIGTERM and SIGHUP remove the new file being
// written and then end the process by the same signal; a signal held during an in-place write acts
// once that write is over. With SIGXFSZ ignored (IgnoreWriteSignals), the file-size limit shows as
// the write's error, "write PATH: file too large".
//
// Errors name the failing operation and the path as given: "open PATH: reason", "write PATH:
// reason", and "chmod", "close" or "rename" for the last steps of a replacement.
//
// Must never: remove or replace anything but the target and stale new files of the target's own
// naming; leave a file readable or writable by anyone who could not read or write it before.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "sys/path_policy.h"
#include "text/error.h"

namespace ostravel::sys {

// The caller's choices; see the top of this file for what each one changes.
struct ReplacePolicy {
  // The mode of a new file where there was none (less the umask).
  mode_t mode = 0644;
  // The path names a file to rewrite, which stays that file in all but its content; else it is
  // a place for a new file.
  bool keep_identity = false;
};

// Makes path hold exactly data, as the policy says. A new file's path is judged first
// (JudgeNewFile), and written as WriteNewFile writes it.
[[nodiscard]] MaybeError ReplaceFile(const std::string& path, std::string_view data,
                                     const ReplacePolicy& policy);

// Puts a new file holding data (mode less the umask where one is made) at the place that was
// judged, as the top of this file says for a new file: through a handed descriptor, into the FIFO,
// device or stream that was judged, or as a new file in the judged folder renamed over the name.
// Folders still to be made are reached, not made ("open PATH: no such file or directory").
[[nodiscard]] MaybeError WriteNewFile(NewFilePlace& place, std::string_view data, mode_t mode);

// How long a new file whose lock is free may go unwritten before another writer takes it for
// stale. Its lock covers a new file's whole life but for the moment between making a named file
// and locking it, a few system calls long; ten minutes covers a writer stopped or its container
// paused in that moment, and a killed writer's file still goes within the hour's work.
inline constexpr std::chrono::seconds kStaleAge{600};

// The process's file-creation mask.
mode_t CurrentUmask();

// On SIGINT, SIGTERM or SIGHUP, removes the new file being written, then ends the process by the
// same signal. A signal that the process was started ignoring stays ignored.
void RemoveTempFileOnSignals();

// The new file that is to replace a target. One is written at a time in a process (the signal
// handler of RemoveTempFileOnSignals knows of one).
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() { Drop(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Makes a new, empty file with mode 0600 in the directory of target, open for writing and
  // locked, then removes the target's stale new files. Returns 0 or the errno of the failure;
  // EISDIR when target names no file (it ends in "/", "." or ".."), EPERM, with nothing made,
  // when the directory is append-only or immutable.
  [[nodiscard]] int Create(const std::string& target);
  // The same in the folder open as dir_fd (O_PATH will do) for the target name there.
  [[nodiscard]] int CreateIn(int dir_fd, const std::string& name);
  int fd() const { return fd_; }
  // Gives the file mode (which chmod takes as it is: no umask) and renames it over the target.
  // Returns 0, or the errno of the failure with the failing operation in *step ("chmod", "open"
  // when it could not be named, "close" or "rename"); the new file is then gone and the target as
  // it was.
  [[nodiscard]] int Commit(mode_t mode, const char** step);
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

namespace replace_detail {

// What the names of the new files of a target named base start with, fitting with the rest of the
// name in name_max bytes: "." + base + ".tmp-", or, for a long base, its first bytes (whole UTF-8
// characters), "~" and sixteen hex digits of a hash of the whole base in its place.
std::string TempPrefix(std::string_view base, size_t name_max);

// False makes every new file named from the start, as on a file system without O_TMPFILE.
extern bool allowUnnamed;

// The steps of a replacement that touch the disk, replaceable so that tests can make them fail.
// Each returns 0 or the errno of its failure.
struct Steps {
  // Makes the new file beside target (TempFile::Create).
  std::function<int(TempFile& tmp, const std::string& target)> create;
  // Writes all of data to fd from its offset, for a new file, for a write in place and for
  // writing the old bytes back after a write in place that failed.
  std::function<int(int fd, std::string_view data)> write;
  // Makes a write in place durable (fdatasync) before the old bytes are let go: the new text, then
  // its cut.
  std::function<int(int fd)> sync;
  // Cuts a file written in place to the length of a shorter new text, once that text is durable.
  std::function<int(int fd, off_t length)> cut;
  // Gives the new file its mode and puts it in the target's place (TempFile::Commit).
  std::function<int(TempFile& tmp, mode_t mode, const char** step)> commit;
};
extern Steps steps;

}  // namespace replace_detail
}  // namespace ostravel::sys
