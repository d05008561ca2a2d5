#pragma once

#include <vector>

#include "platform/tiles/storage/tile_store.h"

namespace zandrel {

// Gathers tiles for a store and writes them many at a time, in bounded memory. What is not flushed is dropped.
class TileBatch {
 public:
  // The net change in what is stored is added to `change`, which may be null.
  TileBatch(TileStore store, TileTotals* change) : store_(std::move(store)), change_(change) {}

  const TileStore& Store() const { return store_; }

  HRESULT Add(Tile tile);
  HRESULT Flush();

 private:
  TileStore store_;
  TileTotals* change_;
  std::vector<Tile> tiles_;
  size_t bytes_ = 0;
};

}  // namespace zandrel
