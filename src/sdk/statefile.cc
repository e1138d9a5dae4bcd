#include "sdk/statefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "json/writer.h"
#include "sys/os.h"

namespace ostravel::sdk::statefile_detail {

std::string Path() {
  const auto& args = sys::Args();
  return args.empty() ? std::string() : args.back();
}

namespace {

size_t lastDocumentSize = 0;

// The document last read, and what it was then, so that the second read of a run (the host
// options, then the state) finds the same file unchanged and takes the same bytes.
struct LastRead {
  std::string path;
  struct stat st {};
  std::shared_ptr<const sys::FileContent> content;
};
LastRead lastRead;

bool Unchanged(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

Result<std::shared_ptr<const sys::FileContent>> ReadDocument() {
  const std::string path = Path();
  struct stat st;
  const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (regular && lastRead.content && lastRead.path == path && Unchanged(lastRead.st, st)) {
    return {lastRead.content, std::nullopt};
  }
  Result<std::shared_ptr<const sys::FileContent>> doc = sys::ReadFileContent(path);
  lastRead = LastRead{};
  if (doc.err) return doc;
  lastDocumentSize = doc.value->text().size();
  // Only a regular file can be recognised as unchanged; anything else is read each time.
  struct stat after;
  if (regular && ::stat(path.c_str(), &after) == 0 && Unchanged(st, after)) {
    lastRead = LastRead{path, st, doc.value};
  }
  return doc;
}

size_t SaveSizeHint() {
  return lastDocumentSize + lastDocumentSize / 4 + 4096;
}

namespace {

// Everything before the last "/" of path, as it stands ("." when there is none, "/" for a file
// in the root). Not cleaned: ".." after a symbolic link must keep meaning what the system says.
std::string DirOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file that a write through path reaches: path with its final symbolic links followed (a
// link to a file that does not exist yet leads to that name). None after too many links.
std::optional<std::string> FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<size_t>(n) >= link.size()) return std::nullopt;  // changed under us
    link.resize(static_cast<size_t>(n));
    path = link.front() == '/' ? link : DirOf(path) + "/" + link;
  }
  return std::nullopt;
}

int CreateTemp(const std::string& path, std::string* tmp, int* fd) {
  static unsigned counter = 0;
  const std::string dir = DirOf(path);
  const std::string base = path.substr(path.rfind('/') + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto salt = static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    *tmp = dir + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
           std::to_string(salt % 1000000);
    *fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (*fd >= 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int WriteAll(int fd, std::string_view data) {
  sys::FdWriter w(fd);
  const sys::WriteResult wr = w.Write(data);
  return wr.err ? wr.err->Code() : 0;
}

int Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The document written where it is: a failure part way leaves it short.
MaybeError WriteInPlace(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return sys::PathError("open", path, errno);
  const int err = saveSteps.write(fd, data);
  // The bytes are handed over; a failing close says nothing more about them.
  ::close(fd);
  if (err != 0) return sys::PathError("write", path, err);
  return std::nullopt;
}

}  // namespace

SaveSteps saveSteps{CreateTemp, WriteAll, Rename};

MaybeError WriteDocument(std::string_view data) {
  const std::string path = Path();
  const std::optional<std::string> target = FollowLinks(path);
  if (!target) return WriteInPlace(path, data);
  struct stat old;
  const bool exists = ::stat(target->c_str(), &old) == 0;
  // Replacing a special file or one name of several would change what the other names see.
  if (exists && (!S_ISREG(old.st_mode) || old.st_nlink > 1)) return WriteInPlace(path, data);

  if (exists) {
    // A document the process may not write stays a failure, as when it was written in place;
    // opening it without truncating tests that and changes nothing.
    const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return sys::PathError("open", path, errno);
    ::close(probe);
  }

  std::string tmp;
  int fd = -1;
  if (saveSteps.createTemp(*target, &tmp, &fd) != 0) return WriteInPlace(path, data);
  // Until the rename, the document is untouched: any failure drops the new file and no more.
  auto drop = [&] {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
  };
  if (const int err = saveSteps.write(fd, data)) {
    drop();
    return sys::PathError("write", path, err);
  }
  if (exists) {
    // After the write, which clears the set-id bits of a file, and the owner before the mode, since
    // changing the owner clears them too.
    if (::geteuid() == 0 || ::geteuid() == old.st_uid) (void)::fchown(fd, old.st_uid, old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      drop();
      return WriteInPlace(path, data);
    }
  }
  // No flush to disk before the rename: the rename alone already leaves the old or the new
  // document whole whatever happens to the process, which is what a pipeline step needs; waiting
  // for the disk would cost a large part of every run.
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) {
    const int err = errno;
    drop();
    return sys::PathError("close", path, err);
  }
  if (saveSteps.rename(tmp, *target) != 0) {
    // Refused, for one as a file mounted on its own; the old way still works there.
    drop();
    return WriteInPlace(path, data);
  }
  return std::nullopt;
}

MaybeError CheckRaw(const std::vector<json::RawValue>& values) {
  std::string scratch;
  for (const json::RawValue& v : values) {
    scratch.clear();
    json::Writer w(scratch);
    if (MaybeError err = w.Raw(v.text)) return err;
  }
  return std::nullopt;
}

}  // namespace ostravel::sdk::statefile_detail
