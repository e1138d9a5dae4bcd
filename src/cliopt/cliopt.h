// Option help writer: shows every option entry of the command-line help with two dashes, the
// form in which the options are also accepted, and passes everything else through. It must never
// report a failure of its own: the parser goes on and ends the process with its code regardless.
#pragma once

#include <string_view>

#include "sys/os.h"

namespace ostravel::cliopt {

// Rewrites a chunk that begins with "  -" (an option entry of the help) to begin with "  --";
// relies on the parser writing each entry as one chunk and every other line as a chunk that does
// not begin that way.
struct appendDashWriter : sys::Writer {
  explicit appendDashWriter(sys::Writer* w) : w(w) {}
  sys::WriteResult Write(std::string_view chunk) override;

  sys::Writer* w;
};

// True once the process-wide option parser writes through an appendDashWriter over standard
// error, which a static initializer of this component arranges before main runs. The frame calls
// it so that the linker keeps that initializer.
bool Installed();

}  // namespace ostravel::cliopt
