// The process and file-system facilities the system needs: command-line arguments, ending the
// process, standard streams, terminal detection and whole-file operations. Errors read like
// "open /path: no such file or directory" (operation, path, the system's reason) and carry errno.
// A path holding a NUL byte, which the system cannot name, is refused by every operation here
// with "invalid argument" before anything is touched.
#pragma once

#include <sys/stat.h>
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

// A reader of standard output or error that goes away (SIGPIPE) and a write past the file-size
// limit (SIGXFSZ, ulimit -f) make the write fail, with EPIPE or EFBIG, instead of ending the
// process: the failure is handled where the write is made, for the log as for every file.
void IgnoreWriteSignals();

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

// Writes to a file descriptor in pieces of 64 KiB, retrying short writes and interrupts, and
// waiting for room where the descriptor is non-blocking (O_NONBLOCK). On a blocking one, a write
// that finds no room (EAGAIN: a socket's send timeout ran out) fails as any other.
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

struct FileInfo {
  bool is_dir = false;
  mode_t mode = 0;  // permission bits and type, as stat(2) gives them
  off_t size = 0;
  dev_t dev = 0;  // the file's identity, with ino
  ino_t ino = 0;
};

// A character or block device, a pipe or a socket: something that a path leading to it must not
// lose, so it is never removed or replaced by a file (ReplaceFile writes into it or refuses it).
bool LeftAsItStands(const FileInfo& info);

struct StatResult {
  FileInfo info;
  MaybeError err;
};

// What FileInfo keeps of a status that stat(2) gave.
FileInfo FileInfoOf(const struct stat& st);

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
// Status of path, following symbolic links.
StatResult Stat(const std::string& path);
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
