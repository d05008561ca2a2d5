/*
 * Adds up the valid tiles and their bytes over the blocks that the examined area meets.
 * `CountTiles` walks the blocks under the area's extent and skips those that the constraint itself
 * does not meet. `CountBlock` then reads a compact cache through its bundle, from a local copy if
 * asked, and any other cache through its tile store. A missing or unopenable bundle adds nothing
 * and does not stop the count, whereas a failure while counting does.
 */
#include "caching/validation/worker/tile_count.h"

#include "caching/validation/worker/local_cache_folder.h"
#include "platform/com/error_info.h"
#include "platform/framework/clock.h"
#include "platform/framework/diagnostics/server_logger.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"
#include "platform/tiles/storage/tiles_table.h"

namespace zandrel {
namespace {

constexpr ServerLogger kLog("ManageMapCacheStatus.Execute");
constexpr int kCopyAttempts = 5;
constexpr Duration kCopyPause = std::chrono::milliseconds(100);

template <class... Args>
void Log(fmt::format_string<Args...> text, Args&&... args) {
  kLog.LogMessage(LogLevel::kError, LogCode::kCacheJob, fmt::format(text, std::forward<Args>(args)...), Duration{});
}

// In the kCompact format the index is always copied, so a failure to copy it fails the attempt. In
// other formats a bundle may have no index file, and one is copied only if it exists.
HRESULT CopyBundle(const FileSystemPath& bundle, StorageFormat format, TempFolder& folder) {
  RETURN_IF_FAILED(MakeLocalCacheFolder(folder));
  RETURN_IF_FAILED(bundle.CopyTo(folder.Path() / bundle.FileName()));
  const FileSystemPath index = bundle.WithExtension(CacheUtils::kBundleIndexExtension);
  return format == StorageFormat::kCompact || index.Exists() ? index.CopyTo(folder.Path() / index.FileName()) : S_OK;
}

// Gives no folder when the bundle cannot be copied.
TempFolder CopyBundleToLocalFolder(const FileSystemPath& bundle, StorageFormat format) {
  // Each attempt makes a new folder, so it does not build on a partial copy. The pause follows
  // every failed attempt, the last included, which makes 5 x 100 ms = 500 ms of waiting before
  // giving up.
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    if (TempFolder folder; SUCCEEDED(CopyBundle(bundle, format, folder))) return folder;
    Sleep(kCopyPause);
  }
  Log("Failed to copy the bundle local {}.", bundle.Text());
  return {};
}

HRESULT CountBundle(const ExaminedArea& area, const TileRange& block, bool use_local_copy, TileTotals& found) {
  const std::string name = CacheUtils::GetBlocksFileName(block.first_row, block.first_column);
  const FileSystemPath bundle = area.level_folder / name;
  // `found` is left as it came in, so the block counts as empty.
  if (!bundle.Exists()) return S_OK;

  // Without a local copy the folder object has an empty path, and that selects the cache's own
  // folder below.
  TempFolder local = use_local_copy ? CopyBundleToLocalFolder(bundle, area.cache.storage.format) : TempFolder();
  // A bundle that could not be copied is read where it lies. Counting it as empty would record a bundle full of tiles
  // as holding none, and the run would still succeed.
  const FileSystemPath folder = local.Path().IsEmpty() ? area.level_folder : local.Path();
  if (CacheUtils::TilesTable table; FAILED(table.Open(folder, block.first_row, block.first_column))) {
    Log("Failed to open the local bundle {}.", (folder / name).Text());
  } else {
    RETURN_IF_FAILED(table.GetValidTileCount(found));
    if (found.tiles == 0) Log("local bundle gave 0 tiles - {}. Not deleting it.", (folder / name).Text());
  }
  if (found.tiles == 0) local.Keep();
  return S_OK;
}

// A bundle is counted whole, even where it reaches beyond the area. Otherwise the block is first
// cut down to the tiles under the area's extent.
HRESULT CountBlock(const ExaminedArea& area, const TileRange& block, bool use_local_copy, TileTotals& found) {
  if (area.cache.storage.IsCompact()) return CountBundle(area, block, use_local_copy, found);
  return TileStore(area.level_folder, area.cache).Measure(block.Intersection(area.Tiles()), found);
}

}  // namespace

HRESULT CountTiles(const ExaminedArea& area, bool use_local_copies, TileTotals& totals) {
  const int size = area.cache.storage.BundleSize();
  // From here on rows and columns number blocks, not tiles.
  const TileRange blocks = area.Tiles().InBlocks(size);
  int taken = 0;
  totals = {};
  for (int row = blocks.first_row; row <= blocks.last_row; ++row) {
    for (int column = blocks.first_column; column <= blocks.last_column; ++column) {
      // Turns a block number back into its first tile: with a size of 128, block row 3 starts at
      // tile row 384.
      const TileRange block = TileRange::BlockAt(row * size, column * size, size);
      bool meets = false;
      // The loops cover the constraint's bounding rectangle, and a polygon may leave some of those
      // blocks untouched.
      RETURN_IF_FAILED(area.Meets(Geometry::FromEnvelope(area.Grid().ExtentOf(block)), meets));
      if (!meets) continue;
      // Logs from the second block on, but still counts it.
      if (++taken > 1) Log("report worker is processing more than one worker. worker count - {}.", taken);

      TileTotals found;
      RETURN_IF_FAILED(CountBlock(area, block, use_local_copies, found));
      totals += found;
    }
  }
  return S_OK;
}

}  // namespace zandrel
