#pragma once

#include "platform/framework/diagnostics/server_logger.h"

// How ManageVectorTileCache writes to the server's log.
namespace zandrel::rebuild_log {

inline constexpr LogCode kProgress{25001};
inline constexpr LogCode kError{25002};
inline constexpr LogCode kBegin{25004};
inline constexpr LogCode kEnd{25005};

constexpr ServerLogger Logger(std::string_view tag) {
  return ServerLogger(tag, {.error = kError, .warning = LogCode{25003}, .detail = LogCode{25000}});
}

// Runs `body`, which is given the step's logger, between the step's two lines. A failure has no closing line.
template <class Body>
HRESULT Step(std::string_view name, Body&& body) {
  const std::string tag = fmt::format("GPManageVectorTileCache::{}", name);
  const ServerLogger log = Logger(tag);
  log.Log(LogLevel::kScope, kBegin, "{} starting.", tag);
  RETURN_IF_FAILED(body(log));
  log.Log(LogLevel::kScope, kEnd, "{} ending successfully.", tag);
  return S_OK;
}

}  // namespace zandrel::rebuild_log
