// The process and file-system facilities the system needs: command-line arguments, ending the
// process, standard streams, terminal detection and whole-file operations. Errors read like
// "open /path: no such file or directory" (operation, path, the system's reason) and carry errno.
// A path holding a NUL byte, which the system cannot name, is refused by every operation here
// with "invalid argument" before anything is touched.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/error.h"

namespace ostravel::sys {

// The command line as the process was started; argument 0 is the program path as invoked.
void SetArgs(int argc, char** argv);
void SetArgs(std::vector<std::string> args);
const std::vector<std::string>& Args();

// Ends the process with code at once (no destructors of other threads' objects run).
[[noreturn]] void Exit(int code);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file the process
// opens later takes a standard stream's number (and a write meant for the stream reaches it).
void OpenClosedStandardStreams();

// Notes the descriptors open at this moment as the ones the process was handed by its caller, so
// that a path naming one of them (/dev/fd/N) is honoured and a path naming any other is not (see
// PathWalk). Called once at start, after OpenClosedStandardStreams and before any file is opened;
// until then every descriptor counts as handed over.
void NoteStartDescriptors();

// A reader of standard output or error that goes away makes the writes fail (and the failure is
// handled where the write is made) instead of ending the process.
void IgnoreBrokenPipe();

struct WriteResult {
  size_t n = 0;
  MaybeError err;
};

// A byte sink; one call is one chunk, written in full or failing.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view chunk) = 0;
};

// Writes to a file descriptor in pieces of 64 KiB, retrying short writes and interrupts.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  WriteResult Write(std::string_view chunk) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Swallows everything, reporting every byte written.
class DiscardWriter : public Writer {
 public:
  WriteResult Write(std::string_view chunk) override { return {chunk.size(), std::nullopt}; }
};

// Appends to a string owned by the caller.
class StringWriter : public Writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  WriteResult Write(std::string_view chunk) override {
    out_.append(chunk);
    return {chunk.size(), std::nullopt};
  }

 private:
  std::string& out_;
};

// Writes all of data to fd as FdWriter does; 0 or the errno of the failure.
int WriteFd(int fd, std::string_view data);
// flock(2), waiting through interruptions; 0, or -1 with errno set.
int Flock(int fd, int op);

Writer& Stdout();
Writer& Stderr();
bool IsTerminal(int fd);

// What the system meets on its way along a path, links followed as it follows them: told for a
// writer that must not be led where the path's giver did not mean it to go.
struct PathWalk {
  // From the first sticky directory that the group or others may write (/tmp) on, an element
  // (directory, symbolic link, FIFO or regular file) standing in a directory that the group or
  // others may write belongs neither to this process's user, nor to root, nor to that directory's
  // owner: anyone may have put it there to catch or redirect what is written, so it is not
  // followed, written into, created into or replaced (the kernel's protected_symlinks,
  // protected_fifos and protected_regular at their strictest, over the whole path, whatever they
  // are set to). Elements in a directory that only its owner may write need no questioning: that
  // owner passed, or put them there. For a relative path the way from the root to the working
  // directory counts too, so that it fares as its absolute form does.
  bool stranger = false;
  // A descriptor link of this process (/dev/fd/N, /dev/stdout, /proc/self/fd/N,
  // /proc/thread-self/fd/N, /proc/PID/fd/N) naming a descriptor other than 0, 1 and 2 that it was
  // not handed at start (NoteStartDescriptors): the run's own file (the document, a lock), or none.
  bool own_descriptor = false;
  // The path ends at a link of /proc (/dev/stdout, /dev/fd/N, /proc/self/fd/N): it names an open
  // stream of a process, not a file by its name.
  bool descriptor = false;
};

// Walks path element by element as the system resolves it, up to the first element that is a
// stranger's or an own descriptor, that does not exist, or that cannot be looked at (the system
// then refuses the path itself). One status per element and one read per symbolic link, the way
// to the working directory looked at once per working directory and user: a few system calls for
// an ordinary path.
PathWalk WalkPath(const std::string& path);

