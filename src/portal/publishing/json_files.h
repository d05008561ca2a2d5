#pragma once

#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/files/file_system_path.h"

// The small documents in which publishing keeps its state. Files are UTF-8 without a byte-order mark, and are replaced
// whole.
namespace zandrel::PortalUtils {

HRESULT JsonToFile(const JsonValue& json, const FileSystemPath& path);
HRESULT JsonFromFile(const FileSystemPath& path, JsonObject& json);

// A detail line whose one argument is the document. Not for documents that hold tokens or passwords.
void LogJsonObject(const ServerLogger& log, fmt::format_string<std::string> format, const JsonObject& json);

}  // namespace zandrel::PortalUtils
