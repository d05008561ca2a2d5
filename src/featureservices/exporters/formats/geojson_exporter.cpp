#include "featureservices/exporters/formats/geojson_exporter.h"

#include "featureservices/exporters/export_log.h"
#include "featureservices/exporters/output/text_file.h"
#include "module/error_reporting.h"
#include "platform/geometry/authority.h"
#include "resources/string_table.h"

namespace zandrel {
namespace {

constexpr ExportStage kStage{"expSvc.ExportToGeoJson", "ExportToGeoJson end", LogCode{106916}};
constexpr ServerLogger kLog{"ExportService.ExportToGeoJSON", {.warning = LogCode{106917}}};

HRESULT BuildCrsJson(const SpatialReference& reference, JsonObject& crs) {
  const std::string name = AuthorityIdentifier(reference);
  if (name.empty()) {
    return ZandrelHelper::SetErrorDescription(E_FAIL, LoadString(StringId::kGeoJsonCustomSpatialReference));
  }
  crs = {{"type", "name"}, {"properties", JsonObject{{"name", name}}}};
  return S_OK;
}

bool FitsGeoJson(const Table& table) {
  const GeometryType type = table.GetGeometryDef().type;
  return !table.IsFeatureClass() || (type != GeometryType::kNull && type != GeometryType::kEnvelope);
}

}  // namespace

HRESULT GeoJsonExporter::DoExportFS(ExportTableList& list) {
  const FileSystemPath file = output_folder_ / "featColl.json";
  RETURN_IF_FAILED(ExportToGeoJson(list, file));
  return UpdatePortalItemDataTVX(ExportFormatCode::kGeoJson, file, kBinaryContentType);
}

HRESULT GeoJsonExporter::ExportToGeoJson(const ExportTableList& list, const FileSystemPath& file) {
  const ScopedMethodLogger timer = TimeStage(kStage);
  if (target_reference_.IsUnknown()) target_reference_ = SpatialReference::Wgs84();
  JsonObject crs;
  RETURN_IF_FAILED(BuildCrsJson(target_reference_, crs));
  return WriteTextFile(file, messages_, [&](const TextSink& sink) {
    RETURN_IF_FAILED(sink(R"({"type":"FeatureCollection","crs":)" + crs.ToString() + R"(,"features":[)"));
    int64_t count = 0;
    for (auto entry = list.tables.rbegin(); entry != list.tables.rend(); ++entry) {
      RETURN_IF_FAILED(WriteFeatures(list, *entry, sink, count));
    }
    return sink("]}");
  });
}

HRESULT GeoJsonExporter::WriteFeatures(const ExportTableList& list, const ExportTable& entry, const TextSink& sink,
                                       int64_t& count) const {
  Table& table = *entry.table;
  if (!FitsGeoJson(table)) {
    kLog.Warning("{}", FormatString(StringId::kGeoJsonUnsupportedGeometry, entry.layer_name));
    return S_OK;
  }
  JsonObject layer;
  Cursor rows;
  QueryFilter filter = list.FilterOf(entry);
  filter.output_spatial_reference = target_reference_;
  RETURN_IF_FAILED(ServiceLayers().GetLayerJson(entry.layer_id, layer));
  RETURN_IF_FAILED(BuildFieldsToExport(table, layer, filter.sub_fields));
  RETURN_IF_FAILED(table.Search(filter, rows));
  return WriteRows(rows, RowSerializer(table, filter.sub_fields, {RowFormat::kGeoJson}), sink, count);
}

}  // namespace zandrel
