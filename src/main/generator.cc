#include "main/generator.h"

#include "log/log.h"

namespace ostravel::main {
namespace {

bool HasIssues(const state::SarifData& data) { return data.Issues && !data.Issues->empty(); }

}  // namespace

int generator(sdk::SDKState<state::State>& /*sdkState*/, state::State* st) {
  if (st == nullptr || (!HasIssues(st->Merrowick.Reports.SARIF) && !HasIssues(st->Quarnel.Reports.SARIF))) {
    log::Infof("No SARIF issues found. Exiting...");
    return 0;
  }
  // Report writing is not built yet.
  return 1;
}

}  // namespace ostravel::main
