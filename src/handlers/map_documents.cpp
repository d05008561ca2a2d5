#include <algorithm>

#include "handlers/portal_file_handler.h"
#include "module/error_reporting.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geodatabase/catalog/relationships.h"
#include "platform/geodatabase/cursor.h"
#include "platform/geodatabase/json/row_json.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/mapping/document/map_document.h"
#include "portal/names.h"
#include "portal/publishing/dataset_support.h"

// Which datasets of an item's data a hosted feature service is published from, and the map document over them.
namespace zandrel {
namespace {

constexpr int kWebMercator = 102100;
constexpr int kSampleRows = 10;
constexpr double kZeroSizeMargin = 0.1;
constexpr double kExtentRatio = 1.1;

// The shape code of a feature class's geometry type, which the platform numbers the same way.
int ShapeCode(const Table& table) { return table.IsFeatureClass() ? static_cast<int>(table.GetGeometryDef().type) : 0; }

HRESULT InsertName(Workspace& workspace, const DatasetName& name, DatasetNameSet& names) {
  HandlerDatasetName entry{name, 0, workspace.Path()};
  if (name.type == DatasetType::kFeatureClass) {
    TablePtr table;
    RETURN_IF_FAILED(workspace.OpenTable(name.name, table));
    entry.geometry_type = ShapeCode(*table);
  }
  names.insert(std::move(entry));
  return S_OK;
}

// A relationship class counts as a dataset only when it keeps a table of its own.
HRESULT HasOwnTable(Workspace& workspace, const std::string& name, bool& has_table) {
  RelationshipClass relationship;
  if (FAILED(OpenRelationshipClass(workspace, name, relationship))) {
    return Fail(E_UNEXPECTED, "{} is not a relationship class.", name);
  }
  has_table = relationship.HasTable();
  return S_OK;
}

// The datasets of a type (kAny: all) that lie in one feature dataset, or at the root for an empty name.
HRESULT NamesIn(Workspace& workspace, DatasetType type, std::string_view feature_dataset,
                std::vector<DatasetName>& names) {
  RETURN_IF_FAILED(workspace.GetDatasetNames(type, names));
  std::erase_if(names, [&](const DatasetName& name) {
    return name.type == DatasetType::kFeatureDataset || !EqualsNoCase(name.feature_dataset, feature_dataset);
  });
  return S_OK;
}

// The last part of a qualified name: "db.owner.parcels" gives "parcels".
std::string TablePart(std::string_view name) {
  const NameParts parts = ParseTableName(name);
  return parts.table.empty() ? std::string(name) : parts.table;
}

// Adds a feature class as a layer, and a table or a relationship class with a table of its own as a table, with the
// id given; S_FALSE for a dataset that the map does not show. A layer's extent in the map's spatial reference widens
// `data_extent`.
HRESULT AddDatasetToMap(const HandlerDatasetName& name, int id, Map& map, Envelope& data_extent,
                        const ServerLogger& log) {
  const std::string table_name = TablePart(name.name.name);
  Layer layer{.id = id,
              .name = table_name.empty() ? name.name.name : table_name,
              .data = {.path = name.workspace, .dataset = name.name.name}};
  WorkspacePtr workspace;
  switch (name.name.type) {
    case DatasetType::kFeatureClass: {
      RETURN_IF_FAILED(Workspace::Open(name.workspace, workspace));
      TablePtr table;
      RETURN_IF_FAILED(workspace->OpenTable(name.name.name, table));
      Envelope extent;
      Envelope projected;
      if (SUCCEEDED(table->GetExtent(extent)) && !extent.IsEmpty() &&
          SUCCEEDED(Project(extent, map.spatial_reference, projected))) {
        data_extent = data_extent.IsEmpty() ? projected : data_extent.Union(projected);
      }
      ClearErrorInfo();
      map.layers.push_back(std::move(layer));
      return S_OK;
    }
    case DatasetType::kRelationshipClass: {
      RETURN_IF_FAILED(Workspace::Open(name.workspace, workspace));
      bool has_table = false;
      RETURN_IF_FAILED(HasOwnTable(*workspace, name.name.name, has_table));
      if (!has_table) return S_FALSE;
      [[fallthrough]];
    }
    case DatasetType::kTable:
      layer.type = LayerType::kTable;
      map.tables.push_back(std::move(layer));
      return S_OK;
    default:
      log.Warning("Dataset {} of type: {} not supported", name.name.name, PortalUtils::DatasetTypeName(name.name.type));
      return S_FALSE;
  }
}

// The map's extents: the data's with room around it, also when it is a single point or a line along an axis.
void FitMapToData(const Envelope& data_extent, Map& map) {
  Envelope extent = data_extent;
  if (!extent.IsEmpty()) {
    if (extent.Height() == 0) extent = extent.Grown(0, kZeroSizeMargin);
    if (extent.Width() == 0) extent = extent.Grown(kZeroSizeMargin, 0);
    extent = extent.Scaled(kExtentRatio);
  }
  map.full_extent = extent;
  map.initial_extent = extent;
  // Data beyond the system's usual range of coordinates, such as a world in Web Mercator with the room around it,
  // widen the range, so that none of it falls outside.
  if (!extent.IsEmpty()) {
    const Envelope domain = map.spatial_reference.Domain();
    if (!domain.Contains(extent)) map.spatial_reference = map.spatial_reference.WithDomain(domain.Union(extent));
  }
}

}  // namespace

HRESULT PortalFileHandler::AddDatasetName(Table& table, DatasetNameSet& names) {
  return InsertName(table.GetWorkspace(),
                    {table.Name(), table.IsFeatureClass() ? DatasetType::kFeatureClass : DatasetType::kTable}, names);
}

HRESULT PortalFileHandler::AddDatasetNames(Workspace& workspace, const std::vector<DatasetName>& candidates,
                                           DatasetNameSet& names) {
  for (const DatasetName& name : candidates) {
    if (name.type == DatasetType::kRelationshipClass) {
      bool has_table = false;
      RETURN_IF_FAILED(HasOwnTable(workspace, name.name, has_table));
      if (!has_table) continue;
    } else if (workspace.ExcludesDataset(name)) {
      continue;
    }
    RETURN_IF_FAILED(InsertName(workspace, name, names));
  }
  return S_OK;
}

HRESULT PortalFileHandler::AddDatasetNamesOfType(Workspace& workspace, DatasetType type, DatasetNameSet& names) {
  std::vector<DatasetName> found;
  RETURN_IF_FAILED(NamesIn(workspace, type, "", found));
  return AddDatasetNames(workspace, found, names);
}

HRESULT PortalFileHandler::CollectWorkspaceDatasets(Workspace& workspace, DatasetNameSet& names) {
  for (const DatasetType type : {DatasetType::kFeatureClass, DatasetType::kTable, DatasetType::kRelationshipClass}) {
    RETURN_IF_FAILED(AddDatasetNamesOfType(workspace, type, names));
  }
  std::vector<DatasetName> feature_datasets;
  RETURN_IF_FAILED(workspace.GetDatasetNames(DatasetType::kFeatureDataset, feature_datasets));
  for (const DatasetName& feature_dataset : feature_datasets) {
    // Its feature classes, then its other members.
    std::vector<DatasetName> classes;
    std::vector<DatasetName> others;
    RETURN_IF_FAILED(NamesIn(workspace, DatasetType::kFeatureClass, feature_dataset.name, classes));
    RETURN_IF_FAILED(NamesIn(workspace, DatasetType::kAny, feature_dataset.name, others));
    std::erase_if(others, [](const DatasetName& name) { return name.type == DatasetType::kFeatureClass; });
    RETURN_IF_FAILED(AddDatasetNames(workspace, classes, names));
    RETURN_IF_FAILED(AddDatasetNames(workspace, others, names));
  }
  return S_OK;
}

HRESULT PortalFileHandler::CollectWorkspaceFeatureClasses(Workspace& workspace,
                                                          std::vector<TablePtr>& feature_classes) {
  // Those at the root first, then those of each feature dataset.
  std::vector<DatasetName> found;
  RETURN_IF_FAILED(NamesIn(workspace, DatasetType::kFeatureClass, "", found));
  std::vector<DatasetName> feature_datasets;
  RETURN_IF_FAILED(workspace.GetDatasetNames(DatasetType::kFeatureDataset, feature_datasets));
  for (const DatasetName& feature_dataset : feature_datasets) {
    std::vector<DatasetName> members;
    RETURN_IF_FAILED(NamesIn(workspace, DatasetType::kFeatureClass, feature_dataset.name, members));
    found.insert(found.end(), members.begin(), members.end());
  }
  for (const DatasetName& name : found) {
    TablePtr table;
    if (FAILED(workspace.OpenTable(name.name, table)) || !table->IsFeatureClass()) {
      ClearErrorInfo();
      continue;
    }
    feature_classes.push_back(table);
  }
  return S_OK;
}

HRESULT PortalFileHandler::FilterDatasets(const DatasetNameSet& names, std::vector<TablePtr>& feature_classes) {
  for (const HandlerDatasetName& name : names) {
    if (!name.IsFeatureClass()) continue;
    WorkspacePtr workspace;
    TablePtr table;
    RETURN_IF_FAILED(Workspace::Open(name.workspace, workspace));
    RETURN_IF_FAILED(workspace->OpenTable(name.name.name, table));
    if (table->IsFeatureClass()) feature_classes.push_back(table);
  }
  return S_OK;
}

bool PortalFileHandler::ShapeTypeLess(const TablePtr& a, const TablePtr& b) { return ShapeCode(*a) < ShapeCode(*b); }

HRESULT PortalFileHandler::GetTargetSpatialReference(const JsonObject& publish_parameters,
                                                     SpatialReference& reference) {
  const std::optional<JsonObject> target = publish_parameters["targetSR"].AsObject();
  if (!target) return SpatialReference::FromWkid(kWebMercator, reference);
  SpatialReference read;
  if (FAILED(FromJson(*target, read)) || read.IsUnknown()) {
    return SetErrorInfo(E_INVALIDARG, "Invalid publish parameter: targetSR.");
  }
  reference = read;
  return S_OK;
}

HRESULT PortalFileHandler::SerializeRecordSetToJson(Table& table, JsonArray& records) {
  records = {};
  Cursor cursor;
  RETURN_IF_FAILED(table.Search({}, cursor));
  std::vector<int> indexes;
  Fields fields;
  for (int i = 0; i < static_cast<int>(table.GetFields().size()); ++i) {
    if (table.GetFields()[i].type == FieldType::kGeometry) continue;
    indexes.push_back(i);
    fields.push_back(table.GetFields()[i]);
  }
  const RowSerializer serializer(fields, indexes);
  JsonArray read;
  Row row;
  for (int count = 0; count < kSampleRows; ++count) {
    const HRESULT hr = cursor.Next(row);
    RETURN_IF_FAILED(hr);
    if (hr == S_FALSE) break;
    std::string text;
    serializer.Append(row, text);
    JsonObject feature;
    RETURN_IF_FAILED(JsonObject::Parse(text, feature));
    read.Add(feature["attributes"].Members());
  }
  records = std::move(read);
  return S_OK;
}

HRESULT PortalFileHandler::CreateMsd(const JsonObject& publish_parameters, const DatasetNameSet& names,
                                     FileSystemPath& document_path) {
  static constexpr ServerLogger log("PortalFileHandler.CreateMsd");
  const FileSystemPath path = work_folder_ / (PortalUtils::MakeUniqueName() + ".msd");
  document_path = path;
  SpatialReference target;
  RETURN_IF_FAILED(GetTargetSpatialReference(publish_parameters, target));

  Map map{.name = "Map", .spatial_reference = target};
  Envelope data_extent;
  int next_id = 0;
  for (const HandlerDatasetName& name : names) {
    const HRESULT hr = AddDatasetToMap(name, next_id, map, data_extent, log);
    RETURN_IF_FAILED(hr);
    if (hr == S_OK) ++next_id;
  }
  if (map.layers.empty() && map.tables.empty()) {
    return ZandrelHelper::SetErrorDescription(
        E_FAIL, "Failed to recreate the map doc for the service: no layers or tables were added to the map.");
  }
  FitMapToData(data_extent, map);
  return MapDocument{{std::move(map)}}.Save(path);
}

HRESULT PortalFileHandler::CreateMxd(const JsonObject& publish_parameters, const DatasetNameSet& names,
                                     FileSystemPath& document_path) {
  document_path = {};
  const FileSystemPath path = work_folder_ / (PortalUtils::MakeUniqueName() + ".mxd");
  SpatialReference target;
  if (const std::optional<JsonObject> member = publish_parameters["targetSR"].AsObject()) {
    RETURN_IF_FAILED(FromJson(*member, target));
  } else {
    RETURN_IF_FAILED(SpatialReference::FromWkid(kWebMercator, target));
  }

  Map map{.name = "Map", .spatial_reference = target};
  int next_id = 0;
  for (const HandlerDatasetName& name : names) {
    Layer layer{
        .id = next_id, .name = TablePart(name.name.name), .data = {.path = name.workspace, .dataset = name.name.name}};
    if (name.name.type == DatasetType::kFeatureClass) {
      map.layers.push_back(std::move(layer));
    } else if (name.name.type == DatasetType::kTable || name.name.type == DatasetType::kRelationshipClass) {
      WorkspacePtr workspace;
      TablePtr table;
      RETURN_IF_FAILED(Workspace::Open(name.workspace, workspace));
      if (FAILED(workspace->OpenTable(name.name.name, table))) {
        return Fail(E_UNEXPECTED, "{} is not a table.", name.name.name);
      }
      layer.type = LayerType::kTable;
      map.tables.push_back(std::move(layer));
    } else {
      continue;
    }
    ++next_id;
  }
  RETURN_IF_FAILED(MapDocument{{std::move(map)}}.Save(path));
  document_path = path;
  return S_OK;
}

}  // namespace zandrel
