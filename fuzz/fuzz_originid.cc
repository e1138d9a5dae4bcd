// Origin-id parsing on arbitrary bytes, against the forms it accepts: on success the parts put
// back together give the id; on failure the message quotes the whole id.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "issue/utils.h"
#include "text/quote.h"

using namespace ostravel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view id(reinterpret_cast<const char*>(data), size);
  const Result<issue::OriginID> r = issue::ParseOriginID(id);
  const auto colons = std::count(id.begin(), id.end(), ':');
  const auto slashes = std::count(id.begin(), id.end(), '/');
  const bool scoped = !id.empty() && id.front() == '@';
  const bool want = colons == 2 || (scoped ? slashes == 2 : slashes == 1);
  if (r.ok() != want) abort();
  if (!r.ok()) {
    if (r.err->Message() != "unknown component origin id " + text::Quote(id)) abort();
    if (!r.value.groupID.empty() || !r.value.artifactID.empty() || !r.value.version.empty()) abort();
    return 0;
  }
  const issue::OriginID& o = r.value;
  if (colons == 2) {
    if (o.groupID + ":" + o.artifactID + ":" + o.version != id) abort();
  } else if (!o.groupID.empty() || o.artifactID + "/" + o.version != id) {
    abort();
  }
  return 0;
}
