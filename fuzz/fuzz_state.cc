// The state-document reader on arbitrary bytes. Besides never crashing, whatever it decodes must
// survive the writer: encoding the document and reading that back gives the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/codec.h"
#include "state/state.h"

using namespace ostravel;

namespace {

struct Document {
  std::optional<state::State> Data;

  static constexpr auto Fields() {
    return std::tuple{json::Field{"Data", "data,omitempty", "", &Document::Data, nullptr}};
  }
};

std::string Encode(const Document& doc) {
  Result<std::string> out = json::Marshal(doc, json::WriterOptions{.indent = true, .escape_html = true});
  if (!out.ok()) abort();  // a state record holds nothing that cannot be encoded
  return out.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Document first;
  // On an error the record keeps what was read before it, which must encode all the same.
  (void)json::Unmarshal(std::string_view(reinterpret_cast<const char*>(data), size), first);
  const std::string once = Encode(first);

  Document second;
  if (json::Unmarshal(once, second)) abort();
  if (Encode(second) != once) abort();
  return 0;
}
