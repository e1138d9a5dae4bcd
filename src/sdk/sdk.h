// The adapter frame as the adapter sees it: the frame interface, the body's function type and
// what a body may do to the state document besides reading its state.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/raw.h"

namespace ostravel::sdk {

using AdapterType = std::string;

// What the body may do to the document besides reading its state.
template <class T>
class SDKState {
 public:
  virtual ~SDKState() = default;
  virtual void QueueUpAdapters(std::vector<json::RawValue> adapters) = 0;
  virtual void QueueUpStages(std::vector<std::string> stages) = 0;
};

// The adapter body: the document as SDKState and the state record (null when "data" was null);
// returns the exit code.
template <class T>
using AdapterBody = std::function<int(SDKState<T>& sdkState, T* state)>;

template <class T>
class AdapterSDK {
 public:
  virtual ~AdapterSDK() = default;
  // Runs the body once, saves the document and ends the process (the full frame never returns).
  virtual void Run(AdapterBody<T> body) = 0;
};

}  // namespace ostravel::sdk
