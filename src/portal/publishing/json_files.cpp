#include "portal/publishing/json_files.h"

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"

namespace zandrel::PortalUtils {

HRESULT JsonToFile(const JsonValue& json, const FileSystemPath& path) {
  if (json.IsNull() || path.IsEmpty()) return Fail(E_INVALIDARG, "JsonToFile needs a document and a path.");
  ReplacementFile file;
  RETURN_IF_FAILED(file.Open(path));
  RETURN_IF_FAILED(file.Contents().Write(json.ToString()));
  return FAILED(file.Commit()) ? Fail(E_FAIL, "JsonToFile: unable to delete file: {}", path.Text()) : S_OK;
}

HRESULT JsonFromFile(const FileSystemPath& path, JsonObject& json) {
  if (path.IsEmpty()) return Fail(E_INVALIDARG, "JsonFromFile needs a path.");
  return JsonObject::ReadFile(path, json);
}

void LogJsonObject(const ServerLogger& log, fmt::format_string<std::string> format, const JsonObject& json) {
  if (ServerLogger::WillLog(LogLevel::kDetail)) log.Detail(format, json.ToString());
}

}  // namespace zandrel::PortalUtils
