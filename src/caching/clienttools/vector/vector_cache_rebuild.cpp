#include "caching/clienttools/vector/vector_cache_rebuild.h"

#include "caching/clienttools/vector/rebuild_log.h"
#include "module/hosting/auto_restart_service.h"
#include "module/scopes/file_backup.h"
#include "platform/framework/clock.h"
#include "platform/framework/files/file.h"
#include "platform/geometry/geometry_json.h"
#include "platform/tiles/scheme/cache_info_json.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/vector_cache_folder.h"
#include "portal/names.h"
#include "portal/publishing/json_files.h"

namespace zandrel {
namespace {

using ServiceType::kVectorTileServer;

constexpr char kJobLogFile[] = "jobInfoLog";
constexpr int kDeleteRetries = 60;
constexpr Duration kDeleteRetryWait = std::chrono::seconds(1);

HRESULT ReadScale(const JsonObject& root, std::string_view name, std::optional<double> given, double& scale) {
  if (!given) given = root[name].AsDouble();
  if (!given) return Fail(E_FAIL, "Failed reading root.json/{}.", name);
  scale = *given;
  return S_OK;
}

constexpr std::string_view kCookingJobUnderway = "Cooking job already submitted or in progress.";

// Held for as long as the result lives. Where the folder cannot be locked, the caller goes on without.
File LockFolder(const FileSystemPath& path) {
  File folder;
  if (SUCCEEDED(folder.Open(path, File::Mode::kRead))) IgnoreFailure(folder.Lock(File::LockKind::kExclusive));
  return folder;
}

}  // namespace

HRESULT VectorCacheRebuild::ManageVectorCache(const ServerLogger& log) {
  using Self = VectorCacheRebuild;
  RETURN_IF_FAILED(Run("GetServiceConfig", &Self::GetServiceConfig, log));
  RETURN_IF_FAILED(Run("GetPropsFromServiceConfig", &Self::GetPropsFromServiceConfig, log));
  RETURN_IF_FAILED(Run("ComputeFullCachePath", &Self::ComputeFullCachePath, log));
  RETURN_IF_FAILED(Run("CreateJobLogFile", &Self::CreateJobLogFile, log));
  RETURN_IF_FAILED(Run("CheckIfFirstTimeCooking", &Self::CheckIfFirstTimeCooking, log));
  if (!first_time_) RETURN_IF_FAILED(Run("CreateTempCachePath", &Self::CreateTempCachePath, log));
  RETURN_IF_FAILED(Run("DeserializeRootJson", &Self::DeserializeRootJson, log));
  RETURN_IF_FAILED(Run("ReadTileCacheInfo", &Self::ReadTileCacheInfo, log));
  RETURN_IF_FAILED(Run("UpdateOptionalParams", &Self::UpdateOptionalParams, log));
  RETURN_IF_FAILED(Run("InvokeCooker", &Self::InvokeCooker, log));
  return PutIntoService(log);
}

HRESULT VectorCacheRebuild::PutIntoService(const ServerLogger& log) {
  using Self = VectorCacheRebuild;
  // A run that is no job of the server leaves no job log, so two of them may get this far together.
  const File lock = LockFolder(cache_path_.Parent());
  const AutoRestartService restart(admin_, configuration_);
  if (const HRESULT hr = admin_.StopConfiguration(configuration_.Name(), configuration_.Type()); FAILED(hr)) {
    log.Error("StopConfiguration failed.");
    return hr;
  }
  FileBackup backup;
  if (backup.Backup(RootJsonPath(), inputs_.scratch)) RETURN_IF_FAILED(DeleteRootJson(log));
  if (!first_time_) RETURN_IF_FAILED(Run("RenameTempCachePathToTruePath", &Self::RenameTempCachePathToTruePath, log));
  RETURN_IF_FAILED(Run("UpdateRootJson", &Self::UpdateRootJson, log));
  backup.Commit();
  IgnoreFailure(admin_.ClearRestCache());
  return S_OK;
}

HRESULT VectorCacheRebuild::Run(std::string_view name, StepFunction step, const ServerLogger& caller) {
  const HRESULT hr = rebuild_log::Step(name, [&](const ServerLogger& log) { return (this->*step)(log); });
  if (FAILED(hr)) caller.Error("{} failed.", name);
  return hr;
}

std::string VectorCacheRebuild::FullName() const { return PortalUtils::JoinPath(inputs_.folder, inputs_.name); }

FileSystemPath VectorCacheRebuild::RootJsonPath() const { return cache_path_ / CacheUtils::kRootFile; }

HRESULT VectorCacheRebuild::GetServiceConfig(const ServerLogger&) {
  bool exists = false;
  RETURN_IF_FAILED(admin_.ServiceExists(FullName(), kVectorTileServer, exists));
  if (exists) return admin_.GetConfiguration(FullName(), kVectorTileServer, configuration_);
  reporter_.AddError(Message::kServiceNotFound, FullName());
  return Fail(E_FAIL, "Service not found.");
}

HRESULT VectorCacheRebuild::GetPropsFromServiceConfig(const ServerLogger&) {
  const JsonObject properties = configuration_.Properties();
  if (!properties["filePath"].IsString()) {
    return Fail(E_FAIL, "Vector tile service configuration doesn't have a filePath property.");
  }
  request_.input_map_path = properties["filePath"].Text();
  if (!request_.input_map_path.IsFile()) return Fail(E_FAIL, "Msd file not found: {}.", request_.input_map_path.Text());

  if (!properties["cacheDir"].IsString()) {
    return Fail(E_FAIL, "Vector tile service configuration doesn't have a cacheDir property.");
  }
  cache_directory_ = properties["cacheDir"].Text();
  return cache_directory_.IsDirectory() ? S_OK
                                        : Fail(E_FAIL, "CacheDir folder not found: {}.", cache_directory_.Text());
}

HRESULT VectorCacheRebuild::ComputeFullCachePath(const ServerLogger& log) {
  FileSystemPath service_folder;
  RETURN_IF_FAILED(GetVectorServiceFolder(cache_directory_, FullName(), service_folder));
  request_.staging_location = cache_path_ = service_folder / kLiveVectorCacheFolder;
  log.Detail("Computed cache path: {}", cache_path_.Text());
  return cache_path_.IsDirectory() ? S_OK : Fail(E_FAIL, "Cache folder for service not found.");
}

HRESULT VectorCacheRebuild::CreateJobLogFile(const ServerLogger& log) {
  RETURN_IF_FAILED(job_log_.emplace(cache_path_ / kJobLogFile, "System/CachingControllers").SelfConnectAsAdmin());

  // Without the lock, two jobs that start together would both find that none is under way.
  const File lock = LockFolder(cache_path_.Parent());
  bool underway = false;
  if (FAILED(job_log_->IsGpJobUnderway(underway))) log.Warning("Error checking the job log file in the cache folder.");
  if (underway) {
    reporter_.AddError(Message::kJobUnderway, kCookingJobUnderway);
    log.Log(LogLevel::kWarning, rebuild_log::kError,
            "A cooking job was submitted, when another was already in progress or submitted.");
    return Fail(E_FAIL, "{}", MessageText(Message::kJobUnderway, kCookingJobUnderway));
  }
  if (FAILED(job_log_->CreateGpJobLogFile())) log.Warning("Failed to create job log file.");
  ClearErrorInfo();
  return S_OK;
}

HRESULT VectorCacheRebuild::CheckIfFirstTimeCooking(const ServerLogger& log) {
  first_time_ = !(cache_path_ / CacheUtils::kTileFolder).IsDirectory();
  log.Detail("Is this the first time cooking? is {}", first_time_);
  return S_OK;
}

HRESULT VectorCacheRebuild::CreateTempCachePath(const ServerLogger& log) {
  const FileSystemPath folder = cache_path_.Parent() / PortalUtils::MakeUniqueName();
  log.Detail("Path to temp cache folder to cook: {}", folder.Text());
  if (FAILED(folder.CreateDirectory())) {
    log.Error("Error creating temp cache folder: {}", folder.Text());
    return E_FAIL;
  }
  temp_cache_.Reset(folder);
  request_.staging_location = folder;
  return S_OK;
}

HRESULT VectorCacheRebuild::DeserializeRootJson(const ServerLogger& log) {
  if (!RootJsonPath().IsFile()) return Fail(E_FAIL, "Root.json file not found under the cache folder for service.");
  log.Detail("Found root.json in cache folder: {}", RootJsonPath().Text());
  return PortalUtils::JsonFromFile(RootJsonPath(), root_json_);
}

HRESULT VectorCacheRebuild::ReadTileCacheInfo(const ServerLogger&) {
  const std::optional<JsonObject> tile_info = root_json_["tileInfo"].AsObject();
  if (!tile_info) return Fail(E_FAIL, "Root.json doesn't have a tileInfo property.");
  return FAILED(FromJson(*tile_info, request_.tiling)) ? Fail(E_FAIL, "Failed deserializing root.json/tileInfo.")
                                                       : S_OK;
}

HRESULT VectorCacheRebuild::UpdateOptionalParams(const ServerLogger&) {
  RETURN_IF_FAILED(ReadScale(root_json_, "minScale", inputs_.min_scale, request_.minimum_cached_scale));
  return ReadScale(root_json_, "maxScale", inputs_.max_scale, request_.maximum_cached_scale);
}

HRESULT VectorCacheRebuild::InvokeCooker(const ServerLogger& log) {
  request_.indexed = inputs_.indexed;
  if (const HRESULT hr = CookVectorTiles(request_, reporter_.Messages(), reporter_.CancelTracker(), cooked_);
      FAILED(hr)) {
    log.Error("Vector tile cooker failed cooking the tiles.");
    return hr;
  }
  log.Detail("CookTiles finished. Reading outputs.");
  return S_OK;
}

HRESULT VectorCacheRebuild::DeleteRootJson(const ServerLogger& log) {
  for (int attempt = 1; FAILED(RootJsonPath().Delete()); ++attempt) {
    if (attempt > kDeleteRetries) {
      log.Error("Failed to delete root.json: {}.", RootJsonPath().Text());
      return reporter_.ReportError(E_FAIL, log, Message::kCannotRemoveCache, RootJsonPath().Text());
    }
    log.Detail("Failed to delete root.json on attempt {}.", attempt);
    Sleep(kDeleteRetryWait);
  }
  return S_OK;
}

HRESULT VectorCacheRebuild::RenameTempCachePathToTruePath(const ServerLogger& log) {
  const FileSystemPath& new_cache = request_.staging_location;
  const FileSystemPath holding = cache_path_.Parent() / ("tmp1" + FormatUtc(UtcNow(), "%Y%m%d%H%M%S"));
  // The mark of this job moves to the new cache, so that the next rebuild stays out until this one has ended.
  if ((cache_path_ / kJobLogFile).IsFile()) IgnoreFailure((cache_path_ / kJobLogFile).CopyTo(new_cache / kJobLogFile));

  log.Detail("Copy folder {} to {}", cache_path_.Text(), holding.Text());
  if (FAILED(cache_path_.MoveTo(holding))) {
    log.Error("Rename original cache folder to temp name failed.");
    return reporter_.ReportError(E_FAIL, log, Message::kCannotRemoveCache, cache_path_.Text());
  }
  log.Detail("Copy folder {} to {}", new_cache.Text(), cache_path_.Text());
  if (FAILED(new_cache.MoveTo(cache_path_))) {
    IgnoreFailure(holding.MoveTo(cache_path_));
    log.Error("Rename cache folder to original name failed. Will restore original cache.");
    return reporter_.ReportError(E_FAIL, log, Message::kCannotRemoveCache, new_cache.Text());
  }
  log.Detail("Deleting folder {}", holding.Text());
  if (FAILED(holding.DeleteTree())) {
    log.Warning("DeleteDirectory (old cache) failed ({}). Folder is safe to delete manually.", holding.Text());
  }
  return S_OK;
}

HRESULT VectorCacheRebuild::UpdateRootJson(const ServerLogger& log) {
  const auto rewrite = [&](std::string_view name, JsonValue value) {
    root_json_.Remove(name);
    root_json_.Set(name, std::move(value));
  };
  if (!cooked_.initial_extent.IsEmpty()) rewrite("initialExtent", ToJson(cooked_.initial_extent));
  if (!cooked_.full_extent.IsEmpty()) rewrite("fullExtent", ToJson(cooked_.full_extent));
  if (inputs_.min_scale) rewrite("minScale", *inputs_.min_scale);
  if (inputs_.max_scale) rewrite("maxScale", *inputs_.max_scale);
  rewrite("minLOD", cooked_.min_lod);
  rewrite("maxLOD", cooked_.max_lod);

  const HRESULT hr = PortalUtils::JsonToFile(root_json_, RootJsonPath());
  if (FAILED(hr)) log.Error("Failed to save root.json. {}", RootJsonPath().Text());
  return hr;
}

}  // namespace zandrel
