// The whole conversion of a state document in memory: decode, then for each workflow section and
// both rule modes stream the run into a report writer. Warnings go to a hook that drops them. The
// report must always be one valid JSON value.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "issue/transform.h"
#include "json/codec.h"
#include "json/raw.h"
#include "log/log.h"
#include "sarif/encode.h"
#include "sdk/statefile.h"
#include "state/state.h"

using namespace ostravel;

namespace {

using Document = sdk::stateFile<state::State>;

class Discard : public log::LogHook {
 public:
  MaybeError Fire(const log::LogEntry&) override { return std::nullopt; }
  std::vector<log::LogLevel> Levels() override { return log::AllLevels; }
};

void Convert(const state::SarifData& section, std::string_view workflow, bool grouped) {
  state::SarifData data = section;
  data.GroupSCAIssues = grouped;
  std::string out;
  sarif::ReportWriter writer(out, "https://example.org/schema.json", "2.1.0");
  issue::StreamRunFromSarifIssues(data, workflow, writer);
  writer.Finish();
  if (out.empty() || out.back() != '\n') abort();
  json::RawValue parsed;
  if (json::Unmarshal(out, parsed)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::Init("fuzz", {std::make_shared<Discard>()});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Document doc;
  doc.Data.emplace();
  // A record read only in part still has to convert: any record is valid input to the run.
  // Texts borrowed from the input, as the run reads its document.
  (void)json::UnmarshalBorrowing(std::string_view(reinterpret_cast<const char*>(data), size), doc);
  if (!doc.Data) return 0;
  for (bool grouped : {false, true}) {
    Convert(doc.Data->Merrowick.Reports.SARIF, "merrowick", grouped);
    Convert(doc.Data->Quarnel.Reports.SARIF, "quarnel", grouped);
  }
  return 0;
}
