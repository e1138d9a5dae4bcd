#include "sys/os.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "bytes/bytes.h"
#include "sys/memory.h"

namespace ostravel::sys {
namespace {

constexpr size_t kWritePiece = size_t{64} << 10;

// After a write to fd found no room: true once there is some, where fd is non-blocking (its owner
// made the stream so, and a handed descriptor shares that). A blocking descriptor that says so has
// waited already, as long as its owner allows (a socket's send timeout, SO_SNDTIMEO): waiting on
// would outlast that limit, for ever where nobody reads, so the write fails there.
bool WaitedForRoom(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) == 0) return false;
  struct pollfd p {
    fd, POLLOUT, 0
  };
  return ::poll(&p, 1, -1) >= 0 || errno == EINTR;
}

std::vector<std::string>& ArgStore() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

void SetArgs(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 0 ? argc : 0);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  ArgStore() = std::move(args);
}

void SetArgs(std::vector<std::string> args) {
  ArgStore() = std::move(args);
}

const std::vector<std::string>& Args() {
  return ArgStore();
}

void Exit(int code) {
  std::_Exit(code);
}

void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself, those below it being open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

void IgnoreWriteSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

bool HasNul(std::string_view path) {
  return path.find('\0') != std::string_view::npos;
}

Error PathError(std::string_view op, std::string_view path, std::string_view reason, int errnum) {
  std::string msg;
  msg.reserve(op.size() + path.size() + reason.size() + 8);
  msg.append(op).append(" ");
  for (size_t start = 0;;) {
    const size_t nul = path.find('\0', start);
    msg.append(path.substr(start, nul - start));
    if (nul == std::string_view::npos) break;
    msg.append("\\x00");
    start = nul + 1;
  }
  msg.append(": ").append(reason);
  return Error(std::move(msg), errnum);
}

Error PathError(std::string_view op, std::string_view path, int errnum) {
  return PathError(op, path, ErrnoReason(errnum), errnum);
}

std::string ErrnoReason(int errnum) {
  std::string r = std::strerror(errnum);
  // An initial that starts an abbreviation ("EOF") stays as it is.
  if (!r.empty() && !(r.size() > 1 && r[1] >= 'A' && r[1] <= 'Z')) r[0] = bytes::LowerASCII(r[0]);
  return r;
}

WriteResult FdWriter::Write(std::string_view chunk) {
  size_t done = 0;
  while (done < chunk.size()) {
    // Handed to the kernel a piece at a time: the file cache sizes its pages by the write, and one
    // write of tens of megabytes asks for its largest pages, which a busy machine has to assemble
    // by moving memory about; a run then spends more time writing its files than making them.
    const size_t piece = std::min(chunk.size() - done, kWritePiece);
    const ssize_t n = ::write(fd_, chunk.data() + done, piece);
    if (n < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      if ((e == EAGAIN || e == EWOULDBLOCK) && WaitedForRoom(fd_)) continue;
      return {done, Error("write " +
                              std::string(fd_ == 1   ? "/dev/stdout"
                                          : fd_ == 2 ? "/dev/stderr"
                                                     : "fd") +
                              ": " + ErrnoReason(e),
                          e)};
    }
    done += static_cast<size_t>(n);
  }
  return {done, std::nullopt};
}

int WriteFd(int fd, std::string_view data) {
  FdWriter w(fd);
  const WriteResult wr = w.Write(data);
  return wr.err ? wr.err->Code() : 0;
}

int Flock(int fd, int op) {
  int r;
  while ((r = ::flock(fd, op)) != 0 && errno == EINTR) {
  }
  return r;
}

Writer& Stdout() {
  static FdWriter w(1);
  return w;
}

Writer& Stderr() {
  static FdWriter w(2);
  return w;
}

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

bool IsNotExist(const Error& err) {
  return err.Code() == ENOENT;
}

bool LeftAsItStands(const FileInfo& info) {
  return S_ISCHR(info.mode) || S_ISBLK(info.mode) || S_ISFIFO(info.mode) || S_ISSOCK(info.mode);
}

namespace read_detail {
size_t maxUnsizedRead = size_t{256} << 20;
}  // namespace read_detail

namespace {

// A file larger than the machine's memory cannot be held, however it is read.
bool FitsInMemory(off_t size) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return true;
  return static_cast<unsigned long long>(size) <=
         static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page);
}

