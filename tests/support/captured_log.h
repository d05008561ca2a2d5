#pragma once

#include <string>
#include <vector>

#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel {

// While it lives, collects the log lines of every level.
class CapturedLog {
 public:
  CapturedLog() {
    ServerLogger::Redirect([this](const LogRecord& record) { records_.push_back(record); });
  }
  ~CapturedLog() { ServerLogger::Redirect({}); }

  const std::vector<LogRecord>& Records() const { return records_; }

  // The opening and closing lines of methods, each as "<code> <tag>: <text>".
  std::vector<std::string> ScopeLines() const {
    std::vector<std::string> lines;
    for (const LogRecord& record : records_) {
      if (record.level != LogLevel::kScope) continue;
      lines.push_back(std::to_string(static_cast<int>(record.code)) + " " + record.tag + ": " + record.text);
    }
    return lines;
  }

  // All the texts, one to a line.
  std::string Text() const {
    std::string text;
    for (const LogRecord& record : records_) text += record.text + '\n';
    return text;
  }

 private:
  std::vector<LogRecord> records_;
};

}  // namespace zandrel
