#include "sys/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "bytes/bytes.h"
#include "sys/memory.h"
#include "sys/os.h"
#include "sys/path_policy.h"
#include "text/fmt.h"
#include "text/path.h"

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
// The largest process id the system hands out (PID_MAX_LIMIT): a larger one in a name means the
// name was not made by a writer.
constexpr long long kPidMax = 4194304;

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

// Every signal that can be held, pending, while it is in scope; program faults excepted, which
// must end the process at once.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    ::sigfillset(&held);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
      ::sigdelset(&held, fault);
    ::sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_;
};

// The files this process has written: however they are named, the cleanup of new files leaves
// them alone. A run writes a handful.
std::vector<std::pair<dev_t, ino_t>>& Written() {
  static auto* written = new std::vector<std::pair<dev_t, ino_t>>;
  return *written;
}

void RememberWritten(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0) Written().emplace_back(st.st_dev, st.st_ino);
}

bool WrittenHere(const struct stat& st) {
  const auto& w = Written();
  return std::find(w.begin(), w.end(), std::pair{st.st_dev, st.st_ino}) != w.end();
}

uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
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
  bytes::AppendHex(s, z, 8);
  return s;
}

// True when NameSuffix could have made rest: a process id as the system writes it, "-" and eight
// lower-case hex digits.
bool OurSuffix(std::string_view rest) {
  size_t i = 0;
  long long pid = 0;
  while (i < rest.size() && i < 8 && rest[i] >= '0' && rest[i] <= '9') pid = pid * 10 + (rest[i++] - '0');
  if (i == 0 || rest[0] == '0' || pid > kPidMax) return false;
  if (i >= rest.size() || rest[i] != '-' || rest.size() - i - 1 != 8) return false;
  for (const char c : rest.substr(i + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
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

// Writes data through out, then closes fd (opened for this write; out is fd or a standard stream
// on the same file), its close checked: a network file system reports a failed write-back there.
MaybeError WriteAndClose(int fd, int out, const std::string& path, std::string_view data) {
  MaybeError err;
  if (const int e = WriteFd(out, data)) err = PathError("write", path, e);
  RememberWritten(fd);
  if (::close(fd) != 0 && !err) err = PathError("close", path, errno);
  return err;
}

// Writes data into the FIFO, device or open stream that the place leads to, as it stands: opened
// where it was judged and refused unless it is what was judged (OpenJudged). A regular file behind
// a descriptor link is a stream's file: the bytes go after what it holds, through the stream
// itself when it is this process's own output, so that what it writes later follows them instead
// of overwriting them.
MaybeError WriteJudged(const NewFilePlace& place, std::string_view data) {
  Result<int> opened = place.OpenJudged();
  if (opened.err) return opened.err;
  const int fd = opened.value;
  struct stat st;
  const bool file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
    ::fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | (file ? O_APPEND : 0));
  }
  const int out = file ? StandardStreamOf(st) : -1;
  return WriteAndClose(fd, out >= 0 ? out : fd, place.path(), data);
}

// Writes data through the descriptor handed to the process that path names (/dev/stdout,
// /dev/fd/N), as the process's own output is written: whoever made the pipe, socket or terminal
// behind it. A regular file gets the bytes after what it holds, however it was opened (">",
// ">>", "<>"): its offset, which the caller shares, is moved to its end first, so that what the
// caller writes through it later follows them. None, having written nothing, when the descriptor
// is not open for writing (a stream handed for reading): the path is then opened by its name.
std::optional<MaybeError> WriteThrough(int handed, const std::string& path, std::string_view data) {
  const int flags = ::fcntl(handed, F_GETFL);
  if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) return std::nullopt;
  // A copy of the descriptor, so that its close can be checked (a network file system reports a
  // failed write-back there) while the handed one stays open.
  const int fd = ::fcntl(handed, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st;
  if ((flags & O_APPEND) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      ::lseek(fd, 0, SEEK_END) < 0) {
    const int err = errno;
    ::close(fd);
    return PathError("write", path, err);
  }
  return WriteAndClose(fd, fd, path, data);
}

// The value of attribute name of fd into value; 0 or the errno of the failure (ENODATA: none).
int ReadAttribute(int fd, const char* name, std::string& value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return errno;
    value.resize(static_cast<size_t>(size));
    const ssize_t n = ::fgetxattr(fd, name, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;  // ERANGE: it grew in between
  }
  return ERANGE;
}

// The names of fd's extended attributes, each ended by a NUL; empty where it has none or the
// file system keeps none.
std::string AttributeNames(int fd) {
  std::string names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size <= 0) return {};
    names.resize(static_cast<size_t>(size));
    const ssize_t n = ::flistxattr(fd, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<size_t>(n));
      return names;
    }
    if (errno != ERANGE) return {};
  }
  return {};
}

