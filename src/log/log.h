// The process-wide levelled logger and the library it stands on: a core with a level, its own
// output, a formatter and hooks filed by level; entries with named fields; formatters for console
// and JSON lines. Every component logs through the package-level functions below.
//
// Must never: throw out of a logging call, or end the process except for the fatal operations.
#pragma once

#include <chrono>
#include <cstdint>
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
using LogValue = std::variant<std::string, int64_t, bool, Error, std::vector<std::string>, std::vector<LogScalar>>;
using LogFields = std::map<std::string, LogValue>;

class LogCore;
class LogEntry;

// The operations every logger offers. Plain operations print their operands one after another
// (a space between two operands only when neither is a text); the "f" forms format.
class Logger {
 public:
  virtual ~Logger() = default;

  template <class... A>
  void Debug(const A&... a) { Dispatch(LogLevel::Debug, a...); }
  template <class... A>
  void Debugf(std::string_view f, const A&... a) { Dispatchf(LogLevel::Debug, f, a...); }
  template <class... A>
  void Error(const A&... a) { Dispatch(LogLevel::Error, a...); }
  template <class... A>
  void Errorf(std::string_view f, const A&... a) { Dispatchf(LogLevel::Error, f, a...); }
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
  void Info(const A&... a) { Dispatch(LogLevel::Info, a...); }
  template <class... A>
  void Infof(std::string_view f, const A&... a) { Dispatchf(LogLevel::Info, f, a...); }
  template <class... A>
  void Log(LogLevel level, const A&... a) { Dispatch(level, a...); }
  template <class... A>
  void Logf(LogLevel level, std::string_view f, const A&... a) { Dispatchf(level, f, a...); }
  template <class... A>
  void Warn(const A&... a) { Dispatch(LogLevel::Warn, a...); }
  template <class... A>
  void Warnf(std::string_view f, const A&... a) { Dispatchf(LogLevel::Warn, f, a...); }

  virtual LogEntry WithField(std::string_view name, LogValue value) = 0;
  virtual LogEntry WithFields(const LogFields& fields) = 0;

  // The entry points the templates above funnel into.
  virtual void LogArgs(LogLevel level, text::Args args) = 0;
  virtual void LogfArgs(LogLevel level, std::string_view format, text::Args args) = 0;
  // Log at fatal, then end the process with 1 (the library's behaviour).
  virtual void FatalArgs(text::Args args) = 0;
  virtual void FatalfArgs(std::string_view format, text::Args args) = 0;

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
};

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

  const std::shared_ptr<LogCore>& Core() const { return core_; }
  const LogFields& Fields() const { return fields_; }
  LogLevel Level() const { return level_; }
  const std::string& Message() const { return message_; }
  // Unset (epoch) until the entry is logged.
  std::chrono::system_clock::time_point Time() const { return time_; }
  bool HasTime() const { return has_time_; }

  // Builders for tests and formatters.
  void SetTime(std::chrono::system_clock::time_point t) { time_ = t; has_time_ = true; }
  void SetLevel(LogLevel l) { level_ = l; }
  void SetMessage(std::string m) { message_ = std::move(m); }

 private:
  friend class LogCore;
  void Emit(LogLevel level, std::string message);

  std::shared_ptr<LogCore> core_;
  LogFields fields_;
  std::chrono::system_clock::time_point time_{};
  bool has_time_ = false;
  LogLevel level_ = LogLevel::Panic;
  std::string message_;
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

// The library's logger object.
class LogCore : public std::enable_shared_from_this<LogCore> {
 public:
  LogCore();

  void SetOutput(sys::Writer& w);
  sys::Writer& Output();
  void SetFormatter(std::shared_ptr<LogFormatter> f);
  std::shared_ptr<LogFormatter> Formatter();
  void SetLevel(LogLevel level);
  LogLevel GetLevel() const;
  void AddHook(std::shared_ptr<LogHook> hook);
  void SetExitFunc(void (*exit)(int));
  void Exit(int code);

  // The entry path: level filter, hooks, own output, panic/fatal handling is the caller's.
  void Write(LogEntry& entry);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Replaces the process-wide logger by one named name whose visible output comes only from hooks.
void Init(std::string_view name, const std::vector<std::shared_ptr<LogHook>>& hooks);

// The process-wide logger (log.defaultLogger).
Logger& DefaultLogger();

template <class... A>
void Info(const A&... a) { DefaultLogger().Info(a...); }
template <class... A>
void Infof(std::string_view f, const A&... a) { DefaultLogger().Infof(f, a...); }
template <class... A>
void Warn(const A&... a) { DefaultLogger().Warn(a...); }
template <class... A>
void Warnf(std::string_view f, const A&... a) { DefaultLogger().Warnf(f, a...); }
template <class... A>
void Error(const A&... a) { DefaultLogger().Error(a...); }
template <class... A>
void Errorf(std::string_view f, const A&... a) { DefaultLogger().Errorf(f, a...); }

}  // namespace ostravel::log