struct FileInfo {
  bool is_dir = false;
  mode_t mode = 0;  // permission bits and type, as stat(2) gives them
  off_t size = 0;
  dev_t dev = 0;  // the file's identity, with ino
  ino_t ino = 0;
  // A regular file reached through a descriptor link of /proc (PathWalk::descriptor): the path
  // names an open stream of a process, whatever the file behind it is.
  bool descriptor = false;
  // PathWalk::own_descriptor: nothing is written through the path.
  bool own_descriptor = false;
  // PathWalk::stranger: the path leads through or to an element that someone else may have put
  // there, so nothing is written to it, created or removed along it, or put in its place.
  bool foreign = false;
};

// A character or block device, a pipe, a socket, a file reached through a descriptor link, an own
// descriptor or a foreign path: something that a path leading to it must not lose, so it is never
// removed or replaced by a file (ReplaceFile writes into it or refuses it).
bool LeftAsItStands(const FileInfo& info);

struct StatResult {
  FileInfo info;
  MaybeError err;
};

// True when err is the error of a path that does not exist.
bool IsNotExist(const Error& err);

Result<std::string> ReadFile(const std::string& path);

// A file's whole content, unchanged for as long as it is held, so that what is decoded from it
// may point into it. A regular file is mapped from the file cache instead of being copied; any
// other source is read as ReadFile reads it.
//
// A regular file is read under a shared lock (flock), and a mapped one stays locked for as long as
// it is held: a writer that changes a file where it stands takes the exclusive lock first, so it
// waits until no process reads from the file. A file cut short by a process that takes no lock
// while it is held is not provided for (reading past its new end would end the process).
class FileContent {
 public:
  FileContent();
  ~FileContent();
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;

  std::string_view text() const {
    return map_ != nullptr ? std::string_view(map_, size_) : std::string_view(buffer_);
  }
  // The identity of the file read (device and inode), whatever path led to it.
  dev_t dev() const { return dev_; }
  ino_t ino() const { return ino_; }

 private:
  friend Result<std::shared_ptr<const FileContent>> ReadFileContent(const std::string& path);

  friend void ReleaseContentLocks();

  const char* map_ = nullptr;
  size_t size_ = 0;
  std::string buffer_;
  int lock_fd_ = -1;  // holds the shared lock of a mapped file
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// Reads path as ReadFile does, with the same errors.
Result<std::shared_ptr<const FileContent>> ReadFileContent(const std::string& path);

namespace read_detail {
// A source that reports no size (a pipe, a device) is read up to this many bytes, then refused as
// too large. A document is a file the orchestrator reads back, so only something that never ends
// gets near the bound (256 MiB); tests lower it.
extern size_t maxUnsizedRead;
}  // namespace read_detail

// Drops the shared locks of every content this process holds, for a writer of this process that
// is about to change one of those files where it stands and is done reading them.
void ReleaseContentLocks();
// Status of path, following symbolic links, with what the walk along it meets (WalkPath). Where
// nothing is at path (err set), info still tells the way to it: own_descriptor and foreign.
StatResult Stat(const std::string& path);
// The file that a write through path reaches: path with the symbolic links of its last element
// followed (a link to a file that does not exist yet leads to that name). None after too many
// links. With descriptor given, the walk stops at a descriptor link of /proc and says so there.
std::optional<std::string> FollowLinks(std::string path, bool* descriptor = nullptr);
// Removes a file or an empty directory.
MaybeError Remove(const std::string& path);
// Creates path and every missing parent with mode (less the umask); success when it is a directory.
MaybeError MkdirAll(const std::string& path, mode_t mode);

// "op path: reason" for errnum; a NUL byte of the path is shown as \x00.
Error PathError(std::string_view op, std::string_view path, int errnum);
// The same with a reason of the caller's own, for a refusal that no errno names.
Error PathError(std::string_view op, std::string_view path, std::string_view reason, int errnum);
// The system's reason for errnum as the errors above word it ("no space left on device").
std::string ErrnoReason(int errnum);
// True when path holds a NUL byte, which no system call can be given.
bool HasNul(std::string_view path);

}  // namespace ostravel::sys
