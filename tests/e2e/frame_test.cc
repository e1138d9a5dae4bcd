// The frame as the orchestrator sees it: the built ostravel (argument 0 "ostravel") run in a
// scratch directory, with its standard output, standard error, exit code and saved document
// compared whole.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../support/skeleton.h"
#include "json/codec.h"
#include "log/log.h"
#include "main/generator.h"
#include "run_binary.h"
#include "sdk/mocks/mock_adapter.h"
#include "sdk/statefile.h"
#include "state/state.h"

namespace {

using ostravel::testing::ReadAll;
using ostravel::testing::WriteAll;
using ::testing::MatchesRegex;
using Outcome = ostravel::testing::RunResult;

// Held as a std::string so tests can search and edit it with find, replace and substr; it is the
// exact text saved for a document of "{}".
const std::string kSkeleton(ostravel::testing::kSkeleton);

// Compared whole against standard error; its first line carries argument 0, which Run always gives
// as "ostravel", so UsageLineShowsArgumentZeroAsGiven cuts that line off and rebuilds it.
const char* const kUsage =
    "Usage of ostravel:\n"
    "  --debug\n    \tSet the logging level to DEBUG.\n"
    "  --json-log\n    \tSet the logs to json structure log.\n"
    "  --model\n    \tPrint the schemas and types to stdout.\n"
    "  --name string\n    \tSet adapter name. (default \"Ostravel\")\n"
    "  --new-log\n    \tA temporary option, set the logs to json structure log.\n"
    "  --stage string\n    \tSet the stage of current adapter.\n";

// Standard output of a successful run in the default log mode; LogModes spells the same text as
// the regex-escaped bare.
const char* const kNoIssues = "No SARIF issues found. Exiting...\n";

// A console line: time with four fractional digits and a zone, logger name, level word, message.
std::string ConsoleLine(const std::string& logger, const std::string& level, const std::string& msg) {
  // Meant to be matched whole by MatchesRegex, so logger and msg go in unescaped and callers pass
  // regex-escaped text, as msg in LogModes does with its dots. The time part wants four fractional
  // digits, then one token without spaces for the zone.
  return "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{4} [^ ]+ \\[" + logger + "\\] " +
         level + ": " + msg + "\n";
}

// Each test gets its own scratch directory, which the binary runs in, so relative names such as
// "state.json" given as arguments resolve inside it.
class Ostravel : public ::testing::Test {
 protected:
  // Absolute path inside the scratch directory, used on the test side to read and write the files
  // the binary sees by relative name.
  std::string Path(const std::string& name) const { return (tmp.path() / name).string(); }

  Outcome Run(const std::vector<std::string>& args) {
    return ostravel::testing::RunOstravel(args, tmp.path());
  }

  // Runs on a document holding doc; returns the outcome and leaves the saved text in saved.
  Outcome RunOn(const std::string& doc, std::vector<std::string> options = {}) {
    WriteAll(Path("state.json"), doc);
    // The document path goes last because nothing after the path is parsed as an option (see
    // OptionPlacement), so options must come before it.
    options.push_back("state.json");
    Outcome r = Run(options);
    // Read even when the run fails, so failure tests can check that the document was left as
    // written.
    saved = ReadAll(Path("state.json"));
    return r;
  }

  ostravel::testing::TempDir tmp;
  std::string saved;
};

TEST_F(Ostravel, ModelNeedsNoDocumentAndLogsNothing) {
  const std::string golden = ReadAll(OSTRAVEL_SOURCE_DIR "/tests/sdk/testdata/model.json");
  ASSERT_FALSE(golden.empty());
  // Single-dash, double-dash among other options, and with a trailing path. The << args.size()
  // labels differ (1, 5, 4), so a failure shows which case it was.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-model"},
                                                                {"--model", "-name", "Other", "-stage", "s"},
                                                                {"-model", "-new-log", "-debug", "x.json"}}) {
    const Outcome r = Run(args);
    EXPECT_EQ(r.code, 0) << args.size();
    EXPECT_EQ(r.out, golden) << args.size();
    EXPECT_EQ(r.err, "");
  }
  // With -model the path is never opened, not even to create it.
  EXPECT_FALSE(std::filesystem::exists(Path("x.json")));
}

