#include "module/scoped_method_logger.h"

namespace zandrel {

ScopedMethodLogger::ScopedMethodLogger(const ServerLogger& log, LogCode begin, LogCode end)
    : ScopedMethodLogger(log, Line{begin, fmt::format("Begin {}", log.Tag())},
                         Line{end, fmt::format("End {}", log.Tag())}) {}

ScopedMethodLogger::ScopedMethodLogger(const ServerLogger& log, const std::optional<Line>& begin, Line end,
                                       LogLevel level)
    : log_(log), end_(std::move(end)), level_(level) {
  if (!ServerLogger::WillLog(level)) return;
  if (begin) log_.LogMessage(level, begin->code, begin->text);
  stopwatch_ = Stopwatch();
}

ScopedMethodLogger::~ScopedMethodLogger() {
  if (stopwatch_) log_.LogMessage(level_, end_.code, end_.text, stopwatch_->Elapsed());
}

}  // namespace zandrel
