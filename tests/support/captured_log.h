#pragma once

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
