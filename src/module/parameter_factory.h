#pragma once

#include "platform/com/array.h"
#include "platform/geoprocessing/gp_parameter.h"
#include "resources/string_table.h"

namespace zandrel {

enum class ParameterUse { kRequiredInput, kOptionalInput, kRequiredOutput, kOptionalOutput, kDerivedOutput };

// Where a parameter stands in its tool's list, and the name that stands there. A tool reads a value by its position
// (`GetTextValue(values, kService)`) and declares the parameter with the same position, so the number and the name are
// one declaration; `Tool::get_ParameterInfo` refuses a list in which a position is not its place.
struct ParameterPosition {
  int index;
  std::string_view name;

  constexpr operator int() const { return index; }  // NOLINT(google-explicit-constructor): it is read as an index.
};

// A parameter as a tool declares it.
struct ParameterDeclaration {
  ParameterPosition at;
  StringId display_name;
  ParameterUse use = ParameterUse::kRequiredInput;
  GPDataType type = GPDataType::kString;
  GPData value;  // The default.
  GPDomain domain;
  bool enabled = true;
  std::string default_environment;
  std::optional<StringId> category;
  std::optional<int> display_order;
  std::optional<GUID> control_class;
  std::vector<std::string> dependencies;
};

namespace ZandrelHelper {

HRESULT AddParameter(IArray& parameters, const ParameterDeclaration& declaration);

}  // namespace ZandrelHelper
}  // namespace zandrel
