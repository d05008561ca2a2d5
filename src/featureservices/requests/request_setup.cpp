#include "featureservices/requests/request_setup.h"

#include "platform/com/error_info.h"

namespace zandrel {

JsonObject ParseOrEmpty(std::string_view text) {
  const PreservedErrorInfo preserved;
  JsonObject object;
  return SUCCEEDED(JsonObject::Parse(text, object)) ? object : JsonObject();
}

bool IsJsonObject(std::string_view text) {
  const PreservedErrorInfo preserved;
  JsonObject object;
  return SUCCEEDED(JsonObject::Parse(text, object));
}

}  // namespace zandrel
