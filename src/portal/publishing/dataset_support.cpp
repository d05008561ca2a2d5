#include "portal/publishing/dataset_support.h"

#include <algorithm>

#include "platform/geodatabase/catalog/relationships.h"
#include "platform/geodatabase/table.h"

namespace zandrel::PortalUtils {
namespace {

// Leaves `obstacle` empty when there is none.
HRESULT FindObstacle(Workspace& workspace, const DatasetName& dataset, std::string_view& obstacle) {
  if (dataset.type == DatasetType::kRelationshipClass) {
    RelationshipClass relationship;
    RETURN_IF_FAILED(OpenRelationshipClass(workspace, dataset.name, relationship));
    if (!relationship.HasTable()) obstacle = "relationship class without a table";
  } else if (dataset.type == DatasetType::kTable) {
    TablePtr table;
    bool holds_attachments = false;
    RETURN_IF_FAILED(workspace.OpenTable(dataset.name, table));
    RETURN_IF_FAILED(IsAttachmentTable(*table, holds_attachments));
    if (holds_attachments) obstacle = "table is attachment table.";
  } else if (dataset.type != DatasetType::kFeatureClass) {
    obstacle = "dataset type not supported by CVFS";
  }
  return S_OK;
}

}  // namespace

HRESULT CheckDatasetSupportedByCvfs(Workspace& workspace, const DatasetName& dataset, bool& supported,
                                    std::string& reason) {
  std::string_view obstacle;
  RETURN_IF_FAILED(FindObstacle(workspace, dataset, obstacle));
  supported = obstacle.empty();
  if (!supported) reason = obstacle;
  return S_OK;
}

HRESULT IsAttachmentTable(const Table& table, bool& is_attachment_table) {
  // A table that has attachments takes part in the same relationship, but as its origin.
  std::vector<RelationshipClass> relationships;
  RETURN_IF_FAILED(GetRelationshipClasses(table, RelationshipRole::kDestination, relationships));
  is_attachment_table =
      std::any_of(relationships.begin(), relationships.end(), [](const auto& r) { return r.is_attachment; });
  return S_OK;
}

std::string_view DatasetTypeName(DatasetType type) {
  static constexpr std::pair<int, std::string_view> kNames[] = {
      {1, "kelmDTAny"},
      {2, "kelmDTContainer"},
      {3, "kelmDTGeo"},
      {4, "kelmDTFeatureDataset"},
      {5, "kelmDTFeatureClass"},
      {6, "kelmDTPlanarGraph"},
      {7, "kelmDTGeometricNetwork"},
      {8, "kelmDTTopology"},
      {9, "kelmDTText"},
      {10, "kelmDTTable"},
      {11, "kelmDTRelationshipClass"},
      {12, "kelmDTRasterDataset"},
      {13, "kelmDTRasterBand"},
      {14, "kelmDTTin"},
      {15, "kelmDTCadDrawing"},
      {16, "kelmDTRasterCatalog"},
      {17, "kelmDTToolbox"},
      {22, "kelmDTCadastralFabric"},
      {41, "kelmDTBIMFile"},
  };
  for (const auto& [code, name] : kNames) {
    if (code == static_cast<int>(type)) return name;
  }
  return "Unrecognized dataset type";
}

}  // namespace zandrel::PortalUtils
