/*
 * Runs the logger: a core holds the level, output, formatter, hook table and exit function, and
 * entries share the core while each carries its own fields. A logging call passes the level check,
 * builds its message, and Emit stamps a copy of the entry with level, message and time.
 * LogCore::Write then runs the hooks outside the core's lock and formats and writes the line under
 * it. A panic-level entry is thrown afterwards. LogLineWriter turns written text into one entry
 * per line. A process-wide entry is made at first use and replaced by Init.
 */
#include "log/log.h"

#include <utility>

namespace ostravel::log {
namespace {

// The library's own complaints go straight to the process's standard error.
void Complain(std::string_view format, const ostravel::Error& err) {
  sys::Stderr().Write(text::Sprintf(format, err));
}

// Keeps the producer's values alive while they are printed.
template <class Fn>
void WithScalarArgs(const std::vector<LogScalar>& values, Fn&& fn) {
  // The producer's vector is a temporary bound to the values parameter; it lives until the whole
  // WithScalarArgs call returns, so fn sees the args while their values exist.
  std::vector<text::Arg> args;
  args.reserve(values.size());
  for (const LogScalar& v : values) {
    std::visit([&](const auto& x) { args.emplace_back(x); }, v);
  }
  fn(text::Args(args));
}

}  // namespace

// The list order matches the enum values, 0 to 6.
const std::vector<LogLevel> AllLevels = {LogLevel::Panic, LogLevel::Fatal, LogLevel::Error, LogLevel::Warn,
                                         LogLevel::Info,  LogLevel::Debug, LogLevel::Trace};

// Every enumerator has a case, so "unknown" comes only from a value cast from outside the enum,
// such as static_cast<LogLevel>(9). Warn is named "warning".
std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Panic:
      return "panic";
    case LogLevel::Fatal:
      return "fatal";
    case LogLevel::Error:
      return "error";
    case LogLevel::Warn:
      return "warning";
    case LogLevel::Info:
      return "info";
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Trace:
      return "trace";
  }
  return "unknown";
}

// Each operand is printed alone, so AppendSprint's own spacing rule never applies; exactly one
// space separates any two operands. ("a", 1, "b") gives "a 1 b", and no operands gives "".
std::string SprintlnMessage(text::Args args) {
  std::string out;
  for (size_t k = 0; k < args.size(); ++k) {
    if (k > 0) out.push_back(' ');
    text::AppendSprint(out, args.subspan(k, 1));
  }
  return out;
}

// ---- Logger: the defaults of the further forms ----

void Logger::LoglnArgs(LogLevel level, text::Args args) {
  // The joined message is passed on as one operand, so the plain path prints it unchanged. This
  // default builds the message before any level check, whereas LogEntry's override checks first.
  const std::string msg = SprintlnMessage(args);
  const text::Arg one[] = {text::Arg(msg)};
  LogArgs(level, text::Args(one));
}

void Logger::LogFnArgs(LogLevel level, const LogFunction& fn) {
  // An empty function logs nothing. A non-empty one is called here before the level is looked at.
  if (!fn) return;
  WithScalarArgs(fn(), [&](text::Args args) { LogArgs(level, args); });
}

void Logger::Exit(int code) {
  sys::Exit(code);
}

LogEntry Logger::WithError(const ostravel::Error& err) {
  return WithField("error", err);
}

LogEntry Logger::WithContext(std::any context) {
  // WithFields({}) gives a fresh entry from whatever this logger is: a new entry from a core, or a
  // copy of an entry with its fields.
  LogEntry e = WithFields({});
  e.SetContext(std::move(context));
  return e;
}

LogEntry Logger::WithTime(std::chrono::system_clock::time_point t) {
  LogEntry e = WithFields({});
  e.SetTime(t);
  return e;
}

// ---- LogEntry ----

LogEntry::LogEntry(std::shared_ptr<LogCore> core, LogFields fields)
    : core_(std::move(core)), fields_(std::move(fields)) {}

LogEntry LogEntry::WithField(std::string_view name, LogValue value) {
  // The receiver is left unchanged. A name already present has its value replaced.
  LogEntry e = *this;
  e.fields_.insert_or_assign(std::string(name), std::move(value));
  return e;
}

LogEntry LogEntry::WithFields(const LogFields& fields) {
  LogEntry e = *this;
  // On a name clash the value passed in wins.
  for (const auto& [k, v] : fields) e.fields_.insert_or_assign(k, v);
  return e;
}

