/*
 * Keeps named values in a vector that is searched from the front for each lookup. The list
 * constructor and FromJson both fill it through Set, so names that differ only in case merge: A=1
 * followed by a=2 leaves one property, A, with the value 2.
 */
#include "platform/framework/data/property_set.h"

#include <algorithm>

#include "platform/framework/text/text.h"

namespace zandrel {
namespace {

auto Named(std::string_view name) {
  return [name](const JsonMember& property) { return EqualsNoCase(property.name, name); };
}

}  // namespace

PropertySet::PropertySet(std::initializer_list<JsonMember> properties) {
  for (const auto& [name, value] : properties) Set(name, value);
}

PropertySet PropertySet::FromJson(const JsonObject& json) {
  PropertySet properties;
  for (const auto& [name, value] : json) properties.Set(name, value);
  return properties;
}

JsonObject PropertySet::ToJson() const {
  JsonObject json;
  for (const auto& [name, value] : properties_) json.Set(name, value.Clone());
  return json;
}

const Variant* PropertySet::Find(std::string_view name) const {
  const auto found = std::find_if(properties_.begin(), properties_.end(), Named(name));
  return found == properties_.end() ? nullptr : &found->value;
}

// The shared static null lets a reference be returned for an absent name.
const Variant& PropertySet::operator[](std::string_view name) const {
  static const Variant null;
  const Variant* value = Find(name);
  return value ? *value : null;
}

// Replacing a value keeps the property's place and its first spelling. Adding one may move the
// vector's storage, so pointers from Find do not outlast it.
void PropertySet::Set(std::string_view name, const Variant& value) {
  const auto found = std::find_if(properties_.begin(), properties_.end(), Named(name));
  if (found == properties_.end()) {
    properties_.push_back({std::string(name), value.Clone()});
  } else {
    found->value = value.Clone();
  }
}

void PropertySet::Remove(std::string_view name) {
  const auto found = std::find_if(properties_.begin(), properties_.end(), Named(name));
  if (found != properties_.end()) properties_.erase(found);
}

}  // namespace zandrel