constexpr const char* kAccessACL = "system.posix_acl_access";

// Gives the new file to (made by this process) everything of the old file from (whose status is
// old) that decides who may use it, and its other extended attributes where they can be set.
// False when owner, group or ACL could not be carried over: the new file would then let in
// someone the old one kept out, or keep out someone it let in.
bool CarryOver(int from, const struct stat& old, int to) {
  // Owner and group first: changing them clears the set-id bits and file capabilities, which the
  // mode (given at the commit) and the attributes below then restore.
  struct stat now;
  if (::fstat(to, &now) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(to, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  const std::string names = AttributeNames(from);
  std::string value;
  for (size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    // system.* holds the ACLs, below, and what the file system keeps for itself.
    if (std::strncmp(name, "system.", 7) == 0) continue;
    if (ReadAttribute(from, name, value) == 0) (void)::fsetxattr(to, name, value.data(), value.size(), 0);
  }
  const int err = ReadAttribute(from, kAccessACL, value);
  if (err == 0) return ::fsetxattr(to, kAccessACL, value.data(), value.size(), 0) == 0;
  if (err != ENODATA && err != ENOTSUP) return false;
  // The old file has none; the new one may have taken one from its directory's default ACL.
  return ::fremovexattr(to, kAccessACL) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// File systems that write every changed block to a new place (copy on write): rewriting a file
// where it stands needs room for the whole text, and a reservation of blocks the file already
// has reserves nothing.
bool CopiesOnWrite(const struct statfs& fs) {
  constexpr uint32_t kBtrfs = 0x9123683e, kZfs = 0x2fc12fc1, kBcachefs = 0xca451a4e, kNilfs = 0x3434;
  const auto type = static_cast<uint32_t>(fs.f_type);
  return type == kBtrfs || type == kZfs || type == kBcachefs || type == kNilfs;
}

// What refuses a rewrite of size bytes where it stands before its first byte: the file-size limit
// (EFBIG), and on a copy-on-write file system free space short of the whole text (ENOSPC). 0
// when neither does. Elsewhere the reservation made before writing covers what the text needs
// beyond the blocks the file has; a check of the whole size there would refuse texts that fit.
int RewriteRefused(int fd, size_t size) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
    return EFBIG;
  }
  struct statfs fs {};
  if (::fstatfs(fd, &fs) == 0 && CopiesOnWrite(fs)) {
    const uint64_t unit =
        fs.f_frsize > 0 ? static_cast<uint64_t>(fs.f_frsize) : static_cast<uint64_t>(fs.f_bsize);
    if (static_cast<uint64_t>(fs.f_bavail) * unit < size) return ENOSPC;
  }
  return 0;
}

// A descriptor that reads the regular file open for writing as fd, or -1 with errno set: through
// /proc, which reaches the same file whatever its path has become; without /proc through path
// when it still names that file (ESTALE when it does not).
int OpenToRead(int fd, const std::string& path) {
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  int r = ::open(proc, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (r >= 0 || errno != ENOENT) return r;
  r = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (r < 0) return r;
  struct stat a, b;
  if (::fstat(r, &a) != 0 || ::fstat(fd, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
    ::close(r);
    errno = ESTALE;
    return -1;
  }
  return r;
}

// The old text of a file rewritten where it stands, all of it, kept to be written back should the
// rewrite fail part way. Its buffer is the run's shared large one (TakeBufferToOverwrite), whose
// pages a document's worth of text has mostly touched already.
class OldText {
 public:
  OldText() = default;
  ~OldText() { KeepBuffer(std::move(bytes_)); }
  OldText(const OldText&) = delete;
  OldText& operator=(const OldText&) = delete;

  // Reads the first n bytes of the file open for writing as fd; 0, or the errno of the failure
  // with its operation in *step.
  int Keep(int fd, const std::string& path, size_t n, const char** step);
  std::string_view bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

int OldText::Keep(int fd, const std::string& path, size_t n, const char** step) {
  *step = "open";
  const int rfd = OpenToRead(fd, path);
  if (rfd < 0) return errno;
  *step = "read";
  int err = 0;
  try {
    bytes_ = TakeBufferToOverwrite(n);
    bytes_.resize(n);
  } catch (const std::exception&) {
    err = ENOMEM;
  }
  size_t done = 0;
  while (err == 0 && done < n) {
    const ssize_t got = ::pread(rfd, bytes_.data() + done, n - done, static_cast<off_t>(done));
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got == 0) {
      break;  // cut short by a writer that takes no lock: what is there is what there is to keep
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  bytes_.resize(done);
  ::close(rfd);
  return err;
}

// After a rewrite of the file open as fd has failed part way: cuts the file to its old length and
// writes back the old bytes that the rewrite changed. Until the file is cut to the new length those
// are the bytes before the offset the rewrite reached; once a cut has been tried (cut), the tail it
// took is gone from the file too, and every old byte goes back. 0 when the file holds the old text
// again, else the errno of the first failure.
int PutBack(int fd, const OldText& old, off_t old_size, bool cut) {
  const off_t reached = cut ? -1 : ::lseek(fd, 0, SEEK_CUR);
  const size_t changed =
      reached < 0 ? old.bytes().size() : std::min(old.bytes().size(), static_cast<size_t>(reached));
  // Cut first: giving back what the text added past the old end makes room for the write below.
  int err = ::ftruncate(fd, old_size) == 0 ? 0 : errno;
  if (changed > 0) {
    int e = ::lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
    if (e == 0) e = replace_detail::steps.write(fd, old.bytes().substr(0, changed));
    if (err == 0) err = e;
  }
  // The old length and bytes on the disk as well: fsync, which takes the whole file's state, not
  // the sync step of the rewrite that has just failed.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  return err;
}

// The file written where it stands. A regular file is rewritten under its exclusive lock, once
// every run of this program that reads from it is done (this run's own reading is over: data is
// complete), and only when it can be put back: the checks of RewriteRefused pass, its old text is
// kept, room for the whole text is reserved, and every catchable signal is held until the new
// text, at its length, is on the disk. A rewrite that still fails part way is undone. exists
// says that the file is known to be there, so that the open asks for it as it is: a request to
// create it is what the kernel's protected_regular refuses for another user's file in a shared
// sticky directory, though the file itself may be written.
MaybeError WriteInPlace(const std::string& path, std::string_view data, mode_t mode, bool exists = true) {
  ReleaseContentLocks();
  const int fd = ::open(path.c_str(), O_WRONLY | (exists ? 0 : O_CREAT) | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return PathError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A device or a pipe: nothing to cut short.
    const int err = replace_detail::steps.write(fd, data);
    RememberWritten(fd);
    ::close(fd);
    if (err != 0) return PathError("write", path, err);
    return std::nullopt;
  }
  auto refuse = [&](const char* step, int err) {
    ::close(fd);
    return PathError(step, path, err);
  };
  // A file system without locks is written unlocked.
  (void)Flock(fd, LOCK_EX);
  // The length under the lock, not the one before it: another writer may have rewritten the file
  // while this one waited.
  if (::fstat(fd, &st) != 0) return refuse("write", errno);
  if (const int err = RewriteRefused(fd, data.size())) return refuse("write", err);
  // A file that this process may no longer read cannot be put back, and is not rewritten. All of
  // it is kept, not only what the new text overwrites: a shorter text leaves the file's tail in
  // place until it is cut off, and a cut or sync that then fails needs that tail back.
  OldText old;
  const char* step = "";
  if (const int err = old.Keep(fd, path, static_cast<size_t>(st.st_size), &step)) return refuse(step, err);
  // Blocks for the whole text beyond what the file holds, so that no lack of room shows once the
  // file is being rewritten; where the file system cannot reserve, the write finds out.
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(data.size())) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
    const int err = errno;
    (void)::ftruncate(fd, st.st_size);  // gives back what was reserved past the end
    return refuse("write", err);
  }
  int err = 0, back = 0;
  {
    const HeldSignals held;
    auto& steps = replace_detail::steps;
    // Written over from the start, not emptied first: emptying would give back the room just
    // reserved.
    err = steps.write(fd, data);
    // On the disk, or on the server of a network file system, before the old bytes are let go: a
    // quota, a full disk or an I/O error that shows only when the data is written back shows here,
    // while the old text can still be put back. A replacement needs none of this: until its rename
    // the old file is whole.
    if (err == 0) err = steps.sync(fd);
    // A shorter text is cut to length only now that it is on the disk: until then the old tail
    // stays in its blocks, so that undoing the likelier failure, the sync's, needs no new room for
    // it. The cut is synced too, or a power loss could leave the new text on the old tail.
    const bool cut = err == 0 && static_cast<off_t>(data.size()) < st.st_size;
    if (cut) {
      err = steps.cut(fd, static_cast<off_t>(data.size()));
      if (err == 0) err = steps.sync(fd);
    }
    if (err != 0) back = PutBack(fd, old, st.st_size, cut);
  }
  RememberWritten(fd);
  // The sync has reported what the close could; the bytes are where they belong.
  ::close(fd);
  if (err == 0) return std::nullopt;
  Error failed = PathError("write", path, err);
  if (back == 0) return failed;
  return Error(text::Sprintf("%s; writing the old text back failed too (%s): the file holds parts of both",
                             failed.Message(), ErrnoReason(back)),
               err);
}

// True when no name in the directory open as dir_fd may be removed or renamed (it is append-only
// or immutable): a new file made there could neither take the target's place nor go again. Read
// from the status where the file system gives these flags there (an unreadable directory too),
// else from the flags themselves.
bool KeepsEveryName(int dir_fd, bool readable) {
  constexpr uint64_t kKept = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  struct statx stx {};
  if (::statx(dir_fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &stx) == 0 &&
      (stx.stx_attributes_mask & kKept) == kKept) {
    return (stx.stx_attributes & kKept) != 0;
  }
  int flags = 0;
  return readable && ::ioctl(dir_fd, FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// The directory will not take a new file, though the file itself may be written.
bool DirectoryRefuses(int err) {
  return err == EACCES || err == EPERM || err == EROFS;
}

// The new file cannot take the old one's place, or its mode, by any means.
bool ReplacementRefused(std::string_view step, int err) {
  if (step == "chmod") return err == EPERM || err == EOPNOTSUPP;
  return step == "rename" && (err == EBUSY || err == EXDEV || err == EPERM || err == EACCES);
}

// The name of the file that a write through path reaches: path with its links followed, a
// descriptor link by the name of its file when that name still leads to the same file. None when
// the file has no name (deleted, a pipe, a socket) or the links go round.
std::optional<std::string> NameOf(const std::string& path) {
  bool descriptor = false;
  std::optional<std::string> name = FollowLinks(path, &descriptor);
  for (int hops = 0; name && descriptor && hops < 40; ++hops) {
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(name->c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return std::nullopt;
    link.resize(static_cast<size_t>(n));
    // The link's text is what the system shows of the file: "pipe:[...]", or its path, with
    // " (deleted)" once it has none, or seen from another root; only the same file under that
    // path makes it a name.
    struct stat opened, named;
    if (link.front() != '/' || ::stat(name->c_str(), &opened) != 0 || ::stat(link.c_str(), &named) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
      return std::nullopt;
    }
    name = FollowLinks(link, &descriptor);
  }
  return descriptor ? std::nullopt : name;
}

// Rewrites the file that path leads to (target, its name) through a new file beside it, which takes
// over everything that decides who may use it; where no new file can do that or take its place,
// the file is written where it stands. path is the path as given, for the errors.
MaybeError Rewrite(const std::string& path, const std::string& target, std::string_view data, mode_t mode) {
  auto& steps = replace_detail::steps;
  // The old file, open for writing, which also tells that it may be written.
  struct OldFile {
    int fd = -1;
    struct stat st {};
    ~OldFile() {
      if (fd >= 0) ::close(fd);
    }
  } old;
  // Without blocking: a FIFO put here since the path was looked at is no reason to wait.
  old.fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (old.fd < 0 && errno != ENOENT) return PathError("open", path, errno);
  if (old.fd >= 0 && (::fstat(old.fd, &old.st) != 0 || !S_ISREG(old.st.st_mode))) {
    return WriteInPlace(path, data, mode);
  }
  TempFile tmp;
  if (const int err = steps.create(tmp, target)) {
    if (DirectoryRefuses(err)) return WriteInPlace(path, data, mode, old.fd >= 0);
    return PathError("open", path, err);
  }
  if (const int err = steps.write(tmp.fd(), data)) return PathError("write", path, err);
  mode_t new_mode = mode & ~CurrentUmask() & 07777;
  if (old.fd >= 0) {
    // After the write, which clears the set-id bits of a file.
    new_mode = old.st.st_mode & 07777;
    if (!CarryOver(old.fd, old.st, tmp.fd())) {
      tmp.Drop();
      return WriteInPlace(path, data, mode);
    }
  }
  // No flush to disk before the rename: the rename alone already leaves the old or the new file
  // whole whatever happens to the process, which is what a pipeline step needs; waiting for the
  // disk would cost a large part of every run.
  const char* step = "";
  if (const int err = steps.commit(tmp, new_mode, &step)) {
    if (ReplacementRefused(step, err)) return WriteInPlace(path, data, mode, old.fd >= 0);
    return PathError(step, path, err);
  }
  return std::nullopt;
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
    bytes::AppendHex(prefix, Fnv1a(base), 16);
  }
  prefix.append(".tmp-");
  return prefix;
}

Steps steps{
    [](TempFile& tmp, const std::string& target) { return tmp.Create(target); },
    WriteFd,
    [](int fd) {
      int r;
      while ((r = ::fdatasync(fd)) != 0 && errno == EINTR) {
      }
      return r == 0 ? 0 : errno;
    },
    [](int fd, off_t length) {
      int r;
      while ((r = ::ftruncate(fd, length)) != 0 && errno == EINTR) {
      }
      return r == 0 ? 0 : errno;
    },
    [](TempFile& tmp, mode_t mode, const char** step) { return tmp.Commit(mode, step); },
};

}  // namespace replace_detail

int TempFile::Create(const std::string& target) {
  Drop();
  const text::PathParts parts = text::SplitPath(target);
  const std::string base(parts.name);
  if (base.empty() || base == "." || base == "..") return EISDIR;
  const std::string dir = parts.DirToOpen();
  const int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = CreateIn(fd, base);
  ::close(fd);
  return err;
}

int TempFile::CreateIn(int dir_fd, const std::string& name) {
  Drop();
  base_ = name;
  if (base_.empty() || base_ == "." || base_ == "..") return EISDIR;
  // The folder itself, reopened to be listed (for the stale files) where it may be read.
  dir_fd_ = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool listable = dir_fd_ >= 0;
  if (!listable && errno == EACCES) dir_fd_ = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 3);
  if (dir_fd_ < 0) return errno;
  // Found out before the file is made: once named there, it would stay for good.
  if (KeepsEveryName(dir_fd_, listable)) {
    Drop();
    return EPERM;
  }

  size_t name_max = NAME_MAX;
  if (base_.size() > kShortName) {
    const long m = ::fpathconf(dir_fd_, _PC_NAME_MAX);
    if (m > 0) name_max = std::min<size_t>(static_cast<size_t>(m), NAME_MAX);
  }
  prefix_ = replace_detail::TempPrefix(base_, name_max);

  int err = 0;
  if (replace_detail::allowUnnamed && CanNameUnnamed()) {
    fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      err = errno;
      // Refusals that only say the file system cannot make a file without a name.
      if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) {
        Drop();
        return err;
      }
    }
  }
  for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
    name_ = prefix_ + NameSuffix();
    fd_ = ::openat(dir_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      named_ = true;
      Track(dir_fd_, name_);
    } else if ((err = errno) != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) {
    Drop();
    return err;
  }
  // Locked before it has a name, or as soon as it has one; a file system without locks leaves
  // the age of a file alone to tell.
  (void)Flock(fd_, LOCK_EX);
  if (listable) RemoveStale();
  return 0;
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
  // A network file system reports a failed write-back when a descriptor of the file is closed.
  // A second descriptor is closed for that, so that the first, which holds the lock, stays open
  // until the new file is in the target's place.
  const int check = ::dup(fd_);
  if (check < 0) return fail("close", errno);
  if (::close(check) != 0) return fail("close", errno);
  if (::renameat(dir_fd_, name_.c_str(), dir_fd_, base_.c_str()) != 0) return fail("rename", errno);
  named_ = false;
  RememberWritten(fd_);
  Drop();
  return 0;
}

void TempFile::Drop() {
  // Removed before it is closed: its lock goes with the last descriptor.
  if (named_) ::unlinkat(dir_fd_, name_.c_str(), 0);
  named_ = false;
  Untrack();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
}

void TempFile::RemoveStale() {
  // The file system's own clock: the time its new file was made.
  struct stat own;
  if (::fstat(fd_, &own) != 0) return;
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
    if (!OurSuffix(name.substr(prefix_.size()))) continue;
    const int fd = ::openat(dir_fd_, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    // Under its writer's lock until it is in place or gone; stale only with the lock free (taken
    // here, so that no writer can take it again), long unwritten, and still under that name.
    struct stat opened, named;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && !WrittenHere(opened) &&
        own.st_mtim.tv_sec - opened.st_mtim.tv_sec > kStaleAge.count() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir_fd_, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
      ::unlinkat(dir_fd_, e->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

MaybeError WriteNewFile(NewFilePlace& place, std::string_view data, mode_t mode) {
  if (place.refused) return place.refused;
  const std::string& path = place.path();
  const mode_t type = place.Stat().info.mode & S_IFMT;
  // A block device is never written over, also where the run was handed it.
  if (type == S_IFBLK) return PathError("open", path, "is a block device", ENXIO);
  if (place.fd >= 0) {
    if (std::optional<MaybeError> done = WriteThrough(place.fd, path, data)) return *done;
  }
  if (type == S_IFSOCK) return PathError("open", path, "is a socket", ENXIO);
  if (place.end() == NewFilePlace::End::node || place.end() == NewFilePlace::End::stream) {
    return WriteJudged(place, data);
  }
  if (MaybeError err = place.Reach()) return err;
  TempFile tmp;
  if (const int err = tmp.CreateIn(place.folder(), place.name())) return PathError("open", path, err);
  if (const int err = replace_detail::steps.write(tmp.fd(), data)) return PathError("write", path, err);
  const char* step = "";
  if (const int err = replace_detail::steps.commit(tmp, mode & ~CurrentUmask() & 07777, &step)) {
    return PathError(step, path, err);
  }
  return std::nullopt;
}

MaybeError ReplaceFile(const std::string& path, std::string_view data, const ReplacePolicy& policy) {
  if (HasNul(path)) return PathError("open", path, EINVAL);
  if (!policy.keep_identity) {
    NewFilePlace place = JudgeNewFile(path);
    return WriteNewFile(place, data, policy.mode);
  }

  // A file to rewrite: the one that the path leads to.
  struct stat st;
  const mode_t type = ::stat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  const bool stream = type == S_IFCHR || type == S_IFIFO || type == S_IFBLK || type == S_IFSOCK;
  const std::optional<std::string> name = NameOf(path);
  if (!name) {
    if (type == S_IFIFO) return PathError("open", path, "is an unnamed pipe", ESPIPE);
    if (type == S_IFSOCK) return PathError("open", path, "is an unnamed socket", ENXIO);
    // A deleted file is still reached through its descriptor link; links that go round fail to
    // open with the system's reason.
    return WriteInPlace(path, data, policy.mode);
  }
  if (stream) return WriteInPlace(path, data, policy.mode);
  return Rewrite(path, *name, data, policy.mode);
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
