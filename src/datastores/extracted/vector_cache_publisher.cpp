#include "datastores/extracted/vector_cache_publisher.h"

#include <algorithm>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/packages/item_info_file.h"
#include "portal/publishing/data_stores.h"

namespace zandrel {
namespace {

constexpr ServerLogger kPublishLog{"DSExtractedCacheTiledVectorServicePublisher::PublishService"};
constexpr ServerLogger kInfoLog{"DSExtractedCacheTiledVectorServicePublisher::GetInfoFiles"};
constexpr ServerLogger kConfigLog{"DSExtractedCacheTiledVectorServicePublisher::SetConfigProperties"};
constexpr ServerLogger kPostLog{"DSExtractedCacheTiledVectorServicePublisher::PostProcess"};
constexpr ServerLogger kExtentLog{"DSExtractedCacheTiledVectorServicePublisher::GetExtentJO"};
constexpr ServerLogger kReferenceLog{"DSExtractedCacheTiledVectorServicePublisher::GetSRJO"};
constexpr ServerLogger kThumbnailLog{"DSExtractedCacheTiledVectorServicePublisher::SetThumbnail"};

constexpr std::string_view kRemovedProperties[] = {"allowGeometryUpdates", "maxRecordCount", "antialiasingMode",
                                                   "filePath", "textAntialiasingMode"};

// "L07" and "7" give 7: the last two characters, which must be digits.
std::optional<int> LevelOfFolder(std::string_view name) {
  const std::string_view digits = name.substr(name.size() < 2 ? 0 : name.size() - 2);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return static_cast<int>(ParseInteger(digits).value_or(-1));
}

}  // namespace

HRESULT DSExtractedCacheTiledVectorServicePublisher::GetLODsFromTileFolder(const CloudStore& cache, int& min_lod,
                                                                           int& max_lod) {
  static constexpr ServerLogger log{"DSExtractedCacheTiledVectorServicePublisher::GetLODsFromTileFolder"};
  min_lod = max_lod = -1;
  bool exists = false;
  if (FAILED(cache.DirectoryExists("tile", exists)) || !exists) {
    log.Error("tile folder does not exist or could not be accessed.");
    return Fail(E_FAIL, "Failed to get LODs from tiles files.");
  }
  std::vector<CloudEntry> entries;
  RETURN_IF_FAILED(cache.List("tile", entries));
  // The levels are those of the level folders, whatever order the listing has. Counting the entries from the first
  // one listed would give levels that the cache lacks wherever a file lies beside the levels or the listing does not
  // start at the lowest, and a folder without levels would make a service of none (a highest level of -1): it is
  // refused.
  for (const CloudEntry& entry : entries) {
    const std::optional<int> level = entry.is_folder ? LevelOfFolder(entry.name) : std::nullopt;
    if (!level || entry.name.starts_with('.')) continue;
    min_lod = min_lod < 0 ? *level : std::min(min_lod, *level);
    max_lod = std::max(max_lod, *level);
  }
  return min_lod < 0 ? Fail(E_FAIL, "Failed to get LODs from tiles files.") : S_OK;
}

DSExtractedCacheServicePublisherBase::PublishLines DSExtractedCacheTiledVectorServicePublisher::Lines() const {
  return {.log = kPublishLog, .unread_files = "GetInfoFiles failed.", .unmade_folder = "CreateServiceFolder failed."};
}

HRESULT DSExtractedCacheTiledVectorServicePublisher::GetInfoFiles() {
  if (FAILED(PortalUtils::ReadCloudJsonFile(*cache_, "root.json", root_))) {
    return CannotRead(kInfoLog, "tile root json file", "root.json");
  }
  if (FAILED(cache_->Read("iteminfo.xml", item_info_))) return CannotRead(kInfoLog, "ItemInfo file", "iteminfo.xml");
  return S_OK;
}

HRESULT DSExtractedCacheTiledVectorServicePublisher::SetConfigProperties(ServiceDraft& draft) const {
  for (const std::string_view name : kRemovedProperties)
    draft.RemoveProperty(name, DraftPropertyGroup::kServiceProperties);
  for (const auto& [name, value] : {std::pair{"isCached", "true"},
                                    {"cacheStoreId", item_id_.c_str()},
                                    {"pathInCachedStore", path_in_cached_store_.c_str()},
                                    {"byRefToExtractedCache", "true"},
                                    {"clientCachingAllowed", "true"},
                                    {"maxExportTilesCount", "100000"}}) {
    RETURN_IF_FAILED(draft.SetProperty(name, DraftPropertyGroup::kServiceProperties, value));
  }
  RETURN_IF_FAILED(draft.SetProperty("WebCapabilities", DraftPropertyGroup::kServiceInfo, "TilesOnly,Tilemap"));

  if (!root_.Has("minScale") || !root_.Has("maxScale")) {
    kConfigLog.Error("min/max Scale not present in layer definition file.");
    return Fail(E_FAIL, "min/max Scale not present in layer definition file.");
  }
  int min_lod = -1;
  int max_lod = -1;
  RETURN_IF_FAILED(GetMinMaxLODs(min_lod, max_lod));
  const auto set = [&](std::string_view name, const JsonValue& value) {
    return draft.SetProperty(name, DraftPropertyGroup::kServiceProperties, value);
  };
  RETURN_IF_FAILED(set("minLOD", min_lod));
  RETURN_IF_FAILED(set("maxLOD", max_lod));
  RETURN_IF_FAILED(set("minScale", root_["minScale"].Text()));
  RETURN_IF_FAILED(set("maxScale", root_["maxScale"].Text()));

  RETURN_IF_FAILED(draft.SetProperty("provider", DraftPropertyGroup::kService, Provider()));
  RETURN_IF_FAILED(draft.SetProperty("minInstancesPerNode", DraftPropertyGroup::kService, 0));
  return draft.SetProperty("maxInstancesPerNode", DraftPropertyGroup::kService, 0);
}

HRESULT DSExtractedCacheTiledVectorServicePublisher::GetMinMaxLODs(int& min_lod, int& max_lod) const {
  if (root_.Has("minLOD") && root_.Has("maxLOD")) {
    min_lod = root_["minLOD"].AsInt().value_or(-1);
    max_lod = root_["maxLOD"].AsInt().value_or(-1);
    return S_OK;
  }
  if (FAILED(GetLODsFromTileFolder(*cache_, min_lod, max_lod))) {
    kConfigLog.Error("Failed to get LODs from tiles files.");
    return Fail(E_FAIL, "Failed to get LODs from tiles files.");
  }
  return S_OK;
}

HRESULT DSExtractedCacheTiledVectorServicePublisher::PostProcess() const {
  ItemInfo item;
  XmlElement xml;
  if (FAILED(XmlElement::Parse(item_info_, xml)) || FAILED(FromXml(xml, item))) {
    WarnOfPostProcess(kPostLog, "The cache's iteminfo.xml is not item information; the item gets only its keywords.");
    item = {};
    ClearErrorInfo();
  }
  for (const std::string& keyword :
       DelimitedList("ExtractedCache,Data,Service,Vector Tile Service,Tolvar Server,WMTS,Hosted Service,Tiled", ',')) {
    item.type_keywords.push_back(keyword);
  }
  std::optional<SpatialReference> reference;
  SetItemExtent(
      root_["fullExtent"].AsObject(),
      {"Could not find extent in layer def file.", "Could not find SR in extent JO.", kExtentLog, kReferenceLog},
      kPostLog, item, reference);
  return PutItemInfo(
      ServiceType(), item, reference, &kThumbnailLog, kPostLog,
      {.no_thumbnail_path = "Failed to get path to thumbnail.", .not_put = "Failed to put item info for service."});
}

}  // namespace zandrel
