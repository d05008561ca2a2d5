/*
 * Lays out a new map service cache and, once the service runs, asks the caching tools to make its
 * first tiles. CreateCacheArtifacts first opens the extracted map document, which yields the map
 * name and extent that the later steps use for folder names and conf.cdi. For a portal publish it
 * also rewrites mapserver.json so that the service describes itself as a tile service.
 * QuelTriggerDefaultTileCreation runs later on the same object and falls back on the extent
 * remembered from the document when the manifest names no area.
 */
#include "publishing/cache/map_cache_helper.h"

#include <fmt/format.h>

#include <algorithm>

#include "module/scoped_method_logger.h"
#include "platform/client/jobs/gp_server.h"
#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/mapping/services/map_server.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/scheme/wmts_scale.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

constexpr ServerLogger kArtifactsLog("CachedServiceHelperMap::CreateCacheArtifacts");
constexpr ServerLogger kMapJsonLog("CachedServiceHelperMap::ProcessMapServerJson");
constexpr ServerLogger kTriggerLog("CachedServiceHelperMap::QuelTriggerDefaultTileCreation");
constexpr LogCode kBeginInitialCache{23795};
constexpr LogCode kEndInitialCache{23796};

constexpr char kTilesOnly[] = "Map,TilesOnly";
constexpr char kMapServerJson[] = "mapserver.json";
constexpr char kRecreateAllTiles[] = "RECREATE_ALL_TILES";
constexpr char kManageTilesTask[] = "ManageMapCacheTiles";
constexpr int kDefaultInstanceCount = 3;

// Replaces the capabilities only where the resource already states some; one without them gets
// none added.
void SetTilesOnly(const JsonObject& resource) {
  JsonObject contents = resource["contents"].Members();
  if (contents.Has("capabilities")) {
    contents.Remove("capabilities");
    contents.Set("capabilities", kTilesOnly);
  }
}

// Nested resources at any depth: a tile service has no dynamic capabilities anywhere.
void FixResourceCapabilities(const JsonArray& resources) {
  for (const JsonValue& element : resources) {
    const std::optional<JsonObject> resource = element.AsObject();
    if (!resource) continue;
    SetTilesOnly(*resource);
    if (const std::optional<JsonArray> nested = (*resource)["resources"].AsArray()) FixResourceCapabilities(*nested);
  }
}

// A description without "contents" is left as it is.
HRESULT FixCapabilitiesInMapServerJson(const FileSystemPath& path) {
  // The file is written back only at the end, so a description that cannot be read, or has no
  // "contents", stays untouched on disk.
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::ReadFile(path, json));
  if (!json["contents"].AsObject()) return S_OK;
  SetTilesOnly(json);
  if (const std::optional<JsonArray> resources = json["resources"].AsArray()) FixResourceCapabilities(*resources);
  return path.Write(json.ToString());
}

// The root folder comes in two spellings, and both must lead to a name without a folder part.
bool IsRootFolder(std::string_view folder) { return folder.empty() || folder == "/"; }

}  // namespace

// Folder and name are joined by an underscore into one directory level, so City and Roads give
// "City_Roads", whereas the name sent to the caching tools is "City/Roads".
std::string CachedServiceHelperMap::GetServiceCacheFolderName() const {
  const std::string folder = owner_->ServiceFolder();
  return IsRootFolder(folder) ? owner_->ServiceName() : fmt::format("{}_{}", folder, owner_->ServiceName());
}

