#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/geodatabase/workspace.h"

// What publishing reports call the data of a service.
namespace zandrel::ZandrelHelper {

// The last name of a path from a root, drive or share; any other text stays whole. "Unknown" and false for no text.
bool GetWorkspaceDisplayPath(std::string_view location, std::string& text);

// Without database and owner. In a text folder, where a dot begins an extension, and without a workspace it stays
// whole.
std::string GetDatasetDisplayName(std::string_view name, const Workspace* workspace, bool is_query_layer);

// "Reference", "Value" or "Mixed", from whether each item of a manifest is only referred to.
std::string_view GetDataReferenceMode(const std::vector<bool>& by_reference);

}  // namespace zandrel::ZandrelHelper