bool LogEntry::Enabled(LogLevel level) const {
  // An entry without a core is never enabled, so Emit is reached only when core_ is set.
  return core_ && core_->IsLevelEnabled(level);
}

// The level is checked before the message is built, so disabled levels cost no formatting.
void LogEntry::LogArgs(LogLevel level, text::Args args) {
  if (!Enabled(level)) return;
  std::string msg;
  text::AppendSprint(msg, args);
  Emit(level, std::move(msg));
}

void LogEntry::LogfArgs(LogLevel level, std::string_view format, text::Args args) {
  if (!Enabled(level)) return;
  std::string msg;
  text::AppendSprintf(msg, format, args);
  Emit(level, std::move(msg));
}

void LogEntry::LoglnArgs(LogLevel level, text::Args args) {
  if (!Enabled(level)) return;
  Emit(level, SprintlnMessage(args));
}

void LogEntry::LogFnArgs(LogLevel level, const LogFunction& fn) {
  if (!Enabled(level) || !fn) return;
  WithScalarArgs(fn(), [&](text::Args args) {
    std::string msg;
    text::AppendSprint(msg, args);
    Emit(level, std::move(msg));
  });
}

// The exit runs even when the fatal line was dropped by the level filter.
void LogEntry::FatalArgs(text::Args args) {
  LogArgs(LogLevel::Fatal, args);
  Exit(1);
}

void LogEntry::FatalfArgs(std::string_view format, text::Args args) {
  LogfArgs(LogLevel::Fatal, format, args);
  Exit(1);
}

// Goes through the core's exit function, which SetExitFunc can replace; without a core the process
// exits directly.
void LogEntry::Exit(int code) {
  if (core_) {
    core_->Exit(code);
  } else {
    sys::Exit(code);
  }
}

void LogEntry::Emit(LogLevel level, std::string message) {
  // The logged entry is a copy, so the logging entry can be reused and shared.
  LogEntry e(core_, fields_);
  e.context_ = context_;
  // The time comes from WithTime or SetTime if one was set, otherwise now. It is stamped on the
  // copy, so each emit of a reused entry gets its own time.
  e.time_ = has_time_ ? time_ : std::chrono::system_clock::now();
  e.has_time_ = true;
  e.level_ = level;
  e.message_ = std::move(message);
  core_->Write(e);
  // Panic is 0, so only panic entries throw, and only after the core has run hooks and output for
  // them.
  if (level <= LogLevel::Panic) throw PanicError(std::move(e));
}

// ---- LogCore ----

