#include "caching/wholecache/conversion/convert_storage_format.h"

#include "caching/jobs/master/level_selection.h"
#include "caching/jobs/master/parameters.h"
#include "caching/jobs/service/service_cache.h"
#include "caching/wholecache/conversion/conversion_pass.h"
#include "caching/wholecache/hosting_server.h"
#include "module/hosting/server_objects.h"
#include "module/hosting/system_services.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/parameter_values.h"
#include "platform/tiles/scheme/estimates.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"

namespace zandrel {
namespace {

constexpr ParameterPosition kServerName{0, "server_name"};
constexpr ParameterPosition kThreadCount{1, "thread_count"};
constexpr ParameterPosition kOutServerName{2, "out_server_name"};

constexpr ServerLogger kLog("GPConvertCacheStorageFormat::Execute");

// A newly chosen service must be cached. The thread count follows the server until the user sets it.
HRESULT ValidateService(IArray& values, IGPMessages& messages) {
  if (!HasValue(values, kServerName)) return S_OK;
  const ServiceName name = ServiceName::Parse(GetTextValue(values, kServerName));
  ServerAdmin admin;
  RETURN_IF_FAILED(ConnectToHostingServer(nullptr, admin));
  RemoteService service;
  RETURN_IF_FAILED(ZandrelHelper::GetServerObject(admin.Connection(), name.name, name.type, service));
  if (!GetAltered(values, kServerName)) return S_OK;

  if (!service.IsCached()) {
    SetBadParameter(messages, kServerName, Message::kServiceNotCached);
    return E_FAIL;
  }
  if (GetAltered(values, kThreadCount)) return S_OK;
  int instances = 0;
  RETURN_IF_FAILED(ZandrelHelper::GetCachingToolsStatistics(admin.Connection(), instances));
  SetValue(values, kThreadCount, instances);
  PutAltered(values, kServerName, false);
  return S_OK;
}

HRESULT ReadSource(const ServiceCache& service, ConversionSource& source) {
  source.cache_folder = service.CacheFolder();
  RETURN_IF_FAILED(
      CacheUtils::ReadCacheConfiguration(source.cache_folder / CacheUtils::kConfigurationFile, source.cache));
  source.cache.extent = service.Service().FullExtent();
  source.levels = LevelsWithFolder(source.cache.tiling.lods, source.cache_folder);
  return S_OK;
}

// Compact caches become exploded, and exploded ones compact.
CacheStorageInfo ConvertedStorage(const CacheStorageInfo& storage) {
  return storage.IsCompact() ? CacheStorageInfo{StorageFormat::kExploded, 0}
                             : CacheStorageInfo{StorageFormat::kCompactV2, kDefaultBundleSize};
}

// Until the switch, tiles in the new format are no part of the cache: a conversion that ended early left them, or this
// one wrote them before it failed. Kept, they would come back with the next conversion, even where the cache's own
// tiles were deleted in between.
HRESULT RemoveUnswitchedTiles(const ConversionSource& source) {
  CacheInfo converted = source.cache;
  converted.storage = ConvertedStorage(source.cache.storage);
  for (const LODInfo& level : source.levels) {
    const TileStore store(CacheUtils::GetLevelFolder(source.cache_folder, level.level), converted);
    RETURN_IF_FAILED(store.Delete(TileRange::All()));
  }
  return S_OK;
}

HRESULT SwitchFormat(const ServiceCache& service, CacheInfo cache) {
  cache.storage = ConvertedStorage(cache.storage);
  RETURN_IF_FAILED(CacheUtils::WriteCacheInfo(service.CacheFolder() / CacheUtils::kConfigurationFile, cache));
  return RestartService(service.Admin(), service.Name().name, service.Name().type);
}

HRESULT ConvertTiles(const ServiceCache& service, const ConversionSource& source, int thread_count,
                     ITrackCancel* cancel, IGPMessages& messages) {
  using enum ConversionPass::Task;
  GPServer workers;
  RETURN_IF_FAILED(service.OpenWorkerService(workers));
  int concurrency = 0;
  RETURN_IF_FAILED(ResolveConcurrency(service.Server(), thread_count, concurrency));
  int64_t tiles = 0;
  RETURN_IF_FAILED(
      CacheUtils::EstimateJobTiles(source.cache.tiling, source.cache.extent, {}, ScalesOf(source.levels), tiles));
  ProgressLines progress(messages, tiles);
  const JobLoop::Setting setting{service.Server(), workers, progress, messages, cancel};

  RETURN_IF_FAILED(RemoveUnswitchedTiles(source));
  ConversionPass writing(setting, thread_count, concurrency, source, kWriteNewFormat);
  RETURN_IF_FAILED(writing.Run());
  if (writing.UnfinishedUnits() > 0) {
    // Every job has ended, so what they wrote can go now. Should that fail, the next conversion removes it.
    IgnoreFailure(RemoveUnswitchedTiles(source));
    return Fail(E_FAIL, "The cache keeps its storage format, because {} of its blocks could not be converted.",
                writing.UnfinishedUnits());
  }
  RETURN_IF_FAILED(SwitchFormat(service, source.cache));
  progress.Restart();
  return ConversionPass(setting, thread_count, concurrency, source, kRemoveOldFormat).Run();
}

HRESULT ConvertCache(IArray& values, ITrackCancel* cancel, IGPMessages& messages) {
  const std::optional<int> thread_count = GetLongValue(values, kThreadCount);
  if (!thread_count || !HasValue(values, kServerName)) {
    return Fail(E_FAIL, "The service and the number of instances are required.");
  }
  ServiceCache service(GetTextValue(values, kServerName), kLog, messages);
  RETURN_IF_FAILED(service.ResolveOnDisk());
  RETURN_IF_FAILED(service.RefuseCacheInStore());
  ConversionSource source;
  RETURN_IF_FAILED(ReadSource(service, source));
  if (source.levels.empty()) return SwitchFormat(service, source.cache);
  return ConvertTiles(service, source, *thread_count, cancel, messages);
}

}  // namespace

std::vector<ParameterDeclaration> GPConvertCacheStorageFormat::Parameters() const {
  return {
      {.at = kServerName, .display_name = StringId::kHost, .display_order = 0},
      CachingParameter::ThreadCount(kThreadCount, kOptionalInput, 1),
      {.at = kOutServerName, .display_name = StringId::kOutputHost, .use = kDerivedOutput},
  };
}

HRESULT GPConvertCacheStorageFormat::Validate(IArray& values, IGPEnvironmentManager& env,
                                              ComPtr<IGPMessages>& messages) {
  RETURN_IF_FAILED(ValidateService(values, *InternalValidate(values, env)));
  messages = InternalValidate(values, env);
  UpdateOutputAsInputValue(values, kServerName, kOutServerName);
  return S_OK;
}

HRESULT GPConvertCacheStorageFormat::Run(IArray& values, ITrackCancel* cancel, IGPEnvironmentManager&,
                                         IGPMessages& messages) {
  return ConvertCache(values, cancel, messages);
}

}  // namespace zandrel
