/*
 * Hands tiles on to the store in one write as soon as they come to 8 MiB or 4096 tiles.
 */
#include "platform/tiles/storage/tile_batch.h"

#include <utility>

namespace zandrel {
namespace {

constexpr size_t kMaxBytes = 8 << 20;
constexpr size_t kMaxTiles = 4096;

}  // namespace

HRESULT TileBatch::Add(Tile tile) {
  bytes_ += tile.bytes.size();
  tiles_.push_back(std::move(tile));
  return bytes_ >= kMaxBytes || tiles_.size() >= kMaxTiles ? Flush() : S_OK;
}

HRESULT TileBatch::Flush() {
  bytes_ = 0;
  // The batch is emptied first, so tiles of a failed write are not tried again.
  return tiles_.empty() ? S_OK : store_.Write(std::exchange(tiles_, {}), change_);
}

}  // namespace zandrel
