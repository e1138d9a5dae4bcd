// Entry of the ostravel adapter: hands the adapter body to the frame, which ends the process.
#include "main/generator.h"
#include "sdk/adapter.h"
#include "state/state.h"
#include "sys/os.h"

int main(int argc, char** argv) {
  using namespace ostravel;
  sys::SetArgs(argc, argv);
  sdk::New<state::State>("Ostravel", "ConfiguredExecutable")->Run(main::generator);
  return 0;
}
