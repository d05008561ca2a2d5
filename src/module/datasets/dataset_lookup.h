#pragma once

#include <string>
#include <string_view>

#include "platform/geodatabase/workspace.h"

namespace zandrel::ZandrelHelper {

// The name as the workspace spells it; without a workspace, unchanged.
std::string GetQualifiedDatasetName(const Workspace* workspace, std::string_view name);

// Finds a dataset at the workspace's root, or else in the feature dataset that its catalog path names. S_FALSE when it
// is in neither.
HRESULT GetDatasetName(Workspace& workspace, const FileSystemPath& catalog_path, std::string_view name,
                       DatasetType type, DatasetName& found);

}  // namespace zandrel::ZandrelHelper
