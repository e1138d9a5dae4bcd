// The frame's steps in-process, with its replaceable members swapped for recorders: Run's exit
// codes, the model step, the load step, the host options, the bare-message hook, and the
// document's load and save.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/files.h"
#include "../support/log_capture.h"
#include "log/log.h"
#include "sdk/adapter.h"
#include "sdk/statefile.h"
#include "state/state.h"
#include "sys/os.h"

namespace ostravel::sdk {
namespace {

using testing::ReadAll;
using testing::WriteAll;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Keeps every chunk it is given, and fails the writes whose 1-based count is in failing by
// reporting 0 bytes and an error naming that count.
class ChunkWriter : public sys::Writer {
 public:
  sys::WriteResult Write(std::string_view chunk) override {
    chunks.emplace_back(chunk);
    // The chunk is stored before the check, so failed writes also appear in chunks.
    if (failing.count(chunks.size())) return {0, Error("write failed " + std::to_string(chunks.size()))};
    return {chunk.size(), std::nullopt};
  }
  std::vector<std::string> chunks;
  std::set<size_t> failing;  // 1-based numbers of the writes that fail
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX of the local template in place, and its result is copied into
    // dir at once.
    char tmpl[] = "/tmp/ostravel-frame-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/state.json";
    // The state document path is taken from the second program argument; later tests change it the
    // same way.
    sys::SetArgs({"ostravel", path});
    // Captured log lines let tests assert the exact "error: ..." lines the frame writes.
    hook = testing::CaptureLog();
    stateFile<state::State> doc;
    // Data is emplaced so Run hands the body a non-null record unless a test resets it.
    doc.Data.emplace();
    frame = std::make_unique<Adapter<state::State>>(std::move(doc), "Ostravel", "ConfiguredExecutable");
    // Exit codes are recorded instead of ending the test process.
    frame->quitFn = [this](int code) { quits.push_back(code); };
    frame->out = &out;
  }
  // Removes the whole temp directory, including any document a test wrote.
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string dir;
  std::string path;
  std::shared_ptr<testing::LogCapture> hook;
  std::unique_ptr<Adapter<state::State>> frame;
  std::vector<int> quits;
  ChunkWriter out;
};

TEST_F(FrameTest, NewFrameHoldsNameTypeAndDefaults) {
  EXPECT_EQ(frame->parsedModel.Name, "Ostravel");
  EXPECT_EQ(frame->parsedModel.Type, "ConfiguredExecutable");
  // A new frame starts with this placeholder stage until something sets one.
  EXPECT_EQ(frame->parsedModel.Stage, "STAGE_PLACE_HOLDER");
  EXPECT_EQ(frame->defaultName, "Ostravel");
  EXPECT_TRUE(frame->state.Data.has_value());
}

TEST_F(FrameTest, RunSavesWhateverTheCodeAndTurnsZeroIntoOneOnSaveError) {
  struct Case {
    int body;
    bool saveFails;
    int want;
  };
  // A save error turns code 0 into 1 ({0,true,1}), while a non-zero body code stands ({3,true,3});
  // the save runs whatever the code.
  for (const Case& c :
       {Case{0, false, 0}, Case{7, false, 7}, Case{0, true, 1}, Case{1, true, 1}, Case{3, true, 3}}) {
    quits.clear();
    hook->lines.clear();
    std::vector<std::string> calls;
    // Replaces the real save so the order of calls and the failure can be controlled.
    frame->saveFn = [&](const stateFile<state::State>&) -> MaybeError {
      calls.push_back("save");
      if (c.saveFails) return Error("open x: permission denied");
      return std::nullopt;
    };
    // The body receives the frame's own state and a pointer into its Data.
    frame->Run([&](SDKState<state::State>& s, state::State* st) {
      calls.push_back("body");
      EXPECT_EQ(&s, &frame->state);
      EXPECT_EQ(st, &*frame->state.Data);
      return c.body;
    });
    EXPECT_THAT(calls, ElementsAre("body", "save"));
    EXPECT_THAT(quits, ElementsAre(c.want));
    if (c.saveFails) {
      // The save error reaches the log once, prefixed with "error: ".
      EXPECT_THAT(hook->lines, ElementsAre("error: open x: permission denied"));
    } else {
      EXPECT_THAT(hook->lines, IsEmpty());
    }
  }
}

// Memory running out in the body or the save ends the run with one line and 1, saving nothing
// after a body that was cut short.
TEST_F(FrameTest, RunOutOfMemoryEndsWithOneLineAndNoSave) {
  for (const bool inBody : {true, false}) {
    quits.clear();
    hook->lines.clear();
    std::vector<std::string> calls;
    frame->saveFn = [&](const stateFile<state::State>&) -> MaybeError {
      calls.push_back("save");
      throw std::bad_alloc();
    };
    frame->Run([&](SDKState<state::State>&, state::State*) {
      calls.push_back("body");
      // Thrown inside the body, bad_alloc must stop the run before the save.
      if (inBody) throw std::bad_alloc();
      return 0;
    });
    if (inBody) {
      EXPECT_THAT(calls, ElementsAre("body"));
    } else {
      EXPECT_THAT(calls, ElementsAre("body", "save"));
    }
    EXPECT_THAT(quits, ElementsAre(1));
    // The run ends with exactly one "error: out of memory" line, whether the body or the save
    // threw.
    EXPECT_THAT(hook->lines, ElementsAre("error: out of memory"));
  }
}

// With Data reset, the body gets nullptr rather than a pointer to an empty record.
TEST_F(FrameTest, RunHandsNoRecordWhenDataIsAbsent) {
  frame->state.Data.reset();
  frame->saveFn = [](const stateFile<state::State>&) -> MaybeError { return std::nullopt; };
  bool sawNull = false;
  frame->Run([&](SDKState<state::State>&, state::State* st) {
    sawNull = st == nullptr;
    return 0;
  });
  EXPECT_TRUE(sawNull);
}

TEST_F(FrameTest, ModelStep) {
  // Off: nothing happens.
  EXPECT_TRUE(frame->handleModel());
  EXPECT_THAT(quits, IsEmpty());

  frame->model = true;
  // parseFn gets the model to fill and the type metadata, whose text must be "*state.State".
  frame->parseFn = [](AdapterModel& m, const TypeMeta* t) -> MaybeError {
    EXPECT_EQ(t->Text, "*state.State");
    m.Config.In = std::vector<std::string>{"a<b"};
    return std::nullopt;
  };
  // handleModel returns false once it has written the model and quit with 0; true means the frame
  // goes on.
  EXPECT_FALSE(frame->handleModel());
  EXPECT_THAT(quits, ElementsAre(0));
  ASSERT_EQ(out.chunks.size(), 1u);
  EXPECT_EQ(out.chunks[0],
            "{\n  \"name\": \"Ostravel\",\n  \"type\": \"ConfiguredExecutable\",\n  \"stage\": "
            "\"STAGE_PLACE_HOLDER\",\n"
            "  \"config\": {\n    \"command\": [\n      \"ostravel\"\n    ],\n    \"in\": [\n      "
            "\"a\\u003cb\"\n    ],\n"
            "    \"out\": null\n  },\n  \"types\": {},\n  \"model\": {}\n}\n");

  quits.clear();
  out.chunks.clear();
  // When parsing fails, nothing is written, the frame quits with 1, and one error line is logged.
  frame->parseFn = [](AdapterModel&, const TypeMeta*) -> MaybeError { return Error("walk failed"); };
  EXPECT_FALSE(frame->handleModel());
  EXPECT_THAT(quits, ElementsAre(1));
  EXPECT_THAT(out.chunks, IsEmpty());
  EXPECT_THAT(hook->lines, ElementsAre("error: walk failed"));
}

TEST_F(FrameTest, LoadStep) {
  frame->loadFn = [](stateFile<state::State>&) -> MaybeError {
    return Error("open state.json: no such file");
  };
  // A load error makes load return false, quit with 1 and log the message once.
  EXPECT_FALSE(frame->load());
  EXPECT_THAT(quits, ElementsAre(1));
  EXPECT_THAT(hook->lines, ElementsAre("error: open state.json: no such file"));

  quits.clear();
  frame->loadFn = [](stateFile<state::State>&) -> MaybeError { return std::nullopt; };
  EXPECT_TRUE(frame->load());
  EXPECT_THAT(quits, IsEmpty());
}

// Host options can only turn flags on: "debug":false leaves debug on, keys match in any case, and
// a non-object block or a member of the wrong type drops the whole block.
TEST_F(FrameTest, HostOptionsOnlySwitchOn) {
  struct Case {
    std::string doc;
    bool debug, newLog, jsonLog;  // with -debug given on the command line
  };
  const std::vector<Case> cases = {
      {R"({"data":{"trellan":{"log":{"newlog":true,"debug":false,"jsonlog":true}}}})", true, true, true},
      {R"({"data":{"trellan":{"log":{"NewLog":true}}},"other":[1]})", true, true, false},
      {R"({"data":{"trellan":"text"}})", true, false, false},
      {R"({"data":{"trellan":{"log":{"debug":"yes","newlog":true}}}})", true, false, false},
      {R"({"data":null})", true, false, false},
      {"not json", true, false, false},
  };
  for (const Case& c : cases) {
    WriteAll(path, c.doc);
    // Setting debug first stands for -debug given on the command line.
    frame->debug = true;
    frame->newLog = frame->jsonLog = false;
    frame->trellan = TrellanOption{};
    // Reading options always returns true, even for a non-JSON document.
    EXPECT_TRUE(frame->loadTrellanOptions());
    EXPECT_EQ(frame->debug, c.debug) << c.doc;
    EXPECT_EQ(frame->newLog, c.newLog) << c.doc;
    EXPECT_EQ(frame->jsonLog, c.jsonLog) << c.doc;
  }
  std::filesystem::remove(path);
  // A missing document is not an error for this step: still true, with no log line and no quit.
  EXPECT_TRUE(frame->loadTrellanOptions());
  EXPECT_THAT(hook->lines, IsEmpty());
  EXPECT_THAT(quits, IsEmpty());
}

// The host options and the state come from one reading of the document, with the results of two
// separate readings: the options stand even when the state fails to load, a "data" emptied by a
// null keeps the options read before it, and a load step put in place afterwards reads for itself.
TEST_F(FrameTest, OptionsAndStateReadTogetherAsApart) {
  struct Case {
    std::string doc;
    bool newLog;
    std::string home;  // "!" when the load fails, "-" when the document holds no state
  };
  // Cases cover a wrong home type, a repeated "data" key null in between, a final null leaving no
  // state, a second key "Data" adding options while the home from the first stays, and a wrongly
  // typed newlog.
  const std::vector<Case> cases = {
      {R"({"data":{"trellan":{"log":{"newlog":true}},"adapter":{"home":"h"}}})", true, "h"},
      {R"({"data":{"trellan":{"log":{"newlog":true}},"adapter":{"home":5}}})", true, "!"},
      {R"({"data":{"trellan":{"log":{"newlog":true}}},"data":null,"data":{"adapter":{"home":"h"}}})", true,
       "h"},
      {R"({"data":{"trellan":{"log":{"newlog":true}}},"data":null})", true, "-"},
      {R"({"data":{"adapter":{"home":"h"}},"Data":{"TRELLAN":{"log":{"newlog":true}}}})", true, "h"},
      {R"({"data":{"trellan":{"log":{"newlog":1}},"adapter":{"home":"h"}}})", false, "h"},
  };
  for (const Case& c : cases) {
    WriteAll(path, c.doc);
    stateFile<state::State> empty;
    empty.Data.emplace();
    // Each round starts from a fresh state with empty Data.
    frame->state = std::move(empty);
    frame->newLog = false;
    hook->lines.clear();
    quits.clear();
    EXPECT_TRUE(frame->loadTrellanOptions());
    EXPECT_EQ(frame->newLog, c.newLog) << c.doc;
    // Whether load succeeds depends only on the state part, not on the options read before.
    EXPECT_EQ(frame->load(), c.home != "!") << c.doc;
    if (c.home == "!") {
      EXPECT_THAT(quits, ElementsAre(1)) << c.doc;
      ASSERT_EQ(hook->lines.size(), 1u) << c.doc;
      // The failed load logs one line starting with "error: cannot unmarshal".
      EXPECT_EQ(hook->lines[0].rfind("error: cannot unmarshal", 0), 0u) << hook->lines[0];
    } else if (c.home == "-") {
      EXPECT_FALSE(frame->state.Data.has_value()) << c.doc;
    } else {
      ASSERT_TRUE(frame->state.Data.has_value()) << c.doc;
      EXPECT_EQ(frame->state.Data->Adapter.Home, c.home) << c.doc;
    }
  }

  WriteAll(path, R"({"data":{"adapter":{"home":"h"}}})");
  stateFile<state::State> empty;
  empty.Data.emplace();
  frame->state = std::move(empty);
  EXPECT_TRUE(frame->loadTrellanOptions());
  std::string seen = "not called";
  // A load step set after the options were read is handed the frame's state untouched by that
  // reading, so Home is still "" and not "h".
  frame->loadFn = [&seen](stateFile<state::State>& s) -> MaybeError {
    seen = s.Data ? s.Data->Adapter.Home.str() : "absent";
    return std::nullopt;
  };
  EXPECT_TRUE(frame->load());
  EXPECT_EQ(seen, "");
}

// The message is written as given, then a newline only when it lacks one; an empty message gives
// "" followed by "\n".
TEST(SimpleWriter, BareMessageAndNewline) {
  ChunkWriter w;
  simpleWriter hook(w);
  log::LogEntry e(nullptr);
  e.SetMessage("plain");
  EXPECT_FALSE(hook.Fire(e));
  e.SetMessage("ends\n");
  EXPECT_FALSE(hook.Fire(e));
  e.SetMessage("");
  EXPECT_FALSE(hook.Fire(e));
  EXPECT_THAT(w.chunks, ElementsAre("plain", "\n", "ends\n", "", "\n"));
  // The hook fires for every log level.
  EXPECT_EQ(hook.Levels(), log::AllLevels);

  // The error is the last write's.
  struct Case {
    std::string msg;
    std::set<size_t> failing;
    std::string want;
  };
  // Only the last write's error counts: {"x",{1}} still succeeds because the newline write works,
  // {"x",{2}} fails on the newline, and "x\n" needs one write.
  for (const Case& c :
       {Case{"x", {1}, ""}, Case{"x", {2}, "write failed 2"}, Case{"x\n", {1}, "write failed 1"}}) {
    ChunkWriter fw;
    fw.failing = c.failing;
    simpleWriter h(fw);
    e.SetMessage(c.msg);
    const MaybeError err = h.Fire(e);
    EXPECT_EQ(err ? err->Message() : "", c.want) << c.msg;
  }
}

TEST_F(FrameTest, SaveLayoutModeAndQueuedEntries) {
  stateFile<state::State> doc;
  // Unknown keys ("junk", "extra") and the null data are dropped on save, while 2.50 keeps its
  // exact text.
  ASSERT_FALSE(json::Unmarshal(R"({"adapters":[{"a" : "<x>",
      "b":[1, 2.50]}, null],"stages":["one"],"schema":{"k":{"type":"t","extra":1},"n":null},
      "types":{"T":{"f":{}}},"data":null,"junk":true})",
                               doc));
  // Queued adapters and stages are appended after the ones read, and an empty queue adds nothing.
  doc.QueueUpAdapters({json::RawValue{"{\"q\":1}"}});
  doc.QueueUpStages({"two", "three"});
  doc.QueueUpStages({});
  // umask 022 makes a new file come out 0644, and the old mask is restored right after.
  const mode_t old = umask(022);
  ASSERT_FALSE(Save(doc));
  umask(old);
  EXPECT_EQ(ReadAll(path),
            "{\n  \"schema\": {\n    \"k\": {\n      \"type\": \"t\"\n    },\n    \"n\": null\n  },\n"
            "  \"types\": {\n    \"T\": {\n      \"f\": {\n        \"description\": \"\",\n        \"type\": "
            "\"\",\n"
            "        \"isSensitive\": false\n      }\n    }\n  },\n"
            "  \"adapters\": [\n    {\n      \"a\": \"\\u003cx\\u003e\",\n      \"b\": [\n        1,\n       "
            " 2.50\n"
            "      ]\n    },\n    null,\n    {\n      \"q\": 1\n    }\n  ],\n"
            "  \"stages\": [\n    \"one\",\n    \"two\",\n    \"three\"\n  ]\n}\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An existing file keeps its permissions.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  // Saving an empty document writes "{}\n" and leaves the 0600 mode as it was.
  ASSERT_FALSE(Save(stateFile<state::State>{}));
  EXPECT_EQ(ReadAll(path), "{}\n");
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FrameTest, SaveFailuresLeaveTheDocument) {
  WriteAll(path, "original");
  stateFile<state::State> doc;
  doc.QueueUpAdapters({json::RawValue{"{broken"}});
  // A queued value that is not valid JSON makes Save fail before the file is touched.
  EXPECT_TRUE(Save(doc));
  EXPECT_EQ(ReadAll(path), "original");

  // Pointing at a file in a directory that does not exist gives the open error with the full path.
  sys::SetArgs({"ostravel", dir + "/missing/state.json"});
  const MaybeError err = Save(stateFile<state::State>{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(), "open " + dir + "/missing/state.json: no such file or directory");
}

TEST_F(FrameTest, LoadReturnsReaderAndFileErrors) {
  stateFile<state::State> doc;
  sys::SetArgs({"ostravel", dir + "/none.json"});
  EXPECT_EQ(Load(doc)->Message(), "open " + dir + "/none.json: no such file or directory");
  sys::SetArgs({"ostravel", path});
  // Truncated input, a second value after the first, a wrong member type and stages given as text
  // all make Load return an error.
  for (const char* bad : {"{", "{} {}", R"({"data":{"adapter":{"home":1}}})", R"({"stages":"x"})"}) {
    WriteAll(path, bad);
    EXPECT_TRUE(Load(doc)) << bad;
  }
  // The key "DATA" matches data in any case, and unknown members are ignored.
  WriteAll(path, R"({"DATA":{"adapter":{"home":"/h"}},"unknown":{"a":[1,2]}})");
  stateFile<state::State> good;
  ASSERT_FALSE(Load(good));
  EXPECT_EQ(good.Data->Adapter.Home, "/h");
}

}  // namespace
}  // namespace ostravel::sdk
