#include "sdk/statefile.h"

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/writer.h"
#include "sys/os.h"
#include "sys/path_policy.h"
#include "sys/replace.h"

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
  // No report may take its place, by whatever name.
  sys::NoteDocument(path, doc.value->dev(), doc.value->ino());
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

MaybeError WriteDocument(std::string_view data) {
  // The document is the orchestrator's file, read back after the run: the same file, whatever
  // links lead to it, keeping who may use it, written in place where it cannot be replaced.
  return sys::ReplaceFile(Path(), data, sys::ReplacePolicy{.mode = 0666, .keep_identity = true});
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
