#include "featureservices/exporters/formats/geopackage_exporter.h"

#include "featureservices/exporters/export_log.h"
#include "platform/geodatabase/copy/data_converter.h"
#include "platform/geodatabase/field_checker.h"

namespace zandrel {
namespace {

constexpr ExportStage kStage{"expSvc.ExportToGeoPackage", "ExportToGeoPackage end", LogCode{106925}};

}  // namespace

HRESULT GeoPackageExporter::DoExportFS(ExportTableList& list) {
  FileSystemPath file;
  RETURN_IF_FAILED(ExportToGeoPackage(list, file));
  return UpdatePortalItemDataTVX(ExportFormatCode::kGeoPackage, file, kBinaryContentType);
}

HRESULT GeoPackageExporter::ExportToGeoPackage(const ExportTableList& list, FileSystemPath& file) const {
  const ScopedMethodLogger timer = TimeStage(kStage);
  WorkspacePtr output;
  RETURN_IF_FAILED(OutputFileOfService(".gpkg", file));
  RETURN_IF_FAILED(Workspace::Create(WorkspaceKind::kGeoPackage, file, output));
  for (const ExportTable& entry : list.tables) RETURN_IF_FAILED(ExportDataset(list, entry, *output));
  return S_OK;
}

HRESULT GeoPackageExporter::ExportDataset(const ExportTableList& list, const ExportTable& entry,
                                          Workspace& output) const {
  const std::string name = FieldChecker(output.Kind()).ValidateTableName(entry.target_name);
  Conversion conversion{.filter = list.FilterOf(entry), .cancel = messages_.CancelTracker()};
  conversion.filter.output_spatial_reference = target_reference_;
  ConversionResult copy;
  RETURN_IF_FAILED(ConvertTable(*entry.table, output, name, conversion, copy));
  if (!copy.rejected_rows.empty()) {
    const ServerLogger log(entry.table->IsFeatureClass() ? "Export to geopackage" : "Export to Geopackage");
    log.Warning("Failed to export table: {}, failed rows: {}", name, copy.rejected_rows.size());
  }
  ServiceLayers().TryCopyMetadata(entry, *copy.table);
  return S_OK;
}

}  // namespace zandrel
