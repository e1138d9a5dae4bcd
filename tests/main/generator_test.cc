// The report writer with its file-system and encoder operations replaced: which operation runs
// when, what each failure logs, and the exit codes of the body.
#include "main/generator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../support/log_capture.h"
#include "log/log.h"

namespace ostravel::main {
namespace {

// Its queue methods do nothing, so generator can be called without a real SDK behind it.
class NullState : public sdk::SDKState<state::State> {
 public:
  void QueueUpAdapters(std::vector<json::RawValue>) override {}
  void QueueUpStages(std::vector<std::string>) override {}
};

// Every operation recorded, nothing touching the disk.
class ReportWriterTest : public ::testing::Test {
 protected:
  // The package's replaceable stat, remove, mkdir, write and encode functions are saved and
  // swapped for recorders, and TearDown restores them so no test leaks into another.
  void SetUp() override {
    hook_ = testing::CaptureLog();
    saved_ = {osStat, osRemoveFile, osMkdirAll, osWriteFile, encode};
    // Stat succeeds only for paths in existing and reports stat_mode; any other path fails with
    // stat_errno, ENOENT by default.
    osStat = [this](const std::string& p) {
      calls.push_back("stat " + p);
      sys::StatResult r;
      r.info.mode = stat_mode;
      if (!existing.count(p)) r.err = sys::PathError("stat", p, stat_errno);
      return r;
    };
    osRemoveFile = [this](const std::string& p) -> MaybeError {
      calls.push_back("remove " + p);
      return remove_err;
    };
    osMkdirAll = [this](const std::string& p, mode_t m) -> MaybeError {
      // Modes are printed in decimal, so the folder's 0755 shows as 493.
      calls.push_back("mkdir " + p + " " + std::to_string(m));
      return mkdir_err;
    };
    osWriteFile = [this](const std::string& p, std::string_view data, mode_t m) -> MaybeError {
      calls.push_back("write " + p + " " + std::to_string(m));
      written = std::string(data);
      return write_err;
    };
  }
  void TearDown() override { std::tie(osStat, osRemoveFile, osMkdirAll, osWriteFile, encode) = saved_; }

  // One issue is enough for the section to be written; an empty path makes the target depend on
  // the home.
  static state::SarifData Section(std::string path = "") {
    state::SarifData d;
    d.Issues.emplace(1);
    d.File.Path = std::move(path);
    return d;
  }
  const std::vector<std::string>& logs() { return hook_->lines; }

  std::set<std::string> existing;
  int stat_errno = ENOENT;
  mode_t stat_mode = S_IFREG | 0644;
  MaybeError remove_err, mkdir_err, write_err;
  std::vector<std::string> calls;
  std::string written;

 private:
  std::shared_ptr<testing::LogCapture> hook_;
  std::tuple<decltype(osStat), decltype(osRemoveFile), decltype(osMkdirAll), decltype(osWriteFile),
             decltype(encode)>
      saved_;
};

// Without a section path the report is home/report.sarif.json, with the home cleaned ("h/./x/.."
// to "h", empty to "."). A section path is used as given, doubled slash and all, and only its
// folder is cleaned for the mkdir. Since nothing exists, the order is: stat target, stat folder,
// mkdir folder, write.
TEST_F(ReportWriterTest, TargetPathFollowsTheSectionOrTheHome) {
  struct Case {
    std::string home, path, target, dir;
  } cases[] = {
      {"/w/", "", "/w/report.sarif.json", "/w"},
      {"", "", "report.sarif.json", "."},
      {"h/./x/..", "", "h/report.sarif.json", "h"},
      {"/ignored", "out//r.json", "out//r.json", "out"},
  };
  for (const auto& c : cases) {
    calls.clear();
    state::SarifData d = Section(c.path);
    EXPECT_EQ(createSARIFReportByWorkflow("quarnel", c.home, d), 0);
    const std::vector<std::string> want = {"stat " + c.target, "stat " + c.dir, "mkdir " + c.dir + " 493",
                                           "write " + c.target + " 429"};
    EXPECT_EQ(calls, want) << c.home << " " << c.path;
    EXPECT_EQ(logs().back(), "info: SARIF report created successfully at " + c.target);
  }
}

TEST_F(ReportWriterTest, RemovesAnEarlierFileAndMakesNoFolderThatExists) {
  // An existing regular file at the target is removed before writing, and an existing folder gets
  // no mkdir.
  existing = {"r.json", "."};
  state::SarifData d = Section("r.json");
  EXPECT_EQ(createSARIFReportByWorkflow("quarnel", "", d), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"stat r.json", "remove r.json", "stat .", "write r.json 429"}));
  EXPECT_EQ(written.back(), '\n');
  // The only newline is the last character, so the encoded report is a single line.
  EXPECT_EQ(written.find("\n"), written.size() - 1);
}

TEST_F(ReportWriterTest, FolderStatusFailingForAnotherReasonGoesStraightToTheWrite) {
  // Only ENOENT on the folder leads to mkdir; any other stat error goes straight to the write.
  stat_errno = ENOTDIR;
  state::SarifData d = Section("f/r.json");
  EXPECT_EQ(createSARIFReportByWorkflow("quarnel", "", d), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"stat f/r.json", "stat f", "write f/r.json 429"}));
}

