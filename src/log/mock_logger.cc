/*
 * Collects log output in memory. mockBuffered stores each write as one string in a vector guarded
 * by a mutex. MockLogger builds a fresh LogCore, makes that buffer its output and forwards every
 * call to the core. Callers then read the lines back with GetLogs or empty them with Reset. The
 * Fatal calls go through the core's level-taking log call at Fatal level rather than through any
 * fatal-specific call.
 */
#include "log/mock_logger.h"

namespace ostravel::log {

sys::WriteResult mockBuffered::Write(std::string_view chunk) {
  std::lock_guard<std::mutex> l(mu);
  // Each chunk becomes exactly one element and nothing splits it on newlines, so a chunk holding
  // two lines stays a single entry.
  lines.emplace_back(chunk);
  // The whole chunk size is always reported with no error, so the core never sees a short or
  // failed write.
  return {chunk.size(), std::nullopt};
}

std::vector<std::string> mockBuffered::GetLogs() {
  std::lock_guard<std::mutex> l(mu);
  // The vector is copied while the lock is held, so the caller's result is unaffected by later
  // writes or clears.
  return lines;
}

void mockBuffered::Clear() {
  std::lock_guard<std::mutex> l(mu);
  lines.clear();
}

MockLogger::MockLogger() : Logger(LogCore::New()), buffer(std::make_shared<mockBuffered>()) {
  // The core and this object share the same buffer, so GetLogs reads what the core writes. After a
  // later SetOutput, new lines go elsewhere and GetLogs shows only the earlier ones.
  Logger->SetOutput(buffer);
}

std::vector<std::string> MockLogger::GetLogs() {
  return buffer->GetLogs();
}

void MockLogger::Reset() {
  buffer->Clear();
}

void MockLogger::FatalArgs(text::Args args) {
  // The call is routed through LogArgs at Fatal level instead of a fatal call on the core.
  Logger->LogArgs(LogLevel::Fatal, args);
}

void MockLogger::FatalfArgs(std::string_view format, text::Args args) {
  Logger->LogfArgs(LogLevel::Fatal, format, args);
}

LogEntry MockLogger::WithField(std::string_view name, LogValue value) {
  return Logger->WithField(name, std::move(value));
}

LogEntry MockLogger::WithFields(const LogFields& fields) {
  return Logger->WithFields(fields);
}

void MockLogger::LogArgs(LogLevel level, text::Args args) {
  Logger->LogArgs(level, args);
}

void MockLogger::LogfArgs(LogLevel level, std::string_view format, text::Args args) {
  Logger->LogfArgs(level, format, args);
}

void MockLogger::LoglnArgs(LogLevel level, text::Args args) {
  Logger->LoglnArgs(level, args);
}

void MockLogger::LogFnArgs(LogLevel level, const LogFunction& fn) {
  Logger->LogFnArgs(level, fn);
}

void MockLogger::Exit(int code) {
  Logger->Exit(code);
}

void MockLogger::SetLevel(LogLevel level) {
  Logger->SetLevel(level);
}

LogLevel MockLogger::GetLevel() const {
  return Logger->GetLevel();
}

bool MockLogger::IsLevelEnabled(LogLevel level) const {
  return Logger->IsLevelEnabled(level);
}

void MockLogger::SetFormatter(std::shared_ptr<LogFormatter> f) {
  Logger->SetFormatter(std::move(f));
}

void MockLogger::SetOutput(sys::Writer& w) {
  Logger->SetOutput(w);
}

void MockLogger::SetOutput(std::shared_ptr<sys::Writer> w) {
  Logger->SetOutput(std::move(w));
}

void MockLogger::SetReportCaller(bool report) {
  Logger->SetReportCaller(report);
}

void MockLogger::SetNoLock() {
  Logger->SetNoLock();
}

void MockLogger::SetBufferPool(std::shared_ptr<void> pool) {
  Logger->SetBufferPool(std::move(pool));
}

void MockLogger::SetExitFunc(std::function<void(int)> exit) {
  Logger->SetExitFunc(std::move(exit));
}

void MockLogger::AddHook(std::shared_ptr<LogHook> hook) {
  Logger->AddHook(std::move(hook));
}

LevelHooks MockLogger::ReplaceHooks(LevelHooks hooks) {
  return Logger->ReplaceHooks(std::move(hooks));
}

std::shared_ptr<LogLineWriter> MockLogger::Writer() {
  return Logger->Writer();
}

std::shared_ptr<LogLineWriter> MockLogger::WriterLevel(LogLevel level) {
  return Logger->WriterLevel(level);
}

}  // namespace ostravel::log
