/*
 * Cooks a map document into raster or vector tiles inside a temporary folder, then hands the
 * result to a package builder that writes the requested file. Both routes settle the levels first,
 * cook next and pack last, so a failure on the way returns before the builder is called. The
 * raster route cuts the tiling scheme down to the chosen levels, while the vector route keeps the
 * scheme whole and limits the cooker by scale. The other public functions work out level ranges,
 * extents and a standard scheme without touching files.
 */
#include "platform/stocktools/tile_packages.h"

#include <algorithm>
#include <cmath>

#include "platform/com/error_info.h"
#include "platform/cooking/map_cooker.h"
#include "platform/cooking/vector_tile_cooker.h"
#include "platform/framework/files/temp_folder.h"
#include "platform/framework/text/text.h"
#include "platform/geometry/geometry_json.h"
#include "platform/geometry/projection.h"
#include "platform/mapping/definitions/service_descriptions.h"
#include "platform/mapping/services/map_server.h"
#include "platform/mapping/services/map_server_json.h"
#include "platform/tiles/packages/tile_package_builder.h"
#include "platform/tiles/packages/vector_tile_package_builder.h"
#include "platform/tiles/scheme/cache_info_json.h"

namespace zandrel {
namespace {

constexpr double kHalfWorld = 20037508.342789244;  // Metres from the centre of Web Mercator to its edge.
constexpr int kOnlineLevels = 24;
constexpr int kOnlineTileSide = 256;
constexpr char kPackageCache[] = "cache";

// The scheme with the chosen levels alone. They keep their numbers, which name their folders.
HRESULT ChosenLevels(const TilePackageSource& source, TileCacheInfo& tiling) {
  tiling = source.cache.tiling;
  if (tiling.lods.empty()) return Fail(E_INVALIDARG, "The tiling scheme of the package has no levels.");
  // A negative bound stands for an end of the scheme, so both ends are read before any level is
  // erased. With levels 0 to 23, bounds of 5 and -1 keep 5 to 23. Bounds of 10 and 3 keep 3 to 10,
  // since they may come in either order.
  const int first = source.min_level < 0 ? tiling.lods.front().level : source.min_level;
  const int last = source.max_level < 0 ? tiling.lods.back().level : source.max_level;
  std::erase_if(tiling.lods, [&](const LODInfo& lod) {
    return lod.level < std::min(first, last) || lod.level > std::max(first, last);
  });
  // Bounds that reach past the scheme are accepted as long as one level remains: 20 to 30 on
  // levels 0 to 23 leaves 20 to 23.
  if (tiling.lods.empty()) {
    return Fail(E_INVALIDARG, "The tiling scheme has no levels from {} to {}.", std::min(first, last),
                std::max(first, last));
  }
  return S_OK;
}

// Adds the quality only for the formats that use JPEG compression: "JPEG" with 75 becomes "JPEG
// 75". With a quality of zero or less the format goes out alone.
std::string ImageFormatText(const TileImageInfo& image) {
  const bool jpeg = EqualsNoCase(image.format, "JPEG") || EqualsNoCase(image.format, "MIXED");
  return jpeg && image.compression_quality > 0 ? fmt::format("{} {}", image.format, image.compression_quality)
                                               : image.format;
}

// The one folder below `parent` that the cooker made.
HRESULT FindCacheFolder(const FileSystemPath& parent, FileSystemPath& folder) {
  std::vector<FileSystemPath> entries;
  RETURN_IF_FAILED(parent.List(entries));
  for (const FileSystemPath& entry : entries) {
    if (entry.IsDirectory()) {
      folder = entry;
      return S_OK;
    }
  }
  return Fail(E_FAIL, "The map was cooked into no cache.");
}

// What a ".tpk" says of the service that its tiles are for, where the services that deploy it look for it.
HRESULT DescribePackedService(const MapServer& server, const TileCacheInfo& tiling, const CacheInfo& cache,
                              const FileSystemPath& package_root) {
  // `tiling` is the scheme already cut to the chosen levels, whereas `cache.tiling` still has them
  // all. Taking the latter would announce levels that were not cooked.
  const JsonObject description =
      DescribeCachedService(server, "Map", JSONSerializerCarto::QueryJSONTileCacheInfo(tiling, cache.image),
                            JSONSerializerCarto::QueryJSONCacheStorageInfo(cache.storage));
  const FileSystemPath file = package_root / kMapServerDescriptionFile;
  RETURN_IF_FAILED(file.Parent().CreateDirectories());
  return file.Write(description.ToString());
}

}  // namespace

// The extension, compared without regard to case, decides what is packed. A ".tpkx" is built from
// the cache folder alone; any other extension gets the whole work folder, which then also holds
// the service description.
HRESULT MakeTilePackage(const TilePackageSource& source, const FileSystemPath& package, ITrackCancel* cancel) {
  const bool is_tpkx = EqualsNoCase(package.Extension(), ".tpkx");
  TileCacheInfo tiling;
  RETURN_IF_FAILED(ChosenLevels(source, tiling));
  MapServer server;
  RETURN_IF_FAILED(server.Load(source.document));

  TempFolder work;
  RETURN_IF_FAILED(work.Create());
  const FileSystemPath root = work.Path() / "v101";
  RETURN_IF_FAILED(root.CreateDirectories());
  MapCooker cooker;
  RETURN_IF_FAILED(cooker.Init(root.Text(), source.map_name, server));
  cooker.SetTiling(tiling);
  RETURN_IF_FAILED(cooker.SetImageFormat(ImageFormatText(source.cache.image)));
  RETURN_IF_FAILED(cooker.Cook("", cancel));
  FileSystemPath cache_folder;
  // The folder's name is looked up instead of being composed here. `root` was newly made for this
  // cook, so the first directory in it is the cache.
  RETURN_IF_FAILED(FindCacheFolder(root, cache_folder));

  TilePackageOptions options{.cache_folder = cache_folder, .item = source.item};
  if (is_tpkx) {
    options.tile_layer = JsonObject{};
  } else {
    RETURN_IF_FAILED(DescribePackedService(server, tiling, source.cache, work.Path()));
  }
  return BuildTilePackage(is_tpkx ? cache_folder : work.Path(), package, options, cancel);
}

HRESULT MakeVectorTilePackage(const TilePackageSource& source, bool indexed, const FileSystemPath& package,
                              IGPMessages* messages, ITrackCancel* cancel) {
  const TileCacheInfo& tiling = source.cache.tiling;
  if (tiling.lods.empty()) return Fail(E_INVALIDARG, "The tiling scheme of the package has no levels.");
  // Both end levels must exist in the scheme, unlike in `MakeTilePackage`, because their scales
  // are needed below. The pointers lead into `source.cache.tiling` and stay valid only while that
  // is unchanged.
  const LODInfo* first = tiling.FindLevel(source.min_level < 0 ? tiling.lods.front().level : source.min_level);
  const LODInfo* last = tiling.FindLevel(source.max_level < 0 ? tiling.lods.back().level : source.max_level);
  if (!first || !last)
    return Fail(E_INVALIDARG, "The tiling scheme has no levels {} and {}.", source.min_level, source.max_level);
  TempFolder work;
  RETURN_IF_FAILED(work.Create());
  const FileSystemPath cache_folder = work.Path() / kPackageCache;
  RETURN_IF_FAILED(cache_folder.CreateDirectories());
  // The cooker gets the full scheme and the scales of the two end levels. The minimum scale is
  // that of the first level, so it is the larger denominator.
  const VectorCookRequest request{.input_map_path = source.document,
                                  .staging_location = cache_folder,
                                  .tiling = tiling,
                                  .minimum_cached_scale = first->scale,
                                  .maximum_cached_scale = last->scale,
                                  .indexed = indexed};
  VectorCookResult cooked;
  RETURN_IF_FAILED(CookVectorTiles(request, messages, cancel, cooked));

  // A copy is changed, so the caller's description keeps its own image format.
  CacheInfo cache = source.cache;
  cache.image.format = "pbf";
  JsonObject root = JSONSerializerCarto::QueryJSONCacheInfo(cache);
  // The row comes before the column in the path of a tile.
  root.Set("tiles", JsonArray{"tile/{z}/{y}/{x}.pbf"});
  root.Set("defaultStyles", "resources/styles");
  // The levels are those that the cooker reports, which also go to the builder below, while the
  // scales are those of the request.
  root.Set("minLOD", cooked.min_lod);
  root.Set("maxLOD", cooked.max_lod);
  root.Set("minScale", first->scale);
  root.Set("maxScale", last->scale);
  root.Set("initialExtent", ToJson(cooked.initial_extent));
  root.Set("fullExtent", ToJson(cooked.full_extent));
  // Three cases: an absent value writes neither key, false writes only the refusal, and true
  // writes the permission together with the limit.
  if (source.export_tiles_allowed) {
    root.Set("exportTilesAllowed", *source.export_tiles_allowed);
    if (*source.export_tiles_allowed) root.Set("maxExportTilesCount", source.max_export_tiles_count);
  }
  RETURN_IF_FAILED((cache_folder / "root.json").Write(root.ToString()));
  // The staging target lies beside the cache folder, not in it, so what is built does not mix with
  // what is read.
  return BuildVectorTilePackage({.cache_folder = cache_folder,
                                 .target = work.Path() / "export",
                                 .package = package,
                                 .min_level = cooked.min_lod,
                                 .max_level = cooked.max_lod,
                                 .item = source.item},
                                cancel);
}

// Relies on levels stored from coarse to fine: the first match sets `lowest` and each later one
// moves `highest`. If levels 0, 1 and 2 have scales 4000, 2000 and 1000, limits of 2000 and 1000
// give 1 and 2. Both results are -1 on failure.
HRESULT GetLODRange(const TileCacheInfo& tiling, double min_scale, double max_scale, int& lowest, int& highest) {
  lowest = highest = -1;
  for (const LODInfo& lod : tiling.lods) {
    // A thousandth of the scale is what rounding in stored schemes leaves.
    const bool coarse_enough = min_scale <= 0 || lod.scale <= min_scale * 1.001;
    const bool fine_enough = max_scale <= 0 || lod.scale >= max_scale * 0.999;
    if (!coarse_enough || !fine_enough) continue;
    if (lowest < 0) lowest = lod.level;
    highest = lod.level;
  }
  if (lowest >= 0) return S_OK;
  return Fail(E_INVALIDARG, "No level of the tiling scheme lies from 1:{} to 1:{}.", min_scale, max_scale);
}

bool IsValidVectorTileExtent(const Envelope& extent, const TileCacheInfo& tiling) {
  // The negated comparisons also turn away a width or height that is not a number.
  if (extent.IsEmpty() || !(extent.Width() > 0) || !(extent.Height() > 0)) return false;
  const PreservedErrorInfo preserved;
  Envelope projected;
  // An extent that cannot be projected is simply invalid; the caller gets false, not an error
  // code.
  if (FAILED(Project(extent, tiling.spatial_reference, projected))) return false;
  // Only the left and top edges are compared, because the origin is the upper left corner of the
  // tile grid and sets no limit on the other two.
  return projected.xmin >= tiling.origin.x && projected.ymax <= tiling.origin.y;
}

TileCacheInfo OnlineTilingScheme() {
  TileCacheInfo tiling{SpatialReference::WebMercator(), {-kHalfWorld, kHalfWorld}, kOnlineTileSide, kOnlineTileSide};
  std::vector<double> resolutions(kOnlineLevels);
  for (int level = 0; level < kOnlineLevels; ++level) {
    // Each level halves the resolution of the one before: about 156543.034 metres per pixel at
    // level 0, then 78271.517 at level 1. `ldexp` changes only the exponent, so no rounding error
    // builds up over the levels.
    resolutions[level] = std::ldexp(2 * kHalfWorld / kOnlineTileSide, -level);
  }
  tiling.SetResolutions(resolutions);
  return tiling;
}

}  // namespace zandrel