// Opens path for one of the whole-file reads. Opened without blocking, so that a FIFO nobody
// writes to does not hold the open forever; it then reads as empty. Reads block as usual. A
// regular file is locked shared before its size is taken (see FileContent). Returns -1 after
// storing the error; *sized tells a regular file, whose size is then in st.
int OpenForRead(const std::string& path, struct stat& st, bool* sized, MaybeError& err) {
  if (HasNul(path)) {
    err = PathError("open", path, EINVAL);
    return -1;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    err = PathError("open", path, errno);
    return -1;
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (*sized) {
    (void)Flock(fd, LOCK_SH);  // a file system without locks is read unlocked
    *sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  }
  if (*sized && !FitsInMemory(st.st_size)) {
    ::close(fd);
    err = PathError("read", path, EFBIG);
    return -1;
  }
  return fd;
}

// Reads into [p, p + n) until it is full or fd ends: the bytes read, or -1 with the reason in
// *error.
ssize_t ReadInto(int fd, char* p, size_t n, int* error) {
  size_t got = 0;
  while (got < n) {
    const ssize_t k = ::read(fd, p + got, n - got);
    if (k < 0) {
      if (errno == EINTR) continue;
      *error = errno;
      return -1;
    }
    if (k == 0) break;
    got += static_cast<size_t>(k);
  }
  return static_cast<ssize_t>(got);
}

// A piece of fresh memory that ReadAll reads into, mapped on its own so that its pages go back
// as soon as they have been copied out.
class Piece {
 public:
  explicit Piece(size_t n) : n_(n) {
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    p_ = static_cast<char*>(p);
    if (n >= kLargeBuffer) AdviseHugePages(p_, n);
  }
  Piece(Piece&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)), held_(std::exchange(o.held_, 0)) {}
  Piece& operator=(Piece&&) = delete;
  ~Piece() { Release(); }

  char* data() { return p_; }
  size_t size() const { return n_; }
  void set_held(size_t n) { held_ = n; }

  // Appends the bytes held to s, a step at a time, each step's pages unmapped once copied: s grows
  // while the piece shrinks, so the two together hold no more than the text and one step.
  void MoveTo(std::string& s) {
    constexpr size_t kStep = size_t{2} << 20;  // a whole number of pages
    while (held_ > kStep) {
      s.append(p_, kStep);
      ::munmap(p_, kStep);
      p_ += kStep;
      n_ -= kStep;
      held_ -= kStep;
    }
    s.append(p_, held_);
    Release();
  }

 private:
  void Release() {
    if (n_ > 0) ::munmap(p_, n_);
    n_ = 0;
    held_ = 0;
  }

  char* p_ = nullptr;
  size_t n_ = 0;
  size_t held_ = 0;
};

// Reads fd to its end into data (emptied on an error).
//
// The room doubles whenever it is full, and a source that cannot be sized is refused when it fills
// the room at or past the bound. The room is a list of pieces, each as large as all before it,
// rather than one string doubled in place: that string would zero-fill its new half and copy the
// old one into it at every doubling, each byte passing through fresh memory up to three times, so
// that a device that never ends took seconds to reach the bound, and many more under the
// sanitizers or on a busy machine. A piece is written only by the read; the pieces are joined
// once, when the source has ended.
MaybeError ReadAll(int fd, const std::string& path, bool sized, off_t size, std::string& data) {
  MaybeError err;
  // One read for a regular file: a byte more than its size, so the end shows without a second piece.
  const size_t first = sized ? static_cast<size_t>(size) + 1 : 65536;
  std::vector<Piece> more;
  size_t used = 0;
  try {
    // Every byte up to first is read over, so the buffer need not be cleared first.
    data = TakeBufferToOverwrite(first);
    data.resize(first);
    size_t room = first;
    int error = 0;
    for (ssize_t n = ReadInto(fd, data.data(), first, &error); n >= 0;) {
      used += static_cast<size_t>(n);
      if (used < room) break;  // the source has ended
      if (!sized && used >= read_detail::maxUnsizedRead) {
        err = PathError("read", path, EFBIG);
        break;
      }
      if (room > SIZE_MAX / 2) throw std::length_error("read");
      Piece& piece = more.emplace_back(room);
      n = ReadInto(fd, piece.data(), piece.size(), &error);
      if (n > 0) piece.set_held(static_cast<size_t>(n));
      room *= 2;
    }
    if (error != 0) err = PathError("read", path, error);
    if (!err && more.empty()) {
      data.resize(used);
    } else if (!err) {
      ReserveLarge(data, used);
      for (Piece& piece : more) piece.MoveTo(data);
    }
  } catch (const std::bad_alloc&) {
    err = PathError("read", path, ENOMEM);
  } catch (const std::length_error&) {
    err = PathError("read", path, ENOMEM);
  }
  if (err) std::string().swap(data);
  return err;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  Result<std::string> res;
  struct stat st;
  bool sized = false;
  const int fd = OpenForRead(path, st, &sized, res.err);
  if (fd < 0) return res;
  res.err = ReadAll(fd, path, sized, st.st_size, res.value);
  ::close(fd);
  return res;
}

