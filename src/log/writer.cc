/*
 * Provides a hook that formats each entry it fires on and writes the resulting line to its output;
 * NewConsoleWriter builds one on stdout.
 */
#include "log/log.h"

namespace ostravel::log {

std::vector<LogLevel> commonWriter::Levels() {
  std::vector<LogLevel> levels;
  for (LogLevel l : AllLevels) {
    // Keeps every level whose value is at most the threshold, in the order AllLevels lists them.
    if (l <= level) levels.push_back(l);
  }
  return levels;
}

MaybeError commonWriter::Fire(const LogEntry& entry) {
  if (!formatter || !w) return ostravel::Error("log writer has no formatter or output");
  Result<std::string> line = formatter->Format(entry);
  if (line.err) return line.err;
  return w->Write(line.value).err;
}

std::shared_ptr<LogHook> NewConsoleWriter(LogLevel level, bool jsonLog) {
  const bool color = sys::IsTerminal(1);
  std::shared_ptr<LogFormatter> formatter;
  if (jsonLog) {
    formatter = std::make_shared<LogJSONFormatter>();
  } else {
    formatter = std::make_shared<ConsoleFormatter>(color);
  }
  return std::make_shared<commonWriter>(level, std::move(formatter), sys::Stdout());
}

}  // namespace ostravel::log