HRESULT CachedServiceHelperMap::CreateCacheArtifacts(const FileSystemPath& dir) {
  kArtifactsLog.Log(LogLevel::kScope, LogCode::kBegin, "{} starting.", kArtifactsLog.Tag());
  kArtifactsLog.Detail("Getting map info for caching.");
  // Must come first: it fills the map name and the extent that the folder and conf.cdi below are
  // made from.
  RETURN_IF_FAILED(GetMapInfoForCaching());
  if (!cache_schema_) return Fail(E_UNEXPECTED, "Invalid manifest - missing cache schema.");

  kArtifactsLog.Detail("Create folder for map name: {}", dir.Text());
  // The name comes from the uploaded document: it must stay one folder below the service's.
  FileSystemPath map_folder;
  if (FAILED(dir.Child(map_name_, map_folder)) || FAILED(map_folder.CreateDirectories())) {
    return Fail(E_UNEXPECTED, "Unable to create folder for map name.");
  }
  kArtifactsLog.Detail("Create folder for all layers: {}", map_folder.Text());
  if (FAILED((map_folder / CacheUtils::kAllLayersFolder).CreateDirectories())) {
    return Fail(E_UNEXPECTED, "Unable to create cache _alllayers folder for tiled sevice.");
  }
  // Has to precede both ProcessMapServerJson and the writing of conf.xml, since each takes the
  // storage format from the schema and the two must agree.
  MakeFormatCompactV2();
  // Takes the service's folder, not the map's, because mapserver.json lies one level above the
  // tiles. Its S_FALSE, for a publish that needs no description, lets the work go on.
  RETURN_IF_FAILED(ProcessMapServerJson(dir));

  kArtifactsLog.Detail("Write conf.properties to dir: {}", map_folder.Text());
  RETURN_IF_FAILED(CacheUtils::WriteCacheProperties(map_folder / CacheUtils::kPropertiesFile,
                                                    PropertySet{{"CacheTileContentType", "Map"}}));
  kArtifactsLog.Detail("Write conf.xml to dir: {}", map_folder.Text());
  RETURN_IF_FAILED(CacheUtils::WriteCacheInfo(map_folder / CacheUtils::kConfigurationFile, *cache_schema_));
  kArtifactsLog.Detail("Write conf.cdi to dir: {}", map_folder.Text());
  // An empty extent is refused here, so conf.cdi is never written with one.
  if (cache_extent_.IsEmpty()) return Fail(E_UNEXPECTED, "The map has no extent to cache.");
  RETURN_IF_FAILED(CacheUtils::WriteCacheExtent(map_folder / CacheUtils::kExtentFile, cache_extent_));
  if (const HRESULT hr = CreateCacheStatusGdb(map_folder); FAILED(hr)) {
    kArtifactsLog.Error("Failed to create the cache status gdb.");
    return hr;
  }
  kArtifactsLog.Log(LogLevel::kScope, LogCode::kEnd, "{} ending successfully.", kArtifactsLog.Tag());
  return S_OK;
}

// Finds the map document through the definition's resource mapping. The mapping may name the
// document with another extension, so the one opened is its .msd sibling: "v101/roads.mxd" leads
// to "v101/roads.msd". A missing mapping, path or file fails the publish.
HRESULT CachedServiceHelperMap::GetMapInfoForCaching() {
  ISDMapping* mapping = owner_->Mapping();
  if (!mapping) return Fail(E_UNEXPECTED, "The definition has not been extracted.");
  ComPtr<ISDResourceMapping> resource;
  RETURN_IF_FAILED(mapping->get_ResourceMapping(resource));
  if (!resource) return Fail(E_UNEXPECTED, "The definition names no document of the service.");
  std::string document;
  RETURN_IF_FAILED(resource->get_ResourcePath(document));
  const FileSystemPath msd = FileSystemPath(document).WithExtension(".msd");
  if (document.empty() || !msd.IsFile()) return Fail(E_UNEXPECTED, "Unable to find MSD.");
  // Without caching the document only has to exist; the map name and extent then stay unset.
  return is_cached_ ? OpenMapDocument(msd) : S_OK;
}

HRESULT CachedServiceHelperMap::OpenMapDocument(const FileSystemPath& path) {
  MapServer server;
  const HRESULT opened = server.Construct(PropertySet{{"filePath", path.Text()}});
  if (FAILED(opened)) return Fail(E_FAIL, "Unable to open map document.");
  // S_FALSE counts as a failure here although it is a success code: a map with unconnected layers
  // would give tiles that lack them.
  if (opened == S_FALSE) return Fail(E_FAIL, "Unable to connect to all layers.");
  const MapServerInfo& map = server.DefaultMap();
  map_name_ = map.map.name;
  cache_extent_ = map.map.full_extent;
  // Unless the publish names an area, the first tiles cover all of the map.
  default_cache_extent_ = map.map.full_extent;
  return S_OK;
}

