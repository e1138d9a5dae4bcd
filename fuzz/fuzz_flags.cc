// The option parser on arbitrary argument lists (the input split at NUL bytes), with the
// adapter's six options defined. Help requests and bad options are fine; what is left after the
// options must be the tail of the arguments.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flags/flags.h"
#include "sys/os.h"

using namespace ostravel;

namespace {

class Discard : public sys::Writer {
 public:
  sys::WriteResult Write(std::string_view chunk) override { return {chunk.size(), std::nullopt}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0;;) {
    const size_t end = input.find('\0', start);
    args.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  Discard discard;
  flags::FlagSet set("ostravel", flags::ErrorHandling::ContinueOnError);
  set.SetOutput(&discard);
  set.Bool("model", false, "Print the schemas and types to stdout.");
  set.Bool("debug", false, "Set the logging level to DEBUG.");
  set.Bool("new-log", false, "A temporary option, set the logs to json structure log.");
  set.Bool("json-log", false, "Set the logs to json structure log.");
  set.String("stage", "", "Set the stage of current adapter.");
  set.String("name", "Ostravel", "Set adapter name.");

  if (set.Parse(std::span<const std::string>(args))) return 0;
  const std::vector<std::string>& rest = set.Args();
  if (rest.size() > args.size()) abort();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != args[args.size() - rest.size() + i]) abort();
  }
  return 0;
}
