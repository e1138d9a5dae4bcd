// The process-wide levelled logger and the library it stands on: a core with a level, its own
// output, a formatter and hooks filed by level; entries with named fields; formatters for console
// and JSON lines. Every component logs through the package-level functions below.
//
// Must never: throw out of a logging call (except the panic forms, which nothing here uses), or
// end the process except for the fatal operations.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sys/os.h"
#include "text/error.h"
#include "text/fmt.h"

namespace ostravel::log {

// Lower is more severe.
enum class LogLevel : uint32_t { Panic = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5, Trace = 6 };

// "panic", "fatal", "error", "warning", "info", "debug", "trace"; "unknown" for any other value.
std::string_view LevelName(LogLevel level);

// The seven levels, most severe first.
extern const std::vector<LogLevel> AllLevels;

// A field value: a text, a list of texts, or a list of values of any kind (a text, an integer,
// a flag or an error), or one such scalar.
using LogScalar = std::variant<std::string, int64_t, bool, Error>;
using LogValue =
    std::variant<std::string, int64_t, bool, Error, std::vector<std::string>, std::vector<LogScalar>>;
using LogFields = std::map<std::string, LogValue>;

// Makes the operands of a logging call only when its level passes.
using LogFunction = std::function<std::vector<LogScalar>()>;

// A value as "%v" shows it: lists as "[a b]", errors as their message.
void AppendValueText(std::string& out, const LogValue& value);

class LogCore;
class LogEntry;

// The operations every logger offers. Plain operations print their operands one after another
// (a space between two operands only when neither is a text); the "f" forms format; the "ln"
// forms put one space between every two operands; the "Fn" forms call the producer only when the
// level passes.
class Logger {
 public:
  virtual ~Logger() = default;

  template <class... A>
  void Debug(const A&... a) {
    Dispatch(LogLevel::Debug, a...);
  }
  template <class... A>
  void Debugf(std::string_view f, const A&... a) {
    Dispatchf(LogLevel::Debug, f, a...);
  }
  template <class... A>
  void Error(const A&... a) {
    Dispatch(LogLevel::Error, a...);
  }
  template <class... A>
  void Errorf(std::string_view f, const A&... a) {
    Dispatchf(LogLevel::Error, f, a...);
  }
  template <class... A>
  void Fatal(const A&... a) {
    const text::Arg v[] = {text::Arg(a)..., text::Arg("")};
    FatalArgs(text::Args(v, sizeof...(A)));
  }
  template <class... A>
  void Fatalf(std::string_view f, const A&... a) {
    const text::Arg v[] = {text::Arg(a)..., text::Arg("")};
    FatalfArgs(f, text::Args(v, sizeof...(A)));
  }
  template <class... A>
  void Info(const A&... a) {
    Dispatch(LogLevel::Info, a...);
  }
  template <class... A>
  void Infof(std::string_view f, const A&... a) {
    Dispatchf(LogLevel::Info, f, a...);
  }
  template <class... A>
  void Log(LogLevel level, const A&... a) {
    Dispatch(level, a...);
  }
  template <class... A>
  void Logf(LogLevel level, std::string_view f, const A&... a) {
    Dispatchf(level, f, a...);
  }
  template <class... A>
  void Warn(const A&... a) {
    Dispatch(LogLevel::Warn, a...);
  }
  template <class... A>
  void Warnf(std::string_view f, const A&... a) {
    Dispatchf(LogLevel::Warn, f, a...);
  }

  virtual LogEntry WithField(std::string_view name, LogValue value) = 0;
  virtual LogEntry WithFields(const LogFields& fields) = 0;

