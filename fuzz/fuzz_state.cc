// The state-document reader on arbitrary bytes. Besides never crashing, whatever it decodes must
// survive the writer: encoding the document and reading that back gives the same bytes again. The
// run reads with texts borrowed from the input; that reading must give what a copying one gives.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/codec.h"
#include "sdk/statefile.h"
#include "state/state.h"

using namespace ostravel;

namespace {

using Document = sdk::stateFile<state::State>;

std::string Encode(const Document& doc) {
  Result<std::string> out = json::Marshal(doc, json::WriterOptions{.indent = true, .escape_html = true});
  if (!out.ok()) abort();  // everything decoded, adapters included, can be encoded
  return out.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Document first;
  first.Data.emplace();  // as the frame starts it
  // On an error the record keeps what was read before it, which must encode all the same.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const MaybeError err = json::UnmarshalBorrowing(input, first);
  const std::string once = Encode(first);

  Document copied;
  copied.Data.emplace();
  const MaybeError copiedErr = json::Unmarshal(input, copied);
  if ((err ? err->Message() : "") != (copiedErr ? copiedErr->Message() : "")) abort();
  if (Encode(copied) != once) abort();

  Document second;
  if (json::Unmarshal(once, second)) abort();
  if (Encode(second) != once) abort();
  return 0;
}
