#include "platform/tiles/packages/vector_cache.h"

#include <set>

#include "platform/framework/data/json.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"

namespace zandrel {
namespace {

using Cell = std::pair<int64_t, int64_t>;  // Row and column.
// For each level, the cells that hold a tile or lie above one.
using Pyramid = std::vector<std::set<Cell>>;

HRESULT AddStoredTiles(const TileStore& store, std::set<Cell>& cells) {
  std::vector<TileRange> blocks;
  RETURN_IF_FAILED(store.ListBlocks(blocks));
  for (const TileRange& block : blocks) {
    std::vector<TileEntry> entries;
    RETURN_IF_FAILED(store.List(block, entries));
    for (const TileEntry& entry : entries) cells.emplace(entry.row, entry.column);
  }
  return S_OK;
}

JsonValue NodeAt(const Pyramid& pyramid, size_t level, Cell cell) {
  if (level == pyramid.size() || !pyramid[level].contains(cell)) return 0;
  JsonArray children;
  bool is_leaf = true;
  for (const int quarter : {0, 1, 2, 3}) {
    JsonValue child = NodeAt(pyramid, level + 1, {cell.first * 2 + quarter / 2, cell.second * 2 + quarter % 2});
    is_leaf = is_leaf && child.AsInt() == 0;
    children.Add(std::move(child));
  }
  return is_leaf ? JsonValue(1) : JsonValue(children);
}

}  // namespace

HRESULT WriteTileMap(const FileSystemPath& cache_folder, const CacheInfo& cache) {
  const std::vector<LODInfo>& lods = cache.tiling.lods;
  Pyramid pyramid(lods.size() + 1);
  for (size_t level = lods.size(); level-- > 0;) {
    const std::string name = CacheUtils::GenerateLevelSubDirName(lods[level].level);
    RETURN_IF_FAILED(AddStoredTiles(TileStore(cache_folder / CacheUtils::kTileFolder / name, cache), pyramid[level]));
    for (const auto& [row, column] : pyramid[level + 1]) pyramid[level].emplace(row / 2, column / 2);
  }

  JsonArray roots;
  for (const Cell& cell : pyramid.front()) {
    roots.Add(JsonObject{{"row", cell.first}, {"column", cell.second}, {"index", NodeAt(pyramid, 0, cell)}});
  }
  const FileSystemPath folder = cache_folder / kTileMapFolder;
  RETURN_IF_FAILED(folder.CreateDirectories());
  return (folder / CacheUtils::kRootFile).Write(JsonObject{{"roots", roots}}.ToString());
}

}  // namespace zandrel