  // The library's further forms.
  template <class... A>
  void Trace(const A&... a) {
    Dispatch(LogLevel::Trace, a...);
  }
  template <class... A>
  void Tracef(std::string_view f, const A&... a) {
    Dispatchf(LogLevel::Trace, f, a...);
  }
  template <class... A>
  void Traceln(const A&... a) {
    Dispatchln(LogLevel::Trace, a...);
  }
  void TraceFn(const LogFunction& fn) { LogFnArgs(LogLevel::Trace, fn); }
  template <class... A>
  void Debugln(const A&... a) {
    Dispatchln(LogLevel::Debug, a...);
  }
  void DebugFn(const LogFunction& fn) { LogFnArgs(LogLevel::Debug, fn); }
  template <class... A>
  void Infoln(const A&... a) {
    Dispatchln(LogLevel::Info, a...);
  }
  void InfoFn(const LogFunction& fn) { LogFnArgs(LogLevel::Info, fn); }
  template <class... A>
  void Print(const A&... a) {
    Dispatch(LogLevel::Info, a...);
  }
  template <class... A>
  void Printf(std::string_view f, const A&... a) {
    Dispatchf(LogLevel::Info, f, a...);
  }
  template <class... A>
  void Println(const A&... a) {
    Dispatchln(LogLevel::Info, a...);
  }
  void PrintFn(const LogFunction& fn) { LogFnArgs(LogLevel::Info, fn); }
  template <class... A>
  void Warnln(const A&... a) {
    Dispatchln(LogLevel::Warn, a...);
  }
  void WarnFn(const LogFunction& fn) { LogFnArgs(LogLevel::Warn, fn); }
  template <class... A>
  void Warning(const A&... a) {
    Dispatch(LogLevel::Warn, a...);
  }
  template <class... A>
  void Warningf(std::string_view f, const A&... a) {
    Dispatchf(LogLevel::Warn, f, a...);
  }
  template <class... A>
  void Warningln(const A&... a) {
    Dispatchln(LogLevel::Warn, a...);
  }
  void WarningFn(const LogFunction& fn) { LogFnArgs(LogLevel::Warn, fn); }
  template <class... A>
  void Errorln(const A&... a) {
    Dispatchln(LogLevel::Error, a...);
  }
  void ErrorFn(const LogFunction& fn) { LogFnArgs(LogLevel::Error, fn); }
  template <class... A>
  void Fatalln(const A&... a) {
    Dispatchln(LogLevel::Fatal, a...);
    Exit(1);
  }
  void FatalFn(const LogFunction& fn) {
    LogFnArgs(LogLevel::Fatal, fn);
    Exit(1);
  }
  // The panic forms log, then throw PanicError.
  template <class... A>
  void Panic(const A&... a) {
    Dispatch(LogLevel::Panic, a...);
  }
  template <class... A>
  void Panicf(std::string_view f, const A&... a) {
    Dispatchf(LogLevel::Panic, f, a...);
  }
  template <class... A>
  void Panicln(const A&... a) {
    Dispatchln(LogLevel::Panic, a...);
  }
  void PanicFn(const LogFunction& fn) { LogFnArgs(LogLevel::Panic, fn); }
  template <class... A>
  void Logln(LogLevel level, const A&... a) {
    Dispatchln(level, a...);
  }
  void LogFn(LogLevel level, const LogFunction& fn) { LogFnArgs(level, fn); }

  // A new entry with the field "error".
  LogEntry WithError(const ostravel::Error& err);
  // A new entry carrying an opaque context value for hooks and formatters.
  LogEntry WithContext(std::any context);
  // A new entry whose time is t instead of the moment it is logged.
  LogEntry WithTime(std::chrono::system_clock::time_point t);

  // The entry points the templates above funnel into.
  virtual void LogArgs(LogLevel level, text::Args args) = 0;
  virtual void LogfArgs(LogLevel level, std::string_view format, text::Args args) = 0;
  // Log at fatal, then end the process with 1 (the library's behaviour).
  virtual void FatalArgs(text::Args args) = 0;
  virtual void FatalfArgs(std::string_view format, text::Args args) = 0;
  // The operands joined by single spaces.
  virtual void LoglnArgs(LogLevel level, text::Args args);
  virtual void LogFnArgs(LogLevel level, const LogFunction& fn);
  // The exit operation of the logger's core.
  virtual void Exit(int code);

 private:
  template <class... A>
  void Dispatch(LogLevel level, const A&... a) {
    const text::Arg v[] = {text::Arg(a)..., text::Arg("")};
    LogArgs(level, text::Args(v, sizeof...(A)));
  }
  template <class... A>
  void Dispatchf(LogLevel level, std::string_view f, const A&... a) {
    const text::Arg v[] = {text::Arg(a)..., text::Arg("")};
    LogfArgs(level, f, text::Args(v, sizeof...(A)));
  }
  template <class... A>
  void Dispatchln(LogLevel level, const A&... a) {
    const text::Arg v[] = {text::Arg(a)..., text::Arg("")};
    LoglnArgs(level, text::Args(v, sizeof...(A)));
  }
};

// The message of an "ln" form: every operand in its default form, one space between two.
std::string SprintlnMessage(text::Args args);

// One log record. Also a logger: logging through it logs a copy carrying level, message and time.
class LogEntry : public Logger {
 public:
  explicit LogEntry(std::shared_ptr<LogCore> core, LogFields fields = {});

