// Entry of the ostravel adapter: hands the adapter body to the frame, which ends the process.
#include "main/generator.h"
#include "sdk/adapter.h"
#include "state/state.h"
#include "sys/memory.h"
#include "sys/os.h"
#include "sys/path_policy.h"
#include "sys/replace.h"

int main(int argc, char** argv) {
  using namespace ostravel;
  // Before any file is opened: a closed standard stream would hand its number to the document or
  // a report, and a report path "/dev/stdout" would then lead there.
  sys::OpenClosedStandardStreams();
  // What the caller handed over, before the run opens anything of its own: a report path
  // /dev/fd/N may name those descriptors, never the run's own.
  sys::NoteStartDescriptors();
  sys::SetArgs(argc, argv);
  // A reader of the log or the help that goes away, or a log past the file-size limit, loses the
  // rest of it; the run goes on and saves the document. An interrupted run leaves no half-written
  // file behind.
  sys::IgnoreWriteSignals();
  sys::RemoveTempFileOnSignals();
  sys::KeepMemoryReserve();
  sdk::New<state::State>("Ostravel", "ConfiguredExecutable")->Run(main::generator);
  return 0;
}
