/*
 * Walks databases and their datasets in two nested loops, handing each extracted table or feature
 * class to the visitor and letting its HRESULT steer the walk.
 */
#include "publishing/mapservice/data/extracted_tables.h"

#include <optional>

#include "platform/com/error_info.h"

namespace zandrel {

HRESULT ForEachExtractedTable(ISDMapping& mapping, const ServerLogger& log, const ExtractedTableVisitor& visitor) {
  ComPtr<IEnumSDDatabaseMapping> databases;
  RETURN_IF_FAILED(mapping.EnumDatabaseMappings(databases));
  ComPtr<ISDDatabaseMapping> database;
  while (databases->Next(database) == S_OK && database) {
    ComPtr<IEnumSDDatasetMapping> datasets;
    if (const HRESULT hr = database->EnumDatasetMappings(datasets); FAILED(hr)) {
      if (!visitor.datasets_failed.empty()) log.Error("{}", visitor.datasets_failed);
      return hr;
    }
    WorkspacePtr workspace;
    ComPtr<ISDDatasetMapping> dataset;
    while (datasets->Next(dataset) == S_OK && dataset) {
      std::optional<WorkspaceDatasetName> extracted;
      RETURN_IF_FAILED(dataset->get_ExtractedDataset(extracted));
      // Checked before the type filter, so a missing dataset of any type fails the walk, not just
      // a missing table.
      if (!extracted) {
        log.Error("ipSDDataset->get_ExtractedObject failed.");
        return Fail(E_FAIL, "A dataset of the definition was not found in its extracted copy.");
      }
      const DatasetType type = extracted->dataset.type;
      if (type != DatasetType::kTable && type != DatasetType::kFeatureClass) continue;
      // Opened at the first table and reused for the rest. A database holding only other dataset
      // types is never opened, and gets no `database_done`.
      if (!workspace) RETURN_IF_FAILED(database->get_ExtractedWorkspace(workspace));
      const HRESULT hr = visitor.table(workspace, extracted->dataset);
      RETURN_IF_FAILED(hr);
      // Leaves the inner loop only: `database_done` below still runs for this database.
      if (hr == S_FALSE) break;
    }
    if (workspace && visitor.database_done) visitor.database_done(workspace);
  }
  return S_OK;
}

}  // namespace zandrel
