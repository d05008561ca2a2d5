#pragma once

#include <optional>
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

// Whether two objects have the same members with equal values, whatever the order of their members. Values of two
// kinds differ (an integer is no double), texts compare with case, and arrays are equal element by element, in their
// order, down to any depth. With `std::nullopt`, only two missing objects are equal.
bool JsonObjectsEqual(const JsonObject& a, const JsonObject& b);
bool JsonObjectsEqual(const std::optional<JsonObject>& a, const std::optional<JsonObject>& b);
bool VariantsEqual(const JsonValue& a, const JsonValue& b);

// A detail line whose one argument is the document. Not for documents that hold tokens or passwords.
void LogJsonObject(const ServerLogger& log, fmt::format_string<std::string> format, const JsonObject& json);

}  // namespace zandrel::PortalUtils
