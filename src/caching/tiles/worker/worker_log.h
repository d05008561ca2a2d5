/*
 * Gives the worker's source files one shared logger, so their lines carry the same name and codes.
 */
#pragma once

#include "platform/framework/diagnostics/server_logger.h"

namespace zandrel {

inline constexpr ServerLogger::Codes kWorkerCodes{.error = LogCode{25602}, .detail = LogCode{25600}};
inline constexpr ServerLogger kWorkerLog{"GPServerCachingManageMapCacheTilesWorker::Execute", kWorkerCodes};

}  // namespace zandrel