// The core's mutex, unless the lock was switched off.
class LogCore::Lock {
 public:
  // no_lock_ is read once here, so a Lock made before SetNoLock still unlocks the mutex it locked.
  explicit Lock(const LogCore& core)
      : mu_(core.no_lock_.load(std::memory_order_acquire) ? nullptr : &core.mu_) {
    if (mu_) mu_->lock();
  }
  ~Lock() {
    if (mu_) mu_->unlock();
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  std::mutex* mu_;
};

// The aliasing shared_ptr points at standard error but owns nothing, so the core never deletes it.
LogCore::LogCore()
    : level_(static_cast<uint32_t>(LogLevel::Info)),
      out_(std::shared_ptr<sys::Writer>(std::shared_ptr<void>(), &sys::Stderr())),
      formatter_(std::make_shared<LogTextFormatter>()),
      exit_([](int code) { sys::Exit(code); }) {}

void LogCore::SetOutput(sys::Writer& w) {
  // Not owned: the caller keeps the writer alive.
  SetOutput(std::shared_ptr<sys::Writer>(std::shared_ptr<void>(), &w));
}

void LogCore::SetOutput(std::shared_ptr<sys::Writer> w) {
  Lock l(*this);
  // Checked once here so that Write can skip formatting. A null writer leaves out_ null, and Write
  // then returns early.
  out_discards_ = w && dynamic_cast<sys::DiscardWriter*>(w.get()) != nullptr;
  out_ = std::move(w);
}

sys::Writer& LogCore::Output() {
  Lock l(*this);
  // With no writer set, Output names standard error, although Write writes nothing in that case.
  if (!out_) return sys::Stderr();
  return *out_;
}

void LogCore::SetFormatter(std::shared_ptr<LogFormatter> f) {
  Lock l(*this);
  formatter_ = std::move(f);
}

std::shared_ptr<LogFormatter> LogCore::Formatter() {
  Lock l(*this);
  return formatter_;
}

void LogCore::SetLevel(LogLevel level) {
  // The level is an atomic outside the mutex, so the level check in every logging call takes no
  // lock.
  level_.store(static_cast<uint32_t>(level), std::memory_order_release);
}

LogLevel LogCore::GetLevel() const {
  return static_cast<LogLevel>(level_.load(std::memory_order_acquire));
}

bool LogCore::IsLevelEnabled(LogLevel level) const {
  // Lower is more severe, so a level passes when it is at most the setting: with Info (4) set,
  // Warn (3) and Info pass but Debug (5) does not.
  return GetLevel() >= level;
}

void LogCore::AddHook(std::shared_ptr<LogHook> hook) {
  if (!hook) return;
  // Asked outside the lock: a hook may log from Levels without deadlocking.
  const std::vector<LogLevel> levels = hook->Levels();
  Lock l(*this);
  // A level listed twice in Levels files the hook twice, and it then fires twice per entry.
  for (LogLevel level : levels) hooks_[level].push_back(hook);
}

LevelHooks LogCore::ReplaceHooks(LevelHooks hooks) {
  Lock l(*this);
  std::swap(hooks_, hooks);
  return hooks;
}

void LogCore::SetExitFunc(std::function<void(int)> exit) {
  Lock l(*this);
  exit_ = std::move(exit);
}

void LogCore::Exit(int code) {
  // The function is copied under the lock and called outside it, so it may log or call SetExitFunc
  // itself. An empty function falls back to the process exit.
  std::function<void(int)> exit;
  {
    Lock l(*this);
    exit = exit_;
  }
  if (exit) {
    exit(code);
  } else {
    sys::Exit(code);
  }
}

void LogCore::SetReportCaller(bool report) {
  report_caller_.store(report);
}

bool LogCore::ReportCaller() const {
  return report_caller_.load();
}

void LogCore::SetNoLock() {
  no_lock_.store(true, std::memory_order_release);
}

void LogCore::SetBufferPool(std::shared_ptr<void> pool) {
  Lock l(*this);
  buffer_pool_ = std::move(pool);
}

std::shared_ptr<void> LogCore::BufferPool() {
  Lock l(*this);
  return buffer_pool_;
}

std::shared_ptr<LogLineWriter> LogCore::Writer() {
  return WriterLevel(LogLevel::Info);
}

std::shared_ptr<LogLineWriter> LogCore::WriterLevel(LogLevel level) {
  return std::make_shared<LogLineWriter>(NewEntry(), level);
}

LogEntry LogCore::NewEntry() {
  // shared_from_this needs the core to be owned by a std::shared_ptr; otherwise it throws
  // std::bad_weak_ptr.
  return LogEntry(shared_from_this());
}

LogEntry LogCore::WithField(std::string_view name, LogValue value) {
  return NewEntry().WithField(name, std::move(value));
}

LogEntry LogCore::WithFields(const LogFields& fields) {
  return NewEntry().WithFields(fields);
}

void LogCore::LogArgs(LogLevel level, text::Args args) {
  // The level is checked before an entry is made, so a disabled call builds nothing.
  if (IsLevelEnabled(level)) NewEntry().LogArgs(level, args);
}

void LogCore::LogfArgs(LogLevel level, std::string_view format, text::Args args) {
  if (IsLevelEnabled(level)) NewEntry().LogfArgs(level, format, args);
}

void LogCore::LoglnArgs(LogLevel level, text::Args args) {
  if (IsLevelEnabled(level)) NewEntry().LoglnArgs(level, args);
}

void LogCore::LogFnArgs(LogLevel level, const LogFunction& fn) {
  if (IsLevelEnabled(level)) NewEntry().LogFnArgs(level, fn);
}

void LogCore::FatalArgs(text::Args args) {
  LogArgs(LogLevel::Fatal, args);
  Exit(1);
}

void LogCore::FatalfArgs(std::string_view format, text::Args args) {
  LogfArgs(LogLevel::Fatal, format, args);
  Exit(1);
}

void LogCore::Write(LogEntry& entry) {
  // The level is checked again because an entry may be handed in directly, not only through Emit.
  if (!IsLevelEnabled(entry.Level())) return;

  std::vector<std::shared_ptr<LogHook>> hooks;
  {
    Lock l(*this);
    auto it = hooks_.find(entry.Level());
    // The hook list is copied under the lock, so a hook swapped out by ReplaceHooks meanwhile
    // stays alive while it fires.
    if (it != hooks_.end()) hooks = it->second;
  }
  // Outside the lock, so a hook may log or add hooks itself.
  for (const auto& hook : hooks) {
    MaybeError err;
    try {
      // Exceptions derived from std::exception become errors; others are not caught here. The
      // first failure stops the remaining hooks for this entry, but the output is still written.
      err = hook->Fire(entry);
    } catch (const std::exception& ex) {
      err = ostravel::Error(ex.what());
    }
    if (err) {
      Complain("Failed to fire hook: %v\n", *err);
      break;
    }
  }

  // The lock is held through formatting and writing, so lines from several threads do not
  // interleave. While it is held, the formatter and output must not log through this core.
  Lock l(*this);
  // A discarding output shows nothing, so the line is not worth making.
  if (out_discards_ || !out_ || !formatter_) return;
  Result<std::string> line;
  try {
    line = formatter_->Format(entry);
  } catch (const std::exception& ex) {
    line.err = ostravel::Error(ex.what());
  }
  if (line.err) {
    Complain("Failed to obtain reader, %v\n", *line.err);
    return;
  }
  sys::WriteResult wr = out_->Write(line.value);
  if (wr.err) Complain("Failed to write to log, %v\n", *wr.err);
}

// ---- LogLineWriter ----

LogLineWriter::~LogLineWriter() {
  try {
    Close();
  } catch (...) {
    // A panic-level last line cannot leave a destructor.
  }
}

sys::WriteResult LogLineWriter::Write(std::string_view chunk) {
  // Complete lines are cut out of pending_ under the writer's mutex, and the tail after the last
  // '\n' is kept. "ab\ncd" logs "ab" and keeps "cd". "\n\n" logs two empty lines.
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (closed_) return {0, ostravel::Error("write on closed log writer")};
    pending_.append(chunk);
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.emplace_back(pending_, start, nl - start);
    }
    pending_.erase(0, start);
  }
  // Logged without the writer's lock: the core's output may be this writer's reader.
  for (const std::string& line : lines) LogLine(line);
  // The whole chunk is reported as written, whatever logging did with its lines.
  return {chunk.size(), std::nullopt};
}

