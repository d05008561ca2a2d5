/*
 * Empties cache levels by removing their folders, one after another, in the calling process.
 * `PerformSimpleDelete` picks one routine for the whole run, for a store or for a disk, and
 * gathers the descriptions of the levels that failed into a single error at the end. Both routines
 * reset the level's status only once its folder is out of the way, and a failed reset does not
 * fail the level.
 */
#include "caching/tiles/completion/level_deletion.h"

#include "module/hosting/status_updates.h"
#include "platform/com/error_info.h"
#include "platform/tiles/storage/cache_layout.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog{"GPServerCachingManageMapCacheTiles::PerformSimpleDelete", kMasterCodes};

HRESULT ResetLevelStatus(TileJobContext& context, const LODInfo& level) {
  return ZandrelHelper::UpdateCacheStatusWithRetry(context.status_tables,
                                                   CacheUtils::CacheLevelUpdate::Reset(level.scale));
}

HRESULT DeleteCloudLevel(TileJobContext& context, const LODInfo& level) {
  if (FAILED(context.service.Cloud().DeleteDirectory(LevelFolderInCache(level.level)))) {
    return Fail(E_FAIL, "Failed to delete level: {}.", level.level);
  }
  // The folder is already gone from the store here, so a failed reset is only logged and the level
  // still counts as deleted.
  if (FAILED(ResetLevelStatus(context, level))) {
    kLog.Error("{}", MessageText(Message::kCannotUpdateLevelStatus, level.scale));
  }
  return S_OK;
}

// The folder is renamed first, so that the level is gone at once however long the deletion takes.
HRESULT DeleteLocalLevel(TileJobContext& context, const LODInfo& level) {
  const FileSystemPath folder = CacheUtils::GetLevelFolder(context.service.CacheFolder(), level.level);
  const FileSystemPath doomed = folder.Text() + "§§§ren";
  if (FAILED(folder.MoveTo(doomed))) {
    return Fail(E_FAIL, "Failed to rename {} to {}. Hence failed to delete this level.", level.level, doomed.Text());
  }
  IgnoreFailure(doomed.DeleteTree());
  IgnoreFailure(ResetLevelStatus(context, level));
  // The level keeps an empty folder under its old name, which the rename above has freed.
  IgnoreFailure(folder.CreateDirectory());
  return S_OK;
}

}  // namespace

HRESULT PerformSimpleDelete(TileJobContext& context) {
  const auto delete_level = context.service.IsCloudStore() ? DeleteCloudLevel : DeleteLocalLevel;
  std::string errors;
  for (const LODInfo& level : context.levels) {
    if (!context.service.HasLevelFolder(level.level)) continue;
    // The line break keeps `errors` from being empty even when a failure has no description, so
    // that the run cannot end as a success.
    if (FAILED(delete_level(context, level))) errors += GetErrorDescription() + '\n';
  }
  if (errors.empty()) return S_OK;
  kMasterLog.Error("{}", errors);
  return Fail(E_FAIL, "{}", Trim(errors));
}

}  // namespace zandrel
