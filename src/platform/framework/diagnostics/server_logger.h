#pragma once

#include <fmt/core.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/framework/clock.h"

namespace zandrel {

enum class LogLevel { kError = 1, kWarning = 2, kProgress = 3, kStep = 4, kScope = 5, kDetail = 100 };

// The codes in general use. An area with a block of its own names them itself: `constexpr LogCode kJobError{25502};`
enum class LogCode {
  kDetail = 23830,
  kStep = 23831,
  kError = 23836,
  kWarning = 23837,
  kBegin = 23838,
  kEnd = 23839,
  kJobId = 23887,
  kCacheJob = 103024,
};

struct LogRecord {
  LogLevel level;
  std::string tag;
  LogCode code;
  std::string text;
  std::optional<Duration> elapsed;
};

// Writes diagnostic lines under one tag, "Class::Method", to logs/zandrel.log in the server's folder, or outside a
// server in the user's state folder. ZANDREL_LOG_LEVEL names the last level that is written (default 3).
class ServerLogger {
 public:
  // The codes that `Error`, `Warning` and `Detail` write.
  struct Codes {
    LogCode error = LogCode::kError;
    LogCode warning = LogCode::kWarning;
    LogCode detail = LogCode::kDetail;
  };

  // The tag must outlive the logger.
  constexpr explicit ServerLogger(std::string_view tag) : tag_(tag) {}
  constexpr ServerLogger(std::string_view tag, Codes codes) : tag_(tag), codes_(codes) {}

  constexpr std::string_view Tag() const { return tag_; }
  static bool WillLog(LogLevel level);

  void LogMessage(LogLevel level, LogCode code, std::string_view text,
                  std::optional<Duration> elapsed = std::nullopt) const;
  // An error line with `context`, the code and the thread's error description, which stays in place.
  void LogErrorInfo(std::string_view context, HRESULT hr) const;

  template <class... Args>
  void Log(LogLevel level, LogCode code, fmt::format_string<Args...> text, Args&&... args) const {
    if (WillLog(level)) LogMessage(level, code, fmt::format(text, std::forward<Args>(args)...));
  }
  template <class... Args>
  void Error(fmt::format_string<Args...> text, Args&&... args) const {
    Log(LogLevel::kError, codes_.error, text, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Warning(fmt::format_string<Args...> text, Args&&... args) const {
    Log(LogLevel::kWarning, codes_.warning, text, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Detail(fmt::format_string<Args...> text, Args&&... args) const {
    Log(LogLevel::kDetail, codes_.detail, text, std::forward<Args>(args)...);
  }

  // Sends the lines of every level to `sink` in place of the file, until it is called with an empty one.
  static void Redirect(std::function<void(const LogRecord&)> sink);

 private:
  std::string_view tag_;
  Codes codes_;
};

}  // namespace zandrel
