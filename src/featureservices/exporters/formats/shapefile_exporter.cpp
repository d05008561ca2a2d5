#include "featureservices/exporters/formats/shapefile_exporter.h"

#include "featureservices/exporters/export_log.h"
#include "featureservices/exporters/output/zip_folder.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/geodatabase/copy/data_converter.h"
#include "platform/geodatabase/copy/field_map.h"
#include "platform/geodatabase/field_checker.h"

namespace zandrel {
namespace {

constexpr ExportStage kStage{"expSvc.ExportToShapefile", "ExportToShapefile end", LogCode{106914}};
constexpr ServerLogger kLog{"Export to shapefile"};

std::string ValidName(std::string_view name) { return FieldChecker(WorkspaceKind::kShapefile).ValidateTableName(name); }

HRESULT Convert(Table& source, const Conversion& conversion, Workspace& output, const std::string& name,
                TablePtr& table) {
  ConversionResult copy;
  RETURN_IF_FAILED(ConvertTable(source, output, name, conversion, copy));
  if (!copy.rejected_rows.empty()) {
    kLog.Warning("Failed to export all rows to shapefile. Table: {}, failed rows: {}", name, copy.rejected_rows.size());
  }
  table = copy.table;
  return S_OK;
}

// A shapefile numbers its rows itself, so the object IDs become an ordinary field.
HRESULT ExportFeatureClass(const ExportTable& entry, Conversion conversion, Workspace& output, TablePtr& shapefile) {
  conversion.fields = entry.table->GetFields();
  conversion.fields[entry.table->ObjectIdIndex()].type = FieldType::kInteger;
  return Convert(*entry.table, conversion, output, ValidName(entry.target_name), shapefile);
}

HRESULT CreateShapeTableFromTemp(const std::string& name, Workspace& output, Table& temp, TablePtr& shapefile) {
  Fields fields = temp.GetFields();
  Field shape{.name = "Shape", .type = FieldType::kGeometry, .geometry = {GeometryType::kPolygon}};
  RETURN_IF_FAILED(PortalUtils::MakeUniqueFieldName(fields, shape.name));
  fields.push_back(shape);
  RETURN_IF_FAILED(output.CreateTable(name, FieldChecker(output.Kind()).Validate(fields), shapefile));

  Geometry empty_polygon;
  Cursor rows;
  InsertCursor inserts;
  RETURN_IF_FAILED(Geometry::Union({}, empty_polygon));
  RETURN_IF_FAILED(temp.Search({}, rows));
  RETURN_IF_FAILED(shapefile->Insert(inserts));
  const FieldMap map = SetupFieldMap(temp.GetFields(), shapefile->GetFields());
  Row feature = shapefile->NewRow();
  feature[shapefile->ShapeIndex()] = empty_polygon;
  RETURN_IF_FAILED(rows.ForEach([&](Row& row) {
    CopyRowBuffer(row, feature, map);
    return inserts.Insert(feature);
  }));
  return inserts.Finish();
}

// The temporary table settles which names, types and rows the format can hold. It lies in a folder of its own, where
// its name cannot be that of a layer.
HRESULT ExportPlainTable(const ExportTable& entry, const Conversion& conversion, Workspace& output,
                         TablePtr& shapefile) {
  TempFolder folder;
  WorkspacePtr temp_workspace;
  TablePtr temp;
  RETURN_IF_FAILED(folder.Create(output.Path()));
  RETURN_IF_FAILED(Workspace::Open(WorkspaceKind::kShapefile, folder.Path(), temp_workspace));
  RETURN_IF_FAILED(Convert(*entry.table, conversion, *temp_workspace, ValidName(entry.target_name + "tmp"), temp));
  return CreateShapeTableFromTemp(ValidName(entry.target_name), output, *temp, shapefile);
}

}  // namespace

HRESULT ShapefileExporter::DoExportFS(ExportTableList& list) {
  RETURN_IF_FAILED(ExportToShapefile(list));
  return UpdatePortalItemDataTVX(ExportFormatCode::kShapefile, output_path_, kZipContentType);
}

HRESULT ShapefileExporter::ExportToShapefile(const ExportTableList& list) const {
  const ScopedMethodLogger timer = TimeStage(kStage);
  RETURN_IF_FAILED(ExportDatasets(list));
  return ZipFolder(output_folder_, output_path_, ZipRoot::kContents);
}

HRESULT ShapefileExporter::ExportDatasets(const ExportTableList& list) const {
  WorkspacePtr output;
  RETURN_IF_FAILED(Workspace::Open(WorkspaceKind::kShapefile, output_folder_, output));
  for (const ExportTable& entry : list.tables) {
    Conversion conversion{.filter = list.FilterOf(entry), .cancel = messages_.CancelTracker()};
    conversion.filter.output_spatial_reference = target_reference_;
    TablePtr shapefile;
    RETURN_IF_FAILED(entry.table->IsFeatureClass() ? ExportFeatureClass(entry, conversion, *output, shapefile)
                                                   : ExportPlainTable(entry, conversion, *output, shapefile));
    ServiceLayers().TryCopyMetadata(entry, *shapefile);
  }
  return S_OK;
}

}  // namespace zandrel
