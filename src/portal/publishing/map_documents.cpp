#include "portal/publishing/map_documents.h"

#include "platform/geometry/geometry_json.h"
#include "platform/mapping/document/map_document.h"
#include "platform/mapping/document/service_converter.h"
#include "portal/names.h"

namespace zandrel::PortalUtils {

HRESULT ConvertMapToMsd(const JsonObject& map, const MsdConversion& conversion, const FileSystemPath& folder,
                        FileSystemPath& document) {
  PropertySet options;
  options.Set(MsdOption::kGdbConnection, "TRUE");
  options.Set(MsdOption::kExportFieldDefinitions, "TRUE");
  if (conversion.save_layer_ids) options.Set(MsdOption::kSaveLayerIds, "TRUE");
  if (!conversion.spatial_reference.IsUnknown())
    options.Set(MsdOption::kMapSpatialReference, ToJson(conversion.spatial_reference));
  if (conversion.preserve_view_extent) options.Set(MsdOption::kPreserveViewArea, "TRUE");

  const FileSystemPath target = MakeUniqueFilePath(folder, ".msd");
  RETURN_IF_FAILED(ConvertServiceToMsd(map.ToString(), target, options));
  document = target;
  return S_OK;
}

HRESULT ConvertMxdToMsd(const FileSystemPath& source, FileSystemPath& document) {
  const FileSystemPath target = source.WithExtension(".msd");
  // An earlier document of that name must not be taken for the result of a conversion that fails.
  if (target != source) IgnoreFailure(target.Delete());
  MapDocument content;
  RETURN_IF_FAILED(MapDocument::Load(source, content));
  RETURN_IF_FAILED(content.Save(target));
  document = target;
  return S_OK;
}

HRESULT CreateInProcServers(const FileSystemPath& document, std::shared_ptr<MapServer>& map_server,
                            FeatureServer& feature_server) {
  map_server = nullptr;
  feature_server = {};
  const auto loaded = std::make_shared<MapServer>();
  RETURN_IF_FAILED(loaded->Construct({{"allowFileGDBEdits", "true"}, {"FilePath", document.Text()}}));
  RETURN_IF_FAILED(feature_server.Initialize(loaded, {{"exifInfoEnabled", "true"}}));
  map_server = loaded;
  return S_OK;
}

}  // namespace zandrel::PortalUtils
