#include "featureservices/exporters/output/scratch_geodatabase.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/geodatabase/copy/extraction.h"
#include "platform/geodatabase/field_checker.h"
#include "portal/publishing/dataset_output.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"FSDataExporter::CopyDataToFileGDB"};

std::vector<std::string> BuildExcludedFields(const ExportTable& entry) {
  std::vector<std::string> excluded;
  for (const Field& field : entry.table->GetFields()) {
    if (!entry.Shows(field)) excluded.push_back(field.name);
  }
  return excluded;
}

ReplicaDataset DescribeDataset(const ExportTableList& list, const ExportTable& entry) {
  const bool takes_all_rows = !entry.table->IsFeatureClass() && entry.where.empty();
  return {.name = entry.table->Name(),
          .type = entry.table->Type(),
          .target_name = FieldChecker(WorkspaceKind::kFileGeodatabase).ValidateTableName(entry.target_name),
          .rows_type = takes_all_rows ? RowsType::kAll : RowsType::kFilter,
          .definition_query = entry.where,
          .use_geometry = !list.view_geometry.IsNull(),
          .excluded_fields = BuildExcludedFields(entry)};
}

// An extraction reads one workspace, and the layers of a map may lie in several.
struct Source {
  Workspace* workspace;
  std::vector<ExportTable*> entries;
};

std::vector<Source> GroupByWorkspace(ExportTableList& list) {
  std::vector<Source> sources;
  for (ExportTable& entry : list.tables) {
    Workspace* workspace = &entry.table->GetWorkspace();
    auto source = std::ranges::find(sources, workspace, &Source::workspace);
    if (source == sources.end()) source = sources.insert(source, {workspace});
    source->entries.push_back(&entry);
  }
  return sources;
}

HRESULT Extract(const ExportTableList& list, const Source& source, const SpatialReference& reference, Workspace& target,
                ITrackCancel* cancel) {
  ReplicaDescription description{
      .geometry = list.view_geometry, .relation = list.view_relation, .spatial_reference = reference};
  for (const ExportTable* entry : source.entries) description.datasets.push_back(DescribeDataset(list, *entry));
  PortalUtils::LogDatasetsToPublish(kLog, LogLevel::kDetail, "Datasets referred to by service.", description.datasets);
  RETURN_IF_FAILED(ExpandReplicaDatasets(*source.workspace, description));
  PortalUtils::LogDatasetsToPublish(kLog, LogLevel::kDetail, "Expanded datasets to be exported.", description.datasets);
  RETURN_IF_FAILED(ExtractData(*source.workspace, description, target, cancel));
  for (size_t i = 0; i < source.entries.size(); ++i) {
    source.entries[i]->validated_name = description.datasets[i].target_name;
  }
  return S_OK;
}

}  // namespace

HRESULT ScratchGeodatabase::CopyDataToFileGDB(ExportTableList& list, const SpatialReference& reference,
                                              ITrackCancel* cancel) {
  kLog.Detail("Copying data into a scratch database.");
  if (list.tables.empty()) return Fail(E_INVALIDARG, "No layers to export");
  WorkspacePtr target;
  RETURN_IF_FAILED(folder_.Create(parent_));
  RETURN_IF_FAILED(folder_.Path().Child(name_ + ".gdb", path_));
  RETURN_IF_FAILED(Workspace::Create(WorkspaceKind::kFileGeodatabase, path_, target));
  for (const Source& source : GroupByWorkspace(list)) {
    RETURN_IF_FAILED(Extract(list, source, reference, *target, cancel));
  }
  return S_OK;
}

}  // namespace zandrel
