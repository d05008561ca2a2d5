/*
 * Cooks a map document into a vector tile cache with its style. The scales of the request are
 * first turned into a span of levels, and the tree of layers is flattened into a list in which
 * each layer has its own span and opacity. That one list feeds both the tiles and the style, which
 * keeps layer names and symbol numbers equal in the two. Tiles are written loose into a temporary
 * folder, packed level by level and then moved into place together. The listed layers point into
 * the map server, which must outlive them.
 */
#include "platform/cooking/vector_tile_cooker.h"

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/cooking/internal/vector_style.h"
#include "platform/cooking/internal/vector_tile_writer.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/projection.h"
#include "platform/tiles/packages/vector_cache.h"
#include "platform/tiles/storage/cache_layout.h"
#include "platform/tiles/storage/tile_batch.h"

namespace zandrel {
namespace {

// Users give the scales of levels rounded.
constexpr double kScaleTolerance = 0.001;
// Relative to exact halving.
constexpr double kResolutionTolerance = 1e-6;

// Positions in the tiling scheme.
struct LevelSpan {
  int first = 0;
  // Both ends are included, so a span that was not filled in is empty.
  int last = -1;

  bool IsEmpty() const { return last < first; }

  LevelSpan Within(const ScaleRange& scales, const TileCacheInfo& tiling) const {
    // Only the ends are trimmed, which is enough as long as the scales run in one order. If none
    // of the levels 0 to 5 fits, `first` stops at 6, the span is empty and the second loop has
    // nothing to do.
    LevelSpan span = *this;
    while (!span.IsEmpty() && !scales.Contains(tiling.lods[span.first].scale)) ++span.first;
    while (!span.IsEmpty() && !scales.Contains(tiling.lods[span.last].scale)) --span.last;
    return span;
  }
};

HRESULT ChooseLevels(const VectorCookRequest& request, LevelSpan& levels) {
  const TileCacheInfo& tiling = request.tiling;
  RETURN_IF_FAILED(tiling.Validate());
  // The limits are widened on both sides: a minimum of 100000 becomes 100100 and takes in a level
  // at 100050, and a maximum of 5000 becomes 4995.
  const ScaleRange scales{std::max(0.0, request.minimum_cached_scale) * (1 + kScaleTolerance),
                          request.maximum_cached_scale * (1 - kScaleTolerance)};
  // A scheme of 24 levels, at positions 0 to 23, is cut at 22, the last that the writer can make.
  levels = LevelSpan{0, std::min<int>(std::ssize(tiling.lods) - 1, kMaxVectorLevel)}.Within(scales, tiling);
  if (levels.IsEmpty()) return Fail(E_INVALIDARG, "The tiling scheme has no level between the scales to be cached.");

  for (int level = levels.first; level <= levels.last; ++level) {
    // Multiplying by 2 to the power of the level undoes the halving: 0.25 at level 3 gives 2, and
    // over a first resolution of 2 that is 1. The comparison is with level 0 even when cooking
    // starts later, because the writer derives its grid from there.
    const double ratio = std::ldexp(tiling.lods[level].resolution, level) / tiling.lods.front().resolution;
    if (tiling.tile_width != tiling.tile_height || std::abs(ratio - 1) > kResolutionTolerance) {
      return Fail(E_INVALIDARG, "Vector tiles must be square, and each level must halve the one before.");
    }
  }
  return S_OK;
}

// Gathers the feature layers that show at some level, from the top down.
class LayerChooser {
 public:
  LayerChooser(const MapServerInfo& map, const TileCacheInfo& tiling, IGPMessages* messages)
      : map_(map), tiling_(tiling), messages_(messages) {}

  void Visit(const std::vector<Layer>& layers, LevelSpan group_levels, double group_opacity) {
    for (const Layer& layer : layers) {
      // Starting from the group's span keeps a layer within the limits of all groups above it. A
      // group that is hidden or left with no level is skipped together with its contents.
      const LevelSpan levels = group_levels.Within(layer.scales, tiling_);
      if (!layer.visible || levels.IsEmpty()) continue;
      // Opacities multiply on the way down: a layer at 0.5 in a group at 0.5 ends at 0.25.
      const double opacity = group_opacity * layer.opacity;
      if (layer.type == LayerType::kGroup) Visit(layer.layers, levels, opacity);
      if (layer.type == LayerType::kFeature) Add(*map_.FindLayer(layer.id), levels, opacity);
      if (layer.type == LayerType::kRaster && messages_) {
        messages_->AddWarning(fmt::format("The raster layer '{}' is left out of the vector tiles.", layer.name));
      }
    }
  }

  const std::vector<VectorLayer>& Chosen() const { return chosen_; }

 private:
  void Add(const LayerInfo& layer, LevelSpan levels, double opacity) {
    std::string name = layer.name;
    // The style refers to layers by name, so no two may share one. With the id 7, a second "Roads"
    // becomes "Roads_7", or "Roads_7_7" if that is taken as well, and an empty name becomes "_7".
    while (name.empty() || std::ranges::count(chosen_, name, &VectorLayer::name) > 0) {
      name += fmt::format("_{}", layer.id);
    }
    const FeatureRenderer renderer = layer.renderer.value_or(FeatureRenderer{DefaultSymbol(layer.geometry_type)});
    chosen_.push_back({&layer, name, renderer, opacity, levels.first, levels.last});
  }

