// The adapter body and the report writer: which workflow sections get a report, where each report
// goes and what exit code the run ends with.
#pragma once

#include "sdk/sdk.h"
#include "state/state.h"

namespace ostravel::main {

// The adapter body: one report per workflow section whose issues list holds an element,
// "merrowick" first; returns the exit code of the last report attempted (0 or 1).
int generator(sdk::SDKState<state::State>& sdkState, state::State* st);

}  // namespace ostravel::main
