#pragma once

#include "platform/framework/data/json.h"

namespace zandrel {

// A property keeps its type: boolean, integer, double, text, or a structure in its JSON form.
using Variant = JsonValue;

// Named values in the order of their first setting. Names match without regard to case. Copies are independent.
class PropertySet {
 public:
  PropertySet() = default;
  PropertySet(std::initializer_list<JsonMember> properties);

  static PropertySet FromJson(const JsonObject& json);
  JsonObject ToJson() const;

  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  const Variant* Find(std::string_view name) const;
  // A null value when the property is absent.
  const Variant& operator[](std::string_view name) const;

  void Set(std::string_view name, const Variant& value);
  void Remove(std::string_view name);

  bool IsEmpty() const { return properties_.empty(); }
  auto begin() const { return properties_.begin(); }
  auto end() const { return properties_.end(); }

 private:
  std::vector<JsonMember> properties_;
};

}  // namespace zandrel
