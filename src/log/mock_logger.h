// A logger that keeps every line it writes in memory, for callers that read back what was logged.
// It is a library logger core whose output is a lock-guarded list of lines; every operation is the
// core's own, except Fatal and Fatalf, which log and return instead of ending the process.
//
// Must never: split, join or trim what the core writes; lose a write under concurrent logging.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace ostravel::log {

// The line list: one element per write, in the order received.
class mockBuffered : public sys::Writer {
 public:
  // Appends chunk as one element; reports the whole count and never fails.
  sys::WriteResult Write(std::string_view chunk) override;
  // A copy that later writes and clears leave alone.
  std::vector<std::string> GetLogs();
  void Clear();

 private:
  std::vector<std::string> lines;
  std::mutex mu;
};

class MockLogger : public log::Logger {
 public:
  // A fresh line list as the output of a new core (level info, text formatter, no hooks).
  MockLogger();
  static std::shared_ptr<MockLogger> New() { return std::make_shared<MockLogger>(); }

  std::vector<std::string> GetLogs();
  // Forgets the lines; the core's level, formatter, hooks and output stay.
  void Reset();

  // Log at fatal and return: the process goes on.
  void FatalArgs(text::Args args) override;
  void FatalfArgs(std::string_view format, text::Args args) override;

  // Everything else is the core's.
  LogEntry WithField(std::string_view name, LogValue value) override;
  LogEntry WithFields(const LogFields& fields) override;
  void LogArgs(LogLevel level, text::Args args) override;
  void LogfArgs(LogLevel level, std::string_view format, text::Args args) override;
  void LoglnArgs(LogLevel level, text::Args args) override;
  void LogFnArgs(LogLevel level, const LogFunction& fn) override;
  void Exit(int code) override;

  void SetLevel(LogLevel level);
  LogLevel GetLevel() const;
  bool IsLevelEnabled(LogLevel level) const;
  void SetFormatter(std::shared_ptr<LogFormatter> f);
  void SetOutput(sys::Writer& w);
  void SetOutput(std::shared_ptr<sys::Writer> w);
  void SetReportCaller(bool report);
  void SetNoLock();
  void SetBufferPool(std::shared_ptr<void> pool);
  void SetExitFunc(std::function<void(int)> exit);
  void AddHook(std::shared_ptr<LogHook> hook);
  LevelHooks ReplaceHooks(LevelHooks hooks);
  std::shared_ptr<LogLineWriter> Writer();
  std::shared_ptr<LogLineWriter> WriterLevel(LogLevel level);

  std::shared_ptr<LogCore> Logger;
  std::shared_ptr<mockBuffered> buffer;
};

}  // namespace ostravel::log
