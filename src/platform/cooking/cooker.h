#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cooking/cook_request.h"
#include "platform/cooking/cooking_run.h"
#include "platform/cooking/core_lender.h"
#include "platform/cooking/remote_store.h"
#include "platform/framework/diagnostics/track_cancel.h"
#include "platform/tiles/scheme/cache_info.h"
#include "platform/tiles/storage/tile.h"

namespace zandrel {

class BlockQueue;
class BlockSource;
struct BlockJob;
class BlockWriter;
class RemoteMirror;

// Draws tiles in blocks and stores them in a cache. `MapCooker` and `ImageCooker` say what is drawn. A cooker is called
// from one thread; cookers in other threads and processes may write to the same cache at once.
class Cooker {
 public:
  Cooker(const Cooker&) = delete;
  Cooker& operator=(const Cooker&) = delete;
  virtual ~Cooker();

  // Call before `Init`, whose target is then a folder of the store. The configuration is read from `schema_path`, a
  // local stand-in for the target, or else from the store. Tiles are cooked into `LocalFolder()`, on top of what the
  // store has of their bundles, for the caller to upload.
  void SetCloudStore(std::shared_ptr<RemoteStore> store, FileSystemPath schema_path);
  // Empty unless the cache is in a cloud store. It stands for the cache folder and holds only "_alllayers". Once `Init`
  // has succeeded, the caller deletes it.
  const FileSystemPath& LocalFolder() const { return local_folder_; }

  // The cache's configuration as `Init` found it, with no levels when there is none yet.
  const CacheInfo& Cache() const { return cache_; }
  // These two describe a new cache, for `Cook`. The text is "PNG24", or "JPEG 75" with a quality.
  void SetTiling(TileCacheInfo tiling) { cache_.tiling = std::move(tiling); }
  HRESULT SetImageFormat(std::string_view text);
  void SetAntialiasing(bool antialiasing) { cache_.image.antialiasing = antialiasing; }

  void ShareWork(std::shared_ptr<CookingRun> run) { run_ = std::move(run); }
  // Blocks are then drawn on the calling thread and on one more for each core that the lender has free, asked again
  // as the work goes on. The cache comes out as one thread would have made it. Not when tiles are deleted, nor with a
  // tile limit.
  void LendCores(std::shared_ptr<CoreLender> lender) { cores_ = std::move(lender); }
  // Once this cooker has done so many tiles, over all its calls, it stops with S_OK and a stop position. 0: no limit.
  void SetTileLimit(int64_t tiles) { tile_limit_ = tiles; }
  // The next call goes on from where another cooker, with the same limit and request, stopped.
  void ResumeAt(CookPosition position) { resume_position_ = position; }
  CookPosition StopPosition() const { return stop_position_; }

  // Creates the cache: writes its configuration and cooks every level over the data's extent. Tiles that were stored
  // under another tiling scheme or format are deleted first. `layer` is as in `CookRequest`.
  HRESULT Cook(std::string_view layer, ITrackCancel* cancel);
  // Creates or deletes tiles of an existing cache. E_ABORT on a cancel. A block that cannot be drawn ends the call and
  // is not stored; what was finished before a cancel or a failure is kept.
  HRESULT Update(const CookRequest& request, ITrackCancel* cancel);
  // Deletes from the cloud store the files that have lost their last tile.
  HRESULT Finish();

  // The rest is about the last `Cook` or `Update`.
  int64_t TileCount() const { return tile_count_; }  // Tiles written or deleted.
  // By how much the cache grew, which is what its status tables add up: a tile that is replaced counts for none.
  const TileTotals& Change() const { return change_; }
  // Why it failed. A cancel is not among them.
  const std::vector<CookingError>& Errors() const { return errors_; }

 protected:
  Cooker();

  // The cache folder is `subfolder` of `target`, or `target` itself when that is empty.
  HRESULT Open(std::string_view target, std::string_view subfolder, std::unique_ptr<BlockSource> source);

 private:
  HRESULT OpenInCloud(std::string_view target, std::string_view subfolder);
  HRESULT CreateCache(std::string_view layer);
  HRESULT FindArea(const Geometry& requested, Geometry& area) const;
  HRESULT CookBlocks(const CookRequest& request, ITrackCancel* cancel);
  bool DrawsOnLentCores(CookMode mode) const;
  HRESULT Drain(BlockQueue& queue, const BlockJob& job, ITrackCancel* cancel);
  void ForgetLastCall();
  HRESULT NoteFailure(HRESULT hr);

  std::unique_ptr<BlockSource> source_;
  FileSystemPath folder_;
  CacheInfo cache_;

  std::shared_ptr<RemoteStore> cloud_store_;
  FileSystemPath schema_path_;
  FileSystemPath local_folder_;
  std::unique_ptr<RemoteMirror> mirror_;

  std::shared_ptr<CookingRun> run_;
  std::shared_ptr<CoreLender> cores_;
  int64_t tile_limit_ = 0;
  int64_t tiles_in_all_calls_ = 0;
  CookPosition resume_position_;
  CookPosition stop_position_;

  int64_t tile_count_ = 0;
  TileTotals change_;
  std::vector<CookingError> errors_;
};

}  // namespace zandrel
