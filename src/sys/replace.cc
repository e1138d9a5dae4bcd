#include "sys/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bytes/bytes.h"
#include "sys/os.h"

namespace ostravel::sys {

namespace replace_detail {
bool allowUnnamed = true;
}  // namespace replace_detail

mode_t CurrentUmask() {
  // Reading the mask means setting it; the process has one thread.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

namespace {

// "-" + the process id + "-" + eight hex digits: the most a name holds after its prefix.
constexpr size_t kSuffixMax = 1 + 10 + 1 + 8;
// "~" + sixteen hex digits standing for the part of a long target name that is cut off.
constexpr size_t kHashLength = 1 + 16;
// Target names up to this long fit every file system's name limit with the rest of the name, so
// the limit is only asked for longer ones.
constexpr size_t kShortName = 100;

// The new file being written, for the signal handler: its directory and name. Set only while the
// name exists (or is about to), cleared before the directory is closed.
volatile sig_atomic_t tracking = 0;
int trackedDir = -1;
char trackedName[NAME_MAX + 1];

void Track(int dir_fd, const std::string& name) {
  tracking = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (name.size() >= sizeof trackedName) return;
  std::memcpy(trackedName, name.c_str(), name.size() + 1);
  trackedDir = dir_fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tracking = 1;
}

void Untrack() {
  tracking = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

extern "C" void RemoveTrackedAndEnd(int sig) {
  if (tracking) ::unlinkat(trackedDir, trackedName, 0);
  // The handler was reset to the default on entry; the signal, blocked until the handler returns,
  // then ends the process.
  ::raise(sig);
}

uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

void AppendHex(std::string& out, uint64_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out.push_back(bytes::kHexDigits[(v >> shift) & 0xf]);
}

// The part of a name after its prefix: the process id and a number unlikely to be taken.
std::string NameSuffix() {
  static uint64_t state = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          (static_cast<uint64_t>(::getpid()) << 32);
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);  // splitmix64
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  std::string s = std::to_string(::getpid());
  s.push_back('-');
  AppendHex(s, z, 8);
  return s;
}

// The process id that a name after prefix carries, or 0 when the rest is not of this naming.
pid_t WriterOf(std::string_view rest) {
  size_t i = 0;
  long long pid = 0;
  while (i < rest.size() && i < 10 && rest[i] >= '0' && rest[i] <= '9') pid = pid * 10 + (rest[i++] - '0');
  if (i == 0 || i >= rest.size() || rest[i] != '-' || rest.size() - i - 1 != 8) return 0;
  for (const char c : rest.substr(i + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

// True when no process of that id exists (as far as this process can see).
bool Gone(pid_t pid) {
  return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Files made without a name are named through /proc where the system does not let the owner name
// them directly; without /proc they are named from the start.
bool CanNameUnnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// The standard stream (1 or 2) that is open on the same file as st, or -1.
int StandardStreamOf(const struct stat& st) {
  for (const int fd : {1, 2}) {
    struct stat s;
    if (::fstat(fd, &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino) return fd;
  }
  return -1;
}

// Writes data into the device, pipe or open stream that path leads to, as it stands. Returns
// false, having written nothing, when path no longer leads to one (it changed since it was looked
// at).
bool WriteInto(const std::string& path, bool descriptor, std::string_view data, MaybeError& err) {
  // Without blocking, so that a FIFO with no reader fails instead of waiting for one.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    err = PathError("open", path, errno);
    return true;
  }
  struct stat st;
  const bool stream = ::fstat(fd, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
  if (!stream && !(descriptor && S_ISREG(st.st_mode))) {
    ::close(fd);
    return false;
  }
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
    // A file behind a descriptor link is a stream's file: the report goes after what the stream
    // holds, through the stream itself when it is this process's own output, so that what it
    // writes later follows the report instead of overwriting it.
    const int append = !stream ? O_APPEND : 0;
    ::fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | append);
  }
  const int out = !stream ? StandardStreamOf(st) : -1;
  if (const int e = WriteFd(out >= 0 ? out : fd, data)) err = PathError("write", path, e);
  if (::close(fd) != 0 && !err) err = PathError("close", path, errno);
  return true;
}

}  // namespace

namespace replace_detail {

std::string TempPrefix(std::string_view base, size_t name_max) {
  const size_t fixed = 1 + 5 + kSuffixMax;  // ".", ".tmp-" and the suffix
  const size_t room = name_max > fixed ? name_max - fixed : 0;
  std::string prefix = ".";
  if (base.size() <= room) {
    prefix.append(base);
  } else {
    size_t keep = room > kHashLength ? room - kHashLength : 0;
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    prefix.append(base.substr(0, keep)).push_back('~');
    AppendHex(prefix, Fnv1a(base), 16);
  }
  prefix.append(".tmp-");
  return prefix;
}

}  // namespace replace_detail

int TempFile::Create(const std::string& target) {
  Drop();
  base_ = BaseOf(target);
  if (base_.empty() || base_ == "." || base_ == "..") return EISDIR;
  const std::string dir = DirOf(target);
  dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool listable = dir_fd_ >= 0;
  if (!listable && errno == EACCES) dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return errno;

  size_t name_max = NAME_MAX;
  if (base_.size() > kShortName) {
    const long m = ::fpathconf(dir_fd_, _PC_NAME_MAX);
    if (m > 0) name_max = std::min<size_t>(static_cast<size_t>(m), NAME_MAX);
  }
  prefix_ = replace_detail::TempPrefix(base_, name_max);
  if (listable) RemoveStale();

  int err = 0;
  if (replace_detail::allowUnnamed && CanNameUnnamed()) {
    fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      (void)Flock(fd_, LOCK_EX);
      return 0;
    }
    err = errno;
    // Refusals that only say the file system cannot make a file without a name.
    if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) {
      Drop();
      return err;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    name_ = prefix_ + NameSuffix();
    fd_ = ::openat(dir_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      named_ = true;
      Track(dir_fd_, name_);
      (void)Flock(fd_, LOCK_EX);
      return 0;
    }
    err = errno;
    if (err != EEXIST) break;
  }
  Drop();
  return err;
}

int TempFile::Link() {
  if (::linkat(fd_, "", dir_fd_, name_.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
  return ::linkat(AT_FDCWD, proc, dir_fd_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int TempFile::Commit(mode_t mode, const char** step) {
  auto fail = [&](const char* what, int err) {
    *step = what;
    Drop();
    return err;
  };
  if (::fchmod(fd_, mode) != 0) return fail("chmod", errno);
  for (int attempt = 0; !named_; ++attempt) {
    name_ = prefix_ + NameSuffix();
    // Known to the handler before it exists: a signal now finds nothing, or the whole file.
    Track(dir_fd_, name_);
    const int err = Link();
    if (err == 0) {
      named_ = true;
    } else if (err != EEXIST || attempt == 100) {
      Untrack();
      return fail("open", err);
    }
  }
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return fail("close", errno);
  if (::renameat(dir_fd_, name_.c_str(), dir_fd_, base_.c_str()) != 0) return fail("rename", errno);
  named_ = false;
  Drop();
  return 0;
}

void TempFile::Drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (named_) ::unlinkat(dir_fd_, name_.c_str(), 0);
  named_ = false;
  Untrack();
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
}

void TempFile::RemoveStale() {
  const int list_fd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* dir = ::fdopendir(list_fd);
  if (dir == nullptr) {
    ::close(list_fd);
    return;
  }
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.size() <= prefix_.size() || name.substr(0, prefix_.size()) != prefix_) continue;
    const pid_t writer = WriterOf(name.substr(prefix_.size()));
    if (writer == 0 || !Gone(writer)) continue;
    const int fd = ::openat(dir_fd_, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    // A writer's lock means it still runs (in a process this one cannot see); the same file
    // under the name makes sure that what is removed is what was looked at.
    struct stat opened, named;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir_fd_, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      ::unlinkat(dir_fd_, e->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

MaybeError ReplaceFile(const std::string& path, std::string_view data, mode_t mode) {
  if (HasNul(path)) return PathError("open", path, EINVAL);
  if (const StatResult st = Stat(path); !st.err) {
    if (S_ISSOCK(st.info.mode)) return PathError("open", path, "is a socket", ENXIO);
    if (S_ISBLK(st.info.mode)) return PathError("open", path, "is a block device", ENXIO);
    if (IsSpecialFile(st.info)) {
      MaybeError err;
      if (WriteInto(path, st.info.descriptor, data, err)) return err;
    }
  }
  TempFile tmp;
  if (const int err = tmp.Create(path)) return PathError("open", path, err);
  if (const int err = WriteFd(tmp.fd(), data)) return PathError("write", path, err);
  const char* step = "";
  if (const int err = tmp.Commit(mode & ~CurrentUmask() & 07777, &step)) return PathError(step, path, err);
  return std::nullopt;
}

void RemoveTempFileOnSignals() {
  for (const int sig : {SIGHUP, SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = RemoveTrackedAndEnd;
    ::sigemptyset(&sa.sa_mask);
    ::sigaddset(&sa.sa_mask, SIGHUP);
    ::sigaddset(&sa.sa_mask, SIGINT);
    ::sigaddset(&sa.sa_mask, SIGTERM);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace ostravel::sys
