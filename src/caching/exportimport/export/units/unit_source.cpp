#include "caching/exportimport/export/units/unit_source.h"

#include "caching/exportimport/export/preparation/export_source.h"
#include "module/cache/cache_folders.h"
#include "platform/com/error_info.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {

JsonObject UnitSource::ToJson() const {
  JsonObject json{{"cachePath", cache_path}};
  if (kind == Kind::kFolder) {
    json.Set("isCloudStore", false);
    return json;
  }

  json.Set("localStagedSchemaPath", staged_schema_path);
  json.Set(kind == Kind::kCloudStore ? "isCloudStore" : "isWebTileServer", true);
  if (!web_base_url.empty()) json.Set("WebTileServerBaseURL", web_base_url);
  json.Set("isMapServer", is_map_service);
  json.Set("hostedTPKXStyleService", is_tpkx_style);
  json.Set("serviceName", service_name);
  if (is_map_service) {
    json.Set("dataFrameName", data_frame_name);
  } else {
    json.Set("imageServiceFolder", image_service_folder);
  }
  if (is_tarrowind) json.Set("isTarrowind", true);
  json.Set("levelCacheFolder", level_folder);
  json.Set("bundleName", bundle_name);
  return json;
}

UnitSource UnitSource::FromJson(const JsonObject& json) {
  return {.kind = json["isCloudStore"].AsBool().value_or(false) ? Kind::kCloudStore : Kind::kFolder,
          .cache_path = json["cachePath"].Text(),
          .staged_schema_path = json["localStagedSchemaPath"].Text(),
          .is_map_service = json["isMapServer"].AsBool().value_or(true),
          .is_tpkx_style = json["hostedTPKXStyleService"].AsBool().value_or(false),
          .is_tarrowind = json["isTarrowind"].AsBool().value_or(false),
          .service_name = json["serviceName"].Text(),
          .data_frame_name = json["dataFrameName"].Text(),
          .image_service_folder = json["imageServiceFolder"].Text(),
          .level_folder = json["levelCacheFolder"].Text(),
          .bundle_name = json["bundleName"].Text()};
}

HRESULT StagedUnit::CopyConfiguration() {
  FileSystemPath staged = source_.staged_schema_path;
  if (!source_.is_map_service && !source_.image_service_folder.empty()) {
    RETURN_IF_FAILED(ZandrelHelper::BuildCacheSubfolderPath(source_.staged_schema_path, source_.image_service_folder,
                                                            source_.service_name, /*create=*/false, staged));
  }
  RETURN_IF_FAILED(folder_.Create(SystemTempFolder(), "EW"));
  return ZandrelHelper::CopyCacheConfigFiles(
      staged, folder_.Path(), source_.is_map_service ? source_.data_frame_name : "", source_.is_tpkx_style);
}

HRESULT StagedUnit::DownloadBundle(const Fetch& fetch) const {
  if (!FileSystemPath::IsPlainName(source_.level_folder) || !FileSystemPath::IsPlainName(source_.bundle_name)) {
    return Fail(E_INVALIDARG, "'{}/{}' is not the name of a bundle.", source_.level_folder, source_.bundle_name);
  }
  const auto download = [&](const FileSystemPath& file) {
    return fetch(fmt::format("{}/{}/{}", TilesFolderName(source_.is_tpkx_style), source_.level_folder, file.FileName()),
                 file);
  };
  const FileSystemPath bundle = LevelFolder() / source_.bundle_name;
  RETURN_IF_FAILED(LevelFolder().CreateDirectories());
  RETURN_IF_FAILED(download(bundle));

  CacheInfo cache;
  RETURN_IF_FAILED(CacheUtils::ReadCacheFolder(folder_.Path(), cache));
  if (cache.storage.format != StorageFormat::kCompact) return S_OK;
  const HRESULT hr = download(bundle.WithExtension(CacheUtils::kBundleIndexExtension));
  return FAILED(hr) ? Fail(E_FAIL, "The bundle's index cannot be fetched. {}", DescribeFailure(hr)) : S_OK;
}

FileSystemPath StagedUnit::LevelFolder() const {
  return folder_.Path() / TilesFolderName(source_.is_tpkx_style) / source_.level_folder;
}

}  // namespace zandrel
