#pragma once

#include <string>

#include "platform/framework/text/text.h"
#include "platform/geodatabase/row.h"

namespace zandrel {

// The text by which a renderer's unique values name a field's value.
inline std::string UniqueValueText(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* integer = std::get_if<int64_t>(&value)) return std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&value)) return ValueToUSString(*number);
  return "<Null>";
}

}  // namespace zandrel
