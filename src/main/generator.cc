#include "main/generator.h"

#include "issue/transform.h"
#include "links.h"
#include "log/log.h"
#include "sys/memory.h"
#include "sys/path_policy.h"
#include "sys/replace.h"
#include "text/path.h"

namespace ostravel::main {

std::string sarifSchemaBaseURL = OSTRAVEL_SARIF_SCHEMA_BASE_URL;

namespace {

// The place of the report being written, as judged once before the operations below run; their
// defaults act on it when they are given its path (or its folder), and by name otherwise.
struct Judged {
  sys::NewFilePlace* place = nullptr;
  std::string folder;

  sys::NewFilePlace* For(const std::string& path) const {
    return place != nullptr && path == place->path() ? place : nullptr;
  }
  sys::NewFilePlace* ForFolder(const std::string& path) const {
    return place != nullptr && path == folder ? place : nullptr;
  }
};
Judged judged;

// Makes place the judged place for as long as it lives.
class Judging {
 public:
  explicit Judging(sys::NewFilePlace& place) {
    judged.place = &place;
    judged.folder = text::DirPath(place.path());
  }
  ~Judging() { judged = Judged(); }
  Judging(const Judging&) = delete;
  Judging& operator=(const Judging&) = delete;
};

}  // namespace

std::function<sys::StatResult(const std::string&)> osStat = [](const std::string& path) {
  if (const sys::NewFilePlace* place = judged.For(path)) return place->Stat();
  if (const sys::NewFilePlace* place = judged.ForFolder(path)) return place->FolderStat();
  return sys::Stat(path);
};
std::function<MaybeError(const std::string&)> osRemoveFile = [](const std::string& path) {
  if (sys::NewFilePlace* place = judged.For(path)) return place->Remove();
  return sys::Remove(path);
};
std::function<MaybeError(const std::string&, mode_t)> osMkdirAll = [](const std::string& path, mode_t perm) {
  if (sys::NewFilePlace* place = judged.ForFolder(path)) return place->MakeFolders(perm);
  return sys::MkdirAll(path, perm);
};
std::function<MaybeError(const std::string&, std::string_view, mode_t)> osWriteFile =
    [](const std::string& path, std::string_view data, mode_t perm) {
      if (sys::NewFilePlace* place = judged.For(path)) return sys::WriteNewFile(*place, data, perm);
      return sys::ReplaceFile(path, data, sys::ReplacePolicy{.mode = perm});
    };
std::function<std::unique_ptr<Encoder>(std::string&)> jsonNewEncoder = [](std::string& w) {
  return std::make_unique<Encoder>(w);
};
std::function<MaybeError(Encoder&, const Report&)> encode = [](Encoder& enc,
                                                               const Report& report) -> MaybeError {
  // The report file's form is compact with "<", ">" and "&" as they are; that is the one form
  // this encoder writes.
  if (enc.EscapeHTML() || enc.Indented()) return Error("json: unsupported encoder settings for a report");
  sarif::ReportWriter writer(enc.Out(), report.Schema, report.Version);
  if (report.Runs) report.Runs(writer);
  writer.Finish();
  return std::nullopt;
};

namespace {

constexpr std::string_view kSchemaPath = "/oasis-tcs/sarif-spec/master/Schemata/sarif-schema-2.1.0.json";
constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0655;

bool HasIssues(const state::SarifData& data) {
  return data.Issues && !data.Issues->empty();
}

}  // namespace

int createSARIFReportByWorkflow(std::string_view workflow, std::string_view home, state::SarifData& data) {
  Report report;
  report.Schema = sarifSchemaBaseURL;
  report.Schema += kSchemaPath;
  report.Runs = [&data, workflow](sarif::RunSink& sink) {
    issue::StreamRunFromSarifIssues(data, workflow, sink);
  };
  report.Version = "2.1.0";

  sys::ScratchBuffer scratch(issue::ReportSizeHint(data));
  std::string& buffer = scratch.str();
  {
    std::unique_ptr<Encoder> enc = jsonNewEncoder(buffer);
    enc->SetEscapeHTML(false);
    enc->SetIndent("", "");
    if (MaybeError err = encode(*enc, report)) {
      log::Errorf("Error encoding the SARIF report: %s", *err);
      return 1;
    }
  }
  const std::string path =
      data.File.Path.empty() ? text::JoinPath({home, "report.sarif.json"}) : data.File.Path.str();

  // Judged once, before anything is removed or made; a refusal takes the form of a failed write.
  sys::NewFilePlace place = sys::JudgeNewFile(path);
  if (place.refused) {
    log::Errorf("Error creating SARIF file: %s", *place.refused);
    return 1;
  }
  const Judging judging(place);
  // A device, a pipe, a socket or an open stream is no earlier report: it is left where it is for
  // the write step, which writes into it or refuses it (see osWriteFile). A report that another
  // run removed meanwhile is gone, as this step wants.
  const sys::StatResult st = osStat(path);
  if (!st.err && !place.stream && !sys::LeftAsItStands(st.info)) {
    if (MaybeError err = osRemoveFile(path); err && !sys::IsNotExist(*err)) {
      log::Errorf("Error removing previous SARIF file: %s", *err);
      return 1;
    }
  }

  const std::string dir = text::DirPath(path);
  if (sys::StatResult st = osStat(dir); st.err && sys::IsNotExist(*st.err)) {
    if (MaybeError err = osMkdirAll(dir, kDirMode)) {
      log::Errorf("Error creating SARIF file path directories: %s", *err);
      return 1;
    }
  }

  if (MaybeError err = osWriteFile(path, buffer, kFileMode)) {
    log::Errorf("Error creating SARIF file: %s", *err);
    return 1;
  }
  log::Infof("SARIF report created successfully at %s", path);
  return 0;
}

int generator(sdk::SDKState<state::State>& /*sdkState*/, state::State* st) {
  if (st == nullptr || (!HasIssues(st->Merrowick.Reports.SARIF) && !HasIssues(st->Quarnel.Reports.SARIF))) {
    log::Infof("No SARIF issues found. Exiting...");
    return 0;
  }
  // Any report that could not be written fails the run, whichever it was.
  int code = 0;
  if (HasIssues(st->Merrowick.Reports.SARIF)) {
    code |= createSARIFReportByWorkflow("merrowick", st->Adapter.Home, st->Merrowick.Reports.SARIF);
  }
  if (HasIssues(st->Quarnel.Reports.SARIF)) {
    code |= createSARIFReportByWorkflow("quarnel", st->Adapter.Home, st->Quarnel.Reports.SARIF);
  }
  return code;
}

}  // namespace ostravel::main