  const MapServerInfo& map_;
  const TileCacheInfo& tiling_;
  IGPMessages* messages_;
  std::vector<VectorLayer> chosen_;
};

// Empty for a name that is not a row or a column: shapes beyond the origin get negative numbers.
std::optional<int> IndexNamedBy(const FileSystemPath& path) {
  const std::optional<int64_t> index = ParseInteger(path.BaseName());
  // The range is checked in 64 bits, before the index is narrowed to an int.
  return index && *index >= 0 && *index <= TileRange::kMaxIndex ? std::optional<int>(*index) : std::nullopt;
}

// Packs one level of loose files into the store. The folder's name gives the column and the file's
// name the row, so "5/9.pbf" is row 9 of column 5. A level without a folder has no tiles and is no
// error.
HRESULT BundleLevel(const FileSystemPath& loose_level, const TileStore& store, ITrackCancel* cancel) {
  std::vector<FileSystemPath> columns;
  if (loose_level.IsDirectory()) RETURN_IF_FAILED(loose_level.CaseSensitive().List(columns));
  TileBatch batch(store, nullptr);
  for (const FileSystemPath& column_folder : columns) {
    if (IsCancelled(cancel)) return Fail(E_ABORT, "Cooking was cancelled.");
    std::vector<FileSystemPath> files;
    RETURN_IF_FAILED(column_folder.List(files));
    for (const FileSystemPath& file : files) {
      const std::optional<int> row = IndexNamedBy(file);
      const std::optional<int> column = IndexNamedBy(column_folder);
      if (!row || !column) continue;
      Tile tile{*row, *column};
      RETURN_IF_FAILED(file.Read(tile.bytes));
      RETURN_IF_FAILED(batch.Add(std::move(tile)));
    }
  }
  // Tiles that the batch still holds are stored now, and this result tells whether that worked.
  return batch.Flush();
}

HRESULT WriteTiles(const VectorCookRequest& request, const std::vector<VectorLayer>& layers, LevelSpan levels,
                   ITrackCancel* cancel) {
  const CacheInfo cache{request.tiling, {"PBF"}};
  TempFolder work;
  RETURN_IF_FAILED(request.staging_location.CreateDirectories());
  // The temporary folder lies inside the staging location, so the move at the end stays within
  // that folder.
  RETURN_IF_FAILED(work.Create(request.staging_location));
  const FileSystemPath loose = work.Path() / "loose";
  RETURN_IF_FAILED(WriteVectorTileFiles(layers, request.tiling, loose, cancel));

  // "tile" marks a cache as cooked, so it appears only once it is complete.
  const FileSystemPath bundles = work.Path() / CacheUtils::kTileFolder;
  RETURN_IF_FAILED(bundles.CreateDirectory());
  for (int level = levels.first; level <= levels.last; ++level) {
    // Loose levels are numbered by position, while the store's folders carry the scheme's own
    // level numbers. In a scheme that starts at level 5, the loose folder "0" goes to the folder
    // of level 5.
    const TileStore store(bundles / CacheUtils::GenerateLevelSubDirName(request.tiling.lods[level].level), cache);
    RETURN_IF_FAILED(BundleLevel(loose / std::to_string(level), store, cancel));
  }
  RETURN_IF_FAILED(bundles.MoveTo(request.staging_location / CacheUtils::kTileFolder));
  // Written after the move, because it is given the staging location, where the bundles lie only
  // from then on.
  return request.indexed ? WriteTileMap(request.staging_location, cache) : S_OK;
}

HRESULT ProjectExtent(const Envelope& extent, const SpatialReference& reference, Envelope& result) {
  // An empty extent is not projected but stays empty, and that counts as success.
  result = {};
  return extent.IsEmpty() ? S_OK : Project(extent, reference, result);
}

}  // namespace

HRESULT CookVectorTiles(const VectorCookRequest& request, IGPMessages* messages, ITrackCancel* cancel,
                        VectorCookResult& result) {
  LevelSpan levels;
  MapServer server;
  // Success means that the span is not empty and lies within the scheme, which the look-ups in
  // `lods` below depend on.
  RETURN_IF_FAILED(ChooseLevels(request, levels));
  RETURN_IF_FAILED(server.Load(request.input_map_path));
  const Map& map = server.DefaultMap().map;
  RETURN_IF_FAILED(ProjectExtent(map.initial_extent, request.tiling.spatial_reference, result.initial_extent));
  RETURN_IF_FAILED(ProjectExtent(map.full_extent, request.tiling.spatial_reference, result.full_extent));
  result.min_lod = request.tiling.lods[levels.first].level;
  result.max_lod = request.tiling.lods[levels.last].level;

  LayerChooser layers(server.DefaultMap(), request.tiling, messages);
  // The walk begins with the full span and full opacity, which groups and layers can only narrow
  // or scale.
  layers.Visit(map.layers, levels, 1);
  RETURN_IF_FAILED(WriteTiles(request, layers.Chosen(), levels, cancel));

  const FileSystemPath styles = request.staging_location / kVectorResourcesFolder / "styles";
  RETURN_IF_FAILED(styles.CreateDirectories());
  const JsonObject style = MakeVectorStyle(layers.Chosen(), map.background, levels.last);
  return (styles / CacheUtils::kRootFile).Write(style.ToString(JsonStyle::kIndented));
}

}  // namespace zandrel
