/*
 * Gathers what a tile job has to know about its service before it can be planned.
 * `ResolveServiceContext` drives the steps of `ServiceCache` in their required order and, between
 * them, edits a copy of the service's JSON into the document that the workers receive. Along the
 * way it fills the context with the choice of worker service, the local cache flag and the cache's
 * configuration and extent. The first step to fail ends the work.
 */
#include "caching/tiles/preparation/service_context.h"

#include "caching/tiles/preparation/worker_input.h"
#include "caching/tiles/worker_document.h"
#include "platform/com/error_info.h"
#include "platform/framework/settings/environment.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

constexpr size_t kMaxVariableLength = 260;

// Logs a line, and makes it the description of E_FAIL.
HRESULT LogAndFail(std::string_view text) {
  kMasterLog.Error("{}", text);
  return Fail(E_FAIL, "{}", text);
}

HRESULT ChooseWorkerService(TileJobContext& context) {
  const std::optional<std::string> provider = context.service_json["properties"]["provider"].AsString();
  if (!provider) return LogAndFail("Failed ot find tag `provider` from service properties json");

  // The provider "Tiles" settles the choice by itself. For any other, `UsesCachingTools` decides
  // from the provider and the mode of the server.
  const bool is_tile_service = EqualsNoCase(*provider, "Tiles");
  if (is_tile_service) kMasterLog.Detail("We have detected Tiles in provider");
  if (context.service.IsTarrowind())
    kMasterLog.Detail("This is running in tarrowind, hence we will use caching tools.");
  context.use_caching_tools = is_tile_service || UsesCachingTools(*provider, context.service.IsTarrowind());
  return S_OK;
}

// A map's path may begin with a variable of this process, "${name}/", which the workers need not have.
HRESULT ExpandFilePath(JsonObject properties) {
  // For example, with DATA set to "/srv", "${DATA}/maps/a.msd" has its "}/" at index 6. The name
  // is the 4 characters from index 2, and the text from index 7 on, "/maps/a.msd", is appended,
  // which gives "/srv/maps/a.msd".
  std::optional<std::string> path;
  if (FAILED(properties.Read("filePath", path))) {
    return LogAndFail("Failed to fine filePath property in service properties json.");
  }
  if (!path || !path->starts_with("${")) return S_OK;

  const size_t end = path->find("}/");
  const std::optional<std::string> value =
      end == std::string::npos ? std::nullopt : GetEnvironmentVariable(path->substr(2, end - 2));
  // A variable that is not closed by "}/" ends here too, just as an unset one does. The longest
  // value accepted has 259 characters.
  if (!value || CountCharacters(*value) >= kMaxVariableLength) {
    return LogAndFail("Not finding Tvxserver variable, or larger than max_path");
  }
  properties.Set("filePath", *value + path->substr(end + 1));
  return S_OK;
}

void NameCacheFolderForWorkers(TileJobContext& context) {
  // A map service's folder is one name, such as "City_Roads". An image service's is passed in two
  // parts, "City" and "Ortho_ImageServer", of which the first may be empty.
  if (context.IsMapService()) {
    context.service_json.Set(WorkerDocument::kServiceName, context.service.FolderName());
  } else {
    context.service_json.Set(WorkerDocument::kServiceName, context.service.ImageServiceName());
    context.service_json.Set(WorkerDocument::kImageServiceFolder, context.service.ImageServiceFolder());
  }
}

HRESULT ReadUseLocalCacheDir(TileJobContext& context) {
  const std::optional<bool> value = context.service_json["properties"]["useLocalCacheDir"].AsBool();
  // In Tarrowind the property may be missing and then counts as false. Elsewhere its absence is an
  // error.
  if (!value && !context.service.IsTarrowind()) return LogAndFail("Failed to find `useLocalCacheDir` property");
  context.use_local_cache_dir = value.value_or(false);
  return S_OK;
}

HRESULT ReadCache(TileJobContext& context) {
  const FileSystemPath& folder = context.service.CacheFolder();
  const FileSystemPath configuration = folder / CacheUtils::kConfigurationFile;
  const FileSystemPath extent = folder / CacheUtils::kExtentFile;
  // Both files must be there, as the configuration and the extent are read from separate ones.
  if (!configuration.Exists() || !extent.Exists()) {
    return Fail(E_FAIL, "The service '{}' has no cache. Create the cache first.", context.request.service);
  }
  RETURN_IF_FAILED(CacheUtils::ReadCacheConfiguration(configuration, context.cache));
  return CacheUtils::ReadCacheExtent(extent, context.cache.extent);
}

}  // namespace

HRESULT ResolveServiceContext(TileJobContext& context) {
  ServiceCache& service = context.service;
  RETURN_IF_FAILED(service.ReadConfiguration());
  RETURN_IF_FAILED(service.LocateCache());

  // A copy, so that the edits below do not alter `service.Configuration()`.
  context.service_json = service.Configuration().Json().Clone();
  // Changes made through `properties` are meant to reach `service_json`; `ExpandFilePath` takes it
  // by value and relies on that as well.
  JsonObject properties = context.service_json["properties"].Members();
  properties.Remove("outputStore");
  RETURN_IF_FAILED(ChooseWorkerService(context));
  if (context.IsMapService()) RETURN_IF_FAILED(ExpandFilePath(properties));
  NameCacheFolderForWorkers(context);
  RETURN_IF_FAILED(ReadUseLocalCacheDir(context));

  // The cache folder is known only after the description, and a cloud cache has its files there
  // only after the download. `ReadCache` therefore comes last.
  RETURN_IF_FAILED(service.ReadDescription());
  RETURN_IF_FAILED(service.DownloadSchema());
  if (const HRESULT hr = ReadCache(context); FAILED(hr)) {
    kMasterLog.Error("Failed to parse TileCacheInfo, TileImageInfo, CacheStorageInfo or FullExtent.");
    return hr;
  }

  if (service.IsTarrowind()) return AddTarrowindFlagsForWorker(context);
  // For a cloud cache this is the folder of the local copy.
  context.service_json.Set(WorkerDocument::kLocalStagedSchemaPath, service.ServiceFolder().Text());
  return S_OK;
}

}  // namespace zandrel
