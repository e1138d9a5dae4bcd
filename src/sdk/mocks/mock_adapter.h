// The memory adapter frame: runs an adapter body on a state document it holds, keeps the exit
// code, collects what the body queues, and hands all of it back, with the adapter model of the
// state type and a memory logger. Put one into sdk::defaultMockAdapter<T> (SetDefaultMockAdapter)
// and sdk::New<T> returns it instead of building the full frame.
//
// Must never: read or write a file, log, or end the process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/raw.h"
#include "log/mock_logger.h"
#include "sdk/adapter.h"
#include "sdk/model.h"
#include "sdk/sdk.h"
#include "sdk/statefile.h"
#include "sdk/typemeta.h"
#include "text/error.h"

namespace ostravel::sdk {

template <class T>
class MockAdapterSDK : public AdapterSDK<T>, public SDKState<T> {
 public:
  // A frame over a document holding an empty state record.
  MockAdapterSDK() : MockAdapterSDK(T{}) {}
  // A frame over a document holding data.
  explicit MockAdapterSDK(T data) : state(std::make_shared<stateFile<T>>()), mockLogger(NewLogger()) {
    state->Data.emplace(std::move(data));
  }
  // A frame over the given document (a null one is replaced by an empty document).
  MockAdapterSDK(std::shared_ptr<stateFile<T>> doc, std::shared_ptr<log::MockLogger> logger)
      : state(doc ? std::move(doc) : std::make_shared<stateFile<T>>()),
        mockLogger(logger ? std::move(logger) : NewLogger()) {}

  // Calls the body once with this frame and the document's state record; keeps its result.
  void Run(AdapterBody<T> body) override { exitCode = body(*this, state->Data ? &*state->Data : nullptr); }

  void QueueUpAdapters(std::vector<json::RawValue> queued) override {
    for (json::RawValue& a : queued) adapters.push_back(std::move(a));
  }
  void QueueUpStages(std::vector<std::string> queued) override {
    for (std::string& s : queued) stages.push_back(std::move(s));
  }

  int GetExitCode() const { return exitCode; }
  std::vector<json::RawValue> GetAdapters() const { return adapters; }
  std::vector<std::string> GetStages() const { return stages; }
  // The record the body received, with its changes; null when the document holds none.
  T* GetSavedData() { return state->Data ? &*state->Data : nullptr; }
  std::shared_ptr<log::MockLogger> GetLogger() const { return mockLogger; }

  // The adapter model of T, with empty name and type; on a walk error, what the walk had added.
  Result<AdapterModel> GetModel() const {
    Result<AdapterModel> res;
    res.value = NewAdapterModel();
    res.err = parseStructTagsFromState(res.value, TypeOf<T*>());
    return res;
  }

 private:
  static std::shared_ptr<log::MockLogger> NewLogger() { return std::make_shared<log::MockLogger>(); }

  std::shared_ptr<stateFile<T>> state;
  std::shared_ptr<log::MockLogger> mockLogger;
  std::vector<std::string> stages;
  std::vector<json::RawValue> adapters;
  int exitCode = 0;
};

// Fills the slot read by sdk::New<T>; a null frame empties it.
template <class T>
void SetDefaultMockAdapter(std::shared_ptr<MockAdapterSDK<T>> frame) {
  defaultMockAdapter<T> = std::move(frame);
}

template <class T>
void ClearDefaultMockAdapter() {
  defaultMockAdapter<T>.reset();
}

}  // namespace ostravel::sdk
