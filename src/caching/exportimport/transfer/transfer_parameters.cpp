#include "caching/exportimport/transfer/transfer_parameters.h"

namespace zandrel::CachingParameter {

ParameterDeclaration Flag(ParameterPosition at, StringId display_name, ParameterUse use, std::optional<int> order) {
  return {.at = at,
          .display_name = display_name,
          .use = use,
          .type = GPDataType::kBoolean,
          .value = false,
          .domain = MakeBooleanDomain("TRUE", "FALSE"),
          .display_order = order};
}

ParameterDeclaration Number(ParameterPosition at, StringId display_name, std::optional<int> order) {
  return {.at = at, .display_name = display_name, .type = GPDataType::kLong, .display_order = order};
}

}  // namespace zandrel::CachingParameter
