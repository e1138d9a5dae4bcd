/*
 * Parses command-line options into variables bound when each option is defined. Each definition
 * writes its default into the variable at once and stores a Flag in a map sorted by name, which
 * the set owns. Parse copies the arguments into args_ and lets ParseOne take one option at a time
 * from the front. Parsing stops at the first argument that is not an option, at a consumed "--",
 * or at an error, and args_ then holds the arguments that remain. Errors are written together with
 * the help text, and ExitOnError ends the process with code 0 after help and 2 after anything
 * else.
 */
#include "flags/flags.h"

#include <cstdlib>

#include "text/fmt.h"

namespace ostravel::flags {

// is_bool decides which half is used: bool_default and bool_value for a boolean, text_default and
// text_value for a text option. The value pointer aims at either the caller's variable or the own_
// storage.
struct FlagSet::Flag {
  std::string name;
  std::string usage;
  bool is_bool = false;
  bool bool_default = false;
  std::string text_default;
  bool* bool_value = nullptr;
  std::string* text_value = nullptr;
  // Storage for options defined without a caller's variable.
  std::unique_ptr<bool> own_bool;
  std::unique_ptr<std::string> own_text;
};

namespace {

// The spellings a flag accepts after "=".
bool ParseBool(std::string_view s, bool& out) {
  // Only these exact spellings are accepted, so "-v=yes" or "-v=on" makes ParseOne report an
  // invalid boolean value.
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    out = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

const Error& ErrHelp() {
  // A function-local static, so every call returns the same object. Parse compares the error
  // against it to choose exit code 0.
  static const Error err("flag: help requested");
  return err;
}

FlagSet::FlagSet(std::string name, ErrorHandling handling) : name_(std::move(name)), handling_(handling) {}

FlagSet::~FlagSet() = default;

std::string FlagSet::Name() const {
  // The process-wide set reads argument 0 on every call and is named "" when there are no
  // arguments.
  if (name_from_args_) {
    const auto& args = sys::Args();
    return args.empty() ? std::string() : args[0];
  }
  return name_;
}

sys::Writer* FlagSet::Output() const {
  // A null output_ falls back to standard error, which is why SetOutput(nullptr) restores the
  // default.
  return output_ ? output_ : &sys::Stderr();
}

void FlagSet::Emit(std::string_view chunk) const {
  Output()->Write(chunk);
}

void FlagSet::Define(std::unique_ptr<Flag> flag) {
  // A duplicate name is a programming error. It is reported and the process aborts rather than
  // returning an error. The set's name is left out of the message when it is empty.
  if (flags_.count(flag->name) != 0) {
    const std::string set = Name();
    Emit(set.empty() ? text::Sprintf("flag redefined: %s\n", flag->name)
                     : text::Sprintf("%s flag redefined: %s\n", set, flag->name));
    std::abort();
  }
  // The key is copied before the flag is moved, because the order in which emplace's arguments are
  // evaluated would otherwise allow flag->name to be read after the move.
  std::string key = flag->name;
  flags_.emplace(std::move(key), std::move(flag));
}

void FlagSet::BoolVar(bool* p, std::string_view name, bool value, std::string_view usage) {
  auto f = std::make_unique<Flag>();
  f->name = name;
  f->usage = usage;
  f->is_bool = true;
  f->bool_default = value;
  f->bool_value = p;
  *p = value;
  Define(std::move(f));
}

bool* FlagSet::Bool(std::string_view name, bool value, std::string_view usage) {
  // The bool lives on the heap, so the returned pointer stays valid while the map rebalances. It
  // is handed to the Flag only after Define has stored that Flag under its name.
  auto storage = std::make_unique<bool>(value);
  bool* p = storage.get();
  BoolVar(p, name, value, usage);
  flags_.find(name)->second->own_bool = std::move(storage);
  return p;
}

void FlagSet::StringVar(std::string* p, std::string_view name, std::string_view value,
                        std::string_view usage) {
  auto f = std::make_unique<Flag>();
  f->name = name;
  f->usage = usage;
  f->text_default = value;
  f->text_value = p;
  *p = value;
  Define(std::move(f));
}

std::string* FlagSet::String(std::string_view name, std::string_view value, std::string_view usage) {
  auto storage = std::make_unique<std::string>(value);
  std::string* p = storage.get();
  StringVar(p, name, value, usage);
  flags_.find(name)->second->own_text = std::move(storage);
  return p;
}

void FlagSet::Usage() const {
  Emit(text::Sprintf("Usage of %s:\n", Name()));
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  std::string entry;
  // The map is ordered by name, so the help lists the options alphabetically.
  for (const auto& [name, f] : flags_) {
    entry.assign("  -").append(name);
    if (!f->is_bool) entry.append(" string");
    // A single-letter flag is short enough to keep its usage on the same line.
    entry.append(entry.size() <= 4 ? "\t" : "\n    \t");
    entry.append(f->usage);
    if (f->is_bool && f->bool_default) {
      entry.append(" (default true)");
    } else if (!f->is_bool && !f->text_default.empty()) {
      entry += text::Sprintf(" (default %q)", f->text_default);
    }
    entry.push_back('\n');
    Emit(entry);
  }
}

// Writes the message, then the full help text, and gives the error back for ParseOne to store.
MaybeError FlagSet::Fail(Error err) {
  Emit(err.Message() + "\n");
  Usage();
  return err;
}

bool FlagSet::ParseOne(MaybeError& err) {
  if (args_.empty()) return false;
  const std::string arg = args_.front();
  // A lone "-" or any argument not starting with "-" ends the options without being consumed, so
  // it stays first in Args().
  if (arg.size() < 2 || arg[0] != '-') return false;
  size_t dashes = 1;
  if (arg[1] == '-') {
    dashes = 2;
    if (arg.size() == 2) {  // "--" ends the options and is consumed
      args_.erase(args_.begin());
      return false;
    }
  }
  std::string_view name = std::string_view(arg).substr(dashes);
  // "---x" or "-=x" are rejected. The argument is not erased, so it remains in args_.
  if (name[0] == '-' || name[0] == '=') {
    err = Fail(text::Errorf("bad flag syntax: %s", arg));
    return false;
  }
  args_.erase(args_.begin());

  bool has_value = false;
  std::string_view value;
  // "--name=x" becomes name "name" and value "x". "-o=" gives an empty value, which is still
  // counted as present.
  if (const size_t eq = name.find('='); eq != std::string_view::npos) {
    has_value = true;
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }

  const auto it = flags_.find(name);
  if (it == flags_.end()) {
    // "help" and "h" are special only when undefined, so a user-defined -h is parsed like any
    // other flag.
    if (name == "help" || name == "h") {
      Usage();
      err = ErrHelp();
      return false;
    }
    err = Fail(text::Errorf("flag provided but not defined: -%s", name));
    return false;
  }
  Flag& f = *it->second;

  if (f.is_bool) {
    // A bare boolean flag means true, and a boolean never takes the next argument. With "-v
    // false", "false" ends the options and is left in Args().
    bool v = true;
    if (has_value && !ParseBool(value, v)) {
      err = Fail(text::Errorf("invalid boolean value %q for -%s: %v", value, name, Error("parse error")));
      return false;
    }
    *f.bool_value = v;
    return true;
  }

  std::string text_value;
  if (has_value) {
    text_value = value;
  } else if (!args_.empty()) {
    text_value = std::move(args_.front());
    args_.erase(args_.begin());
  } else {
    err = Fail(text::Errorf("flag needs an argument: -%s", name));
    return false;
  }
  *f.text_value = std::move(text_value);
  return true;
}

MaybeError FlagSet::Parse(std::span<const std::string> args) {
  // parsed_ is set before parsing, so Parsed() reports true even after a failed Parse.
  parsed_ = true;
  args_.assign(args.begin(), args.end());
  MaybeError err;
  while (ParseOne(err)) {
  }
  // With ContinueOnError, the error is returned and args_ holds what was not consumed.
  if (err && handling_ == ErrorHandling::ExitOnError) sys::Exit(*err == ErrHelp() ? 0 : 2);
  return err;
}

FlagSet& CommandLine() {
  // Allocated once and never deleted, so the set stays usable during static destruction. The
  // friend access lets the lambda switch on naming by argument 0.
  static FlagSet* set = [] {
    auto* s = new FlagSet(std::string(), ErrorHandling::ExitOnError);
    s->name_from_args_ = true;
    return s;
  }();
  return *set;
}

}  // namespace ostravel::flags