  LogEntry WithField(std::string_view name, LogValue value) override;
  LogEntry WithFields(const LogFields& fields) override;
  void LogArgs(LogLevel level, text::Args args) override;
  void LogfArgs(LogLevel level, std::string_view format, text::Args args) override;
  void FatalArgs(text::Args args) override;
  void FatalfArgs(std::string_view format, text::Args args) override;
  void LoglnArgs(LogLevel level, text::Args args) override;
  void LogFnArgs(LogLevel level, const LogFunction& fn) override;
  void Exit(int code) override;

  const std::shared_ptr<LogCore>& Core() const { return core_; }
  const LogFields& Fields() const { return fields_; }
  LogLevel Level() const { return level_; }
  const std::string& Message() const { return message_; }
  // Unset (epoch) until the entry is logged.
  std::chrono::system_clock::time_point Time() const { return time_; }
  bool HasTime() const { return has_time_; }
  const std::any& Context() const { return context_; }

  // Builders for tests and formatters.
  void SetTime(std::chrono::system_clock::time_point t) {
    time_ = t;
    has_time_ = true;
  }
  void SetLevel(LogLevel l) { level_ = l; }
  void SetMessage(std::string m) { message_ = std::move(m); }
  void SetContext(std::any c) { context_ = std::move(c); }

 private:
  friend class LogCore;
  bool Enabled(LogLevel level) const;
  void Emit(LogLevel level, std::string message);

  std::shared_ptr<LogCore> core_;
  LogFields fields_;
  std::chrono::system_clock::time_point time_{};
  bool has_time_ = false;
  LogLevel level_ = LogLevel::Panic;
  std::string message_;
  std::any context_;
};

// What a panic-level entry throws once it has been handed to the hooks and the own output.
class PanicError : public std::exception {
 public:
  explicit PanicError(LogEntry entry) : entry_(std::move(entry)) {}
  const char* what() const noexcept override { return entry_.Message().c_str(); }
  const LogEntry& Entry() const { return entry_; }

 private:
  LogEntry entry_;
};

class LogHook {
 public:
  virtual ~LogHook() = default;
  virtual MaybeError Fire(const LogEntry& entry) = 0;
  virtual std::vector<LogLevel> Levels() = 0;
};

class LogFormatter {
 public:
  virtual ~LogFormatter() = default;
  // The bytes of one line, or an error.
  virtual Result<std::string> Format(const LogEntry& entry) = 0;
};

// Formatted by the layout "2006-01-02 15:04:05.0000 MST" in local time: the fraction cut to four
// digits, then the zone abbreviation, or +hhmm when the zone has none.
std::string FormatTime(std::chrono::system_clock::time_point t);

// The library's JSON-lines formatter as this system configures it.
class LogJSONFormatter : public LogFormatter {
 public:
  Result<std::string> Format(const LogEntry& entry) override;
};

// The library's text formatter (its output is never shown in this system).
class LogTextFormatter : public LogFormatter {
 public:
  Result<std::string> Format(const LogEntry& entry) override;
};

// The console line "%s [%s]%s %s: %s" (time, logger name, extras, level word, message).
class ConsoleFormatter : public LogFormatter {
 public:
  explicit ConsoleFormatter(bool color = false) : Color(color) {}
  Result<std::string> Format(const LogEntry& entry) override;
  bool Color;
};

// The level word, upper case, red for panic/fatal/error and yellow for warn when coloured.
std::string colorfulLevel(bool color, LogLevel level);
// " [a] [b]" from the field "extras"; empty when there is none.
std::string getExtraLoggerNamesInfo(const LogFields& fields);

// The level-filtered hook that writes console or JSON lines to standard output, one write a line.
class commonWriter : public LogHook {
 public:
  commonWriter(LogLevel level, std::shared_ptr<LogFormatter> formatter, sys::Writer& w)
      : level(level), formatter(std::move(formatter)), w(&w) {}
  MaybeError Fire(const LogEntry& entry) override;
  std::vector<LogLevel> Levels() override;

