#pragma once

#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel {

// Brackets a method in the log: a begin line now, and on every way out an end line with the seconds that passed.
class ScopedMethodLogger {
 public:
  struct Line {
    LogCode code;
    std::string text;
  };

  // "Begin <tag>" and "End <tag>".
  explicit ScopedMethodLogger(const ServerLogger& log, LogCode begin = LogCode::kBegin, LogCode end = LogCode::kEnd);
  // Without a begin line, only the end line is written.
  ScopedMethodLogger(const ServerLogger& log, const std::optional<Line>& begin, Line end,
                     LogLevel level = LogLevel::kScope);
  ScopedMethodLogger(const ScopedMethodLogger&) = delete;
  ScopedMethodLogger& operator=(const ScopedMethodLogger&) = delete;
  ~ScopedMethodLogger();

 private:
  ServerLogger log_;
  Line end_;
  LogLevel level_;
  std::optional<Stopwatch> stopwatch_;  // Runs only when the level is being logged.
};

}  // namespace zandrel
