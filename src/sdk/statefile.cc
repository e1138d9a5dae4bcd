#include "sdk/statefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "json/writer.h"
#include "sys/os.h"

namespace ostravel::sdk::statefile_detail {

std::string Path() {
  const auto& args = sys::Args();
  return args.empty() ? std::string() : args.back();
}

namespace {
size_t lastDocumentSize = 0;
}  // namespace

Result<std::string> ReadDocument() {
  Result<std::string> data = sys::ReadFile(Path());
  if (!data.err) lastDocumentSize = data.value.size();
  return data;
}

size_t SaveSizeHint() {
  return lastDocumentSize + lastDocumentSize / 4 + 4096;
}

MaybeError WriteDocument(std::string_view data) {
  const std::string path = Path();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return sys::PathError("open", path, errno);
  sys::FdWriter w(fd);
  const sys::WriteResult wr = w.Write(data);
  // The bytes are handed over; a failing close says nothing more about them.
  ::close(fd);
  if (wr.err) return sys::PathError("write", path, wr.err->Code());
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
