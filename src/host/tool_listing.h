#pragma once

#include <optional>

#include "host/exit_status.h"
#include "platform/geoprocessing/tool_catalog.h"

namespace zandrel {

// When there is no such tool, says so on stderr, with the nearest names.
std::optional<ToolEntry> FindTool(std::string_view name);

// `zandrel tools` and `zandrel describe`.
ExitStatus PrintTools(bool as_json);
ExitStatus DescribeTool(std::string_view name, bool as_json);

}  // namespace zandrel
