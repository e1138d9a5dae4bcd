#include "sdk/adapter.h"

#include <span>

#include "cliopt/cliopt.h"
#include "flags/flags.h"
#include "json/codec.h"

namespace ostravel::sdk {

MaybeError simpleWriter::Fire(const log::LogEntry& entry) {
  const std::string& msg = entry.Message();
  MaybeError err = w->Write(msg).err;
  if (msg.empty() || msg.back() != '\n') err = w->Write("\n").err;
  return err;
}

std::vector<log::LogLevel> simpleWriter::Levels() {
  return log::AllLevels;
}

std::shared_ptr<log::LogHook> newSimpleWriter() {
  return std::make_shared<simpleWriter>(sys::Stdout());
}

namespace adapter_detail {

void DefineAndParseOptions(const OptionTargets& t, std::string_view defaultName) {
  // The parser's help and error output goes through the option help writer, installed at start-up.
  cliopt::Installed();
  flags::FlagSet& fs = flags::CommandLine();
  fs.BoolVar(t.model, "model", false, "Print the schemas and types to stdout.");
  fs.BoolVar(t.debug, "debug", false, "Set the logging level to DEBUG.");
  fs.BoolVar(t.newLog, "new-log", false, "A temporary option, set the logs to json structure log.");
  fs.BoolVar(t.jsonLog, "json-log", false, "Set the logs to json structure log.");
  fs.StringVar(t.stage, "stage", "", "Set the stage of current adapter.");
  fs.StringVar(t.name, "name", defaultName, "Set adapter name.");
  std::span<const std::string> args = sys::Args();
  // The parser ends the process itself after help or a bad option, with its message shown; the
  // error it also returns has nothing left to tell.
  (void)fs.Parse(args.empty() ? args : args.subspan(1));
}

Result<std::string> MarshalModel(const AdapterModel& model) {
  Result<std::string> res;
  json::Writer w(res.value, json::WriterOptions{.indent = true, .escape_html = true});
  res.err = json::Encode(w, model);
  return res;
}

}  // namespace adapter_detail
}  // namespace ostravel::sdk
