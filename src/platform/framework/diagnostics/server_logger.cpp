#include "platform/framework/diagnostics/server_logger.h"

#include <unistd.h>

#include <mutex>

#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/files/file.h"
#include "platform/framework/settings/environment.h"
#include "platform/framework/settings/server_environment.h"
#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

// A log of this size becomes zandrel.log.1, so that the two together stay bounded.
constexpr int64_t kMaxLogSize = 64 << 20;
constexpr size_t kMaxLineLength = 16'000;

std::mutex sink_mutex;
std::function<void(const LogRecord&)> redirected_sink;

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kWarning:
      return "WARNING";
    case LogLevel::kProgress:
      return "INFO";
    case LogLevel::kStep:
      return "STEP";
    case LogLevel::kScope:
      return "SCOPE";
    case LogLevel::kDetail:
      break;
  }
  return "DETAIL";
}

// Text from outside must not be able to pass for a line of its own, nor move a terminal's cursor or change its
// colours when the log is read there: every control character is written as an escape, and so are the line and
// paragraph separators, which some readers break lines at. A backslash is doubled first, so that no text can write
// what reads as an escape of the log's own.
std::string EscapeForLogLine(std::string_view text) {
  std::string escaped = EscapeControlCharacters(ReplaceAll(text, "\\", "\\\\"));
  escaped = ReplaceAll(escaped, "\u2028", "\\u2028");
  return ReplaceAll(escaped, "\u2029", "\\u2029");
}

std::string FormatLine(const LogRecord& record) {
  const int64_t now = UtcNow();
  const std::string text = EscapeForLogLine(FirstCharacters(record.text, kMaxLineLength));
  const std::string elapsed = record.elapsed ? fmt::format(" ({:.3f} s)", ToSeconds(*record.elapsed)) : "";
  return fmt::format("{}.{:03}Z {} {} {} [{}] {}{}\n", FormatUtc(now, "%Y-%m-%dT%H:%M:%S"), now % 1000, getpid(),
                     LevelName(record.level), static_cast<int>(record.code), EscapeForLogLine(record.tag), text,
                     elapsed);
}

HRESULT AppendToLogFile(const LogRecord& record) {
  const std::optional<ServerEnvironment> server = GetServerEnvironment();
  const FileSystemPath path =
      (server && !server->root.IsEmpty() ? server->root : UserStateFolder()) / "logs/zandrel.log";
  RETURN_IF_FAILED(path.Parent().CreateDirectories());
  if (path.FileSize() > kMaxLogSize) IgnoreFailure(path.MoveTo(path.Text() + ".1", FileSystemPath::IfExists::kReplace));
  File file;
  RETURN_IF_FAILED(file.Open(path, File::Mode::kAppend, 0600));
  return file.Write(FormatLine(record));
}

}  // namespace

bool ServerLogger::WillLog(LogLevel level) {
  {
    const std::lock_guard lock(sink_mutex);
    if (redirected_sink) return true;
  }
  const std::optional<int64_t> last = ParseInteger(GetEnvironmentVariable("ZANDREL_LOG_LEVEL").value_or(""));
  return static_cast<int>(level) <= last.value_or(static_cast<int>(LogLevel::kProgress));
}

void ServerLogger::LogMessage(LogLevel level, LogCode code, std::string_view text,
                              std::optional<Duration> elapsed) const {
  if (!WillLog(level)) return;
  const LogRecord record{level, std::string(tag_), code, std::string(text), elapsed};
  const PreservedErrorInfo preserved;
  const std::lock_guard lock(sink_mutex);
  if (redirected_sink) {
    redirected_sink(record);
  } else {
    IgnoreFailure(AppendToLogFile(record));
  }
}

void ServerLogger::LogErrorInfo(std::string_view context, HRESULT hr) const {
  Error("{} ({}) {}", context, ToString(hr), GetErrorDescription());
}

void ServerLogger::Redirect(std::function<void(const LogRecord&)> sink) {
  const std::lock_guard lock(sink_mutex);
  redirected_sink = std::move(sink);
}

}  // namespace zandrel
