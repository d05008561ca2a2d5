/*
 * Opens a cache folder or a tile package as the source of an import and checks it against the
 * destination's cache. One of the two opening methods has to succeed first, because it sets the
 * folder, the cache description and the layout that the other methods use to find files. The
 * schemes are compared before a package is unpacked as a whole. CheckTiles then goes through the
 * levels and reads the blocks that the extents reach, so that damage shows before the import
 * begins.
 */
#include "caching/exportimport/client/import_source.h"

#include <algorithm>

#include "caching/exportimport/client/scheme_comparison.h"
#include "caching/jobs/master/level_selection.h"
#include "platform/com/error_info.h"
#include "platform/geoprocessing/gp_function_base.h"
#include "platform/tiles/images/tile_codec.h"
#include "platform/tiles/scheme/tile_grid.h"
#include "platform/tiles/storage/cache_configuration.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_store.h"
#include "portal/archive/archive_reader.h"

namespace zandrel {
namespace {

using kelmSevenZip::C7ZipReader;

// One of the ways in which a package may hold its cache.
struct PackageLayout {
  std::string configuration;  // The name of the item.
  // Selects both the reader for the configuration and the folder below which the levels lie.
  bool has_root_json = false;
  CacheInfo cache;
};

std::optional<GPMessage> FindDifference(const CacheInfo& source, const ImportDestination& destination) {
  return CompareCacheSchemes(destination.cache, source, destination.scales, destination.source_index);
}

HRESULT Refuse(GPMessage difference, IGPMessages& messages) {
  // Copied out before the message is moved away. A difference that names no parameter is reported
  // on parameter 0.
  const int parameter = difference.parameter.value_or(0);
  SetBadParameter(messages, parameter, std::move(difference));
  return E_FAIL;
}

// Adds the tool's message but keeps the original HRESULT, for an archive that does not open as
// well as for an unreadable configuration.
HRESULT RefuseUnreadable(HRESULT hr, IGPMessages& messages) {
  messages.AddError(Message::kUnsupportedPackage);
  return hr;
}

// Reads the configurations alone, the classic one first.
HRESULT ReadTilePackage(C7ZipReader& reader, const std::string& map_name, const FileSystemPath& work_folder,
                        std::vector<PackageLayout>& layouts) {
  // For a map named World this is the configuration file in v101/World.
  const std::string classic = (FileSystemPath("v101") / map_name / CacheUtils::kConfigurationFile).Text();
  for (PackageLayout layout : {PackageLayout{classic, false}, PackageLayout{CacheUtils::kRootFile, true}}) {
    if (!reader.HasItem(layout.configuration)) continue;
    // Extracts one item only, so that a package that does not fit is refused without unpacking its
    // tiles.
    RETURN_IF_FAILED(reader.ExtractItem(layout.configuration, work_folder));
    const FileSystemPath file = work_folder / layout.configuration;
    const HRESULT hr = layout.has_root_json ? CacheUtils::ReadCacheConfigurationFromJSON(file, layout.cache)
                                            : CacheUtils::ReadCacheConfiguration(file, layout.cache);
    // An unreadable classic layout does no harm when the newer one is there too.
    if (FAILED(hr) && (layout.has_root_json || !reader.HasItem(CacheUtils::kRootFile))) return hr;
    if (SUCCEEDED(hr)) layouts.push_back(std::move(layout));
  }
  // Reached with an empty list only when neither item exists, because an unreadable configuration
  // with no other to fall back on has returned above.
  if (layouts.empty()) return Fail(E_FAIL, "The package holds neither '{}' nor '{}'.", classic, CacheUtils::kRootFile);
  // An unreadable classic layout may have left error info, which must not outlive a success.
  ClearErrorInfo();
  return S_OK;
}

// The first layout that fits.
HRESULT ChooseLayout(const std::vector<PackageLayout>& layouts, const ImportDestination& destination,
                     IGPMessages& messages, PackageLayout& chosen) {
  std::optional<GPMessage> difference;
  for (const PackageLayout& layout : layouts) {
    difference = FindDifference(layout.cache, destination);
    chosen = layout;
    if (!difference) break;
  }
  if (difference) return Refuse(std::move(*difference), messages);
  // Tested only for the chosen layout, so an older server can still take a package whose classic
  // layout fits.
  if (chosen.has_root_json && !destination.accepts_root_json) {
    messages.AddError(Message::kServerTooOldForPackage);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CheckTile(const Tile& tile, const TileCacheInfo& scheme, TileImage& image) {
  // One image serves all tiles of a block. A tile that cannot be decoded and one of the wrong size
  // give the same message, which names the tile.
  const HRESULT hr = DecodeTile(tile.bytes, image);
  if (SUCCEEDED(hr) && image.width == scheme.tile_width && image.height == scheme.tile_height) return S_OK;
  return Fail(E_FAIL, "The tile in row {}, column {} is not an image of {} by {} pixels.", tile.row, tile.column,
              scheme.tile_width, scheme.tile_height);
}

HRESULT CheckBlock(const FileSystemPath& level_folder, const CacheInfo& cache, const TileRange& block) {
  TileEncoding encoding;
  // Tiles in a format without a known encoding are still read, which shows damage to the store,
  // but they are not decoded.
  const bool can_decode = SUCCEEDED(TileEncoding::FromName(cache.image.format, 0, encoding));
  ClearErrorInfo();

  const TileStore store(level_folder, cache);
  TileImage image;
  // Reads one row at a time, so that memory holds the tiles of a single row instead of a whole
  // block. Both ends of the range are inclusive.
  for (int row = block.first_row; row <= block.last_row; ++row) {
    std::vector<Tile> tiles;
    RETURN_IF_FAILED(store.Read({row, block.first_column, row, block.last_column}, tiles));
    if (!can_decode) continue;
    for (const Tile& tile : tiles) RETURN_IF_FAILED(CheckTile(tile, cache.tiling, image));
  }
  return S_OK;
}

}  // namespace

HRESULT ImportSource::OpenDataset(const FileSystemPath& folder, const ImportDestination& destination,
                                  IGPMessages& messages) {
  // Made absolute, because this path may be sent to the server as the place to read from.
  folder_ = folder.Absolute();
  if (const HRESULT hr = CacheUtils::ReadCacheConfiguration(folder_ / CacheUtils::kConfigurationFile, cache_);
      FAILED(hr)) {
    return Fail(E_FAIL, "'{}' is not a cache dataset. {}", folder.Text(), DescribeFailure(hr));
  }
  std::optional<GPMessage> difference = FindDifference(cache_, destination);
  return difference ? Refuse(std::move(*difference), messages) : S_OK;
}

HRESULT ImportSource::OpenPackage(const FileSystemPath& package, const ImportDestination& destination,
                                  IGPMessages& messages) {
  C7ZipReader reader;
  RETURN_IF_FAILED(reader.Initialize());
  RETURN_IF_FAILED(unpacked_.Create(SystemTempFolder(), "ITPK"));

  std::vector<PackageLayout> layouts;
  HRESULT hr = reader.OpenArchive(package);
  if (SUCCEEDED(hr)) hr = ReadTilePackage(reader, destination.map_name, unpacked_.Path(), layouts);
  if (FAILED(hr)) return RefuseUnreadable(hr, messages);
  PackageLayout layout;
  // Comes before ExtractAll, so that only a package that fits is unpacked completely.
  RETURN_IF_FAILED(ChooseLayout(layouts, destination, messages, layout));

  RETURN_IF_FAILED(reader.ExtractAll(unpacked_.Path()));
  // The folder that holds the configuration is the root of the cache: v101/World below the
  // unpacked package for a classic layout of the map World.
  folder_ = (unpacked_.Path() / layout.configuration).Parent();
  cache_ = std::move(layout.cache);
  has_root_json_ = layout.has_root_json;
  return S_OK;
}

FileSystemPath ImportSource::LevelFolder(int level) const {
  return folder_ / (has_root_json_ ? CacheUtils::kTileFolder : CacheUtils::kAllLayersFolder) /
         CacheUtils::GenerateLevelSubDirName(level);
}

HRESULT ImportSource::ListBlocks(const TileCacheInfo& scheme, const LODInfo& lod, const std::vector<Envelope>& extents,
                                 std::vector<TileRange>& blocks) const {
  RETURN_IF_FAILED(TileStore(LevelFolder(lod.level), cache_).ListBlocks(blocks));
  const TileGrid grid(scheme, lod);
  // If an extent covers rows 10 to 20 and columns 30 to 40, a block of rows and columns 0 to 127
  // stays, as a whole, while one that starts at column 128 goes. With no extents at all, every
  // block goes.
  std::erase_if(blocks, [&](const TileRange& block) {
    return std::ranges::all_of(
        extents, [&](const Envelope& extent) { return grid.RangeOf(extent).Intersection(block).IsEmpty(); });
  });
  return S_OK;
}

// S_FALSE says that no level had a block in the extents. Callers must test for it, since it counts
// as success.
HRESULT ImportSource::CheckTiles(const ImportDestination& destination, const std::vector<Envelope>& extents,
                                 ITrackCancel* cancel) const {
  const TileCacheInfo& scheme = destination.cache.tiling;
  bool has_tiles = false;
  for (const LODInfo& lod : LevelsWithScales(scheme, destination.scales)) {
    std::vector<TileRange> blocks;
    RETURN_IF_FAILED(ListBlocks(scheme, lod, extents, blocks));
    has_tiles |= !blocks.empty();
    for (const TileRange& block : blocks) {
      // A cancel is noticed between blocks, not within one.
      if (IsCancelled(cancel)) return Fail(E_ABORT, "{}", MessageText(Message::kCancelled));
      if (const HRESULT hr = CheckBlock(LevelFolder(lod.level), cache_, block); FAILED(hr)) {
        return Fail(hr, "Level {} of the source is damaged, so nothing was imported. {}", lod.level,
                    DescribeFailure(hr));
      }
    }
  }
  return has_tiles ? S_OK : S_FALSE;
}

}  // namespace zandrel
