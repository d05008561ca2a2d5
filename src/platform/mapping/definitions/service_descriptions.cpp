#include "platform/mapping/definitions/service_descriptions.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/definitions/definition_files.h"
#include "platform/mapping/definitions/staging_version.h"
#include "platform/mapping/services/map_server_json.h"
#include "platform/tiles/scheme/cache_info_json.h"

namespace zandrel {
namespace {

bool IsTrueText(const JsonValue& value) { return value.IsString() && EqualsNoCase(value.Text(), "true"); }

// The settings of the configuration, as the description is to show them.
void SetTileSettings(const ServiceConfiguration& configuration, JsonObject& contents) {
  const JsonValue properties = configuration.Json()["properties"];
  const JsonValue& export_tiles = properties["exportTilesAllowed"];
  contents.Set("minScale", properties["minScale"].AsDouble().value_or(0));
  contents.Set("maxScale", properties["maxScale"].AsDouble().value_or(0));
  contents.Set("exportTilesAllowed",
               export_tiles.IsBoolean() ? export_tiles.AsBool().value_or(false) : IsTrueText(export_tiles));
  contents.Set("maxExportTilesCount", properties["maxExportTilesCount"].AsInt64().value_or(0));
}

// For an older release, the service and each of its layers tell that release.
void SetDescriptionVersion(int staging_version, JsonObject& description) {
  if (staging_version == kelmTolvarVersionCurrent) return;
  const double number = ServiceUtilities::kelmTolvarVersion2Double(staging_version);
  if (JsonObject contents = description["contents"].Members(); description["contents"].AsObject().has_value()) {
    contents.Set("currentVersion", number);
  }
  for (const JsonValue& resource : description["resources"].Elements()) {
    if (!EqualsNoCase(resource["name"].Text(), "layers")) continue;
    for (const JsonValue& layer : resource["resources"].Elements()) {
      if (layer["contents"].AsObject().has_value()) layer["contents"].Members().Set("currentVersion", number);
    }
  }
}

HRESULT WriteDescription(const FileSystemPath& path, const JsonObject& description) {
  RETURN_IF_FAILED(path.Parent().CreateDirectories());
  return path.Write(description.ToString());
}

HRESULT DescribeMapServer(const FileSystemPath& staging_folder, const MapServer& server,
                          const ServiceConfiguration& configuration, int staging_version) {
  JsonObject tile_info, storage_info;
  if (const FileSystemPath scheme_file = staging_folder / kTilingServiceFile; scheme_file.IsFile()) {
    CacheInfo scheme;
    RETURN_IF_FAILED(ReadTilingServiceFile(scheme_file, scheme));
    tile_info = JSONSerializerCarto::QueryJSONTileCacheInfo(scheme.tiling, scheme.image);
    storage_info = JSONSerializerCarto::QueryJSONCacheStorageInfo(scheme.storage);
  }
  JsonObject description = DescribeCachedService(server, configuration.WebCapabilities(), tile_info, storage_info);
  JsonObject contents = description["contents"].Members();
  // The description is the current release's, unless it is for an older one.
  if (!contents.Has("currentVersion")) {
    contents.Set("currentVersion", ServiceUtilities::kelmTolvarVersion2Double(kelmTolvarVersionCurrent));
  }
  SetTileSettings(configuration, contents);
  SetDescriptionVersion(staging_version, description);
  return WriteDescription(staging_folder / kMapServerDescriptionFile, description);
}

}  // namespace

HRESULT WriteServiceDescriptions(const FileSystemPath& staging_folder, const FileSystemPath& document,
                                 const ServiceConfiguration& configuration, int staging_version) {
  const std::string type = configuration.Type();
  bool cached = false, feature_access = false;
  if (type == "MapServer") {
    cached = IsTrueText(configuration.Json()["properties"]["isCached"]);
    const std::optional<ServiceExtension> features = configuration.FindExtension("FeatureServer");
    feature_access = features && features->enabled;
    // A dynamic map service describes itself as it runs.
    if (!cached && !feature_access) return S_FALSE;
  } else if (type == "FeatureServer") {
    feature_access = true;
  } else {
    return Fail(E_FAIL, "Only map and feature services are described, not a {}.", type);
  }

  PropertySet properties = PropertySet::FromJson(configuration.Json()["properties"].Members());
  properties.Set("filePath", document.Text());
  MapServer server;
  RETURN_IF_FAILED(server.Construct(properties));
  if (cached) RETURN_IF_FAILED(DescribeMapServer(staging_folder, server, configuration, staging_version));
  if (!feature_access) return S_OK;
  std::string capabilities = configuration.WebCapabilities();
  if (type == "MapServer") {
    capabilities = configuration.FindExtension("FeatureServer")->capabilities;
  }
  JsonObject description =
      FeatureServerJson(server, capabilities, ServiceUtilities::kelmTolvarVersion2Double(staging_version));
  return WriteDescription(staging_folder / kFeatureServerDescriptionFile, description);
}

}  // namespace zandrel
