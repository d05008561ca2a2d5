#pragma once

#include "platform/com/error_info.h"
#include "platform/geometry/geometry_json.h"
#include "platform/mapping/document/symbol.h"

// Reading members that may be left out: an absent or null one leaves the value at its default.
namespace zandrel {

template <class T>
HRESULT ReadIfPresent(const JsonObject& json, std::string_view name, T& value) {
  return json[name].IsNull() ? S_OK : json.Require(name, value);
}

// For the types that have a `FromJson` of an object.
template <class T>
HRESULT ReadObjectIfPresent(const JsonObject& json, std::string_view name, T& value) {
  if (json[name].IsNull()) return S_OK;
  JsonObject member;
  RETURN_IF_FAILED(json.Require(name, member));
  return FromJson(member, value);
}

// Appends to `values` what `read(const JsonObject&, T&)` makes of each element.
template <class T, class Read>
HRESULT ReadListIfPresent(const JsonObject& json, std::string_view name, std::vector<T>& values, Read&& read) {
  JsonArray elements;
  RETURN_IF_FAILED(ReadIfPresent(json, name, elements));
  for (const JsonValue& element : elements) {
    const std::optional<JsonObject> object = element.AsObject();
    if (!object) return Fail(E_INVALIDARG, "Each element of '{}' must be an object.", name);
    RETURN_IF_FAILED(read(*object, values.emplace_back()));
  }
  return S_OK;
}

}  // namespace zandrel
