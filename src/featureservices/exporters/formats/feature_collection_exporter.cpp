#include "featureservices/exporters/formats/feature_collection_exporter.h"

#include "featureservices/exporters/export_log.h"
#include "featureservices/exporters/output/text_file.h"
#include "platform/com/error_info.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "portal/publishing/dataset_output.h"

namespace zandrel {
namespace {

constexpr ExportStage kStage{"expSvc.ExportToFeatureCollection", "ExportToFeatureCollection end", LogCode{106915}};

}  // namespace

HRESULT FeatureCollectionExporter::DoExportFS(ExportTableList& list) {
  const FileSystemPath file = output_folder_ / "featColl.json";
  RETURN_IF_FAILED(ExportToFeatureCollection(list, file));
  return UpdatePortalItemDataTVX(ExportFormatCode::kFeatureCollection, file, {});
}

HRESULT FeatureCollectionExporter::ExportToFeatureCollection(const ExportTableList& list,
                                                             const FileSystemPath& file) const {
  const ScopedMethodLogger timer = TimeStage(kStage);
  return WriteTextFile(file, messages_, [&](const TextSink& sink) {
    RETURN_IF_FAILED(sink(R"({"layers":[)"));
    for (auto entry = list.tables.rbegin(); entry != list.tables.rend(); ++entry) {
      if (entry != list.tables.rbegin()) RETURN_IF_FAILED(sink(","));
      RETURN_IF_FAILED(WriteLayer(list, *entry, sink));
    }
    return sink(R"(],"showLegend":true})");
  });
}

HRESULT FeatureCollectionExporter::WriteLayer(const ExportTableList& list, const ExportTable& entry,
                                              const TextSink& sink) const {
  JsonObject layer;
  QueryFilter filter = list.FilterOf(entry);
  filter.output_spatial_reference = target_reference_;
  RETURN_IF_FAILED(ServiceLayers().GetLayerJson(entry.layer_id, layer));
  RETURN_IF_FAILED(ProjectLayerExtent(layer));
  RETURN_IF_FAILED(BuildFieldsToExport(*entry.table, layer, filter.sub_fields));

  RETURN_IF_FAILED(sink(R"({"layerDefinition":)" + layer.ToString() + ','));
  RETURN_IF_FAILED(
      PortalUtils::WriteRecordSetJson(PortalUtils::MakeQueryOutputOptions(), sink, "featureSet", *entry.table, filter));
  return sink("}");
}

HRESULT FeatureCollectionExporter::ProjectLayerExtent(JsonObject& layer) const {
  const std::optional<JsonObject> json = layer["extent"].AsObject();
  if (!json || target_reference_.IsUnknown()) return S_OK;
  Envelope extent;
  RETURN_IF_FAILED(FromJson(*json, extent));
  if (extent.spatial_reference.IsUnknown()) {
    return Fail(E_FAIL, "The layer '{}' has no spatial reference to project it from.", layer["name"].Text());
  }
  if (extent.spatial_reference == target_reference_) return S_OK;

  Envelope projected;
  RETURN_IF_FAILED(Project(extent, target_reference_, projected));
  layer.Set("extent", ToJson(projected));
  return S_OK;
}

}  // namespace zandrel
