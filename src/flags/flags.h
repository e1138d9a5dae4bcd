// Command-line option parsing: boolean flags and text options written with one or two dashes,
// parsing that stops at the first argument that is not an option, and the help and error output
// that the user sees. Knows nothing of the adapter; the frame defines its options on the
// process-wide set and parses once.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sys/os.h"
#include "text/error.h"

namespace ostravel::flags {

enum class ErrorHandling {
  // Parse returns the error (help requests included) after writing the output.
  ContinueOnError,
  // Parse ends the process: 0 after a help request, 2 after any other error.
  ExitOnError,
};

// The error Parse returns when "h" or "help" was asked for without being defined.
const Error& ErrHelp();

class FlagSet {
 public:
  // name is shown in "Usage of %s:"; the process-wide set uses argument 0 instead.
  FlagSet(std::string name, ErrorHandling handling);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  ~FlagSet();

  std::string Name() const;
  ErrorHandling Handling() const { return handling_; }

  // Where the help and the messages go; standard error unless set. nullptr restores the default.
  sys::Writer* Output() const;
  void SetOutput(sys::Writer* w) { output_ = w; }

  // Definitions. A name may be defined once per set: a second definition is a programming error
  // that is reported on the output and aborts the process. The returned pointers and the bound
  // variables stay valid as long as the set does.
  bool* Bool(std::string_view name, bool value, std::string_view usage);
  void BoolVar(bool* p, std::string_view name, bool value, std::string_view usage);
  std::string* String(std::string_view name, std::string_view value, std::string_view usage);
  void StringVar(std::string* p, std::string_view name, std::string_view value, std::string_view usage);

  // Parses args (the command line without argument 0). On a problem the message (if any) and the
  // help text are written to the output, then the handling mode decides.
  MaybeError Parse(std::span<const std::string> args);
  bool Parsed() const { return parsed_; }
  // The arguments left after the options.
  const std::vector<std::string>& Args() const { return args_; }

  // The help text: "Usage of <name>:" and one entry per option, sorted by name.
  void Usage() const;
  void PrintDefaults() const;

 private:
  friend FlagSet& CommandLine();
  struct Flag;

  void Define(std::unique_ptr<Flag> flag);
  void Emit(std::string_view chunk) const;
  MaybeError Fail(Error err);
  // Parses args_[0]; returns false when the options end.
  bool ParseOne(MaybeError& err);

  std::string name_;
  bool name_from_args_ = false;
  ErrorHandling handling_;
  sys::Writer* output_ = nullptr;
  std::map<std::string, std::unique_ptr<Flag>, std::less<>> flags_;
  std::vector<std::string> args_;
  bool parsed_ = false;
};

// The process-wide set, named after argument 0 (sys::Args()), ending the process on errors.
FlagSet& CommandLine();

}  // namespace ostravel::flags
