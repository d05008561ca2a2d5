#include "platform/tiles/scheme/cache_info_json.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/tiles/scheme/internal/storage_description.h"

namespace zandrel {
namespace {

JsonObject TileInfoToJson(const TileCacheInfo& scheme, const TileImageInfo* image) {
  JsonObject json{{"rows", scheme.tile_height}, {"cols", scheme.tile_width}, {"dpi", scheme.dpi}};
  if (image) {
    json.Set("format", image->format);
    json.Set("compressionQuality", image->compression_quality);
  }
  json.Set("origin", JsonObject{{"x", scheme.origin.x}, {"y", scheme.origin.y}});
  json.Set("spatialReference", ToJson(scheme.spatial_reference));
  JsonArray lods;
  for (const LODInfo& lod : scheme.lods) {
    lods.Add(JsonObject{{"level", lod.level}, {"resolution", lod.resolution}, {"scale", lod.scale}});
  }
  json.Set("lods", lods);
  return json;
}

HRESULT ReadLevels(const JsonObject& json, std::vector<LODInfo>& lods) {
  JsonArray elements;
  RETURN_IF_FAILED(json.Require("lods", elements));
  for (const JsonValue& element : elements) {
    const JsonObject members = element.Members();
    LODInfo& lod = lods.emplace_back();
    RETURN_IF_FAILED(members.Require("scale", lod.scale));
    RETURN_IF_FAILED(members.Require("resolution", lod.resolution));
    RETURN_IF_FAILED(members.Require("level", lod.level));
  }
  return S_OK;
}

}  // namespace

namespace JSONSerializerCarto {

JsonObject QueryJSONTileCacheInfo(const TileCacheInfo& scheme) { return TileInfoToJson(scheme, nullptr); }

JsonObject QueryJSONTileCacheInfo(const TileCacheInfo& scheme, const TileImageInfo& image) {
  return TileInfoToJson(scheme, &image);
}

JsonObject QueryJSONTileImageCacheInfo(const TileImageInfo& image) {
  JsonObject json{{"format", image.format},
                  {"compressionQuality", image.compression_quality},
                  {"antialiasing", image.antialiasing}};
  if (StartsWithNoCase(image.format, "LERC")) json.Set("lercError", image.lerc_error);
  return json;
}

JsonObject QueryJSONCacheStorageInfo(const CacheStorageInfo& storage) {
  return {{"packetSize", storage.packet_size}, {"storageFormat", StorageFormatToString(storage.format)}};
}

JsonObject QueryJSONCacheInfo(const CacheInfo& cache) {
  JsonObject json{{"tileInfo", QueryJSONTileCacheInfo(cache.tiling, cache.image)},
                  {"tileImageInfo", QueryJSONTileImageCacheInfo(cache.image)},
                  {"storageInfo", QueryJSONCacheStorageInfo(cache.storage)}};
  if (!cache.extent.IsEmpty()) json.Set("fullExtent", ToJson(cache.extent));
  if (!cache.properties.IsEmpty()) json.Set("cacheProperties", cache.properties.ToJson());
  return json;
}

}  // namespace JSONSerializerCarto

HRESULT FromJson(const JsonObject& json, TileCacheInfo& scheme) {
  TileCacheInfo read;
  JsonObject origin;
  JsonObject reference;
  RETURN_IF_FAILED(json.Require("rows", read.tile_height));
  RETURN_IF_FAILED(json.Require("cols", read.tile_width));
  RETURN_IF_FAILED(json.Require("dpi", read.dpi));
  RETURN_IF_FAILED(json.Require("origin", origin));
  RETURN_IF_FAILED(json.Require("spatialReference", reference));
  RETURN_IF_FAILED(FromJson(reference, read.spatial_reference));
  RETURN_IF_FAILED(origin.Require("x", read.origin.x));
  RETURN_IF_FAILED(origin.Require("y", read.origin.y));
  RETURN_IF_FAILED(ReadLevels(json, read.lods));
  RETURN_IF_FAILED(read.Validate());
  scheme = std::move(read);
  return S_OK;
}

HRESULT FromJson(const JsonObject& json, TileImageInfo& image) {
  TileImageInfo read{.compression_quality = json["compressionQuality"].AsInt().value_or(0),
                     .lerc_error = json["lercError"].AsDouble().value_or(0),
                     .antialiasing = json["antialiasing"].AsBool().value_or(false)};
  RETURN_IF_FAILED(json.Require("format", read.format));
  image = std::move(read);
  return S_OK;
}

HRESULT FromJson(const JsonObject& json, CacheInfo& cache) {
  CacheInfo read;
  JsonObject tile_info;
  RETURN_IF_FAILED(json.Require("tileInfo", tile_info));
  RETURN_IF_FAILED(FromJson(tile_info, read.tiling));
  if (const JsonObject image = json["tileImageInfo"].AsObject().value_or(tile_info); image.Has("format")) {
    RETURN_IF_FAILED(FromJson(image, read.image));
  }
  if (const auto storage = json["storageInfo"].AsObject()) {
    RETURN_IF_FAILED(CacheUtils::CacheStorageInfoFromJSON(*storage, read.storage));
  }
  if (const auto extent = json["fullExtent"].AsObject()) RETURN_IF_FAILED(FromJson(*extent, read.extent));
  read.properties = PropertySet::FromJson(json["cacheProperties"].Members());
  cache = std::move(read);
  return S_OK;
}

HRESULT JSONDeserializerCarto::TilingSchemaToCacheInfo(const JsonObject& tiling_schema, CacheInfo& cache) {
  const auto first_of = [&](std::string_view a, std::string_view b) {
    return tiling_schema[a].AsObject() ? tiling_schema[a] : tiling_schema[b];
  };
  const std::optional<JsonObject> tiling = first_of("tileCacheInfo", "tileInfo").AsObject();
  if (!tiling) return Fail(E_INVALIDARG, "The tiling scheme has no tileCacheInfo.");
  JsonObject image = tiling_schema["tileImageInfo"].AsObject().value_or(JsonObject());
  if (!image.Has("format")) image.Set("format", (*tiling)["format"].AsString().value_or("PNG"));
  JsonObject normalised{{"tileInfo", *tiling}, {"tileImageInfo", image}};
  if (const std::optional<JsonObject> storage = first_of("cacheStorageInfo", "storageInfo").AsObject()) {
    normalised.Set("storageInfo", *storage);
  }
  if (tiling_schema["fullExtent"].AsObject()) normalised.Set("fullExtent", tiling_schema["fullExtent"]);
  return FromJson(normalised, cache);
}

HRESULT CacheUtils::TileInfoFromJSON(const JsonObject& service, TileCacheInfo& scheme, TileImageInfo& image) {
  JsonObject tile_info;
  TileCacheInfo read;
  RETURN_IF_FAILED(service.Require("tileInfo", tile_info));
  RETURN_IF_FAILED(FromJson(tile_info, read));
  RETURN_IF_FAILED(FromJson(service["tileImageInfo"].AsObject().value_or(tile_info), image));
  scheme = std::move(read);
  return S_OK;
}

HRESULT CacheUtils::CacheStorageInfoFromJSON(const JsonObject& json, CacheStorageInfo& storage) {
  std::string format;
  std::optional<int> packet_size;
  RETURN_IF_FAILED(json.Require("storageFormat", format));
  RETURN_IF_FAILED(json.Read("packetSize", packet_size));
  return MakeStorageInfo(format, packet_size.value_or(0), storage);
}

}  // namespace zandrel
