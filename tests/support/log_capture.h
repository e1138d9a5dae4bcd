// Captures what the process-wide logger is given: one "level: message" text per entry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "log/log.h"

namespace ostravel::testing {

class LogCapture : public log::LogHook {
 public:
  MaybeError Fire(const log::LogEntry& entry) override {
    lines.push_back(std::string(log::LevelName(entry.Level())) + ": " + entry.Message());
    return std::nullopt;
  }
  std::vector<log::LogLevel> Levels() override { return log::AllLevels; }

  std::vector<std::string> lines;
};

// Makes a fresh capture the only hook of the process-wide logger.
inline std::shared_ptr<LogCapture> CaptureLog() {
  auto capture = std::make_shared<LogCapture>();
  log::Init("test", {capture});
  return capture;
}

}  // namespace ostravel::testing
