#include "sdk/statefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

int CreateTemp(sys::TempFile& tmp, const std::string& target) {
  return tmp.Create(target);
}

int Commit(sys::TempFile& tmp, mode_t mode, const char** step) {
  return tmp.Commit(mode, step);
}

// The directory will not take a new file, though the document itself may be written.
bool DirectoryRefuses(int err) {
  return err == EACCES || err == EPERM || err == EROFS;
}

// The new file cannot take the document's place, or its mode, by any means.
bool ReplacementRefused(std::string_view step, int err) {
  if (step == "chmod") return err == EPERM || err == EOPNOTSUPP;
  return step == "rename" && (err == EBUSY || err == EXDEV || err == EPERM || err == EACCES);
}

// The document written where it stands: a failure part way leaves it short. A regular file is
// changed only under its exclusive lock, once every run that reads from it is done; this run's own
// reading is over, since data is complete.
MaybeError WriteInPlace(const std::string& path, std::string_view data) {
  sys::ReleaseContentLocks();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return sys::PathError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A file system without locks is written unlocked.
    (void)sys::Flock(fd, LOCK_EX);
    if (::ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      return sys::PathError("open", path, err);
    }
  }
  const int err = saveSteps.write(fd, data);
  // The bytes are handed over; a failing close says nothing more about them.
  ::close(fd);
  if (err != 0) return sys::PathError("write", path, err);
  return std::nullopt;
}

}  // namespace

SaveSteps saveSteps{CreateTemp, sys::WriteFd, Commit};

MaybeError WriteDocument(std::string_view data) {
  const std::string path = Path();
  const std::optional<std::string> target = sys::FollowLinks(path);
  if (!target) return WriteInPlace(path, data);
  struct stat old;
  const bool exists = ::stat(target->c_str(), &old) == 0;
  // A device or a pipe is no file's content that a new file could stand for.
  if (exists && !S_ISREG(old.st_mode)) return WriteInPlace(path, data);

  if (exists) {
    // A document the process may not write stays a failure, as when it was written in place;
    // opening it without truncating tests that and changes nothing.
    const int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return sys::PathError("open", path, errno);
    ::close(probe);
  }

  // Until the rename the document is untouched: any failure drops the new file and no more.
  sys::TempFile tmp;
  if (const int err = saveSteps.createTemp(tmp, *target)) {
    if (DirectoryRefuses(err)) return WriteInPlace(path, data);
    return sys::PathError("open", path, err);
  }
  if (const int err = saveSteps.write(tmp.fd(), data)) return sys::PathError("write", path, err);
  mode_t mode = 0666 & ~sys::CurrentUmask();
  if (exists) {
    // After the write, which clears the set-id bits of a file, and the owner before the mode, since
    // changing the owner clears them too.
    if (::geteuid() == 0 || ::geteuid() == old.st_uid) (void)::fchown(tmp.fd(), old.st_uid, old.st_gid);
    mode = old.st_mode & 07777;
  }
  // No flush to disk before the rename: the rename alone already leaves the old or the new
  // document whole whatever happens to the process, which is what a pipeline step needs; waiting
  // for the disk would cost a large part of every run.
  const char* step = "";
  if (const int err = saveSteps.commit(tmp, mode, &step)) {
    if (ReplacementRefused(step, err)) return WriteInPlace(path, data);
    return sys::PathError(step, path, err);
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
