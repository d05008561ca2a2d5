#pragma once

#include "platform/com/array.h"
#include "platform/geoprocessing/gp_parameter.h"
#include "platform/geoprocessing/parameter_position.h"
#include "resources/string_table.h"

namespace zandrel {

enum class ParameterUse { kRequiredInput, kOptionalInput, kRequiredOutput, kOptionalOutput, kDerivedOutput };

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
