/*
 * Publishes tiled map and image services over an unpacked tile cache, guided by the cache's
 * root.json and iteminfo.json. GetInfoFiles loads both into members and checks that the content
 * suits the service type, so it must run before the other steps. SetConfigProperties then turns
 * root.json into the draft's levels, scales and export settings, and PostProcess turns
 * iteminfo.json into the new service's item. The service type and the keywords come from the
 * derived classes.
 */
#include "datastores/extracted/tiled_cache_publishers.h"

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/packages/item_info_file.h"
#include "portal/publishing/data_stores.h"

namespace zandrel {
namespace {

constexpr ServerLogger kPublishLog{"DSExtractedCacheTiledServicePublisherBase::PublishService"};
constexpr ServerLogger kInfoLog{"DSExtractedCacheTiledServicePublisherBase::GetInfoFiles"};
constexpr ServerLogger kConfigLog{"DSExtractedCacheTiledServicePublisherBase::SetConfigProperties"};
constexpr ServerLogger kPostLog{"DSExtractedCacheTiledServicePublisherBase::PostProcess"};
constexpr ServerLogger kExtentLog{"DSExtractedCacheTiledServicePublisherBase::GetExtentJO"};
constexpr ServerLogger kReferenceLog{"DSExtractedCacheTiledServicePublisherBase::GetSRJO"};
constexpr ServerLogger kThumbnailLog{"DSExtractedCacheTiledServicePublisherBase::SetThumbnail"};

// Of the draft's configuration: what a cache that is served by reference neither needs nor has.
constexpr std::string_view kRemovedProperties[] = {
    "allowGeometryUpdates",  "maxRecordCount",   "antialiasingMode", "textAntialiasingMode",
    "maxDomainCodeCount",    "CacheDir",         "maxImageWidth",    "enableDynamicLayers",
    "dynamicDataWorkspaces", "virtualOutputDir", "maxImageHeight",   "cacheOnDemand",
    "schemaLockingEnabled",  "useLocalCacheDir", "outputDir",        "supportedImageReturnTypes",
    "clientCachingAllowed",  "ignoreCache",      "maxBufferCount",   "disableIdentifyRelates",
    "SOMCacheDir",           "filePath",
};

// Searches the tiling scheme for the level by its "level" value, not by its position in the array.
// With levels 0 at scale 1000 and 5 at scale 250, asking for 5 gives 250 as text. An entry whose
// scale is not a number is passed over, and of duplicates the first usable one counts.
std::optional<std::string> ScaleOfLevel(const JsonObject& root, int level) {
  for (const JsonValue& lod : root["tileInfo"]["lods"].Elements()) {
    if (lod["level"].AsInt() == level && lod["scale"].IsNumber()) return lod["scale"].Text();
  }
  return std::nullopt;
}

}  // namespace

// The lowest level gives the minimum scale and the highest the maximum: with level 0 at 1000 and
// level 5 at 250, the range 0 to 5 gives 1000 and 250. Both levels are looked up before either
// output is written, so a failure leaves the caller's strings as they were.
HRESULT GetLodScaleFromRootJson(const JsonObject& root, int min_lod, int max_lod, std::string& min_scale,
                                std::string& max_scale) {
  if (!root["tileInfo"].AsObject()) return Fail(E_FAIL, "Could not get Tile Info json object from root.json file.");
  const std::optional<std::string> first = ScaleOfLevel(root, min_lod);
  const std::optional<std::string> last = ScaleOfLevel(root, max_lod);
  if (!first || !last) return Fail(E_FAIL, "The tiling scheme of root.json has no level {} or {}.", min_lod, max_lod);
  min_scale = *first;
  max_scale = *last;
  return S_OK;
}

DSExtractedCacheServicePublisherBase::PublishLines DSExtractedCacheTiledServicePublisherBase::Lines() const {
  // The server folder's line is not named here and so keeps the default of PublishLines.
  return {
      .log = kPublishLog, .unread_files = "GetInfoFiles failed.", .refused_configuration = "Add Configuration failed."};
}

// Fills root_ and item_info_, which the later const steps only read. Both files must be readable,
// or the publish stops before a service is made.
HRESULT DSExtractedCacheTiledServicePublisherBase::GetInfoFiles() {
  if (FAILED(PortalUtils::ReadCloudJsonFile(*cache_, "root.json", root_))) {
    return CannotRead(kInfoLog, "tile root json file", "root.json");
  }
  if (FAILED(PortalUtils::ReadCloudJsonFile(*cache_, "iteminfo.json", item_info_))) {
    return CannotRead(kInfoLog, "ItemInfo file", "iteminfo.json");
  }
  // Any text in "cacheType" marks the cache as elevation; which text it is makes no difference.
  const bool is_elevation = !root_["cacheType"].Text().empty();
  // This check and the next are mirror images: elevation needs an image service, and anything else
  // a map service. They ask the class for its type, not the request, so the request's spelling of
  // it does not matter here.
  if (ServiceType() == "MapServer" && is_elevation) {
    messages_.AddError(Message::kInvalidValue,
                       ": Input service type is MapServer, but tile layer content is Elevation. Please publish with "
                       "ImageServer.");
    return E_FAIL;
  }
  if (ServiceType() == "ImageServer" && !is_elevation) {
    messages_.AddError(Message::kInvalidValue,
                       ": Input service type is ImageServer, but tile layer content is not Elevation. Please publish "
                       "with MapServer.");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT DSExtractedCacheTiledServicePublisherBase::SetConfigProperties(ServiceDraft& draft) const {
  // The draft starts with properties meant for other services, so these are taken out before the
  // cache's own are set.
  for (const std::string_view name : kRemovedProperties)
    draft.RemoveProperty(name, DraftPropertyGroup::kServiceProperties);
  for (const auto& [name, value] : {std::pair{"isCached", "true"},
                                    {"cacheStoreId", item_id_.c_str()},
                                    {"pathInCachedStore", path_in_cached_store_.c_str()},
                                    {"byRefToExtractedCache", "true"}}) {
    RETURN_IF_FAILED(draft.SetProperty(name, DraftPropertyGroup::kServiceProperties, value));
  }
  RETURN_IF_FAILED(draft.SetProperty("WebCapabilities", DraftPropertyGroup::kServiceInfo, "TilesOnly,Tilemap"));

  // Presence is tested on its own because the defaults below would otherwise hide a missing level
  // behind -1.
  if (!root_.Has("minLOD") || !root_.Has("maxLOD")) {
    kConfigLog.Error("min/max LOD not present in layer definition file.");
    return Fail(E_FAIL, "min/max LOD not present in layer definition file.");
  }
  // A level that is there but cannot be read as an integer becomes -1.
  const int min_lod = root_["minLOD"].AsInt().value_or(-1);
  const int max_lod = root_["maxLOD"].AsInt().value_or(-1);
  std::string min_scale;
  std::string max_scale;
  // Has to precede the setting of the scales, and fails the step when they are neither stated nor
  // to be found in the tiling scheme.
  RETURN_IF_FAILED(GetMinMaxScale(min_lod, max_lod, min_scale, max_scale));
  const bool export_allowed = root_["exportTilesAllowed"].AsBool().value_or(false);
  // Shortens the calls below, which all write to the same property group; the provider and the
  // instance counts go to the service's own group instead.
  const auto set = [&](std::string_view name, const JsonValue& value) {
    return draft.SetProperty(name, DraftPropertyGroup::kServiceProperties, value);
  };
  RETURN_IF_FAILED(set("minLOD", min_lod));
  RETURN_IF_FAILED(set("maxLOD", max_lod));
  RETURN_IF_FAILED(set("minScale", min_scale));
  RETURN_IF_FAILED(set("maxScale", max_scale));
  RETURN_IF_FAILED(set("resampling", root_["resampling"].AsBool().value_or(false)));
  RETURN_IF_FAILED(set("exportTilesAllowed", export_allowed));
  // The limit is written only when export is allowed; otherwise the draft's property is left
  // alone. A missing count becomes -1.
  if (export_allowed) RETURN_IF_FAILED(set("maxExportTilesCount", root_["maxExportTilesCount"].AsInt().value_or(-1)));

  RETURN_IF_FAILED(draft.SetProperty("provider", DraftPropertyGroup::kService, Provider()));
  RETURN_IF_FAILED(draft.SetProperty("minInstancesPerNode", DraftPropertyGroup::kService, 0));
  return draft.SetProperty("maxInstancesPerNode", DraftPropertyGroup::kService, 0);
}

// The scales stated in root.json win, but only as a pair. When just "minScale" is there, it is
// ignored and both are taken from the tiling scheme, so the two always come from the same source.
HRESULT DSExtractedCacheTiledServicePublisherBase::GetMinMaxScale(int min_lod, int max_lod, std::string& min_scale,
                                                                  std::string& max_scale) const {
  if (root_.Has("minScale") && root_.Has("maxScale")) {
    min_scale = root_["minScale"].Text();
    max_scale = root_["maxScale"].Text();
    return S_OK;
  }
  // Adds its own log line and leaves the description that the failed look-up has set.
  if (FAILED(GetLodScaleFromRootJson(root_, min_lod, max_lod, min_scale, max_scale))) {
    kConfigLog.Error("Unable to deduce min/max scale from LOD");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT DSExtractedCacheTiledServicePublisherBase::PostProcess() const {
  // The package writes its extent as an envelope, which the item's own reading does not take.
  JsonObject described = item_info_.Clone();
  // Removed from the clone only; item_info_ keeps its extent, which is read separately further
  // down.
  described.Remove("extent");
  ItemInfo item;
  if (FAILED(FromJson(described, item))) {
    WarnOfPostProcess(kPostLog, "The cache's iteminfo.json is not item information; the item gets only its keywords.");
    // Starts over from an empty item, so that nothing half read from the failed conversion reaches
    // the server.
    item = {};
    ClearErrorInfo();
  }
  // Comes after the reading and its possible reset, so the type's keywords are added to those of
  // iteminfo.json, or stand alone when it could not be used. A text such as "a,b" adds two
  // keywords.
  for (const std::string& keyword : DelimitedList(TypeKeywords(), ',')) item.type_keywords.push_back(keyword);
  std::optional<SpatialReference> reference;
  // Fills both the item's extent and the reference, so it must come before the item is put. It
  // returns nothing: an extent that is missing is warned of, and the item goes out without it.
  SetItemExtent(item_info_["extent"].AsObject(),
                {"Extent is null or does not exist in item info file.", "SR is null or not found in extent object.",
                 kExtentLog, kReferenceLog},
                kPostLog, item, reference);
  // Passing a thumbnail log is what asks for the cache's thumbnail to be put with the item.
  return PutItemInfo(ServiceType(), item, reference, &kThumbnailLog, kPostLog);
}

}  // namespace zandrel