HRESULT CachedServiceHelperMap::ProcessMapServerJson(const FileSystemPath& dir) {
  // A feature service takes part only when its output goes to the relational back end; any other
  // one is skipped, as is every publish that did not come through the portal.
  if (!owner_->PublishedThroughPortal() || (owner_->IsFeatureService() && !owner_->OutputIsZds())) return S_FALSE;
  ISDMapping* mapping = owner_->Mapping();
  if (!mapping) return Fail(E_UNEXPECTED, "The definition has not been extracted.");
  const FileSystemPath source = mapping->ExtractedFolder() / "servicedescriptions/mapserver" / kMapServerJson;
  // The description is optional, so a definition without the file still gets its cache.
  if (!source.IsFile()) return S_OK;

  kMapJsonLog.Detail("Fixing capabilities in mapserver.json in input folder: {}", source.Text());
  // The extracted file is corrected before it is copied, so that the copy in the cache folder
  // starts out with the same capabilities. A failure here is only logged, and its error
  // information is cleared so that it does not show up with a later failure.
  if (FAILED(FixCapabilitiesInMapServerJson(source))) {
    kMapJsonLog.Warning("The capabilities of {} stay as they were. {}", source.Text(), GetErrorDescription());
    ClearErrorInfo();
  }
  const FileSystemPath copy = dir / kMapServerJson;
  RETURN_IF_FAILED(source.CopyTo(copy));
  kMapJsonLog.Detail("Copied mapserver.json to cache folder: {}. Now fixing some other props.", copy.Text());
  return FixCacheMapServerJson(copy);
}

// Adds the tiling scheme and storage details to the cache's copy of the description. Unlike the
// capabilities step, it fails the publish when "contents" or "resourceInfo" is absent. The file is
// written once at the end, so a failure before that leaves the copy as it was.
HRESULT CachedServiceHelperMap::FixCacheMapServerJson(const FileSystemPath& path) const {
  JsonObject json;
  RETURN_IF_FAILED(JsonObject::ReadFile(path, json));
  JsonObject contents;
  RETURN_IF_FAILED(json.Require("contents", contents));
  const JsonObject tile_info = JSONSerializerCarto::QueryJSONTileCacheInfo(cache_schema_->tiling, cache_schema_->image);
  const JsonObject cache_info{
      {"tileImageInfo", JSONSerializerCarto::QueryJSONTileImageCacheInfo(cache_schema_->image)},
      {"storageInfo", JSONSerializerCarto::QueryJSONCacheStorageInfo(cache_schema_->storage)},
      {"wmtsScaleFactor", MapServiceHelpers::ResolutionToScaleFactorForWMTS(cache_schema_->tiling.spatial_reference,
                                                                            MapServiceHelpers::kWmtsDpi, false)}};

  std::optional<JsonObject> resource_info = json["resourceInfo"].AsObject();
  if (!resource_info) return Fail(E_FAIL, "'{}' has no resourceInfo.", path.Text());
  // A tileInfo that is already present is kept together with its singleFusedMapCache flag, while
  // cacheInfo below is replaced in either case.
  if (!contents.Has("tileInfo")) {
    contents.Set("tileInfo", tile_info);
    contents.Remove("singleFusedMapCache");
    contents.Set("singleFusedMapCache", true);
  }
  resource_info->Remove("cacheInfo");
  resource_info->Set("cacheInfo", cache_info);
  return path.Write(json.ToString());
}