  LogLevel level;
  std::shared_ptr<LogFormatter> formatter;
  sys::Writer* w;
};

std::shared_ptr<LogHook> NewConsoleWriter(LogLevel level, bool jsonLog);

// The hook table: for each level, its hooks in the order they were added.
using LevelHooks = std::map<LogLevel, std::vector<std::shared_ptr<LogHook>>>;

// A writer whose text is logged line by line (without the "\n") through an entry at one level.
// A last line without "\n" is logged by Close or when the writer goes away.
class LogLineWriter : public sys::Writer {
 public:
  LogLineWriter(LogEntry entry, LogLevel level) : entry_(std::move(entry)), level_(level) {}
  ~LogLineWriter() override;
  sys::WriteResult Write(std::string_view chunk) override;
  void Close();

 private:
  void LogLine(std::string_view line);

  LogEntry entry_;
  LogLevel level_;
  std::mutex mu_;
  std::string pending_;
  bool closed_ = false;
};

// The library's logger object. It must be owned by a std::shared_ptr (entries share it).
class LogCore : public Logger, public std::enable_shared_from_this<LogCore> {
 public:
  // Output standard error, the text formatter, level info, no hooks, the process exit.
  LogCore();
  static std::shared_ptr<LogCore> New() { return std::make_shared<LogCore>(); }

  // The writer must outlive the core; the shared form keeps it alive instead.
  void SetOutput(sys::Writer& w);
  void SetOutput(std::shared_ptr<sys::Writer> w);
  sys::Writer& Output();
  void SetFormatter(std::shared_ptr<LogFormatter> f);
  std::shared_ptr<LogFormatter> Formatter();
  void SetLevel(LogLevel level);
  LogLevel GetLevel() const;
  bool IsLevelEnabled(LogLevel level) const;
  // Asks hook->Levels() once and files the hook at the end of each level's list named.
  void AddHook(std::shared_ptr<LogHook> hook);
  // Installs hooks as the table and returns the previous one.
  LevelHooks ReplaceHooks(LevelHooks hooks);
  void SetExitFunc(std::function<void(int)> exit);
  void Exit(int code) override;
  void SetReportCaller(bool report);
  bool ReportCaller() const;
  // From now on the core takes no lock of its own.
  void SetNoLock();
  // Kept for the caller; formatting does not pool its buffers.
  void SetBufferPool(std::shared_ptr<void> pool);
  std::shared_ptr<void> BufferPool();
  // Writers whose lines are logged at info or at level.
  std::shared_ptr<LogLineWriter> Writer();
  std::shared_ptr<LogLineWriter> WriterLevel(LogLevel level);

  LogEntry WithField(std::string_view name, LogValue value) override;
  LogEntry WithFields(const LogFields& fields) override;
  void LogArgs(LogLevel level, text::Args args) override;
  void LogfArgs(LogLevel level, std::string_view format, text::Args args) override;
  void FatalArgs(text::Args args) override;
  void FatalfArgs(std::string_view format, text::Args args) override;
  void LoglnArgs(LogLevel level, text::Args args) override;
  void LogFnArgs(LogLevel level, const LogFunction& fn) override;

  // Hands a finished entry (level, message and time set) to the hooks filed under its level, then
  // formats and writes it to the own output. The level filter, the panic raise and the fatal exit
  // are the caller's.
  void Write(LogEntry& entry);

 private:
  class Lock;
  LogEntry NewEntry();

  mutable std::mutex mu_;
  std::atomic<bool> no_lock_{false};
  std::atomic<uint32_t> level_;
  std::atomic<bool> report_caller_{false};
  std::shared_ptr<sys::Writer> out_;
  bool out_discards_ = false;
  std::shared_ptr<LogFormatter> formatter_;
  LevelHooks hooks_;
  std::function<void(int)> exit_;
  std::shared_ptr<void> buffer_pool_;
};

// Replaces the process-wide logger by one named name whose visible output comes only from hooks.
void Init(std::string_view name, const std::vector<std::shared_ptr<LogHook>>& hooks);

// The process-wide logger (log.defaultLogger).
Logger& DefaultLogger();

template <class... A>
void Info(const A&... a) {
  DefaultLogger().Info(a...);
}
template <class... A>
void Infof(std::string_view f, const A&... a) {
  DefaultLogger().Infof(f, a...);
}
template <class... A>
void Warn(const A&... a) {
  DefaultLogger().Warn(a...);
}
template <class... A>
void Warnf(std::string_view f, const A&... a) {
  DefaultLogger().Warnf(f, a...);
}
template <class... A>
void Error(const A&... a) {
  DefaultLogger().Error(a...);
}
template <class... A>
void Errorf(std::string_view f, const A&... a) {
  DefaultLogger().Errorf(f, a...);
}

}  // namespace ostravel::log
