// The fast paths against their plain twins on arbitrary bytes; any difference aborts.
//  - In-place key matching: after every '"', against the byte-for-byte comparison of every key;
//    and a whole state document decoded with it and without it (keys read and looked up the
//    general way) gives the same error and the same record.
//  - The writer's layout: the input read as a script of writer calls (tests/support), played on
//    a writer with the prepared lines and on one with the plain layout step only.
//  - The byte scans of bytes/bytes.h against their byte-at-a-time forms.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/support/writer_script.h"
#include "bytes/bytes.h"
#include "json/codec.h"
#include "json/scan.h"
#include "json/writer.h"
#include "sdk/statefile.h"
#include "state/state.h"

using namespace ostravel;

namespace {

using Document = sdk::stateFile<state::State>;

// After every '"', where the decoder matches keys.
template <class C>
void CompareKeyMatching(std::string_view input) {
  using Info = json::internal::RecordInfo<C>;
  for (size_t at = input.find('"') + 1; at != 0 && at + Info::kKeyBytes <= input.size();
       at = input.find('"', at) + 1) {
    const char* p = input.data() + at;
    const size_t hint = static_cast<unsigned char>(input[input.size() - 1 - at]) % (Info::kCount + 1);
    if (Info::MatchKey(p, hint) != Info::MatchKeyPlain(p)) abort();
  }
}

std::string Decoded(std::string_view input, bool match_keys, std::string& err) {
  Document doc;
  doc.Data.emplace();
  json::internal::Decoder d(input, /*borrow=*/false, match_keys);
  const MaybeError e = json::internal::DecodeDocument(d, doc);
  err = e ? e->Message() : "";
  Result<std::string> out = json::Marshal(doc, json::WriterOptions{.indent = false, .escape_html = false});
  if (!out.ok()) abort();
  return out.value;
}

void CompareLayout(std::string_view input) {
  for (const bool indent : {true, false}) {
    const json::WriterOptions opts{.indent = indent, .escape_html = input.size() % 2 == 0};
    std::string fast, plain;
    json::Writer a(fast, opts);
    testing::PlayWriterScript(a, input);
    json::Writer b(plain, opts);
    json::internal::UsePlainLayout(b);
    testing::PlayWriterScript(b, input);
    if (fast != plain) abort();
  }
}

template <class Set>
void CompareFind(std::string_view s, size_t from) {
  if (bytes::FindFirst<Set>(s.data(), from, s.size()) !=
      bytes::FindFirstPlain<Set>(s.data(), from, s.size())) {
    abort();
  }
}

void CompareScans(std::string_view s) {
  // From the first offsets only, so that a long input costs no quadratic time.
  for (size_t from = 0; from <= s.size() && from < 64; ++from) {
    CompareFind<json::internal::StringStop>(s, from);
    CompareFind<json::internal::StringStopHigh>(s, from);
    if (bytes::SkipSpace(s.data(), from, s.size()) != bytes::SkipSpacePlain(s.data(), from, s.size()))
      abort();
  }
  std::string fast(s.size(), '\0'), plain(s.size(), '\0');
  if (bytes::LowerASCII(s.data(), s.size(), fast.data()) !=
          bytes::LowerASCIIPlain(s.data(), s.size(), plain.data()) ||
      fast != plain) {
    abort();
  }
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  std::string hex(2 * s.size(), '\0'), hex_plain(2 * s.size(), '\0');
  bytes::WriteHex(u, s.size(), hex.data());
  bytes::WriteHexPlain(u, s.size(), hex_plain.data());
  if (hex != hex_plain) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  CompareKeyMatching<state::SCAIssue>(input);
  CompareKeyMatching<state::SASTIssue>(input);
  CompareKeyMatching<state::Vulnerability>(input);
  CompareKeyMatching<state::SarifData>(input);
  std::string err, err_plain;
  const std::string doc = Decoded(input, true, err);
  if (Decoded(input, false, err_plain) != doc || err != err_plain) abort();

  CompareLayout(input);
  CompareScans(input);
  return 0;
}
