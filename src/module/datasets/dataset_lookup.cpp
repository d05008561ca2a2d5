/*
 * Finds a dataset's name in a workspace, by a route that depends on the kind of workspace. A
 * geodatabase is asked directly with the qualified name, first at its root and then in the feature
 * dataset taken from the catalog path. Other workspaces have their dataset names listed and
 * compared one by one. S_OK, S_FALSE and failure codes are kept apart throughout, because S_FALSE
 * is what leads from the root to the feature dataset.
 */
#include "module/datasets/dataset_lookup.h"

#include "module/scoped_method_logger.h"
#include "platform/framework/text/text.h"

namespace zandrel::ZandrelHelper {
namespace {

constexpr ServerLogger kLog("ZandrelHelper.GetDatasetName");

HRESULT GetDatasetNameByNameAndType(Workspace& workspace, std::string_view feature_dataset, std::string_view name,
                                    DatasetType type, DatasetName& found) {
  DatasetName dataset;
  // Tests for S_OK and not for failure, as S_FALSE also leaves no dataset to compare.
  if (const HRESULT hr = workspace.FindDataset(name, type, dataset); hr != S_OK) return hr;
  // An empty `feature_dataset` stands for the root, so it matches a dataset that lies in none. One
  // of the right name in another place gives S_FALSE and leaves `found` alone.
  if (!EqualsNoCase(dataset.feature_dataset, feature_dataset)) return S_FALSE;
  found = dataset;
  return S_OK;
}

HRESULT ReportFound() {
  kLog.Detail("Found the dataset.");
  return S_OK;
}

HRESULT ReportNotFound(std::string_view name) {
  kLog.Detail("No dataset was found for {}.", name);
  return S_FALSE;
}

HRESULT ScanDatasetNames(Workspace& workspace, std::string_view name, DatasetType type, DatasetName& found) {
  kLog.Detail("Finding the dataset via ws.getDatasetNames.");
  std::vector<DatasetName> datasets;
  RETURN_IF_FAILED(workspace.GetDatasetNames(type, datasets));
  for (const DatasetName& dataset : datasets) {
    // Either the full name or its base name may match, whatever the case, and the first match in
    // the listing wins.
    if (EqualsNoCase(dataset.name, name) || EqualsNoCase(FileSystemPath(dataset.name).BaseName(), name)) {
      found = dataset;
      return ReportFound();
    }
  }
  return ReportNotFound(name);
}

}  // namespace

std::string GetQualifiedDatasetName(const Workspace* workspace, std::string_view name) {
  return workspace ? workspace->QualifyName(name) : std::string(name);
}

HRESULT GetDatasetName(Workspace& workspace, const FileSystemPath& catalog_path, std::string_view name,
                       DatasetType type, DatasetName& found) {
  const ScopedMethodLogger scope(kLog);
  // Cleared first, so a search without a result does not leave the caller's earlier dataset in
  // place.
  found = {};
  kLog.Detail("Working on {}.", name);
  kLog.Detail("Getting the qualified dataset name.");
  const std::string qualified = GetQualifiedDatasetName(&workspace, name);
  if (!workspace.IsGeodatabase()) return ScanDatasetNames(workspace, name, type, found);

  kLog.Detail("Finding the dataset via wsImpl.GetDatasetNameByNameAndType.");
  const HRESULT hr = GetDatasetNameByNameAndType(workspace, "", qualified, type, found);
  if (hr == S_OK) return ReportFound();
  if (FAILED(hr)) {
    kLog.Error("Failed to get the dataset given its name and type.");
    return hr;
  }

  kLog.Detail("wsImpl.GetDatasetNameByNameAndType returned S_FALSE. See if under a feature dataset.");
  const FileSystemPath folder = catalog_path.Parent();
  // A parent that is the geodatabase itself names no feature dataset. For "city.gdb/roads" the
  // search ends here; for "city.gdb/transport/roads" it goes on in "transport".
  if (folder.HasExtension(".gdb") || folder.HasExtension(".gvx")) return ReportNotFound(name);
  // The folder name is qualified too, since it is compared with the name the workspace reports.
  return GetDatasetNameByNameAndType(workspace, GetQualifiedDatasetName(&workspace, folder.FileName()), qualified, type,
                                     found);
}

}  // namespace zandrel::ZandrelHelper
