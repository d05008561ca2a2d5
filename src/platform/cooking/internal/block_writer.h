#pragma once

#include <optional>
#include <vector>

#include "platform/cooking/internal/block_queue.h"
#include "platform/cooking/internal/block_source.h"
#include "platform/cooking/remote_mirror.h"
#include "platform/tiles/images/tile_codec.h"
#include "platform/tiles/storage/tile_batch.h"

namespace zandrel {

// Takes blocks from drawing to storage, or deletes them, for one call of one cooker.
class BlockWriter {
 public:
  struct Job {
    const CacheInfo& cache;
    BlockSource& source;
    RemoteMirror* mirror;         // Null for a local cache.
    FileSystemPath layer_folder;  // Holds the level folders.
    int layer_id;
    CookMode mode;
    TileEncoding encoding;
    ITrackCancel* cancel;
  };
  // Added to as the work goes on.
  struct Outcome {
    int64_t& tile_count;
    TileTotals& change;
    std::vector<CookingError>& errors;
  };

  BlockWriter(Job job, Outcome outcome) : job_(std::move(job)), outcome_(outcome), encoder_(job_.encoding) {}

  HRESULT Process(const TileBlock& block);
  // Stores the tiles that are still held back.
  HRESULT Flush() { return batch_ ? batch_->Flush() : S_OK; }

 private:
  HRESULT EnterLevel(int level);
  HRESULT Delete(const TileBlock& block);
  HRESULT ChooseTiles(const TileBlock& block, std::vector<Tile>& tiles) const;
  HRESULT Draw(const TileRange& range);

  Job job_;
  Outcome outcome_;
  TileEncoder encoder_;
  PixelBlock pixels_;

  const LODInfo* lod_ = nullptr;
  FileSystemPath level_folder_;
  std::optional<TileBatch> batch_;
};

}  // namespace zandrel
