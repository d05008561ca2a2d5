/*
 * Copies tiles from one cache level to another on the same grid, row by row. For each tile, the
 * clip tells whether the polygon covers it wholly, partly or not at all; the merger then turns its
 * bytes into what the target is to store, and a batch writes them. Tiles are decoded only when
 * pixels or encoding have to change.
 */
#include "platform/tiles/transfer/cache_tile_copier.h"

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/framework/text/text.h"
#include "platform/tiles/images/tile_codec.h"
#include "platform/tiles/storage/tile_batch.h"
#include "platform/tiles/transfer/internal/block_rows.h"
#include "platform/tiles/transfer/internal/tile_clip.h"

namespace zandrel {
namespace {

// Origins may differ by less than one unit of the level's resolution. Offsets of 3 and 4 make a
// shift of 5, which passes at a resolution of 10 and fails at 5.
HRESULT CheckSameGrid(const TileCacheInfo& source, const TileCacheInfo& target, const LODInfo& lod) {
  const double shift = std::hypot(source.origin.x - target.origin.x, source.origin.y - target.origin.y);
  if (source.tile_width == target.tile_width && source.tile_height == target.tile_height && shift < lod.resolution) {
    return S_OK;
  }
  return Fail(E_INVALIDARG, "Tiles cannot be copied between caches that differ in tile size or origin.");
}

// Works out what the target is to store for each tile of the source.
class TileMerger {
 public:
  // Keeps references to the target and the options, which must outlive the merger.
  TileMerger(const CacheInfo& source, const CacheInfo& target, const TileCopyOptions& options)
      : target_(target), options_(options), same_format_(EqualsNoCase(source.image.format, target.image.format)) {}

  // `existing` is the target's tile, empty when it has none. `mask` is null when the whole tile is to be taken.
  HRESULT Merge(std::string& bytes, std::string_view existing, const std::vector<uint8_t>* mask) {
    // Painting a tile over itself would darken what is half transparent.
    const bool is_same_tile = bytes == existing;
    // A mask makes no difference to a tile that equals the target's, so such a tile counts as
    // whole.
    const bool is_whole = !mask || is_same_tile;
    // JPEG has no transparency, so nothing of the old tile could show through.
    const bool blends = !options_.replace_existing_tiles && !existing.empty() && !is_same_tile && !IsJpeg(bytes);
    const bool keeps_encoding = same_format_ && !(options_.recompress_quality && IsJpeg(bytes));
    // Leaving before the decoder is called is what lets formats that cannot be decoded pass
    // through.
    if (is_whole && keeps_encoding && !blends) return S_OK;

    TileImage image;
    RETURN_IF_FAILED(Decode(bytes, image));
    // An opaque image hides the old tile completely, so painting it over would give the same
    // pixels.
    if (is_whole && (!blends || image.IsOpaque())) return keeps_encoding ? S_OK : Encode(image, bytes);

    // Starts from the target's tile if there is one. Pixels where the mask is 0 keep what is here,
    // and the others are replaced or painted over.
    TileImage merged(image.width, image.height);
    if (!existing.empty()) RETURN_IF_FAILED(Decode(existing, merged));
    for (size_t i = 0; i < merged.pixels.size(); ++i) {
      if (mask && (*mask)[i] == 0) continue;
      merged.pixels[i] = blends ? BlendOver(image.pixels[i], merged.pixels[i]) : image.pixels[i];
    }
    return Encode(merged, bytes);
  }

 private:
  HRESULT Decode(std::string_view bytes, TileImage& image) const {
    RETURN_IF_FAILED(DecodeTile(bytes, image));
    // The merge walks the pixels of both images and the mask with one index, so their sizes have
    // to agree.
    if (image.width == target_.tiling.tile_width && image.height == target_.tiling.tile_height) return S_OK;
    return Fail(E_INVALIDARG, "The tile has {} by {} pixels, and its cache says {} by {}.", image.width, image.height,
                target_.tiling.tile_width, target_.tiling.tile_height);
  }

