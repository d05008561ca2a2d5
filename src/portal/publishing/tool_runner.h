#pragma once

#include <string>
#include <vector>

#include "platform/geoprocessing/gp_value.h"

// Running other tools by name, inside this process.
namespace zandrel::PortalUtils {

// The tool's own failure is returned, with its error messages as the description.
HRESULT ExecuteTool(std::string_view name, const std::vector<GPData>& inputs, std::vector<GPData>* outputs = nullptr);

}  // namespace zandrel::PortalUtils
