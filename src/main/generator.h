// The adapter body and the report writer: which workflow sections get a report, where each report
// goes and what exit code the run ends with.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sarif/encode.h"
#include "sarif/sarif.h"
#include "sdk/sdk.h"
#include "state/state.h"
#include "sys/os.h"
#include "text/error.h"

namespace ostravel::main {

// Scheme and host of the server publishing the SARIF 2.1.0 schema; a configure-time setting.
extern std::string sarifSchemaBaseURL;

// A report whose one run is built while it is encoded: the run's rules and results go to the
// encoder as they are made, so a run is never held as records and as text at once.
struct Report {
  std::string Schema;
  std::function<void(sarif::RunSink& sink)> Runs;
  std::string Version;
};

// A JSON stream encoder writing into a memory buffer.
class Encoder {
 public:
  explicit Encoder(std::string& out) : out_(out) {}
  virtual ~Encoder() = default;

  void SetEscapeHTML(bool on) { escape_html_ = on; }
  void SetIndent(std::string prefix, std::string indent) {
    prefix_ = std::move(prefix);
    indent_ = std::move(indent);
  }
  bool EscapeHTML() const { return escape_html_; }
  bool Indented() const { return !prefix_.empty() || !indent_.empty(); }
  std::string& Out() { return out_; }

 private:
  std::string& out_;
  bool escape_html_ = true;
  std::string prefix_;
  std::string indent_;
};

// The report writer's file-system and encoder operations. They hold the platform's operations
// from start-up on; a caller may replace them before the body runs. The writer judges a report's
// path once, before any of them runs (sys::JudgeNewFile: it refuses a path that leads to the state
// document, to a descriptor the run was not handed, through a stranger's element or where its walk
// cannot finish), and the defaults act on what was judged, held by descriptor, when given the
// report's path or its folder: the status of what is there, its removal and the folders made are
// those of the judged place, and osWriteFile (sys::WriteNewFile) writes a new file in the judged
// folder and renames it over the name once complete, writes into a judged device or pipe as it
// stands, or refuses a socket or a block device. Given any other path they act by name, and a
// replacement acts however it likes.
extern std::function<sys::StatResult(const std::string& path)> osStat;
extern std::function<MaybeError(const std::string& path)> osRemoveFile;
extern std::function<MaybeError(const std::string& path, mode_t perm)> osMkdirAll;
extern std::function<MaybeError(const std::string& path, std::string_view data, mode_t perm)> osWriteFile;
extern std::function<std::unique_ptr<Encoder>(std::string& w)> jsonNewEncoder;
// Encodes one value by the encoder's settings, followed by one newline.
extern std::function<MaybeError(Encoder& enc, const Report& report)> encode;

// The adapter body: one report per workflow section whose issues list holds an element,
// "merrowick" first; returns 1 when any report attempted could not be written, else 0.
int generator(sdk::SDKState<state::State>& sdkState, state::State* st);

// Builds, encodes and writes one section's report; 0 when written, 1 after logging a failure.
int createSARIFReportByWorkflow(std::string_view workflow, std::string_view home, state::SarifData& data);

}  // namespace ostravel::main
