#pragma once

#include <string_view>

#include "platform/com/hresult.h"
#include "platform/geodatabase/workspace.h"

namespace zandrel {

// Gives a dataset of a folder of shapefiles another name: every file of the shapefile (".shp", ".dbf", ".prj" and the
// rest) is renamed. The dataset must not be open. E_ALREADYEXISTS when the new name is taken, E_INVALIDARG for a name
// that is no plain file name, GDB_E_DATASET_NOT_FOUND when there is no such dataset, and E_NOTIMPL in a workspace of
// another kind.
HRESULT RenameDataset(Workspace& workspace, std::string_view name, std::string_view new_name);

}  // namespace zandrel