  // The encoder is made late, because a format that we cannot encode can still be copied.
  HRESULT Encode(const TileImage& image, std::string& bytes) {
    if (!encoder_) {
      const int quality = options_.recompress_quality.value_or(target_.image.compression_quality);
      TileEncoding encoding;
      RETURN_IF_FAILED(TileEncoding::FromName(target_.image.format, quality, encoding));
      encoder_.emplace(encoding);
    }
    return encoder_->Encode(image.View(), bytes);
  }

  const CacheInfo& target_;
  const TileCopyOptions& options_;
  bool same_format_;
  std::optional<TileEncoder> encoder_;
};

// The view points into `row` and is valid as long as that vector is not changed. It is empty when
// the column has no tile.
std::string_view BytesInColumn(const std::vector<Tile>& row, int column) {
  const auto found = std::ranges::find(row, column, &Tile::column);
  return found == row.end() ? std::string_view() : found->bytes;
}

}  // namespace

HRESULT CacheTileCopier::Copy(const CacheLevelFolder& source, const CacheLevelFolder& target,
                              const TileCopyOptions& options, ITrackCancel* cancel) {
  tiles_copied_ = 0;
  change_ = {};
  const TileCacheInfo& scheme = target.cache.tiling;
  LODInfo lod;
  RETURN_IF_FAILED(CheckBlock(options.block));
  RETURN_IF_FAILED(CacheUtils::GetLOD(scheme, options.level, lod));
  RETURN_IF_FAILED(CheckSameGrid(source.cache.tiling, scheme, lod));

  TileClip clip(options.clip_polygon, scheme, lod);
  TileMerger merger(source.cache, target.cache, options);
  TileBatch output(TileStore(target.path, target.cache), &change_);
  const bool clips_pixels = !options.clip_polygon.IsNull() && !options.disable_pixel_clipping;

  const auto copy_row = [&](const TileRange& row, std::vector<Tile>& tiles) {
    std::vector<Tile> existing;
    // The old tiles matter only for masking or blending; otherwise this read is saved and each
    // tile is treated as new.
    if (clips_pixels || !options.replace_existing_tiles) RETURN_IF_FAILED(output.Store().Read(row, existing));
    for (Tile& tile : tiles) {
      TileClip::Cover cover{};
      RETURN_IF_FAILED(clip.Locate(tile.row, tile.column, cover));
      if (cover == TileClip::Cover::kNone) continue;
      // A tile wholly inside the polygon needs no mask. The mask belongs to the tile located last,
      // so it has to be used before the next `Locate`.
      const auto* mask = clips_pixels && cover == TileClip::Cover::kPart ? &clip.Mask() : nullptr;
      if (const HRESULT hr = merger.Merge(tile.bytes, BytesInColumn(existing, tile.column), mask); FAILED(hr)) {
        return Fail(hr, "Cannot copy the tile in row {}, column {} of level {}. {}", tile.row, tile.column,
                    options.level, DescribeFailure(hr));
      }
      RETURN_IF_FAILED(output.Add(std::move(tile)));
      ++tiles_copied_;
    }
    return S_OK;
  };

  TileRange range = options.block;
  // The extent only narrows the block, so tiles beyond the block are not copied even if the extent
  // reaches them.
  if (!options.extent.IsEmpty()) range = range.Intersection(TileGrid(scheme, lod).RangeOf(options.extent));
  RETURN_IF_FAILED(ForEachStoredRow(TileStore(source.path, source.cache), range, cancel, copy_row));
  // Writes what the batch still holds; without it the last tiles could be missing from the target.
  return output.Flush();
}

HRESULT CopyCacheLevel(const CacheLevelFolder& source, const CacheLevelFolder& target, int level, const Geometry& area,
                       ITrackCancel* cancel) {
  std::vector<TileRange> blocks;
  RETURN_IF_FAILED(TileStore(source.path, source.cache).ListBlocks(blocks));
  // The polygon still rules out tiles that it does not touch, but with pixel clipping off those on
  // its edge replace the target's as a whole.
  TileCopyOptions options{.level = level,
                          .extent = area.Extent(),
                          .clip_polygon = area,
                          .disable_pixel_clipping = true,
                          .replace_existing_tiles = true};
  for (const TileRange& block : blocks) {
    options.block = block;
    RETURN_IF_FAILED(CacheTileCopier().Copy(source, target, options, cancel));
  }
  return S_OK;
}

}  // namespace zandrel
