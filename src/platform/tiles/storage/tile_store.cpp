/*
 * Serves one level of tiles from bundles or from single files, as the storage format says.
 * Reading, listing, measuring and deleting walk a range through ForEachBundle or ForEachListing,
 * which pass on what is stored one bundle or one row at a time. Write sorts its tiles into groups
 * by bundle or row, so that a group needs one opening and one lock. Delete lists the range and
 * sends the entries back through Write without bytes.
 */
#include "platform/tiles/storage/tile_store.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "platform/com/error_info.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/internal/tile_files.h"
#include "platform/tiles/storage/tiles_table.h"

namespace zandrel {
namespace {

using CacheUtils::TilesTable;
using Corner = std::pair<int, int>;  // The first row and column of a block.

// Up to this many bundles are tried one by one; for more, the folder is read.
constexpr int64_t kMostBundlesToProbe = 64;

// The bundles that may hold tiles of a range.
HRESULT FindBundles(const FileSystemPath& folder, int size, const TileRange& range, std::set<Corner>& corners) {
  const TileRange blocks = range.InBlocks(size);
  if (blocks.Count() <= kMostBundlesToProbe) {
    for (int row = blocks.first_row; row <= blocks.last_row; ++row) {
      for (int column = blocks.first_column; column <= blocks.last_column; ++column) {
        corners.emplace(row * size, column * size);
      }
    }
    return S_OK;
  }
  std::vector<FileSystemPath> files;
  if (const HRESULT hr = folder.List(files, "*.bundle"); hr != E_FILENOTFOUND) RETURN_IF_FAILED(hr);
  for (const FileSystemPath& file : files) {
    int row = 0;
    int column = 0;
    // Files whose names do not parse are passed over. With 128 tiles along a side, a corner at row
    // 256 is in block row 2.
    if (SUCCEEDED(CacheUtils::GetBundleCoords(file.FileName(), row, column)) &&
        blocks.Contains(row / size, column / size)) {
      corners.emplace(row, column);
    }
  }
  return S_OK;
}

// Bundles are looked up by corners worked out from the configured size. If the file had another
// size, tiles would be sought under the wrong corner and seem missing, so a mismatch is a failure
// instead.
HRESULT CheckBundleSize(const TilesTable& table, const FileSystemPath& folder, int size) {
  if (table.Block().Rows() == size) return S_OK;
  return Fail(E_FAIL, "A bundle in '{}' is {} tiles wide, but the cache's configuration says {}.", folder.Text(),
              table.Block().Rows(), size);
}

template <class Visit>
HRESULT ForEachBundle(const FileSystemPath& folder, int size, const TileRange& range, Visit visit) {
  std::set<Corner> corners;
  // Cutting to All() first keeps the search to rows and columns that a tile can have.
  RETURN_IF_FAILED(FindBundles(folder, size, range.Intersection(TileRange::All()), corners));
  for (const auto& [row, column] : corners) {
    TilesTable table;
    const HRESULT opened = table.Open(folder, row, column);
    // A bundle may be missing because its corner was merely computed, or because its last tile has
    // been deleted since the folder was read.
    if (opened == E_FILENOTFOUND) continue;
    RETURN_IF_FAILED(opened);
    RETURN_IF_FAILED(CheckBundleSize(table, folder, size));
    RETURN_IF_FAILED(visit(table));
  }
  return S_OK;
}

// Hands over the entries of one bundle or one row at a time, so that a whole level never has to fit in memory.
// Nothing is locked during a visit.
template <class Visit>
HRESULT ForEachListing(const FileSystemPath& folder, const CacheStorageInfo& storage, const std::string& tile_format,
                       const TileRange& range, Visit visit) {
  std::vector<TileEntry> entries;
  if (storage.IsCompact()) {
    return ForEachBundle(folder, storage.BundleSize(), range, [&](TilesTable& table) {
      entries.clear();
      RETURN_IF_FAILED(table.ListTiles(range, entries));
      // The entries are already copied out, and Delete opens this same bundle for update from its
      // visit.
      table.Close();
      return visit(entries);
    });
  }
  const TileFiles files(folder, tile_format);
  const TileRange wanted = range.Intersection(TileRange::All());
  std::vector<int> rows;
  if (!wanted.IsEmpty()) RETURN_IF_FAILED(files.ListRows(wanted, rows));
  for (const int row : rows) {
    entries.clear();
    RETURN_IF_FAILED(files.ListRow(row, wanted, entries));
    RETURN_IF_FAILED(visit(entries));
  }
  return S_OK;
}

HRESULT WriteBundle(const FileSystemPath& folder, const CacheStorageInfo& storage, Corner corner,
                    const std::vector<const Tile*>& tiles, TileTotals& change) {
  TilesTable table;
  // OpenOrCreate could make a bundle just to delete from it, so pure deletions open what exists
  // and are done when there is nothing.
  if (std::ranges::all_of(tiles, [](const Tile* tile) { return tile->bytes.empty(); })) {
    const HRESULT opened = table.OpenForUpdate(folder, corner.first, corner.second);
    if (opened == E_FILENOTFOUND) return S_OK;
    RETURN_IF_FAILED(opened);
  } else {
    RETURN_IF_FAILED(table.OpenOrCreate(folder, corner.first, corner.second, storage));
  }
  RETURN_IF_FAILED(CheckBundleSize(table, folder, storage.BundleSize()));
  return table.InsertTiles(tiles, change);
}

}  // namespace

TileStore::TileStore(const FileSystemPath& level_folder, CacheStorageInfo storage, std::string tile_format)
    : folder_(level_folder.CaseSensitive()), storage_(storage), tile_format_(std::move(tile_format)) {}

HRESULT TileStore::Read(int row, int column, std::string& bytes) const {
  // A missing bundle is skipped without touching the bytes, so leftovers from the caller would
  // pass for a tile in the check at the end.
  bytes.clear();
  if (!storage_.IsCompact()) return TileFiles(folder_, tile_format_).Read(row, column, bytes);
  RETURN_IF_FAILED(ForEachBundle(folder_, storage_.BundleSize(), TileRange::Single(row, column),
                                 [&](TilesTable& table) { return table.QueryTile(row, column, bytes); }));
  return bytes.empty() ? S_FALSE : S_OK;
}

HRESULT TileStore::Read(const TileRange& range, std::vector<Tile>& tiles) const {
  tiles.clear();
  if (storage_.IsCompact()) {
    return ForEachBundle(folder_, storage_.BundleSize(), range,
                         [&](TilesTable& table) { return table.QueryTiles(range, tiles); });
  }
  const TileFiles files(folder_, tile_format_);
  return ForEachListing(folder_, storage_, tile_format_, range, [&](const std::vector<TileEntry>& entries) {
    for (const TileEntry& entry : entries) {
      Tile tile{entry.row, entry.column};
      RETURN_IF_FAILED(files.Read(entry.row, entry.column, tile.bytes));
      // Listing and reading are separate steps, so a tile deleted in between comes back as S_FALSE
      // without bytes, which RETURN_IF_FAILED lets through.
      if (!tile.bytes.empty()) tiles.push_back(std::move(tile));
    }
    return S_OK;
  });
}

HRESULT TileStore::List(const TileRange& range, std::vector<TileEntry>& entries) const {
  entries.clear();
  return ForEachListing(folder_, storage_, tile_format_, range, [&](const std::vector<TileEntry>& listed) {
    entries.insert(entries.end(), listed.begin(), listed.end());
    return S_OK;
  });
}

HRESULT TileStore::Measure(const TileRange& range, TileTotals& totals) const {
  totals = {};
  return ForEachListing(folder_, storage_, tile_format_, range, [&](const std::vector<TileEntry>& entries) {
    for (const TileEntry& entry : entries) totals += {1, entry.size};
    return S_OK;
  });
}

HRESULT TileStore::ListBlocks(std::vector<TileRange>& blocks) const {
  const int size = storage_.BundleSize();
  std::set<Corner> corners;
  const auto note_blocks = [&](const std::vector<TileEntry>& entries) {
    // Integer division rounds down to the corner: with size 128, row 300 gives 300 / 128 * 128 =
    // 256. The set drops repeats and keeps the corners in row order.
    for (const TileEntry& entry : entries) corners.emplace(entry.row / size * size, entry.column / size * size);
    return S_OK;
  };
  // Bundles are found without being opened, whereas single files have to be listed throughout the
  // level.
  RETURN_IF_FAILED(storage_.IsCompact()
                       ? FindBundles(folder_, size, TileRange::All(), corners)
                       : ForEachListing(folder_, storage_, tile_format_, TileRange::All(), note_blocks));
  blocks.clear();
  for (const auto& [row, column] : corners) blocks.push_back(TileRange::BlockAt(row, column, size));
  return S_OK;
}

HRESULT TileStore::Write(std::span<const Tile> tiles, TileTotals* change) const {
  const int size = storage_.BundleSize();
  std::map<Corner, std::vector<const Tile*>> groups;
  for (const Tile& tile : tiles) {
    // This loop finishes before the first write, so a tile out of range leaves the store
    // unchanged.
    if (!TileRange::All().Contains(tile.row, tile.column)) {
      return Fail(E_INVALIDARG, "There is no tile at row {}, column {}.", tile.row, tile.column);
    }
    const TileRange block = TileRange::BlockAt(tile.row, tile.column, size);
    // With bundles of 128, row 300 and column 5 belong to corner (256, 0). Single files are
    // grouped by row alone, as WriteRow needs. The groups point into the caller's span.
    groups[storage_.IsCompact() ? Corner{block.first_row, block.first_column} : Corner{tile.row, 0}].push_back(&tile);
  }

  TileTotals unwanted;
  TileTotals& net = change ? *change : unwanted;
  for (const auto& [corner, group] : groups) {
    // Groups are written one after another without rollback: when one fails, the earlier ones stay
    // written and stay counted in net.
    RETURN_IF_FAILED(storage_.IsCompact() ? WriteBundle(folder_, storage_, corner, group, net)
                                          : TileFiles(folder_, tile_format_).WriteRow(group, net));
  }
  return S_OK;
}

HRESULT TileStore::Delete(const TileRange& range, TileTotals* change) const {
  return ForEachListing(folder_, storage_, tile_format_, range, [&](const std::vector<TileEntry>& entries) {
    std::vector<Tile> deletions;
    deletions.reserve(entries.size());
    // Leaving the bytes empty is what marks a deletion. The entries come from one bundle or row,
    // so the Write below touches just that one.
    for (const TileEntry& entry : entries) deletions.push_back({entry.row, entry.column});
    return Write(deletions, change);
  });
}

}  // namespace zandrel
