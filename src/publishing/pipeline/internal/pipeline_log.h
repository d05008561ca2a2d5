#pragma once

#include "module/scoped_method_logger.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "resources/string_table.h"

// The lines that every step of the publishing pipeline writes.
namespace zandrel::pipeline {

inline constexpr LogCode kNameMappingFailed{23848};
inline constexpr LogCode kBackingUpFolder{23849};
inline constexpr LogCode kCleaningUp{23850};
inline constexpr LogCode kDeletingInputFolder{23851};
inline constexpr LogCode kCreateCallFailed{23852};
inline constexpr LogCode kAfterExtractionFailed{23858};
inline constexpr LogCode kAddConfigurationEnding{23824};

inline void LogStarting(const ServerLogger& log) {
  log.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", log.Tag());
}
inline void LogEnding(const ServerLogger& log) {
  log.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", log.Tag());
}
inline void LogStep(const ServerLogger& log, std::string_view text) {
  log.LogMessage(LogLevel::kStep, LogCode::kStep, text);
}
// A step of the pipeline, as the job's log shows its progress.
inline void ReportStep(int step, std::string_view name) {
  ServerLogger("SDPublisher").Log(LogLevel::kStep, LogCode::kStep, "Step {}: {}", step, name);
}

// Begin and end lines of a scope, from the string table.
inline ScopedMethodLogger TimedScope(const ServerLogger& log, int begin_code, StringId begin, int end_code,
                                     StringId end, LogLevel level = LogLevel::kScope) {
  return ScopedMethodLogger(log, ScopedMethodLogger::Line{static_cast<LogCode>(begin_code), LoadString(begin)},
                            {static_cast<LogCode>(end_code), LoadString(end)}, level);
}

}  // namespace zandrel::pipeline
