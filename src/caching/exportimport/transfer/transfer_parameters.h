#pragma once

#include <optional>
#include <string>

#include "caching/jobs/master/parameters.h"

// Parameters that the tools for export and import declare alike.
namespace zandrel::CachingParameter {

// A boolean with the keywords "TRUE" and "FALSE", false by default.
ParameterDeclaration Flag(ParameterPosition at, StringId display_name, ParameterUse use,
                          std::optional<int> order = std::nullopt);
// A required long.
ParameterDeclaration Number(ParameterPosition at, StringId display_name, std::optional<int> order = std::nullopt);

}  // namespace zandrel::CachingParameter
