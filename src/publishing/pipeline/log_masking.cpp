/*
 * Hides secrets in texts and JSON documents. MaskedText and MaskedJsonText call each other through
 * Masked: a text that parses as JSON is walked as a document, and each string value in a document
 * goes back through MaskedText unless its member's name already hid it. A connection string inside
 * JSON inside a text is therefore still reached. Text that is not JSON passes through the query
 * masking first and the connection string masking second.
 */
#include "publishing/pipeline/log_masking.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "staging/swizzlers/swizzler_base.h"

namespace zandrel {
namespace {

constexpr std::string_view kMask = "********";

bool NamesSecret(std::string_view name) {
  for (const std::string_view part :
       {"password", "passwd", "pwd", "token", "secret", "apikey", "api_key", "accesskey", "secretkey", "credential"}) {
    if (ContainsNoCase(name, part)) return true;
  }
  return false;
}

// "token=...", "password=..." and the like in a URL's query, up to the next separator.
std::string MaskQuerySecrets(std::string_view text) {
  std::string masked;
  size_t from = 0;
  // The separator that ends a value is not consumed: from stays on it and the next round copies
  // it. For "a?token=abc&x=1" the first round writes "a?token=" and the mask and stops at "&"; the
  // second copies "&x=1" unchanged.
  while (from < text.size()) {
    size_t equals = text.find('=', from);
    if (equals == std::string_view::npos) break;
    size_t name_start = text.find_last_of("?&;", equals);
    name_start = name_start == std::string_view::npos || name_start < from ? from : name_start + 1;
    const std::string_view name = text.substr(name_start, equals - name_start);
    size_t end = text.find_first_of("&;\" ,\n", equals + 1);
    if (end == std::string_view::npos) end = text.size();
    masked.append(text.substr(from, equals + 1 - from));
    masked.append(NamesSecret(name) && end > equals + 1 ? std::string(kMask)
                                                        : std::string(text.substr(equals + 1, end - equals - 1)));
    from = end;
  }
  masked.append(text.substr(std::min(from, text.size())));
  return masked;
}

JsonValue Masked(const JsonValue& value) {
  if (const auto object = value.AsObject(); object && value.GetKind() == JsonValue::Kind::kObject) {
    JsonObject masked;
    for (const JsonMember& member : *object) {
      // Null and empty values are kept as they are, so the masked document still shows that no
      // secret was given.
      const bool secret = NamesSecret(member.name) && !member.value.IsNull() &&
                          member.value.GetKind() != JsonValue::Kind::kObject &&
                          member.value.GetKind() != JsonValue::Kind::kArray && !member.value.Text().empty();
      masked.Set(member.name, secret ? JsonValue(kMask) : Masked(member.value));
    }
    return masked;
  }
  if (value.GetKind() == JsonValue::Kind::kArray) {
    JsonArray masked;
    for (const JsonValue& element : value.Elements()) masked.Add(Masked(element));
    return masked;
  }
  if (value.IsString()) return MaskedText(value.Text());
  return value;
}

}  // namespace

std::string MaskedText(std::string_view text) {
  if (text.empty()) return {};
  // A JSON document inside a text, as options and configurations often carry.
  if (text.front() == '{' || text.front() == '[') {
    // Text that merely begins like JSON falls through to the plain masking below, with the
    // parser's error cleared so that it does not linger as the description of something else.
    if (JsonValue parsed; SUCCEEDED(JsonValue::Parse(text, parsed))) return MaskedJsonText(parsed);
    ClearErrorInfo();
  }
  std::string masked = MaskQuerySecrets(text);
  if (ContainsNoCase(masked, "PASSWORD=") || ContainsNoCase(masked, "PWD=")) masked = MaskPasswords(masked);
  // What the connection string parser could not take apart is still hidden.
  if (ContainsNoCase(masked, "PASSWORD=") && !ContainsNoCase(masked, kMask)) return std::string(kMask);
  return masked;
}

std::string MaskedJsonText(const JsonValue& document) { return Masked(document).ToString(); }

}  // namespace zandrel
