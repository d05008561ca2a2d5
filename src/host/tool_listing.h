#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/exit_status.h"
#include "platform/geoprocessing/gp_parameter.h"
#include "platform/geoprocessing/tool_catalog.h"

namespace zandrel {

// When there is no such tool, says so on stderr, with the nearest names.
std::optional<ToolEntry> FindTool(std::string_view name);

// The texts that a parameter takes: its value list, or a boolean's two keywords.
std::vector<std::string> Choices(const GPDomain& domain);

// `zandrel tools` and `zandrel describe`.
ExitStatus PrintTools(bool as_json);
ExitStatus DescribeTool(std::string_view name, bool as_json);

}  // namespace zandrel
