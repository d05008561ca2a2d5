#pragma once

#include <set>

#include "platform/framework/data/json.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/framework/files/file_system_path.h"
#include "platform/framework/text/text.h"

// The small documents in which publishing keeps its state. Files are UTF-8 without a byte-order mark, and are replaced
// whole.
namespace zandrel::PortalUtils {

HRESULT JsonToFile(const JsonValue& json, const FileSystemPath& path);
HRESULT JsonFromFile(const FileSystemPath& path, JsonObject& json);
HRESULT DecompressGzipJsonFile(const FileSystemPath& path, JsonObject& json);
HRESULT WriteTextFileUtf8(std::string_view text, const FileSystemPath& path);

// Copies the members that are neither null, objects nor arrays. Each goes to the end of the target.
void CopyPropertiesExcept(const JsonObject& source, JsonObject& target,
                          const std::set<std::string, LessNoCase>& excluded);

// A detail line whose one argument is the document. Not for documents that hold tokens or passwords.
void LogJsonObject(const ServerLogger& log, fmt::format_string<std::string> format, const JsonObject& json);

}  // namespace zandrel::PortalUtils
