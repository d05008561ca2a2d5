#pragma once

#include <string_view>

#include "module/scoped_method_logger.h"
#include "platform/com/hresult.h"

namespace zandrel {

// The exporters' own codes for a failed step, a warning and a piece of information.
inline constexpr ServerLogger::Codes kExportLogCodes{LogCode{106921}, LogCode{106922}, LogCode{106919}};

// A stage of an export whose duration is logged.
struct ExportStage {
  std::string_view tag;
  std::string_view end_text;
  LogCode code;
};

// Logs the stage's end text, with the seconds that it took, when the result goes out of scope.
[[nodiscard]] inline ScopedMethodLogger TimeStage(const ExportStage& stage) {
  return {ServerLogger(stage.tag), std::nullopt, {stage.code, std::string(stage.end_text)}, LogLevel::kProgress};
}

// Hands `hr` back, and logs `text` as an error if it is a failure.
inline HRESULT LogIfFailed(HRESULT hr, const ServerLogger& log, std::string_view text) {
  if (FAILED(hr)) log.Error("{}", text);
  return hr;
}

}  // namespace zandrel
