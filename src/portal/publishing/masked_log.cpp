#include "portal/publishing/masked_log.h"

#include <vector>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/connection_string.h"
#include "platform/raster/raster_errors.h"

namespace zandrel {
namespace {

constexpr std::string_view kMask = "***";

bool NamesSecret(std::string_view name) {
  return ContainsNoCase(name, "password") || ContainsNoCase(name, "token") || ContainsNoCase(name, "secret") ||
         EqualsNoCase(name, "pwd");
}

bool IsPasswordKey(std::string_view key) {
  return EqualsNoCase(key, ConnectionProperty::kPassword) ||
         EqualsNoCase(key, ConnectionProperty::kEncryptedPassword) || EqualsNoCase(key, "PWD");
}

std::string MaskText(std::string_view text) {
  std::string masked = MaskTokens(text);
  if (!ContainsNoCase(masked, "PASSWORD") && !ContainsNoCase(masked, "PWD")) return masked;
  PropertySet properties;
  if (masked.find('=') == std::string::npos || FAILED(ParseConnectString(masked, properties))) {
    ClearErrorInfo();
    return std::string(kMask);  // Something that speaks of a password, and cannot be read: shown as nothing.
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : properties) {
    entries.push_back(name + '=' + (IsPasswordKey(name) ? std::string(kMask) : value.Text()));
  }
  return Join(entries, ";");
}

JsonValue Masked(const JsonValue& value) {
  if (value.IsString()) return MaskText(value.Text());
  if (const std::optional<JsonArray> array = value.AsArray()) {
    JsonArray copy;
    for (const JsonValue& element : *array) copy.Add(Masked(element));
    return copy;
  }
  if (const std::optional<JsonObject> object = value.AsObject()) {
    JsonObject copy;
    for (const JsonMember& member : *object) {
      const bool secret = NamesSecret(member.name) && !member.value.IsNull() && !member.value.IsBoolean();
      copy.Set(member.name, secret ? JsonValue(kMask) : Masked(member.value));
    }
    return copy;
  }
  return value;
}

}  // namespace

std::string MaskedForLog(const JsonValue& document) { return Masked(document).ToString(); }

std::string MaskedForLog(std::string_view text) {
  JsonValue document;
  if (SUCCEEDED(JsonValue::Parse(text, document))) return MaskedForLog(document);
  ClearErrorInfo();
  return MaskText(text);
}

}  // namespace zandrel