// A model that cannot be printed is a failure, told on standard error.
TEST_F(Ostravel, ModelThatCannotBeWrittenFails) {
  const std::string err = Path("stderr");
  // Forking lets the child redirect its descriptors before exec without touching the test
  // process's own.
  const pid_t pid = fork();
  if (pid == 0) {
    // Every write to /dev/full fails with "no space left on device", so printing the model fails.
    dup2(open("/dev/full", O_WRONLY), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    execl(OSTRAVEL_BINARY, "ostravel", "-model", static_cast<char*>(nullptr));
    // Reached only if execl fails; _exit keeps the child from running the parent's test teardown.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The message names /dev/stdout rather than the descriptor number.
  EXPECT_EQ(ReadAll(err), "write /dev/stdout: no space left on device\n");
}

TEST_F(Ostravel, EmptyDocumentSavesTheSkeleton) {
  const Outcome r = RunOn("{}");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kNoIssues);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(saved, kSkeleton);
}

TEST_F(Ostravel, WhatASaveKeeps) {
  struct Case {
    std::string name;
    std::string doc;
    std::string want;
  };
  std::string withEmptyIssues = kSkeleton;
  // Replaces the first "null" after the "merrowick" key with "[]": an empty issues list is saved
  // as a list, where the skeleton has null.
  withEmptyIssues.replace(withEmptyIssues.find("null", withEmptyIssues.find("merrowick")), 4, "[]");
  const std::vector<Case> cases = {
      {"null data", R"({"data": null, "stages": ["s1"]})", "{\n  \"stages\": [\n    \"s1\"\n  ]\n}\n"},
      {"empty issues stay a list", R"({"data":{"merrowick":{"reports":{"sarif":{"issues":[]}}}}})",
       withEmptyIssues},
      {"undeclared keys, host options and empty sections go",
       R"({"x":1,"schema":{},"stages":[],"types":{},"adapters":[],
           "data":{"trellan":{"log":{"newlog":false}},"zzz":[1],"adapter":{"other":"y"}}})",
       kSkeleton},
      {"adapters re-laid out",
       "{\"data\":{},\"adapters\":[{\n    \"name\" :  \"a<b & c>\",\n    \"n\": [1.0,\n 2e3]\n  },\n  null]}",
       std::string(kSkeleton).substr(0, std::string(kSkeleton).size() - 3) +
           ",\n  \"adapters\": [\n    {\n      \"name\": \"a\\u003cb \\u0026 c\\u003e\",\n      \"n\": [\n"
           "        1.0,\n        2e3\n      ]\n    },\n    null\n  ]\n}\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunOn(c.doc);
    EXPECT_EQ(r.code, 0) << c.name;
    EXPECT_EQ(r.out, kNoIssues) << c.name;
    EXPECT_EQ(saved, c.want) << c.name;
  }
}

