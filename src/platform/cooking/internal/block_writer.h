#pragma once

#include <optional>
#include <vector>

#include "platform/com/error_info.h"
#include "platform/cooking/internal/block_queue.h"
#include "platform/cooking/internal/block_source.h"
#include "platform/cooking/remote_mirror.h"
#include "platform/tiles/images/tile_codec.h"
#include "platform/tiles/storage/tile_batch.h"

namespace zandrel {

// What one call of one cooker does with its blocks.
struct BlockJob {
  const CacheInfo& cache;
  RemoteMirror* mirror;         // Null for a local cache.
  FileSystemPath layer_folder;  // Holds the level folders.
  int layer_id;
  CookMode mode;
  TileEncoding encoding;
  ITrackCancel* cancel;

  FileSystemPath LevelFolder(int level) const;
};

// The tiles of a block, drawn and encoded in the order in which they are stored, or why they could not be.
struct DrawnBlock {
  CookPosition position;
  HRESULT hr = S_OK;
  std::optional<ErrorInfo> failure;  // The drawing thread's, for the one that stores.
  std::vector<Tile> tiles;
  std::vector<CookingError> errors;
};

// Draws blocks for one thread. Drawers of one job may draw at the same time, each from a source of its own.
class BlockDrawer {
 public:
  BlockDrawer(const BlockJob& job, BlockSource& source) : job_(job), source_(source), encoder_(job.encoding) {}

  // The block's bundle must have been fetched.
  void Draw(const TileBlock& block, DrawnBlock& drawn);

 private:
  HRESULT ChooseTiles(const TileBlock& block, std::vector<Tile>& tiles) const;
  HRESULT DrawTiles(const LODInfo& lod, DrawnBlock& drawn);

  const BlockJob& job_;
  BlockSource& source_;
  TileEncoder encoder_;
  PixelBlock pixels_;
};

// Takes blocks into storage, or deletes them, for one call of one cooker. One thread at a time stores; fetching may go
// on beside it.
class BlockWriter {
 public:
  // Added to as the work goes on.
  struct Outcome {
    int64_t& tile_count;
    TileTotals& change;
    std::vector<CookingError>& errors;
  };

  BlockWriter(const BlockJob& job, Outcome outcome) : job_(job), outcome_(outcome) {}

  // Brings what a cloud store has of the block's bundle, before the block is drawn or deleted.
  HRESULT Fetch(const TileBlock& block);
  // Draws and stores the block, or deletes its tiles, with the drawer of the calling thread.
  HRESULT Process(const TileBlock& block, BlockDrawer& drawer);
  // Its errors are added to the outcome, and its tiles are stored unless it failed, whose result is then returned.
  HRESULT Store(DrawnBlock& drawn);
  // Stores the tiles that are still held back.
  HRESULT Flush() { return batch_ ? batch_->Flush() : S_OK; }

 private:
  HRESULT EnterLevel(int level);
  HRESULT Delete(const TileBlock& block);

  const BlockJob& job_;
  Outcome outcome_;
  const LODInfo* lod_ = nullptr;
  std::optional<TileBatch> batch_;
};

}  // namespace zandrel