// Each failing step makes the call return 1 and logs "error: <prefix>: <error>". The settings
// carry from one block to the next, so the write failure is reached after a successful mkdir.
TEST_F(ReportWriterTest, EachFailureIsLoggedAndEndsTheReport) {
  {
    existing = {"r.json"};
    remove_err = Error("remove r.json: directory not empty");
    state::SarifData d = Section("r.json");
    EXPECT_EQ(createSARIFReportByWorkflow("quarnel", "", d), 1);
    EXPECT_EQ(logs().back(), "error: Error removing previous SARIF file: remove r.json: directory not empty");
    EXPECT_EQ(calls.back(), "remove r.json");
  }
  {
    existing.clear();
    remove_err.reset();
    mkdir_err = Error("mkdir a: permission denied");
    calls.clear();
    state::SarifData d = Section("a/r.json");
    EXPECT_EQ(createSARIFReportByWorkflow("quarnel", "", d), 1);
    EXPECT_EQ(logs().back(), "error: Error creating SARIF file path directories: mkdir a: permission denied");
    EXPECT_EQ(calls.back(), "mkdir a 493");
  }
  {
    mkdir_err.reset();
    write_err = Error("open a/r.json: no space left on device");
    state::SarifData d = Section("a/r.json");
    EXPECT_EQ(createSARIFReportByWorkflow("quarnel", "", d), 1);
    EXPECT_EQ(logs().back(), "error: Error creating SARIF file: open a/r.json: no space left on device");
  }
  {
    calls.clear();
    encode = [](Encoder&, const Report&) -> MaybeError { return Error("boom"); };
    state::SarifData d = Section("a/r.json");
    EXPECT_EQ(createSARIFReportByWorkflow("quarnel", "", d), 1);
    EXPECT_EQ(logs().back(), "error: Error encoding the SARIF report: boom");
    // An empty call list shows that encoding happens before any file-system operation.
    EXPECT_TRUE(calls.empty()) << "nothing may touch the file system after an encoding failure";
  }
}

TEST_F(ReportWriterTest, ARemovedReportIsNoFailureAndSpecialFilesAreNotRemoved) {
  // Another run removed the report between the status and the removal.
  existing = {"r.json"};
  remove_err = sys::PathError("remove", "r.json", ENOENT);
  state::SarifData d = Section("r.json");
  // Remove failing with ENOENT counts as success. "." is not in existing, so the folder is made.
  EXPECT_EQ(createSARIFReportByWorkflow("quarnel", "", d), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"stat r.json", "remove r.json", "stat .", "mkdir . 493",
                                             "write r.json 429"}));
  EXPECT_EQ(logs().back(), "info: SARIF report created successfully at r.json");

  // A device, a pipe or a socket is left to the write, which knows what to do with it.
  for (const mode_t kind : {S_IFCHR, S_IFIFO, S_IFSOCK, S_IFBLK}) {
    // A non-regular file at the target is stat'ed but not removed; the write still runs last.
    calls.clear();
    stat_mode = kind | 0666;
    EXPECT_EQ(createSARIFReportByWorkflow("quarnel", "", d), 0);
    EXPECT_EQ(calls.front(), "stat r.json");
    EXPECT_EQ(calls.back(), "write r.json 429");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "remove r.json"), 0) << kind;
  }
}

TEST_F(ReportWriterTest, AnyReportThatFailsFailsTheBody) {
  NullState sdkState;
  // A null state counts as no issues: 0 and an info line.
  EXPECT_EQ(generator(sdkState, nullptr), 0);
  EXPECT_EQ(logs().back(), "info: No SARIF issues found. Exiting...");

  state::State st;
  st.Quarnel.Reports.SARIF.Issues.emplace();  // present but empty counts as none
  EXPECT_EQ(generator(sdkState, &st), 0);
  EXPECT_TRUE(calls.empty());

  st.Merrowick.Reports.SARIF = Section("m.json");
  st.Quarnel.Reports.SARIF = Section("q.json");
  const struct {
    std::set<std::string> failing;
    int code;
  } cases[] = {{{}, 0}, {{"m.json"}, 1}, {{"q.json"}, 1}, {{"m.json", "q.json"}, 1}};
  for (const auto& c : cases) {
    calls.clear();
    // Each case fails the write for its listed paths. TearDown still restores the original, which
    // was saved in SetUp.
    osWriteFile = [&](const std::string& p, std::string_view, mode_t) -> MaybeError {
      calls.push_back("write " + p);
      if (c.failing.count(p)) return Error("open " + p + ": read-only file system");
      return std::nullopt;
    };
    // One failing report makes the whole body return 1, and both reports are still written.
    EXPECT_EQ(generator(sdkState, &st), c.code);
    // Both are attempted, the composition report first, whatever the first one's outcome.
    EXPECT_EQ(calls.front(), "stat m.json");
    EXPECT_EQ(calls.back(), "write q.json");
  }
}

}  // namespace
}  // namespace ostravel::main
