#include "sys/os.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "bytes/bytes.h"
#include "sys/memory.h"
#include "text/path.h"
#include "text/split.h"

namespace ostravel::sys {
namespace {

constexpr size_t kWritePiece = size_t{64} << 10;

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

namespace {

// The descriptors beyond 0, 1 and 2 that the process was started with, in order.
struct StartDescriptors {
  bool noted = false;
  std::vector<int> fds;
};

StartDescriptors& Handed() {
  static auto* handed = new StartDescriptors;
  return *handed;
}

bool HandedOver(int fd) {
  const StartDescriptors& h = Handed();
  return fd <= 2 || !h.noted || std::binary_search(h.fds.begin(), h.fds.end(), fd);
}

// name as /proc writes a descriptor number (digits, no leading zero), or -1.
int DescriptorNumber(std::string_view name) {
  if (name.empty() || name.size() > 9 || (name[0] == '0' && name.size() > 1)) return -1;
  int n = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

void NoteStartDescriptors() {
  StartDescriptors& h = Handed();
  h.fds.clear();
  DIR* dir = ::opendir("/proc/self/fd");
  // Without /proc no path names a descriptor, and nothing needs telling apart.
  h.noted = dir != nullptr;
  if (dir == nullptr) return;
  while (const struct dirent* e = ::readdir(dir)) {
    const int fd = DescriptorNumber(e->d_name);
    if (fd > 2 && fd != ::dirfd(dir)) h.fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(h.fds.begin(), h.fds.end());
}

void IgnoreBrokenPipe() {
  ::signal(SIGPIPE, SIG_IGN);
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
      if (errno == EINTR) continue;
      const int e = errno;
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
  return S_ISCHR(info.mode) || S_ISBLK(info.mode) || S_ISFIFO(info.mode) || S_ISSOCK(info.mode) ||
         info.descriptor || info.own_descriptor || info.foreign;
}

namespace {

constexpr int kMaxLinks = 40;  // as the system follows them

bool OthersMayWrite(const struct stat& dir) {
  return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Others may add names here, and only a name's owner or the directory's may remove or rename it.
bool SharedSticky(const struct stat& dir) {
  return (dir.st_mode & S_ISVTX) != 0 && OthersMayWrite(dir);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool OnProc(const std::string& dir) {
  struct statfs fs;
  return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// dir is this process's table of descriptors in /proc, by whatever way it was reached.
bool OwnDescriptorTable(const struct stat& dir) {
  struct stat t;
  return (::stat("/proc/self/fd", &t) == 0 && SameFile(dir, t)) ||
         (::stat("/proc/thread-self/fd", &t) == 0 && SameFile(dir, t));
}

// Pushes the elements of p on a stack of elements still to walk, the first on top.
void PushElements(std::string_view p, std::vector<std::string>& todo) {
  const std::vector<std::string_view> parts = text::Split(p, '/');
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
    if (!part->empty()) todo.emplace_back(*part);
  }
}

// Where a walk stands: a directory, named by the way so far with every ordinary link already
// replaced by its text, so that the system resolves ".." after it as it would along the path.
struct Way {
  std::string at;
  struct stat dir {};        // its status
  std::vector<bool> shared;  // per directory of the way from its start: sticky and shared
  int links = 0;
};

// Walks the elements on todo from way, telling in walk what it meets. False when it stopped
// before the last element: at a finding, at a file, or where the system would refuse to go on.
bool Follow(Way& way, std::vector<std::string>& todo, PathWalk& walk) {
  uid_t me = 0;
  bool know_me = false;
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    std::string next;
    next.reserve(way.at.size() + 1 + name.size());
    if (way.at != "/") next.append(way.at);
    next.push_back('/');
    next.append(name);
    if (name == "..") {
      if (::stat(next.c_str(), &way.dir) != 0) return false;
      way.at = std::move(next);
      if (way.shared.size() > 1) way.shared.pop_back();
      way.shared.back() = SharedSticky(way.dir);
      continue;
    }
    const int fd = DescriptorNumber(name);
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      // A number missing from this process's table names no descriptor it was handed either.
      walk.own_descriptor = fd >= 0 && !HandedOver(fd) && OnProc(way.at) && OwnDescriptorTable(way.dir);
      return false;
    }
    if (OthersMayWrite(way.dir) &&
        std::find(way.shared.begin(), way.shared.end(), true) != way.shared.end() &&
        (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode)) &&
        st.st_uid != 0 && st.st_uid != way.dir.st_uid) {
      if (!know_me) me = ::geteuid();
      know_me = true;
      if (st.st_uid != me) {
        walk.stranger = true;
        return false;
      }
    }
    if (S_ISLNK(st.st_mode) && OnProc(way.at)) {
      // A link of /proc stands for something a process holds, which only the system can follow.
      if (fd >= 0 && !HandedOver(fd) && OwnDescriptorTable(way.dir)) {
        walk.own_descriptor = true;
        return false;
      }
      if (todo.empty()) {
        walk.descriptor = true;
        return true;
      }
      if (::stat(next.c_str(), &way.dir) != 0 || !S_ISDIR(way.dir.st_mode)) return false;
      way.at = std::move(next);
      way.shared.push_back(SharedSticky(way.dir));
    } else if (S_ISLNK(st.st_mode)) {
      if (++way.links > kMaxLinks) return false;
      std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : PATH_MAX, '\0');
      const ssize_t n = ::readlink(next.c_str(), link.data(), link.size());
      if (n <= 0 || static_cast<size_t>(n) >= link.size()) return false;  // changed under us
      link.resize(static_cast<size_t>(n));
      if (link.front() == '/') {
        way.at.assign(1, '/');
        if (::stat("/", &way.dir) != 0) return false;
        way.shared.assign(1, SharedSticky(way.dir));
      }
      PushElements(link, todo);
    } else if (S_ISDIR(st.st_mode)) {
      way.at = std::move(next);
      way.dir = st;
      way.shared.push_back(SharedSticky(way.dir));
    } else {
      return todo.empty();  // a file: the way ends here
    }
  }
  return true;
}

// The way from the root to the working directory, looked at once for each working directory: a
// relative path fares as its absolute form does, but the directories above the working directory
// need not be looked at again for every path. Having passed, they change only by the hands of
// their owners, whom the look vetted.
struct CwdWay {
  bool known = false;
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t user = 0;  // whom the look was for
  bool stranger = false;
  std::vector<bool> shared;  // as Way::shared, the working directory last
};

const CwdWay& WayToCwd(const struct stat& cwd) {
  static auto* known = new CwdWay;
  CwdWay& c = *known;
  const uid_t me = ::geteuid();
  if (c.known && c.dev == cwd.st_dev && c.ino == cwd.st_ino && c.user == me) return c;
  c = CwdWay();
  c.known = true;
  c.dev = cwd.st_dev;
  c.ino = cwd.st_ino;
  c.user = me;
  char name[PATH_MAX];
  Way way;
  way.at.assign(1, '/');
  if (::getcwd(name, sizeof name) != nullptr && name[0] == '/' && ::stat("/", &way.dir) == 0) {
    way.shared.assign(1, SharedSticky(way.dir));
    std::vector<std::string> todo;
    PushElements(name, todo);
    PathWalk walk;
    if (Follow(way, todo, walk) && SameFile(way.dir, cwd)) {
      c.shared = std::move(way.shared);
      return c;
    }
    c.stranger = walk.stranger;
  }
  // No way from the root (a working directory outside it, or gone): it stands alone.
  c.shared.assign(1, SharedSticky(cwd));
  return c;
}

}  // namespace

PathWalk WalkPath(const std::string& path) {
  PathWalk walk;
  if (path.empty() || HasNul(path)) return walk;
  Way way;
  way.at.assign(1, path.front() == '/' ? '/' : '.');
  if (::stat(way.at.c_str(), &way.dir) != 0) return walk;
  if (way.at == "/") {
    way.shared.assign(1, SharedSticky(way.dir));
  } else {
    const CwdWay& cwd = WayToCwd(way.dir);
    if (cwd.stranger) {
      walk.stranger = true;
      return walk;
    }
    way.shared = cwd.shared;
    way.shared.back() = SharedSticky(way.dir);
  }
  std::vector<std::string> todo;
  PushElements(path, todo);
  (void)Follow(way, todo, walk);
  return walk;
}

std::optional<std::string> FollowLinks(std::string path, bool* descriptor) {
  if (descriptor != nullptr) *descriptor = false;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    // A link on /proc's file system stands for an open file of a process, not for a name.
    const text::PathParts parts = text::SplitPath(path);
    if (descriptor != nullptr && OnProc(parts.DirToOpen())) {
      *descriptor = true;
      return path;
    }
    std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<size_t>(n) >= link.size()) return std::nullopt;  // changed under us
    link.resize(static_cast<size_t>(n));
    path = link.front() == '/' ? link : std::string(parts.dir) + link;
  }
  return std::nullopt;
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

// Reads fd to its end into data (emptied on an error).
MaybeError ReadAll(int fd, const std::string& path, bool sized, off_t size, std::string& data) {
  MaybeError err;
  // One read for a regular file: a byte more than its size, so the end shows without a second buffer.
  const size_t want = sized ? static_cast<size_t>(size) + 1 : 65536;
  size_t used = 0;
  try {
    // Every byte up to want is read over, so the buffer need not be cleared first.
    data = TakeBufferToOverwrite(want);
    data.resize(want);
    for (;;) {
      if (used == data.size()) {
        if (!sized && used >= read_detail::maxUnsizedRead) {
          err = PathError("read", path, EFBIG);
          break;
        }
        data.resize(data.size() * 2);
      }
      const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = PathError("read", path, errno);
        break;
      }
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    err = PathError("read", path, ENOMEM);
  } catch (const std::length_error&) {
    err = PathError("read", path, ENOMEM);
  }
  if (err) {
    std::string().swap(data);
  } else {
    data.resize(used);
  }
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
  const bool found = ::stat(path.c_str(), &st) == 0;
  if (!found) res.err = PathError("stat", path, errno);
  // The way counts also where nothing is there yet: a file made there would take it.
  const PathWalk walk = WalkPath(path);
  res.info.own_descriptor = walk.own_descriptor;
  res.info.foreign = walk.stranger;
  if (!found) return res;
  res.info.is_dir = S_ISDIR(st.st_mode);
  res.info.mode = st.st_mode;
  res.info.size = st.st_size;
  res.info.dev = st.st_dev;
  res.info.ino = st.st_ino;
  res.info.descriptor = walk.descriptor && S_ISREG(st.st_mode);
  return res;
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
