/*
 * Publishes a scene service over an unpacked scene layer cache, whose gzipped JSON definition is
 * the source of all it knows about the layer. The base class calls the overrides: the definition
 * is first read only to prove that it can be, then the draft gets its properties, and after the
 * service exists the definition is read again for the item's keyword, extent and spatial
 * reference. Both reads go through GetSceneLayerDef, which needs the cache's folder to be open
 * already. The definition is not kept between them.
 */
#include "datastores/extracted/scene_cache_publisher.h"

#include <algorithm>

#include "platform/client/docdb/couch_db_client.h"
#include "platform/com/error_info.h"
#include "platform/framework/files/gzip.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"

namespace zandrel {
namespace {

constexpr ServerLogger kPublishLog{"DSExtractedCacheSceneServicePublisher::PublishService"};
constexpr ServerLogger kDefinitionLog{"DSExtractedCacheSceneServicePublisher::GetSceneLayerDef"};
constexpr ServerLogger kPostLog{"DSExtractedCacheSceneServicePublisher::PostProcess"};

// Each failure is logged, as the definition is first read to validate the cache.
HRESULT ReadGzipJson(const CloudStore& cache, std::string_view name, JsonObject& json) {
  std::string compressed;
  if (FAILED(cache.Read(name, compressed))) {
    kDefinitionLog.Error("Failed to copy stream to memory blob when validating layer def file.");
    return E_FAIL;
  }
  // Two steps can fail from here on, the unzipping and the parsing, and each has its own log line,
  // so the log shows how far a file got.
  std::string text;
  if (FAILED(GunzipText(compressed, text))) {
    kDefinitionLog.Error("Failed to uncompress zipped info file when validating.");
    return E_FAIL;
  }
  // A file that unzips to nothing counts as unreadable, just like one with broken JSON.
  if (text.empty() || FAILED(JsonObject::Parse(text, json))) {
    kDefinitionLog.Error("Failed to convert uncompressed stream to json when validating layer def file.");
    return E_FAIL;
  }
  return S_OK;
}

// Each coordinate must be there: any number is one, 1000 as much as another.
HRESULT ReadCoordinates(const std::vector<std::optional<double>>& values, const SpatialReference& reference,
                        Envelope& extent) {
  // The values are dereferenced just below, so their number and their presence must both be
  // checked first. They come as xmin, ymin, xmax, ymax.
  if (values.size() != 4 || std::ranges::any_of(values, [](const auto& value) { return !value; })) {
    return Fail(E_FAIL, "The scene layer's extent lacks a coordinate.");
  }
  extent = {*values[0], *values[1], *values[2], *values[3], reference};
  return S_OK;
}

}  // namespace

HRESULT DSExtractedCacheSceneServicePublisher::GetLayerExtent(const JsonObject& definition,
                                                              const SpatialReference& reference, Envelope& extent) {
  // The layer type is compared without regard to case. A building's four numbers are taken to be
  // in the caller's reference; nothing else in "fullExtent" is looked at.
  if (EqualsNoCase(definition["layerType"].Text(), "Building")) {
    const JsonValue& full = definition["fullExtent"];
    if (FAILED(ReadCoordinates(
            {full["xmin"].AsDouble(), full["ymin"].AsDouble(), full["xmax"].AsDouble(), full["ymax"].AsDouble()},
            reference, extent))) {
      kPostLog.Error("Failed to create Envelope for building service.");
      return E_FAIL;
    }
    return S_OK;
  }
  // Checked apart from the extent so that the log can tell a missing "store" from a "store"
  // without an extent array.
  if (!definition["store"].AsObject()) {
    kPostLog.Error("Store value is null or does not exist in layer def file.");
    return Fail(E_FAIL, "Store value is null or does not exist in layer def file.");
  }
  const std::optional<JsonArray> array = definition["store"]["extent"].AsArray();
  if (!array) {
    kPostLog.Error("Extent array value does not exist or is null in Store layer def object.");
    return Fail(E_FAIL, "Extent array value does not exist or is null in Store layer def object.");
  }
  std::vector<std::optional<double>> values;
  // The array's length tells the two forms apart. [[1, 2], [3, 4]] has two elements and gives 1,
  // 2, 3, 4, the same as the flat [1, 2, 3, 4]. A length of 0, 1 or 3 fits neither and leaves the
  // values empty.
  if (array->Size() == 2) {
    for (const JsonValue& corner : *array) {
      const JsonArray pair = corner.Elements();
      // A corner that is not a pair ends the loop with fewer than four values, which the check
      // after it refuses: [[1, 2], [3]] stops at 1, 2.
      if (pair.Size() != 2) break;
      values.push_back(pair[0].AsDouble());
      values.push_back(pair[1].AsDouble());
    }
  } else if (array->Size() >= 4) {
    // What follows the four corners' coordinates is not read.
    for (size_t i = 0; i < 4; ++i) values.push_back((*array)[i].AsDouble());
  }
  // The one place where both forms are judged, so the branches above need not report a malformed
  // array themselves.
  if (FAILED(ReadCoordinates(values, reference, extent))) {
    kPostLog.Error("Failed to create envelope from JA extent for non-building scene service.");
    return E_FAIL;
  }
  return S_OK;
}

DSExtractedCacheServicePublisherBase::PublishLines DSExtractedCacheSceneServicePublisher::Lines() const {
  return {kPublishLog, "ValidateInfoFiles failed."};
}

HRESULT DSExtractedCacheSceneServicePublisher::GetInfoFiles() {
  // Read here to check the cache before anything is made, and again for the item once the service is there.
  JsonObject definition;
  // The definition is dropped; only whether it could be read matters at this point.
  return GetSceneLayerDef(definition);
}

HRESULT DSExtractedCacheSceneServicePublisher::GetSceneLayerDef(JsonObject& definition) const {
  // The order is the order of preference, as the first file that can be read wins.
  const std::vector<std::string_view> names =
      IsCloudStore() ? std::vector<std::string_view>{"0", "3dSceneLayer.json.gz", "layer"}
                     : std::vector<std::string_view>{"3dSceneLayer.json.gz", "layer.json.gz"};
  for (const std::string_view name : names) {
    bool exists = false;
    // A failed look-up ends the search with its own code. A file that is absent or unreadable only
    // moves it on to the next name.
    RETURN_IF_FAILED(cache_->FileExists(name, exists));
    if (exists && SUCCEEDED(ReadGzipJson(*cache_, name, definition))) return S_OK;
    // An unreadable candidate may have left error information, which must not linger when a later
    // name succeeds.
    ClearErrorInfo();
  }
  kDefinitionLog.Error("Unable to access scene layer json file. ({}/{})", path_in_cached_store_, names.back());
  return Fail(E_FAIL, "The extracted cache '{}' has no scene layer definition that can be read.",
              path_in_cached_store_);
}

HRESULT DSExtractedCacheSceneServicePublisher::SetConfigProperties(ServiceDraft& draft) const {
  std::string capabilities;
  // The capabilities are the server's defaults for scenes, so this step needs the admin
  // connection.
  RETURN_IF_FAILED(ServiceUtilities::GetDefaultSceneCaps(admin_, capabilities));
  RETURN_IF_FAILED(draft.SetProperty("WebCapabilities", DraftPropertyGroup::kServiceInfo, capabilities));
  // The "cacheStoreId" written here is the store's own ID on the server, item_id_, and not
  // cache_store_id_.
  for (const auto& [name, value] : {std::pair{"cacheStoreId", item_id_.c_str()},
                                    {"pathInCachedStore", path_in_cached_store_.c_str()},
                                    {"byRefToExtractedCache", "true"}}) {
    RETURN_IF_FAILED(draft.SetProperty(name, DraftPropertyGroup::kServiceProperties, value));
  }
  return draft.SetProperty("provider", DraftPropertyGroup::kService, Provider());
}

HRESULT DSExtractedCacheSceneServicePublisher::PostProcess() const {
  // This keyword is set before anything is read, so the item has it even when the definition
  // fails.
  ItemInfo item{.type_keywords = {"ExtractedCache"}};
  std::optional<SpatialReference> reference;
  JsonObject definition;
  HRESULT hr = GetSceneLayerDef(definition);
  if (SUCCEEDED(hr)) {
    // Added before the extent is tried, so a bad extent or reference does not cost the item its
    // layer type.
    item.type_keywords.push_back(definition["layerType"].Text());
    SpatialReference own;
    Envelope extent;
    Envelope wgs84;
    if (!definition["spatialReference"].AsObject()) {
      kPostLog.Error("Spatial reference does not exist in scene layer def.");
      hr = E_FAIL;
    } else if (FAILED(FromJson(definition["spatialReference"].Members(), own))) {
      kPostLog.Error("Failed to convert input spatial ref JO to SR object. ");
      hr = E_FAIL;
    } else {
      // The extent is read in the layer's own reference and then projected. The item gets the WGS
      // 84 envelope, while the reference passed on with it stays the layer's own.
      hr = GetLayerExtent(definition, own, extent);
      if (SUCCEEDED(hr)) hr = Project(extent, SpatialReference::Wgs84(), wgs84);
      if (SUCCEEDED(hr)) {
        // Both or neither: an extent that cannot be read leaves the reference out too.
        reference = own;
        item.extent = wgs84;
      }
    }
  }
  // The failure stops here: it is logged and cleared, and the item is still put with what was
  // gathered. The result of this method is that of PutItemInfo alone.
  if (FAILED(hr)) {
    kPostLog.Error("Could not get layer def info from cache.");
    ClearErrorInfo();
  }
  // The null thumbnail log means that no thumbnail is put for a scene service.
  return PutItemInfo(ServiceType(), item, reference, nullptr, kPostLog,
                     {.not_put = "Failed to put item info for service."});
}

}  // namespace zandrel
