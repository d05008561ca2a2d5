#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/framework/files/file_system_path.h"
#include "platform/geoprocessing/gp_value.h"

// Running other tools by name, inside this process.
namespace zandrel::PortalUtils {

// The tool's own failure is returned, with its error messages as the description.
HRESULT ExecuteTool(std::string_view name, const std::vector<GPData>& inputs, std::vector<GPData>* outputs = nullptr);

// Stages the draft into a ".sd" file beside it, replacing an earlier one.
HRESULT StageServiceDefinition(const FileSystemPath& draft, FileSystemPath& service_definition);

// Adds "returnServiceUrls" to `options`. `results` is the tool's result document, if it has one.
HRESULT PublishServiceDefinition(JsonObject options = {}, std::string* results = nullptr);

}  // namespace zandrel::PortalUtils