// The saved text is complete however the document is written: replaced by a new file (a document
// with a second name too, whose other name keeps the text it had) or, where no new file can take
// its place (a document mounted on its own), in place over the file its texts were read from.
TEST_F(Ostravel, SavedTextIsCompleteReplacedOrInPlace) {
  const std::string doc = ReadAll(OSTRAVEL_SOURCE_DIR "/examples/state.json");
  ASSERT_FALSE(doc.empty());
  const Outcome replaced = RunOn(doc);
  // The normal save is the reference text for the hard-linked and mounted runs that follow.
  const std::string want = saved;
  ASSERT_EQ(replaced.code, 0);
  // Guards against a truncated or empty save counting as the reference.
  ASSERT_GT(want.size(), doc.size() / 2);

  WriteAll(Path("state.json"), doc);
  // other.json shares the inode; if it still holds the original text afterwards, state.json was
  // replaced by a new file, not rewritten in place.
  std::filesystem::create_hard_link(Path("state.json"), Path("other.json"));
  const Outcome linked = Run({"state.json"});
  EXPECT_EQ(linked.code, 0);
  EXPECT_EQ(linked.out, replaced.out);
  EXPECT_EQ(ReadAll(Path("state.json")), want);
  EXPECT_EQ(ReadAll(Path("other.json")), doc);

  WriteAll(Path("state.json"), doc);
  // A file bind-mounted on itself cannot be renamed over, so the save has to write in place.
  // Mounting needs privileges, hence the skip.
  if (mount(Path("state.json").c_str(), Path("state.json").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "a document cannot be mounted on its own here: " << std::strerror(errno);
  }
  const Outcome inPlace = Run({"state.json"});
  // A lazy detach succeeds even while the file is busy and runs before any check, so the mount
  // never outlives the test.
  umount2(Path("state.json").c_str(), MNT_DETACH);
  EXPECT_EQ(inPlace.code, 0);
  EXPECT_EQ(inPlace.out, replaced.out);
  EXPECT_EQ(ReadAll(Path("state.json")), want);
}

TEST_F(Ostravel, LogModes) {
  struct Case {
    std::string name;
    std::string doc;
    std::vector<std::string> options;
    std::string wantRegex;  // whole standard output
  };
  const std::string bare = "No SARIF issues found\\. Exiting\\.\\.\\.\n";
  const std::string msg = "No SARIF issues found\\. Exiting\\.\\.\\.";
  // Keys must appear in the order level, logger, msg, time, and the logger is "X" from -name.
  const std::string json = "\\{\"level\":\"info\",\"logger\":\"X\",\"msg\":\"" + msg +
                           "\",\"time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\\.[0-9]{4} [^ \"]+\"\\}\n";
  // A host newlog of false does not cancel -new-log. -debug alone, a non-object trellan, a text
  // debug value or json logging without newlog all leave the bare output.
  const std::vector<Case> cases = {
      {"default", "{}", {}, bare},
      {"host newlog",
       R"({"data":{"trellan":{"log":{"newlog":true}}}})",
       {},
       ConsoleLine("Ostravel", "INFO", msg)},
      {"host false does not undo",
       R"({"data":{"trellan":{"log":{"newlog":false}}}})",
       {"-new-log"},
       ConsoleLine("Ostravel", "INFO", msg)},
      {"trellan a text", R"({"data":{"trellan":"on"}})", {"-debug"}, bare},
      {"debug a text", R"({"data":{"trellan":{"log":{"debug":"yes","newlog":true}}}})", {}, bare},
      {"json without new-log", "{}", {"-json-log"}, bare},
      {"host jsonlog without newlog", R"({"data":{"trellan":{"log":{"jsonlog":true}}}})", {}, bare},
      {"renamed console", "{}", {"-new-log", "--name=X"}, ConsoleLine("X", "INFO", msg)},
      {"renamed json", "{}", {"-new-log", "-json-log", "-name", "X"}, json},
      {"host json", R"({"data":{"trellan":{"log":{"newlog":true,"jsonlog":true}}}})", {"-name", "X"}, json},
  };
  for (const Case& c : cases) {
    const Outcome r = RunOn(c.doc, c.options);
    EXPECT_EQ(r.code, 0) << c.name;
    EXPECT_THAT(r.out, MatchesRegex(c.wantRegex)) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    // No log setting changes the saved text; the host trellan section is never kept.
    EXPECT_EQ(saved, kSkeleton) << c.name;
  }
}

TEST_F(Ostravel, OptionPlacement) {
  // After the path nothing is parsed: the option becomes the path.
  WriteAll(Path("state.json"), "{}");
  // -debug comes after the path, so it is taken as the path and fails to open.
  Outcome r = Run({"state.json", "-debug"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "open -debug: no such file or directory\n");
  // The real document is never opened, so it keeps "{}".
  EXPECT_EQ(ReadAll(Path("state.json")), "{}");

  // The path given as the value of -stage is still the document.
  r = Run({"-stage", "state.json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, kNoIssues);
  EXPECT_EQ(ReadAll(Path("state.json")), kSkeleton);

  // No argument: the program's own path is the document.
  r = Run({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "open ostravel: no such file or directory\n");
}

TEST_F(Ostravel, LoadFailuresLeaveTheDocument) {
  // Broken JSON, two top-level values, a fractional line number, a wrongly typed adapter field and
  // stages as an object: each must fail on load.
  const std::vector<std::string> docs = {
      "{\"data\": {",
      "{} {}",
      R"({"data":{"quarnel":{"reports":{"sarif":{"issues":[{"sast":[{"location":{"startLine":12.5}}]}]}}}}})",
      R"({"data":{"adapter":{"home":true}}})",
      R"({"stages":{"a":1}})",
  };
  for (const std::string& doc : docs) {
    const Outcome r = RunOn(doc);
    EXPECT_EQ(r.code, 1) << doc;
    // Only the shape is pinned: exactly one line on standard output, whatever its wording.
    EXPECT_THAT(r.out, MatchesRegex("[^\n]+\n")) << doc;
    EXPECT_EQ(r.err, "") << doc;
    // A failed load never saves, so the document keeps the text it was given.
    EXPECT_EQ(saved, doc);
  }
  const Outcome r = Run({"missing.json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "open missing.json: no such file or directory\n");
  // A missing document is reported, not created.
  EXPECT_FALSE(std::filesystem::exists(Path("missing.json")));
}

TEST_F(Ostravel, SaveFailureTurnsSuccessIntoOne) {
  WriteAll(Path("state.json"), "{}");
  // Read-only, so the run succeeds but its save fails.
  ASSERT_EQ(chmod(Path("state.json").c_str(), 0444), 0);
  // Permissions do not bind the superuser: the run is an ordinary user's.
  const Outcome r = ostravel::testing::RunOstravel({"state.json"}, tmp.path(), "ostravel",
                                                   ostravel::testing::kRunLimit, true);
  EXPECT_EQ(r.code, 1);
  // The success line is printed first, then the save error, and the exit code becomes 1.
  EXPECT_EQ(r.out, std::string(kNoIssues) + "open state.json: permission denied\n");
  EXPECT_EQ(ReadAll(Path("state.json")), "{}");
}

TEST_F(Ostravel, HelpAndBadOptions) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Help exits 0 and option errors exit 2; every message and usage goes to standard error, with
  // nothing on standard output.
  const std::vector<Case> cases = {
      {{"-h"}, 0, kUsage},
      {{"--help", "state.json"}, 0, kUsage},
      {{"--x", "state.json"}, 2, std::string("flag provided but not defined: -x\n") + kUsage},
      {{"-debug=maybe", "state.json"},
       2,
       std::string("invalid boolean value \"maybe\" for -debug: parse error\n") + kUsage},
      {{"-stage"}, 2, std::string("flag needs an argument: -stage\n") + kUsage},
      {{"---model"}, 2, std::string("bad flag syntax: ---model\n") + kUsage},
  };
  for (const Case& c : cases) {
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  // No case gets as far as saving, and the file was never written beforehand.
  EXPECT_FALSE(std::filesystem::exists(Path("state.json")));
}

// The help's first line shows argument 0 exactly as the process was started with it.
TEST_F(Ostravel, UsageLineShowsArgumentZeroAsGiven) {
  // kUsage without its first "Usage of ostravel:" line.
  const std::string options = std::string(kUsage).substr(std::string("Usage of ostravel:\n").size());
  // An empty argument 0 and one with a slash and a space must both be shown exactly as given.
  for (const std::string argv0 : {"", "./bin/ostra vel"}) {
    SCOPED_TRACE("argument 0: \"" + argv0 + "\"");
    Outcome r = ostravel::testing::RunOstravel({"-h"}, tmp.path(), argv0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "Usage of " + argv0 + ":\n" + options);
    r = ostravel::testing::RunOstravel({"--x", "state.json"}, tmp.path(), argv0);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "flag provided but not defined: -x\nUsage of " + argv0 + ":\n" + options);
  }
}

// Every file under root but the document, by relative path.
std::map<std::string, std::string> Reports(const std::filesystem::path& root) {
  // Any file named state.json is skipped at every depth, not only the document at the root.
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().filename() != "state.json") {
      files[std::filesystem::relative(e.path(), root).string()] = ReadAll(e.path());
    }
  }
  return files;
}

TEST_F(Ostravel, BodyOnTheMemoryFrameWritesWhatTheBinaryWrites) {
  const std::string doc = ReadAll(OSTRAVEL_SOURCE_DIR "/examples/state.json");
  ASSERT_FALSE(doc.empty());
  const Outcome r = RunOn(doc);

  auto file = std::make_shared<ostravel::sdk::stateFile<ostravel::state::State>>();
  // A false result means the example document decoded without error.
  ASSERT_FALSE(ostravel::json::Unmarshal(doc, *file));
  ostravel::sdk::MockAdapterSDK<ostravel::state::State> frame(file, nullptr);
  ostravel::testing::TempDir memory;
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory moves to a second scratch directory so reports written by relative path
  // land there, and it is restored before any check.
  std::filesystem::current_path(memory.path());
  ostravel::log::Init("test", {});
  frame.Run(ostravel::main::generator);
  std::filesystem::current_path(before);

  // The in-process frame must end with the binary's exit code and write the same files with the
  // same contents.
  EXPECT_EQ(frame.GetExitCode(), r.code);
  const auto written = Reports(memory.path());
  // Without this, two empty maps would compare equal and prove nothing.
  EXPECT_FALSE(written.empty());
  EXPECT_EQ(written, Reports(tmp.path()));
}

}  // namespace
