// The memory frame: runs bodies in-process, keeps what they queue and return, and stands in for
// the full frame while it sits in the slot that New reads.
#include "sdk/mocks/mock_adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "json/writer.h"
#include "sdk/adapter.h"
#include "state/state.h"
#include "sys/os.h"

namespace ostravel::sdk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Frame = MockAdapterSDK<state::State>;

// Two runs on one frame: queued adapters and stages pile up across QueueUp calls and across runs,
// an empty list adds nothing, the exit code is the latest run's, and the shared document's own
// Adapters and Stages lists stay as they were.
TEST(MockAdapter, RunKeepsCodeAndQueuesAcrossRuns) {
  auto doc = std::make_shared<stateFile<state::State>>();
  doc->Data.emplace();
  doc->Adapters = {json::RawValue{"1"}};
  Frame frame(doc, nullptr);

  frame.Run([](SDKState<state::State>& s, state::State* st) {
    s.QueueUpAdapters({json::RawValue{"{\"a\":1}"}, json::RawValue{"null"}});
    s.QueueUpAdapters({json::RawValue{"[2]"}});
    s.QueueUpStages({"first"});
    s.QueueUpStages({});
    // The body edits the document's record through the pointer it gets; the checks below compare
    // the saved data's address with that record, so this change is seen there without any copy.
    st->Adapter.Home = "/changed";
    return 3;
  });
  EXPECT_EQ(frame.GetExitCode(), 3);
  EXPECT_THAT(frame.GetAdapters(),
              ElementsAre(json::RawValue{"{\"a\":1}"}, json::RawValue{"null"}, json::RawValue{"[2]"}));
  // Queued adapters go to the frame only: the document keeps its single entry, and that entry
  // never entered the frame's queue.
  EXPECT_THAT(doc->Adapters, ElementsAre(json::RawValue{"1"}));
  EXPECT_EQ(frame.GetSavedData(), &*doc->Data);
  EXPECT_EQ(frame.GetSavedData()->Adapter.Home, "/changed");

  frame.Run([](SDKState<state::State>& s, state::State*) {
    s.QueueUpStages({"second", "third"});
    return 0;
  });
  EXPECT_EQ(frame.GetExitCode(), 0);
  EXPECT_THAT(frame.GetStages(), ElementsAre("first", "second", "third"));
  EXPECT_THAT(doc->Stages, IsEmpty());
  ASSERT_NE(frame.GetLogger(), nullptr);
  EXPECT_THAT(frame.GetLogger()->GetLogs(), IsEmpty());
}

// A document with no Data hands the body a null record and leaves the saved data null.
TEST(MockAdapter, BodyGetsNoRecordWhenTheDocumentHoldsNone) {
  Frame frame(std::make_shared<stateFile<state::State>>(), nullptr);
  frame.Run([](SDKState<state::State>&, state::State* st) { return st == nullptr ? 5 : 6; });
  EXPECT_EQ(frame.GetExitCode(), 5);
  EXPECT_EQ(frame.GetSavedData(), nullptr);
}

std::string Golden() {
  std::ifstream in(OSTRAVEL_SOURCE_DIR "/tests/sdk/testdata/model.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The model from a default-built frame leaves Name and Type empty; once they are filled in, its
// indented encoding must match the stored file byte for byte.
TEST(MockAdapter, ModelIsThePrintedOneWithoutNameAndType) {
  sys::SetArgs({"/usr/local/bin/ostravel", "state.json"});
  Frame frame;
  Result<AdapterModel> got = frame.GetModel();
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value.Name, "");
  EXPECT_EQ(got.value.Type, "");
  got.value.Name = "Ostravel";
  got.value.Type = "ConfiguredExecutable";
  std::string text;
  json::Writer w(text, json::WriterOptions{.indent = true, .escape_html = true});
  EXPECT_FALSE(json::Encode(w, got.value));
  // The expected file ends in a newline, which is appended to the encoded text here.
  text.push_back('\n');
  EXPECT_EQ(text, Golden());
}

TEST(MockAdapter, NewReturnsTheSlotsFrameWithoutAnyOtherStep) {
  // Neither the undefined option nor the model option is looked at, and no document is read.
  sys::SetArgs({"ostravel", "-undefined", "-model", "/nonexistent/state.json"});
  auto frame = std::make_shared<Frame>();
  SetDefaultMockAdapter<state::State>(frame);
  std::shared_ptr<AdapterSDK<state::State>> got = New<state::State>("Ostravel", "ConfiguredExecutable");
  // New hands back the very object in the slot, seen through its base type.
  EXPECT_EQ(got.get(), static_cast<AdapterSDK<state::State>*>(frame.get()));
  got->Run([](SDKState<state::State>&, state::State*) { return 4; });
  EXPECT_EQ(frame->GetExitCode(), 4);
  // The slot is process-wide, so it is emptied before other tests call New.
  ClearDefaultMockAdapter<state::State>();
  EXPECT_EQ(defaultMockAdapter<state::State>, nullptr);
}

}  // namespace
}  // namespace ostravel::sdk
