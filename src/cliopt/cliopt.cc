#include "cliopt/cliopt.h"

#include "flags/flags.h"

namespace ostravel::cliopt {

sys::WriteResult appendDashWriter::Write(std::string_view chunk) {
  if (chunk.size() >= 3 && chunk.substr(0, 3) == "  -") {
    w->Write("  --");
    w->Write(chunk.substr(3));
  } else {
    w->Write(chunk);
  }
  return {chunk.size(), std::nullopt};
}

namespace {

bool Install() {
  // Never destroyed: the parser may write through it until the process ends.
  static auto* writer = new appendDashWriter(&sys::Stderr());
  flags::CommandLine().SetOutput(writer);
  return true;
}

// Runs before main; Installed() makes the step safe to ask about from other initializers too.
const bool installed = Installed();

}  // namespace

bool Installed() {
  static const bool done = Install();
  return done;
}

}  // namespace ostravel::cliopt
