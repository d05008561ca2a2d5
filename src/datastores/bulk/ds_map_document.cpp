#include "datastores/bulk/ds_map_document.h"

#include "module/scoped_method_logger.h"
#include "platform/com/error_info.h"
#include "platform/geodatabase/table.h"
#include "platform/geometry/projection.h"
#include "platform/mapping/document/service_map.h"
#include "portal/publishing/data_stores.h"
#include "portal/publishing/dataset_support.h"
#include "portal/publishing/spatial_details.h"

namespace zandrel {
namespace {

constexpr ServerLogger kMsdLog{"DSMapServicePublisher.CreateMsd()"};
constexpr LogCode kNotAddedCode{23878};

// Web Mercator's extent, for a map of tables only.
constexpr double kWebMercatorHalfWidth = 20037508.342789244;

// A document at the path is copied to the backup; an older backup gives way to it. The document itself stays until
// the new one replaces it whole, so that a run killed in between leaves its service the document that it had.
HRESULT BackUpDocument(const FileSystemPath& path) {
  if (!path.Exists()) return S_OK;
  const FileSystemPath backup = MsdBackupPath(path);
  if (const HRESULT copied = path.CopyTo(backup, FileSystemPath::IfExists::kReplace); FAILED(copied)) {
    return Fail(copied, "The map document '{}' cannot be backed up, so it is not made again. {}", path.Text(),
                DescribeFailure(copied));
  }
  return S_OK;
}

bool IsQueryTableWorkspace(const Workspace& workspace) { return workspace.Kind() == WorkspaceKind::kPostgreSQL; }

}  // namespace

FileSystemPath MsdBackupPath(const FileSystemPath& path) { return path.WithExtension(".msd_bak"); }

HRESULT OpenDataStoreWorkspace(const ServerAdmin& admin, const DataStoreItem& item, WorkspacePtr& workspace) {
  DataStoreItem found = item;
  if (found.ConnectionString().empty()) RETURN_IF_FAILED(PortalUtils::FindDataStoreItem(admin, item.Path(), found));
  const std::string connection = found.ConnectionString();
  if (connection.empty()) return Fail(E_FAIL, "The data store '{}' has no connection string.", item.Path());
  return Workspace::OpenFromString(connection, workspace, WorkspaceAccess::kReadOnly);
}

HRESULT QueryTableHasObjectIdColumn(Workspace& workspace, std::string_view table_name, bool& has_column) {
  has_column = false;
  if (table_name.empty() || !IsQueryTableWorkspace(workspace)) {
    return Fail(E_FAIL, "Only a table of a PostgreSQL database is read as a query table.");
  }
  std::vector<std::string> keys;
  RETURN_IF_FAILED(workspace.GetIntegerKeyColumns(table_name, keys));
  has_column = !keys.empty();
  return S_OK;
}

HRESULT OpenDatasetFullName(const DatastoreDataset& dataset, const DatasetTypeKeywords& keywords, Workspace& workspace,
                            TablePtr& table) {
  int code = 0;
  RETURN_IF_FAILED(keywords.ToCode(dataset.type, code));
  const auto type = static_cast<DatasetType>(code);
  if (type != DatasetType::kFeatureClass && type != DatasetType::kTable && type != DatasetType::kRelationshipClass) {
    return S_FALSE;
  }
  return workspace.OpenTable(dataset.name, table);
}

// The connection of a layer to its dataset: a query table of a PostgreSQL database is read by SQL, and needs an
// ObjectID column; S_FALSE, with a warning, for one that has none.
HRESULT ConnectionOfDataset(Workspace& workspace, const DatastoreDataset& record, Table& table,
                            std::string_view connection_string, IGPMessages* warnings, DataConnection& connection) {
  if (record.dataset->type == DatasetType::kRelationshipClass || !IsQueryTableWorkspace(workspace)) {
    return GetDataConnectionFromDataset(table, connection_string, connection);
  }
  bool has_object_id = false;
  if (FAILED(QueryTableHasObjectIdColumn(workspace, record.name, has_object_id))) return E_FAIL;
  if (!has_object_id) {
    const std::string text = fmt::format(
        "Dataset {} doesn't have a field with required properties to be considered the ObjectID field.", record.name);
    kMsdLog.LogMessage(LogLevel::kWarning, LogCode::kWarning, text);
    if (warnings) warnings->AddWarning(text);
    return S_FALSE;
  }
  return GetDataConnectionFromSqlWorkspace(workspace, record.name, connection_string, connection);
}

// Adds the entry's dataset to the map as a layer or a table, and a layer's extent to `extent`. S_FALSE for a dataset
// that the service cannot show, which is left out.
HRESULT AddEntryToMap(const SvcLayerEntry& entry, Workspace& workspace, std::string_view connection_string,
                      IGPMessages* warnings, Map& map, Envelope& extent) {
  const DatastoreDataset& record = entry.dataset;
  if (!record.dataset) {
    kMsdLog.Warning("Invalid condition: dsDataset.m_ipDataset is null for {}. Skipping it.", record.name);
    return S_FALSE;
  }
  bool supported = true;
  std::string reason;
  RETURN_IF_FAILED(PortalUtils::CheckDatasetSupportedByCvfs(workspace, *record.dataset, supported, reason));
  if (!supported) {
    kMsdLog.Log(LogLevel::kDetail, kNotAddedCode, "dataset {} not added to service: {}", record.name,
                reason.empty() ? "unknown reason" : reason);
    return S_FALSE;
  }
  TablePtr table;
  RETURN_IF_FAILED(workspace.OpenTable(record.name, table));
  if (table->IsFeatureClass() && !table->GetGeometryDef().spatial_reference.IsUnknown()) {
    map.spatial_reference = table->GetGeometryDef().spatial_reference;
  }
  DataConnection connection;
  const HRESULT connected = ConnectionOfDataset(workspace, record, *table, connection_string, warnings, connection);
  if (connected != S_OK) return connected;
  const DatasetType type = record.dataset->type;
  if (type != DatasetType::kFeatureClass && type != DatasetType::kTable && type != DatasetType::kRelationshipClass) {
    return S_FALSE;
  }
  // The member is made from the table in hand: the connection may name the database in a way that only the server's
  // services can open.
  const LayerType kind = type == DatasetType::kFeatureClass ? LayerType::kFeature : LayerType::kTable;
  Layer member{.id = static_cast<int>(map.layers.size() + map.tables.size()),
               .name = record.display_name.empty() ? ParseTableName(table->Name()).table : record.display_name,
               .type = kind,
               .data = connection};
  SyncFields(table->GetFields(), member.fields);
  (kind == LayerType::kFeature ? map.layers : map.tables).push_back(std::move(member));
  if (kind != LayerType::kFeature) return S_OK;
  Envelope layer_extent;
  Envelope projected;
  if (SUCCEEDED(table->GetExtent(layer_extent)) && !layer_extent.IsEmpty() &&
      SUCCEEDED(Project(layer_extent, map.spatial_reference, projected))) {
    extent = extent.IsEmpty() ? projected : extent.Union(projected);
  }
  return S_OK;
}

// The map's full extent: the data's, with a margin, so that a single point, or a row of points, still has an area to
// draw; the whole world in the service's own spatial reference for a map of tables only.
HRESULT SetFullExtent(Map& map, Envelope extent) {
  if (!extent.IsEmpty()) PortalUtils::PadExtent(extent);
  if (map.layers.empty()) {
    RETURN_IF_FAILED(SpatialReference::FromWkid(kServiceMapWkid, map.spatial_reference));
    extent = Envelope{-kWebMercatorHalfWidth, -kWebMercatorHalfWidth, kWebMercatorHalfWidth, kWebMercatorHalfWidth};
  }
  extent.spatial_reference = map.spatial_reference;
  map.full_extent = extent;
  return S_OK;
}

HRESULT CreateMsd(const SvcDesc& description, Workspace& workspace, std::string_view connection_string,
                  const FileSystemPath& given_path, IGPMessages* warnings) {
  if (given_path.IsEmpty()) return Fail(E_INVALIDARG, "The map document needs a path.");
  const ScopedMethodLogger scope(kMsdLog);
  const FileSystemPath path = given_path.WithExtension(".msd");
  RETURN_IF_FAILED(BackUpDocument(path));

  MapDocument document;
  RETURN_IF_FAILED(NewServiceMapDocument(document));
  Map& map = document.maps.front();
  Envelope extent;
  for (const SvcLayerEntry& entry : description.layers) {
    RETURN_IF_FAILED(AddEntryToMap(entry, workspace, connection_string, warnings, map, extent));
  }
  if (map.layers.empty() && map.tables.empty()) {
    return Fail(E_FAIL, "Failed to recreate the map doc for the service: no layers or tables were added to the map.");
  }
  RETURN_IF_FAILED(SetFullExtent(map, extent));
  return document.Save(path);
}

}  // namespace zandrel