HRESULT CachedServiceHelperMap::QuelTriggerDefaultTileCreation() {
  if (!owner_) return Fail(E_FAIL, "The cache helper has no publisher.");
  // Answered before the other conditions are looked at: a containerised server gets S_FALSE
  // whatever the publish asks for.
  if (owner_->IsTarrowind()) return S_FALSE;
  const std::string folder = owner_->ServiceFolder();
  const std::string type = owner_->ServiceType();
  // The administration and the caching tools know the service by folder, slash and name, as in
  // "City/Roads".
  const std::string name = IsRootFolder(folder) ? owner_->ServiceName() : folder + "/" + owner_->ServiceName();
  // First tiles are made only for a cache that this publish laid out. A cache kept from the
  // replaced service, or found without a service, may already hold tiles, and RECREATE_ALL_TILES
  // would make them anew. An empty list of levels also means that nothing is wanted.
  const bool wanted = owner_->BuildInitialCache() && EqualsNoCase(type, "MapServer") && is_cached_ &&
                      !(owner_->ReplacesExistingService() && keep_existing_cache_) && !orphan_cache_exists_ &&
                      caching_info_ && !caching_info_->levels.empty();
  if (!wanted) return S_OK;

  const ScopedMethodLogger scope(kTriggerLog, ScopedMethodLogger::Line{kBeginInitialCache, "Begin build initial cache"},
                                 {kEndInitialCache, "End build initial cache"});
  const ServerAdmin& admin = owner_->Admin();
  ServiceStatus status;
  if (FAILED(admin.GetConfigurationStatus(kCachingToolsService, "GPServer", status)) || !status.started) {
    return Fail(E_FAIL, "Unable to trigger initial caching. Caching tools service isn't running.");
  }
  ServiceConfiguration caching_tools;
  if (FAILED(admin.GetConfiguration(kCachingToolsService, "GPServer", caching_tools))) {
    return Fail(E_UNEXPECTED, "Unable to get caching tools service configuration.");
  }
  // A configured maximum below 1 cannot serve as an instance count: 0 becomes 3, while 5 stays 5.
  const int instances = caching_tools.MaxInstances() < 1 ? kDefaultInstanceCount : caching_tools.MaxInstances();
  // The tool works on the tiled service itself, so that has to be running too, not just the
  // caching tools.
  if (FAILED(admin.GetConfigurationStatus(name, type, status)) || !status.started) {
    return Fail(E_FAIL, "Unable to trigger initial caching. Tiled service isn't started.");
  }

  // The manifest's area wins; when it is empty, the full extent of the map stands in. That extent
  // is set only if this object opened the document, hence the check that follows.
  const Envelope area = caching_info_->extent.IsEmpty() ? default_cache_extent_ : caching_info_->extent;
  if (area.IsEmpty() || !cache_schema_) return Fail(E_UNEXPECTED, "There is no area to cache.");
  if (cache_schema_->tiling.lods.empty()) return Fail(E_UNEXPECTED, "The tiling scheme has no levels.");
  std::vector<std::string> scales;
  for (const int level : caching_info_->levels) {
    // Looks the level up by its number and not by its position, because a scheme need not start at
    // level 0. Levels 2 and 4 with scales 2256.5 and 564.25 become "2256.5;564.25". One unknown
    // level refuses the request before any job is submitted.
    const auto found = std::ranges::find(cache_schema_->tiling.lods, level, &LODInfo::level);
    if (found == cache_schema_->tiling.lods.end()) {
      return Fail(E_FAIL, "The tiling scheme has no level {} to cache.", level);
    }
    scales.push_back(fmt::format("{}", found->scale));
  }

  GPServer tools;
  if (FAILED(GPServer::Open(admin.Connection(), kCachingToolsService, tools))) {
    return Fail(E_FAIL, "Unable to trigger initial caching. Unable to connect to the caching tools service.");
  }
  JsonObject description;
  if (const HRESULT hr = admin.Connection().Rest().Get(tools.RestUrl(), description, {{"f", "json"}}); FAILED(hr)) {
    return Fail(hr,
                "Unable to trigger initial caching. Unable to get the execution type for the caching tools service.");
  }
  // The task takes its inputs by position, so their order must stay: service, scales, instance
  // count, update mode, area. The service reads like "City/Roads:MapServer".
  const std::vector<GPData> inputs{fmt::format("{}:{}", name, type), Join(scales, ";"), instances,
                                   std::string(kRecreateAllTiles), area};
  // "Asynchronous" itself contains "synchronous" when case is ignored, so the first test alone
  // would take it for synchronous; the second one sorts it out. A description without an execution
  // type matches neither word and is submitted as a job.
  if (!ContainsNoCase(description["executionType"].Text(), "Synchronous") ||
      ContainsNoCase(description["executionType"].Text(), "Asynchronous")) {
    std::string job_id;
    RETURN_IF_FAILED(tools.SubmitJob(kManageTilesTask, inputs, job_id));
    kTriggerLog.Detail("Submitted the initial caching job {}.", job_id);
    // The job number is only logged. Nothing here follows the job, so S_OK means that it was
    // accepted and not that the tiles exist.
    return S_OK;
  }
  GPResult result;
  return tools.Execute(kManageTilesTask, inputs, result);
}

}  // namespace zandrel
