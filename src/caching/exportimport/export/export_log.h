/*
 * Shares one logger and its two codes among the sources that export a cache.
 */
#pragma once

#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel {

inline constexpr ServerLogger::Codes kExportCodes{.error = LogCode{25802}, .detail = LogCode{25800}};
inline constexpr ServerLogger kExportLog{"GPExportCache::Execute", kExportCodes};

}  // namespace zandrel