void LogLineWriter::Close() {
  std::string rest;
  {
    std::lock_guard<std::mutex> l(mu_);
    // A second Close does nothing, and after the first one every Write fails.
    if (closed_) return;
    closed_ = true;
    rest.swap(pending_);
  }
  if (!rest.empty()) LogLine(rest);
}

void LogLineWriter::LogLine(std::string_view line) {
  // One trailing '\r' is dropped, so CRLF text logs without it.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (level_ == LogLevel::Fatal) {
    // At fatal level the first complete line ends the process through the entry's exit. At panic
    // level, Log throws PanicError out of Write or Close.
    entry_.Fatal(line);
  } else {
    entry_.Log(level_, line);
  }
}

// ---- The process-wide logger ----

namespace {

LogEntry& DefaultSlot() {
  // Made on first use, never destroyed: logging stays possible from any static initialiser or
  // destructor.
  static LogEntry* const slot = [] {
    // Standard output, the console formatter coloured when descriptor 1 is a terminal, level info,
    // and the field logger=default.
    auto core = std::make_shared<LogCore>();
    core->SetOutput(sys::Stdout());
    core->SetFormatter(std::make_shared<ConsoleFormatter>(sys::IsTerminal(1)));
    core->SetLevel(LogLevel::Info);
    return new LogEntry(core, {{"logger", std::string("default")}});
  }();
  return *slot;
}

// The first logger exists from start-up on, whether or not anything logs before the entry.
[[maybe_unused]] const bool kFirstLoggerMade = (DefaultSlot(), true);

}  // namespace

Logger& DefaultLogger() {
  return DefaultSlot();
}

void Init(std::string_view name, const std::vector<std::shared_ptr<LogHook>>& hooks) {
  auto core = std::make_shared<LogCore>();
  core->SetOutput(std::make_shared<sys::DiscardWriter>());
  core->SetFormatter(std::make_shared<LogTextFormatter>());
  core->SetLevel(LogLevel::Debug);
  core->SetExitFunc([](int code) { sys::Exit(code); });
  for (const auto& hook : hooks) core->AddHook(hook);
  // The slot is assigned in place, so references taken earlier from DefaultLogger see the new
  // logger. Its output discards lines, so Write skips formatting and only hooks show anything. At
  // level debug, trace entries are dropped before any hook.
  DefaultSlot() = LogEntry(core, {{"logger", std::string(name)}});
}

}  // namespace ostravel::log
