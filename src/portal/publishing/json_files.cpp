#include "portal/publishing/json_files.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/files/file.h"
#include "platform/framework/files/gzip.h"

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

HRESULT DecompressGzipJsonFile(const FileSystemPath& path, JsonObject& json) {
  if (!path.IsFile()) return Fail(E_FAIL, "'{}' is not a file.", path.Text());
  std::string text;
  RETURN_IF_FAILED(ReadGzipFile(path, text));
  return JsonObject::Parse(text, json);
}

HRESULT WriteTextFileUtf8(std::string_view text, const FileSystemPath& path) {
  ReplacementFile file;
  if (FAILED(file.Open(path))) return Fail(E_FAIL, "Unable to create file for text data.");
  if (FAILED(file.Contents().Write(text)) || FAILED(file.Commit()))
    return Fail(E_FAIL, "Failed to save text data to a file");
  return S_OK;
}

void CopyPropertiesExcept(const JsonObject& source, JsonObject& target,
                          const std::set<std::string, LessNoCase>& excluded) {
  for (const auto& [name, value] : source.Clone()) {
    if (name.empty() || excluded.contains(name) || !value.AsString()) continue;
    target.Remove(name);
    target.Set(name, value);
  }
}

bool JsonObjectsEqual(const JsonObject& a, const JsonObject& b) {
  if (a.Size() != b.Size()) return false;
  return std::ranges::all_of(a, [&](const JsonMember& member) {
    const JsonValue* other = b.Find(member.name);
    return other != nullptr && VariantsEqual(member.value, *other);
  });
}

bool JsonObjectsEqual(const std::optional<JsonObject>& a, const std::optional<JsonObject>& b) {
  if (!a || !b) return !a && !b;
  return JsonObjectsEqual(*a, *b);
}

bool VariantsEqual(const JsonValue& a, const JsonValue& b) {
  if (a.GetKind() != b.GetKind()) return false;
  if (a.GetKind() == JsonValue::Kind::kObject) return JsonObjectsEqual(a.Members(), b.Members());
  if (a.GetKind() != JsonValue::Kind::kArray) return a == b;
  const JsonArray first = a.Elements();
  const JsonArray second = b.Elements();
  if (first.Size() != second.Size()) return false;
  for (size_t i = 0; i < first.Size(); ++i) {
    if (!VariantsEqual(first[i], second[i])) return false;
  }
  return true;
}

void LogJsonObject(const ServerLogger& log, fmt::format_string<std::string> format, const JsonObject& json) {
  if (ServerLogger::WillLog(LogLevel::kDetail)) log.Detail(format, json.ToString());
}

}  // namespace zandrel::PortalUtils
