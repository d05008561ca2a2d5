#pragma once

#include <optional>

#include "datastores/auto_cache_job_info.h"
#include "platform/cooking/vector_tile_cooker.h"
#include "platform/framework/diagnostics/server_msg_mgr.h"
#include "platform/tiles/storage/working_folders.h"

namespace zandrel {

struct VectorRebuildInputs {
  std::string name;
  std::string folder;
  // One that is missing is taken from the cache's root.json.
  std::optional<double> min_scale;
  std::optional<double> max_scale;
  bool indexed = true;
  FileSystemPath scratch;
};

// One rebuild of a vector tile service's cache. The first is cooked in place. A later one is cooked beside the live
// cache, which is served until the new one is whole; the service is stopped only for the swap.
class VectorCacheRebuild {
 public:
  VectorCacheRebuild(const ServerAdmin& admin, const VectorRebuildInputs& inputs, ServerMsgMgr reporter)
      : admin_(admin), inputs_(inputs), reporter_(std::move(reporter)) {}

  HRESULT ManageVectorCache(const ServerLogger& log);

 private:
  using StepFunction = HRESULT (VectorCacheRebuild::*)(const ServerLogger&);
  HRESULT Run(std::string_view name, StepFunction step, const ServerLogger& caller);
  HRESULT PutIntoService(const ServerLogger& log);

  HRESULT GetServiceConfig(const ServerLogger& log);
  HRESULT GetPropsFromServiceConfig(const ServerLogger& log);
  HRESULT ComputeFullCachePath(const ServerLogger& log);
  HRESULT CreateJobLogFile(const ServerLogger& log);
  HRESULT CheckIfFirstTimeCooking(const ServerLogger& log);
  HRESULT CreateTempCachePath(const ServerLogger& log);
  HRESULT DeserializeRootJson(const ServerLogger& log);
  HRESULT ReadTileCacheInfo(const ServerLogger& log);
  HRESULT UpdateOptionalParams(const ServerLogger& log);
  HRESULT InvokeCooker(const ServerLogger& log);
  HRESULT DeleteRootJson(const ServerLogger& log);
  HRESULT RenameTempCachePathToTruePath(const ServerLogger& log);
  HRESULT UpdateRootJson(const ServerLogger& log);

  std::string FullName() const;
  FileSystemPath RootJsonPath() const;

  const ServerAdmin& admin_;
  const VectorRebuildInputs& inputs_;
  ServerMsgMgr reporter_;

  ServiceConfiguration configuration_;
  FileSystemPath cache_directory_;
  FileSystemPath cache_path_;
  std::optional<AutoCacheJobInfo> job_log_;
  CacheUtils::AutoDeleteFolder temp_cache_;
  bool first_time_ = true;
  JsonObject root_json_;
  VectorCookRequest request_;
  VectorCookResult cooked_;
};

}  // namespace zandrel