namespace {

// Every content alive in this process, for ReleaseContentLocks.
std::vector<FileContent*>& LiveContents() {
  // Never destroyed: contents kept in static storage go after it at exit.
  static auto* live = new std::vector<FileContent*>;
  return *live;
}

}  // namespace

FileContent::FileContent() {
  LiveContents().push_back(this);
}

FileContent::~FileContent() {
  if (map_ != nullptr) ::munmap(const_cast<char*>(map_), size_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  auto& live = LiveContents();
  live.erase(std::find(live.begin(), live.end(), this));
}

void ReleaseContentLocks() {
  for (FileContent* c : LiveContents()) {
    if (c->lock_fd_ < 0) continue;
    // Unlocked explicitly: the mapping keeps the open file, and with it the lock, past the close.
    ::flock(c->lock_fd_, LOCK_UN);
    ::close(c->lock_fd_);
    c->lock_fd_ = -1;
  }
}

Result<std::shared_ptr<const FileContent>> ReadFileContent(const std::string& path) {
  Result<std::shared_ptr<const FileContent>> res;
  struct stat st {};
  bool sized = false;
  const int fd = OpenForRead(path, st, &sized, res.err);
  if (fd < 0) return res;
  auto content = std::make_shared<FileContent>();
  content->dev_ = st.st_dev;
  content->ino_ = st.st_ino;
  // Mapped with its pages entered at once: one call instead of a fault per page on first reading.
  // A file that reports no size (some system files) is read instead, as is one that cannot be
  // mapped.
  if (sized && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p != MAP_FAILED) {
      content->map_ = static_cast<const char*>(p);
      content->size_ = static_cast<size_t>(st.st_size);
    }
  }
  if (content->map_ == nullptr) {
    res.err = ReadAll(fd, path, sized, st.st_size, content->buffer_);
    ::close(fd);
  } else {
    content->lock_fd_ = fd;  // the mapping is read from until the content goes
  }
  if (!res.err) res.value = std::move(content);
  return res;
}

StatResult Stat(const std::string& path) {
  StatResult res;
  struct stat st;
  if (HasNul(path)) {
    res.err = PathError("stat", path, EINVAL);
    return res;
  }
  if (::stat(path.c_str(), &st) != 0) {
    res.err = PathError("stat", path, errno);
    return res;
  }
  res.info = FileInfoOf(st);
  return res;
}

FileInfo FileInfoOf(const struct stat& st) {
  FileInfo info;
  info.is_dir = S_ISDIR(st.st_mode);
  info.mode = st.st_mode;
  info.size = st.st_size;
  info.dev = st.st_dev;
  info.ino = st.st_ino;
  return info;
}

MaybeError Remove(const std::string& path) {
  if (HasNul(path)) return PathError("remove", path, EINVAL);
  if (::unlink(path.c_str()) == 0) return std::nullopt;
  const int e1 = errno;
  if (::rmdir(path.c_str()) == 0) return std::nullopt;
  const int e2 = errno;
  // Both failed: the reason that fits what is there. ENOTDIR from rmdir means it is a file.
  return PathError("remove", path, e2 == ENOTDIR ? e1 : e2);
}

MaybeError MkdirAll(const std::string& path, mode_t mode) {
  if (HasNul(path)) return PathError("mkdir", path, EINVAL);
  // Only whether a directory is there counts here, not the way to it.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return PathError("mkdir", path, ENOTDIR);
  }
  // Make the parent first (everything before the last run of separators).
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    size_t pend = slash;
    while (pend > 1 && path[pend - 1] == '/') --pend;
    if (MaybeError err = MkdirAll(path.substr(0, pend), mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int e = errno;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return PathError("mkdir", path, e);
  }
  return std::nullopt;
}

}  // namespace ostravel::sys
